// The built-in USB backend and the register transport against a small fake of
// the units' driver: what goes over the wire on each register path, open's
// identity checks and the slots' refusals.
#include "usb.h"
#include "vdwin/device.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace vd470;

namespace
{

// Open passes this stem to the backend while Name builds the full device name from it, so both
// sides must agree on the form: unit 7 becomes \\.\vxfake-7.
constexpr const char* kFakeStem = "vxfake";

// One unit's whole state, shared by the fixture and every file opened on the unit. A test sets the
// identity fields before Open and reads the registers and recorded traffic after the calls;
// control() holds the lock for a whole request.
struct FakeUnitState {
    std::mutex lock;
    std::uint16_t vendorId = kUsbVendorId;
    std::uint16_t productId = kUsbProductId;
    std::uint16_t driverMajor = 2, driverMinor = 10;
    std::uint16_t maxPacket = 512;
    std::string serial = "7000123";
    // Indexed directly by the byte address from the wire. The size covers the addresses the tests
    // use, the highest being 0x147 (eight bytes from 0x140).
    std::array<std::uint8_t, 0x1000> regs{};
    // bulk-only transport
    std::vector<std::uint8_t> pendingCbw;
    // Each accepted command wrapper in order of arrival. It outlives pendingCbw, which is emptied
    // when a command ends, and stays empty if only direct requests are made.
    std::vector<std::vector<std::uint8_t>> cbws;
    std::vector<std::array<std::uint8_t, 10>> controls;
    int directRequests = 0;
    // One-shot: the next bulk data stage consumes it. The wrapper before that stage is still
    // accepted, and direct requests do not look at it.
    bool failNextData = false;
    bool removed = false; // every request fails as on a pulled unit
};

std::uint32_t Le32(const std::uint8_t* p)
{
    // The cast keeps the top byte unsigned, as shifting an int of 0x80 or more by 24 would reach
    // the sign bit. Bytes 11 22 33 44 give 0x44332211.
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}
std::uint32_t Be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

class FakeUnitFile : public vdwin::DeviceFile
{
  public:
    explicit FakeUnitFile(std::shared_ptr<FakeUnitState> s) : s_(std::move(s)) {}
    // Answers each request synchronously, completing it before returning. inBuffer holds the
    // request's parameters; outBuffer carries the data in both directions, so writes also take
    // their payload from it.
    void control(std::shared_ptr<vdwin::IoRequest> r) override
    {
        std::lock_guard g(s_->lock);
        auto* in = static_cast<std::uint8_t*>(r->inBuffer);
        auto* out = static_cast<std::uint8_t*>(r->outBuffer);
        // Tested before the request code, so even descriptor queries fail once the unit is pulled.
        if (s_->removed) return r->complete(vdwin::ERROR_DEVICE_REMOVED, 0);
        switch (r->code) {
        case IOCTL_VXUSB_GET_DEVICE_DESCRIPTOR: {
            // Standard USB device descriptor: length 18, type 1, then vendor and product ids
            // little-endian at 8 and 10. Bytes 12 and 13 hold release 0x0100, which deviceRelease
            // splits into 1 and 0. Byte 16 names string 3 as the serial number, the one index the
            // string request answers.
            std::uint8_t d[18] = {18, 1};
            d[8] = s_->vendorId & 0xFF;
            d[9] = s_->vendorId >> 8;
            d[10] = s_->productId & 0xFF;
            d[11] = s_->productId >> 8;
            d[12] = 0x00;
            d[13] = 0x01;
            d[16] = 3;
            std::memcpy(out, d, std::min<std::size_t>(18, r->outSize));
            return r->complete(vdwin::ERROR_SUCCESS, 18);
        }
        case IOCTL_VXUSB_GET_DRIVER_VERSION: {
            std::uint16_t v[3] = {s_->driverMajor, s_->driverMinor, 0};
            std::memcpy(out, v, 6);
            return r->complete(vdwin::ERROR_SUCCESS, 6);
        }
        case IOCTL_VXUSB_GET_STRING_DESCRIPTOR: {
            if (in[0] != 3) return r->complete(vdwin::ERROR_GEN_FAILURE, 0);
            // A two-byte header, then UTF-16LE text whose high bytes stay zero from the vector's
            // initialisation. "7000123" makes 2 + 2 * 7 = 16 bytes.
            std::vector<std::uint8_t> d(2 + 2 * s_->serial.size());
            d[0] = static_cast<std::uint8_t>(d.size());
            d[1] = 3;
            for (std::size_t i = 0; i < s_->serial.size(); ++i)
                d[2 + 2 * i] = static_cast<std::uint8_t>(s_->serial[i]);
            const std::size_t n = std::min<std::size_t>(d.size(), r->outSize);
            std::memcpy(out, d.data(), n);
            return r->complete(vdwin::ERROR_SUCCESS, n);
        }
        case IOCTL_VXUSB_GET_INTERFACE_INFO: {
            std::memset(out, 0, r->outSize);
            // The pipe count sits at offset 12 and 20-byte pipe records follow from 16, each
            // starting with its packet size, so the two sizes land at offsets 16 and 36.
            const std::uint32_t pipes = 2;
            std::memcpy(out + 12, &pipes, 4);
            for (int p = 0; p < 2; ++p)
                std::memcpy(out + 16 + 20 * p, &s_->maxPacket, 2);
            return r->complete(vdwin::ERROR_SUCCESS, 2048);
        }
        case IOCTL_VXUSB_CONTROL_TRANSFER: {
            // Only the first ten bytes of the request are kept, and nothing is acted on. The
            // recovery test checks its fields by their offsets in this record.
            std::array<std::uint8_t, 10> rec{};
            std::memcpy(rec.data(), in, 10);
            s_->controls.push_back(rec);
            return r->complete(vdwin::ERROR_SUCCESS, r->outSize);
        }
        case IOCTL_VXUSB_BULK_WRITE: {
            const std::uint32_t pipe = Le32(in);
            if (pipe != 1) return r->complete(vdwin::ERROR_INVALID_PARAMETER, 0);
            // Wrappers and data share this pipe, and pendingCbw tells them apart. With none
            // pending, the write must be a 31-byte wrapper signed USBC; the wrapper then stays
            // pending until the status stage, so the next write counts as data.
            if (s_->pendingCbw.empty()) {
                if (r->outSize != 31 || std::memcmp(out, "USBC", 4) != 0)
                    return r->complete(vdwin::ERROR_INVALID_PARAMETER, 0);
                s_->pendingCbw.assign(out, out + 31);
                s_->cbws.push_back(s_->pendingCbw);
                return r->complete(vdwin::ERROR_SUCCESS, 31);
            }
            if (s_->failNextData) {
                s_->failNextData = false;
                // Dropping the wrapper lets the next write start a new command instead of being
                // taken as late data.
                s_->pendingCbw.clear();
                return r->complete(vdwin::ERROR_GEN_FAILURE, 0);
            }
            // The command block starts at byte 15 of the wrapper and its big-endian register word
            // at 17. The top 9 bits are the byte count and the low 23 the address: 0x02000118
            // means 4 bytes at 0x118.
            const std::uint32_t word = Be32(s_->pendingCbw.data() + 17);
            const std::uint32_t count = word >> 23, address = word & 0x7FFFFF;
            // Data travels in whole blocks, but only the first count bytes reach the registers;
            // the rest is padding.
            std::memcpy(s_->regs.data() + address, out, count);
            return r->complete(vdwin::ERROR_SUCCESS, r->outSize);
        }
        case IOCTL_VXUSB_BULK_READ: {
            if (Le32(in) != 0 || s_->pendingCbw.empty())
                return r->complete(vdwin::ERROR_INVALID_PARAMETER, 0);
            // The size alone marks the status stage, since data comes in multiples of 512. The
            // zeroed bytes leave the status byte at 0, meaning the command passed, and clearing
            // pendingCbw ends the command.
            if (r->outSize == 13) { // status stage
                std::memset(out, 0, 13);
                std::memcpy(out, "USBS", 4);
                s_->pendingCbw.clear();
                return r->complete(vdwin::ERROR_SUCCESS, 13);
            }
            if (s_->failNextData) {
                s_->failNextData = false;
                s_->pendingCbw.clear();
                return r->complete(vdwin::ERROR_GEN_FAILURE, 0);
            }
            const std::uint32_t word = Be32(s_->pendingCbw.data() + 17);
            const std::uint32_t count = word >> 23, address = word & 0x7FFFFF;
            std::memset(out, 0, r->outSize);
            std::memcpy(out, s_->regs.data() + address, count);
            return r->complete(vdwin::ERROR_SUCCESS, r->outSize);
        }
        case IOCTL_VXUSB_DIRECT_READ:
        case IOCTL_VXUSB_DIRECT_WRITE: {
            // Counted before the checks below, so a refused request shows up as well.
            ++s_->directRequests;
            const bool read = in[0] == 1;
            // The same count and address word as in a wrapper, but little-endian here. The
            // direction byte must agree with the request code, and the buffer must be exactly the
            // stated blocks: 512 bytes for one.
            const std::uint32_t word = Le32(in + 4), blocks = Le32(in + 8);
            const std::uint32_t count = word >> 23, address = word & 0x7FFFFF;
            if (read != (r->code == IOCTL_VXUSB_DIRECT_READ) || r->outSize != blocks * 512)
                return r->complete(vdwin::ERROR_INVALID_PARAMETER, 0);
            if (read) {
                std::memset(out, 0, r->outSize);
                std::memcpy(out, s_->regs.data() + address, count);
            } else {
                std::memcpy(s_->regs.data() + address, out, count);
            }
            return r->complete(vdwin::ERROR_SUCCESS, r->outSize);
        }
        case IOCTL_VXUSB_ABORT_PIPE:
        case IOCTL_VXUSB_RESET_PIPE:
            return r->complete(vdwin::ERROR_SUCCESS, 0);
        default:
            return r->complete(vdwin::ERROR_INVALID_FUNCTION, 0);
        }
    }
    // Nothing to release: the state belongs to the shared pointers, so a test can still inspect it
    // after the unit is closed.
    void close() override {}

  private:
    std::shared_ptr<FakeUnitState> s_;
};

class FakeUnitProvider : public vdwin::DeviceProvider
{
  public:
    explicit FakeUnitProvider(std::shared_ptr<FakeUnitState> s) : s_(std::move(s)) {}
    // Every open succeeds and gives a new file over the same state, so a refused open in these
    // tests comes from the backend's own checks.
    std::unique_ptr<vdwin::DeviceFile> open(const std::string&, vdwin::DWORD, vdwin::DWORD,
                                            vdwin::DWORD&) override
    {
        return std::make_unique<FakeUnitFile>(s_);
    }

  private:
    std::shared_ptr<FakeUnitState> s_;
};

// Units 5..7 of the backend are never used by device indices 4..7 (units 0..3),
// so the fake lives there.
class UsbBackendTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Fresh state for each test, so registers, recorded traffic and failure switches do not
        // carry over. Entries 0 to 4 of state_ stay null.
        for (int unit : {5, 6, 7}) {
            state_[unit] = std::make_shared<FakeUnitState>();
            vdwin::RegisterDeviceName(Name(unit), std::make_shared<FakeUnitProvider>(state_[unit]));
        }
    }
    void TearDown() override
    {
        for (int unit : {5, 6, 7}) {
            // Units are closed while their names still exist. All three are closed, whether or not
            // the test opened them.
            UsbTable().close(unit);
            vdwin::UnregisterDeviceName(Name(unit));
        }
    }
    static std::string Name(int unit)
    {
        return std::string("\\\\.\\") + kFakeStem + "-" + std::to_string(unit);
    }
    // serial works both ways: an empty string accepts the unit and receives its serial number,
    // while a filled one must match it.
    int Open(int unit, char* serial, int noClaim = 1)
    {
        char aux[32] = "  aux ";
        return UsbTable().open(unit, noClaim, kFakeStem, kUsbVendorId, kUsbProductId, aux, serial);
    }
    std::shared_ptr<FakeUnitState> state_[8];
};

TEST_F(UsbBackendTest, OpenChecksIdentityAndReportsSerial)
{
    char serial[9] = {};
    ASSERT_EQ(Open(7, serial), 0);
    EXPECT_STREQ(serial, "7000123");
    EXPECT_EQ(UsbTable().checkHandle(7), 0);
    EXPECT_EQ(UsbTable().productId(7), kUsbProductId);
    std::uint16_t hi = 0, lo = 0;
    EXPECT_EQ(UsbTable().deviceRelease(7, &hi, &lo), 0);
    EXPECT_EQ(hi, 1);
    EXPECT_EQ(lo, 0);

    // A second open reports the serial again and says "already open".
    char again[9] = {};
    EXPECT_EQ(Open(7, again), USB_ERR_ALREADY_OPEN);
    EXPECT_STREQ(again, "7000123");

    // A wanted serial that differs is refused.
    char other[9] = " 7000999";
    // Unit 7 is still open here, so the identity check takes precedence over the "already open"
    // answer.
    EXPECT_EQ(Open(7, other), USB_ERR_IDENTITY);
}

TEST_F(UsbBackendTest, ForeignProductIdIsRefusedAndUnitStaysClosed)
{
    state_[6]->productId = 0x0471;
    char serial[9] = {};
    EXPECT_EQ(Open(6, serial), USB_ERR_IDENTITY);
    // A refused open must not leave a half-open unit behind.
    EXPECT_EQ(UsbTable().checkHandle(6), USB_ERR_NOT_OPEN);
}

TEST_F(UsbBackendTest, SlotsRefuseBadUnitsAndClosedUnits)
{
    const UsbIfTable& t = UsbTable();
    char text[41];
    EXPECT_EQ(t.checkHandle(8), USB_ERR_RANGE);
    EXPECT_EQ(t.checkHandle(-1), USB_ERR_RANGE);
    EXPECT_EQ(t.abortPipe(6, 0), USB_ERR_NOT_OPEN);
    EXPECT_EQ(t.resetPipe(6, 0), USB_ERR_NOT_OPEN);
    EXPECT_EQ(t.maxPacketSize(6, 0), USB_ERR_NOT_OPEN);
    // Unit 6 is still closed, yet the answer is the range error: the string index is checked
    // before the unit's state.
    EXPECT_EQ(t.stringDescriptor(6, 17, text), USB_ERR_RANGE);
    char serial[9] = {};
    ASSERT_EQ(Open(6, serial), 0);
    EXPECT_EQ(t.maxPacketSize(6, 2), USB_ERR_PIPE);
    EXPECT_EQ(t.maxPacketSize(6, 0), 512);
    EXPECT_EQ(t.stringDescriptor(6, 3, text), 0);
    EXPECT_STREQ(text, "7000123");
    void* note = nullptr;
    EXPECT_EQ(t.registerNotification(6, nullptr, &note), USB_ERR_RANGE);
    int window = 0;
    EXPECT_EQ(t.registerNotification(6, &window, &note), 0);
    EXPECT_NE(note, nullptr);
    EXPECT_EQ(t.noOp(), 0);
}

// Writes and reads back the same registers over each path; the bulk-only path
// carries each access as a command block wrapper, the direct path as one request.
TEST_F(UsbBackendTest, BothRegisterPathsMoveRegisterBytes)
{
    struct Case {
        int unit;
        std::uint16_t minor;
        bool direct;
    };
    // The driver version picks the path: 2.9 goes bulk-only and 2.10 direct. The minor number
    // counts as an integer, so 10 is newer than 9.
    for (const Case c : {Case{5, 9, false}, Case{6, 10, true}}) {
        SCOPED_TRACE(c.unit);
        state_[c.unit]->driverMinor = c.minor;
        char serial[9] = {};
        ASSERT_EQ(Open(c.unit, serial), 0);
        // The path is chosen from the driver's version, so this comes after Open and before any
        // register access.
        UsbCheckDriver(c.unit);
        EXPECT_EQ(UsbDirectPath(c.unit), c.direct);

        std::uint8_t block[512] = {0x11, 0x22, 0x33, 0x44};
        ASSERT_GE(UsbRegWrite(c.unit, 4, 0x118, 1, block), 0);
        EXPECT_EQ(state_[c.unit]->regs[0x118], 0x11);
        EXPECT_EQ(state_[c.unit]->regs[0x11B], 0x44);
        std::uint8_t back[512] = {};
        ASSERT_GE(UsbRegRead(c.unit, 4, 0x118, 1, back), 0);
        EXPECT_EQ(Le32(back), 0x44332211u);
        // Checked both ways round: the path in use leaves its trace and the other must leave none.
        EXPECT_EQ(state_[c.unit]->directRequests > 0, c.direct);
        EXPECT_EQ(state_[c.unit]->cbws.empty(), c.direct);
    }
}

TEST_F(UsbBackendTest, BulkOnlyCommandBlockWrapperLayout)
{
    state_[5]->driverMinor = 9;
    char serial[9] = {};
    ASSERT_EQ(Open(5, serial), 0);
    UsbCheckDriver(5);
    std::uint8_t block[512] = {};
    ASSERT_EQ(UsbRegRead(5, 8, 0x140, 1, block), 0);
    ASSERT_EQ(UsbRegWrite(5, 1, 0x5E, 1, block), 0);
    // The read went first, so it is entry 0 and the write entry 1. A count of exactly two also
    // shows that opening and the driver check sent no wrappers.
    ASSERT_EQ(state_[5]->cbws.size(), 2u);
    const std::vector<std::uint8_t>& rd = state_[5]->cbws[0];
    const std::vector<std::uint8_t>& wr = state_[5]->cbws[1];
    // After the signature and tag come the data length, 0x200 little-endian for one block, the
    // direction flag 0x80 for device to host, unit 0, a command length of 10 and the READ(10)
    // opcode 0x28.
    const std::uint8_t readHead[] = {'U',  'S',  'B', 'C', 0x06, 0xDC, 0x90, 0x8B,
                                     0x00, 0x02, 0,   0,   0x80, 0,    10,   0x28};
    EXPECT_EQ(0, std::memcmp(rd.data(), readHead, sizeof readHead));
    // Eight bytes at 0x140 pack to 0x04000140.
    EXPECT_EQ(Be32(rd.data() + 17), (8u << 23) | 0x140u);
    EXPECT_EQ(rd[22], 0);
    EXPECT_EQ(rd[23], 1); // one block, big-endian
    // The low tag byte is one above the read's 0x06, so successive commands carry different tags.
    EXPECT_EQ(wr[4], 0x07);
    EXPECT_EQ(wr[12], 0x00);
    EXPECT_EQ(wr[15], 0x2A);
    EXPECT_EQ(Be32(wr.data() + 17), (1u << 23) | 0x5Eu);
}

TEST_F(UsbBackendTest, FailedDataStageRunsResetRecovery)
{
    state_[5]->driverMinor = 9;
    char serial[9] = {};
    ASSERT_EQ(Open(5, serial), 0);
    UsbCheckDriver(5);
    // Set only after opening and the driver check, so the failure hits the register read.
    state_[5]->failNextData = true;
    std::uint8_t block[512] = {};
    // The recovery does not hide the failure: the caller still gets the error and the read is not
    // repeated.
    EXPECT_EQ(UsbRegRead(5, 4, 0x50, 1, block), USB_ERR_REQUEST);
    const auto& c = state_[5]->controls;
    ASSERT_EQ(c.size(), 3u);
    // mass-storage reset: class request 0xFF to interface 0
    EXPECT_EQ(c[0][1], 1);
    EXPECT_EQ(c[0][2], 1);
    EXPECT_EQ(c[0][4], 0xFF);
    // CLEAR_FEATURE(ENDPOINT_HALT) on 0x81 and 0x02
    EXPECT_EQ(c[1][4], 1);
    // Byte 2 of the record is the recipient, 1 for an interface and 2 for an endpoint; byte 4 is
    // the request and byte 8 the low part of its index, here the endpoint address.
    EXPECT_EQ(c[1][2], 2);
    EXPECT_EQ(c[1][8], 0x81);
    EXPECT_EQ(c[2][8], 0x02);
}

void* g_removedWindow = nullptr;
// -1 means no callback yet, as 0 is a valid unit number.
int g_removedUnit = -1;

TEST_F(UsbBackendTest, RemovalOfAnOpenUnitReachesTheRegisteredWindow)
{
    char serial[9] = {};
    ASSERT_EQ(Open(7, serial), 0);
    int window = 0;
    void* note = nullptr;
    ASSERT_EQ(UsbRegisterRemoval(7, &window, &note,
                                 [](void* w, int unit) {
                                     g_removedWindow = w;
                                     g_removedUnit = unit;
                                 }),
              0);
    EXPECT_EQ(UsbTable().maxPacketSize(7, 0), 512);
    // An ordinary successful request must not trigger the callback.
    EXPECT_EQ(g_removedUnit, -1);
    state_[7]->removed = true;
    // Pulling the unit is noticed through a failing request: this query fails, and the callback
    // has run by the time it returns.
    EXPECT_EQ(UsbTable().maxPacketSize(7, 0), USB_ERR_REQUEST);
    EXPECT_EQ(g_removedWindow, &window);
    EXPECT_EQ(g_removedUnit, 7);
}

TEST(UsbHelpers, A64BitProcessIsNotWow64)
{
    const int expected = 0; // this build runs as a 64-bit process
    EXPECT_EQ(IsWow64(), expected);
}

TEST_F(UsbBackendTest, GlobalAndLocalBusyMutexesByOsVersion)
{
    // A claim finds the names it already holds in this process busy, like a
    // second claimer would.
    ASSERT_EQ(UsbClaimDevice("vxclaim", 7), 0);
    vdwin::HANDLE local = vdwin::CreateMutexA(nullptr, vdwin::FALSE, "vxclaim7_busy");
    // CreateMutexA returns a handle even when the name exists, and only the last error tells the
    // cases apart, so it is read before CloseHandle can change it.
    EXPECT_EQ(vdwin::GetLastError(), vdwin::ERROR_ALREADY_EXISTS);
    vdwin::CloseHandle(local);
    // Closing the unit gives up its claim, so the next claim starts with both names free.
    UsbTable().close(7);

    UsbSetOsMajorVersion(5);
    ASSERT_EQ(UsbClaimDevice("vxclaim", 7), 0);
    local = vdwin::CreateMutexA(nullptr, vdwin::FALSE, "vxclaim7_busy");
    EXPECT_EQ(vdwin::GetLastError(), vdwin::ERROR_SUCCESS); // only the global name was taken
    vdwin::CloseHandle(local);
    vdwin::HANDLE global = vdwin::CreateMutexA(nullptr, vdwin::FALSE, "Global\\vxclaim7_busy");
    EXPECT_EQ(vdwin::GetLastError(), vdwin::ERROR_ALREADY_EXISTS);
    vdwin::CloseHandle(global);
    // The version setting is not tied to a unit, so it is put back above 5 for whatever runs next.
    UsbSetOsMajorVersion(10);
    UsbTable().close(7);
}

} // namespace
