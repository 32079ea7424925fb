// The USB unit as the USB units' driver requests show it: descriptors,
// versions, pipes, strings, control transfers, the bulk-only transport and the
// direct register requests, both register paths on the same board model.
#include "vdsim/machine.h"
#include "vdsim/usb_unit.h"
#include "vdwin/win.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vdsim;
using vdwin::DWORD;

namespace
{

// Records how a request ended. The initial error is not the success code, so a request that was
// never completed cannot pass for a good one, and the counter lets Host::call detect a missing or
// repeated completion.
class Request : public vdwin::IoRequest
{
  public:
    void complete(DWORD e, std::size_t b) override
    {
        error = e;
        bytes = b;
        ++completions;
    }
    DWORD error = 0xFFFFFFFF;
    std::size_t bytes = 0;
    int completions = 0;
};

// Runs requests through a file on the unit, as the namespace would.
class Host
{
  public:
    explicit Host(std::shared_ptr<UsbUnit> unit) : unit_(std::move(unit))
    {
        // Starts as an error, so the success expected below has to be written by open itself.
        DWORD error = 1;
        file_ = unit_->open(unit_->deviceName(), vdwin::GENERIC_READ | vdwin::GENERIC_WRITE,
                            vdwin::FILE_SHARE_WRITE, error);
        EXPECT_EQ(error, vdwin::ERROR_SUCCESS);
    }
    ~Host() { file_->close(); }

    // Sends one request and returns its error code, with the transferred byte count on demand. The
    // input buffer loses its const only to fit the request's field; callers may pass the same
    // buffer for input and output, as the descriptor query does.
    DWORD call(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
               std::size_t* bytes = nullptr)
    {
        auto r = std::make_shared<Request>();
        r->code = code;
        r->inBuffer = const_cast<void*>(in);
        r->inSize = inSize;
        r->outBuffer = out;
        r->outSize = outSize;
        file_->control(r);
        // Checked directly after control returns, without waiting: the unit has to complete the
        // request within the call, and exactly once.
        EXPECT_EQ(r->completions, 1);
        if (bytes) *bytes = r->bytes;
        return r->error;
    }
    // The pipe number travels as the four-byte input buffer, and the data goes in the output
    // buffer for both directions, writes included. Pipe 0 reads from the unit and pipe 1 writes to
    // it.
    DWORD bulk(DWORD code, std::uint32_t pipe, void* data, DWORD size, std::size_t* bytes = nullptr)
    {
        return call(code, &pipe, 4, data, size, bytes);
    }
    DWORD controlTransfer(std::uint8_t dir, std::uint8_t type, std::uint8_t recipient, std::uint8_t request,
                          std::uint16_t value, std::uint16_t index, void* data, DWORD length)
    {
        // Value and index are stored low byte first: 0xE600 becomes 0x00, 0xE6. The data length is
        // not part of these ten bytes; it is passed as the size of the output buffer.
        std::uint8_t setup[10] = {dir,
                                  type,
                                  recipient,
                                  0,
                                  request,
                                  0,
                                  static_cast<std::uint8_t>(value),
                                  static_cast<std::uint8_t>(value >> 8),
                                  static_cast<std::uint8_t>(index),
                                  static_cast<std::uint8_t>(index >> 8)};
        return call(usbioctl::kControlTransfer, setup, 10, data, length);
    }
    void resetRecovery()
    {
        // The class reset of the bulk-only transport comes first, then the halt is cleared on
        // endpoint 0x81 (in) and endpoint 0x02 (out). Both pipes need it before the next wrapper
        // can go through.
        EXPECT_EQ(controlTransfer(0, 1, 1, 0xFF, 0, 0, nullptr, 0), vdwin::ERROR_SUCCESS);
        EXPECT_EQ(controlTransfer(0, 0, 2, 1, 0, 0x81, nullptr, 0), vdwin::ERROR_SUCCESS);
        EXPECT_EQ(controlTransfer(0, 0, 2, 1, 0, 0x02, nullptr, 0), vdwin::ERROR_SUCCESS);
    }

    // The bulk-only register transport: wrapper, data, status.
    bool botTransfer(bool read, std::uint32_t addressWord, std::uint16_t blocks, std::uint8_t* data,
                     std::uint8_t* cswOut = nullptr)
    {
        // The tag's first byte is 6 for reads and 7 for writes, so the status of one direction
        // cannot be taken for that of the other.
        std::uint8_t cbw[31] = {'U',  'S',  'B', 'C', static_cast<std::uint8_t>(read ? 6 : 7),
                                0xDC, 0x90, 0x8B};
        const std::uint32_t length = blocks * 512u;
        std::memcpy(cbw + 8, &length, 4);
        cbw[12] = read ? 0x80 : 0;
        cbw[14] = 10;
        // The SCSI opcodes READ(10) and WRITE(10). The register address takes the place of the
        // disk's block address.
        cbw[15] = read ? 0x28 : 0x2A;
        // The command block is big-endian, unlike the length copied above: Address(4, 0x84) is
        // 0x02000084 and goes out as 02 00 00 84.
        cbw[17] = static_cast<std::uint8_t>(addressWord >> 24);
        cbw[18] = static_cast<std::uint8_t>(addressWord >> 16);
        cbw[19] = static_cast<std::uint8_t>(addressWord >> 8);
        cbw[20] = static_cast<std::uint8_t>(addressWord);
        cbw[22] = static_cast<std::uint8_t>(blocks >> 8);
        cbw[23] = static_cast<std::uint8_t>(blocks);
        std::size_t n = 0;
        // A refused wrapper ends the transfer with no recovery here; the caller has to run
        // resetRecovery before trying again.
        if (bulk(usbioctl::kBulkWrite, 1, cbw, 31, &n) != vdwin::ERROR_SUCCESS || n != 31) return false;
        // Failure in the data stage returns before the status is read, so that status is still
        // outstanding when the caller starts its recovery.
        if (bulk(read ? usbioctl::kBulkRead : usbioctl::kBulkWrite, read ? 0 : 1, data, length, &n) !=
                vdwin::ERROR_SUCCESS ||
            n != length)
            return false;
        std::uint8_t csw[13] = {};
        if (bulk(usbioctl::kBulkRead, 0, csw, 13, &n) != vdwin::ERROR_SUCCESS || n != 13) return false;
        EXPECT_EQ(std::memcmp(csw, "USBS", 4), 0);
        EXPECT_EQ(std::memcmp(csw + 4, cbw + 4, 4), 0); // the tag comes back
        // Copied before the status byte is judged, so the caller can also look at the status of a
        // failed command.
        if (cswOut) std::memcpy(cswOut, csw, 13);
        return csw[12] == 0;
    }
    // Does in one request what botTransfer does in three: a 12-byte record holds the direction at
    // byte 0, the address word at 4 and the block count at 8, both in host byte order. A short
    // transfer counts as failure.
    bool direct(bool read, std::uint32_t addressWord, std::uint32_t blocks, std::uint8_t* data)
    {
        std::uint8_t rec[12] = {static_cast<std::uint8_t>(read ? 1 : 0)};
        std::memcpy(rec + 4, &addressWord, 4);
        std::memcpy(rec + 8, &blocks, 4);
        std::size_t n = 0;
        const DWORD e =
            call(read ? usbioctl::kDirectRead : usbioctl::kDirectWrite, rec, 12, data, blocks * 512, &n);
        return e == vdwin::ERROR_SUCCESS && n == blocks * 512;
    }

  private:
    std::shared_ptr<UsbUnit> unit_;
    std::unique_ptr<vdwin::DeviceFile> file_;
};

// Packs the byte count above bit 23 and the register below it: Address(128, 0x100) is 0x40000100.
// The register must stay under 2^23 or it would run into the count.
constexpr std::uint32_t Address(std::uint32_t count, std::uint32_t reg)
{
    return count << 23 | reg;
}

// The minor version decides which register paths exist: with 10 the direct requests work, with 9
// only the bulk-only transport does.
UsbUnitConfig Unit(int minor, bool fullSpeed = false)
{
    UsbUnitConfig c;
    c.board.serial = "2000001";
    c.driverMinor = minor;
    c.fullSpeed = fullSpeed;
    return c;
}

} // namespace

TEST(UsbUnit, DescriptorVersionPipesAndStrings)
{
    auto unit = std::make_shared<UsbUnit>(0, Unit(10));
    EXPECT_EQ(unit->deviceName(), "\\\\.\\vxusb-0");
    Host h(unit);
    std::uint8_t d[18] = {};
    std::size_t n = 0;
    ASSERT_EQ(h.call(usbioctl::kGetDescriptor, d, 18, d, 18, &n), vdwin::ERROR_SUCCESS);
    EXPECT_EQ(n, 18u);
    // Descriptor fields are little-endian, and the shift binds tighter than the OR: bytes 0x34,
    // 0x12 would give 0x1234.
    EXPECT_EQ(d[8] | d[9] << 8, unit->config().vendorId);
    EXPECT_EQ(d[10] | d[11] << 8, unit->config().productId);
    EXPECT_EQ(d[12] | d[13] << 8, unit->config().bcdDevice);
    // The string's index is taken from the device descriptor, so the lookup below follows the
    // unit's own numbering.
    const std::uint8_t serialIndex = d[16];

    std::uint16_t v[3] = {};
    ASSERT_EQ(h.call(usbioctl::kGetDriverVersion, nullptr, 0, v, 6, &n), vdwin::ERROR_SUCCESS);
    EXPECT_EQ(v[0], 2);
    EXPECT_EQ(v[1], 10);

    std::vector<std::uint8_t> info(2048);
    ASSERT_EQ(h.call(usbioctl::kGetInterfaceInfo, nullptr, 0, info.data(), 2048), vdwin::ERROR_SUCCESS);
    EXPECT_EQ(info[12], 2); // pipes
    // The packet sizes of the two pipes, in records 20 bytes apart. 512 is the high-speed bulk
    // size.
    EXPECT_EQ(info[16] | info[17] << 8, 512);
    EXPECT_EQ(info[36] | info[37] << 8, 512);

    // The string descriptor in two steps: length first, then the whole.
    std::uint8_t in[4] = {serialIndex, 0, 27, 0};
    std::uint8_t head[4] = {};
    ASSERT_EQ(h.call(usbioctl::kGetString, in, 4, head, 4, &n), vdwin::ERROR_SUCCESS);
    EXPECT_EQ(head[1], 3);
    // The first byte is the whole descriptor's length with its two-byte header: seven characters
    // of two bytes each make 16.
    std::vector<std::uint8_t> s(head[0]);
    ASSERT_EQ(h.call(usbioctl::kGetString, in, 4, s.data(), head[0], &n), vdwin::ERROR_SUCCESS);
    std::string text;
    // Skips the header and keeps the low byte of each UTF-16 unit, which is enough for digits.
    for (std::size_t i = 2; i + 1 < s.size(); i += 2)
        text += static_cast<char>(s[i]);
    EXPECT_EQ(text, "2000001");
    // An index without a string has to be refused.
    in[0] = 17;
    EXPECT_NE(h.call(usbioctl::kGetString, in, 4, head, 4), vdwin::ERROR_SUCCESS);
}

TEST(UsbUnit, FullSpeedUnitHas64BytePipes)
{
    auto unit = std::make_shared<UsbUnit>(1, Unit(10, true));
    Host h(unit);
    std::vector<std::uint8_t> info(2048);
    ASSERT_EQ(h.call(usbioctl::kGetInterfaceInfo, nullptr, 0, info.data(), 2048), vdwin::ERROR_SUCCESS);
    EXPECT_EQ(info[16] | info[17] << 8, 64);
}

TEST(UsbUnit, BulkOnlyRegisterPathReadsAndWritesTheBoard)
{
    auto unit = std::make_shared<UsbUnit>(0, Unit(9));
    Host h(unit);
    std::uint8_t block[512] = {};
    std::uint8_t csw[13];
    // A whole 512-byte block crosses the bus, although only the four bytes counted in the address
    // word belong to the register.
    ASSERT_TRUE(h.botTransfer(true, Address(4, 0x84), 1, block, csw));
    std::uint32_t version;
    std::memcpy(&version, block, 4);
    EXPECT_EQ(version, unit->board().read32(reg::kVersion));
    // ORing the four residue bytes gives zero only if each of them is zero.
    EXPECT_EQ(csw[8] | csw[9] | csw[10] | csw[11], 0); // no residue
    // A one-byte write carries its byte count in the address word.
    std::memset(block, 0, sizeof block);
    block[0] = 3;
    ASSERT_TRUE(h.botTransfer(false, Address(1, reg::kSyncDivider), 1, block));
    EXPECT_EQ(unit->board().read8(reg::kSyncDivider), 3);
    EXPECT_EQ(unit->board().read8(reg::kBinning), 0); // neighbours untouched
    // The older driver knows no direct requests.
    EXPECT_FALSE(h.direct(true, Address(4, 0x84), 1, block));
}

TEST(UsbUnit, DirectPathAndBulkOnlyPathSeeTheSameRegisters)
{
    auto unit = std::make_shared<UsbUnit>(0, Unit(10));
    Host h(unit);
    std::uint8_t a[512] = {}, b[512] = {};
    ASSERT_TRUE(h.direct(true, Address(128, 0x100), 1, a));
    ASSERT_TRUE(h.botTransfer(true, Address(128, 0x100), 1, b));
    // Only the 128 requested bytes are compared; the rest of the block lies outside the register
    // count.
    EXPECT_EQ(std::memcmp(a, b, 128), 0);
    std::uint32_t serial[2];
    std::memcpy(serial, a + 0x40, 8);
    // Eight bytes cover the seven digits and the terminating zero.
    EXPECT_EQ(std::memcmp(serial, "2000001", 8), 0);
    // Only the meaningful bytes move; a count above 128 is refused.
    std::memset(a, 0, sizeof a);
    a[0] = 0x40;
    ASSERT_TRUE(h.direct(false, Address(1, reg::kBinning), 1, a));
    EXPECT_EQ(unit->board().read8(reg::kBinning), 0x40);
    EXPECT_FALSE(h.direct(true, Address(129, 0), 1, a));
}

TEST(UsbUnit, FifoAddressesGiveWholeBlocksAndThePartialBlock)
{
    // With a manual clock, records build up only when the test advances time, so the FIFO stays
    // put between the transfers.
    auto clock = std::make_shared<ManualClock>();
    auto unit = std::make_shared<UsbUnit>(0, Unit(10), clock);
    Board& board = unit->board();
    Host h(unit);
    board.write8(reg::kMode, 0x22);
    board.write32(reg::kMeasTime, 0);
    board.write8(reg::kRunControl, 1);
    clock->advanceMs(10); // about 2000 records
    const std::uint32_t level = board.read32(reg::kFifoLevel);
    // The upper half counts units of 256 records and the low ten bits pairs: 0x00070068 is 7 * 256
    // + 104 * 2 = 2000 records.
    const std::uint32_t records = (level >> 16) * 256 + (level & 0x3FF) * 2;
    ASSERT_GT(records, 600u);
    board.write8(reg::kRunControl, 0);
    // A block holds 128 four-byte records. 2000 records make 15 whole blocks and leave 80 for the
    // partial read.
    const std::uint32_t blocks = records / 128;
    std::vector<std::uint8_t> data(blocks * 512);
    ASSERT_TRUE(h.botTransfer(true, kUsbFifoBlocks, static_cast<std::uint16_t>(blocks), data.data()));
    for (std::uint32_t i = 0; i < blocks * 128; ++i) {
        std::uint32_t r;
        std::memcpy(&r, data.data() + 4 * i, 4);
        // The top bit must be clear and the six-bit field from bit 25 must be 0 or 1; misplaced or
        // shifted data would soon break this.
        ASSERT_EQ(r >> 31, 0u);
        ASSERT_LT((r >> 25) & 0x3F, 2u);
    }
    const std::uint32_t rest = board.fifoRecords();
    // The level counts in pairs and may miss one odd record, yet the remainder stays below a
    // block: at most 126 + 1.
    EXPECT_LT(rest, 128u);
    std::uint8_t partial[512] = {};
    ASSERT_TRUE(h.direct(true, kUsbFifoPartial, 1, partial));
    std::uint32_t count;
    // The last word of the partial block tells how many records precede it. At most 127 records
    // take 508 bytes, which leaves exactly this word free.
    std::memcpy(&count, partial + 508, 4);
    EXPECT_EQ(count, rest);
    EXPECT_EQ(board.fifoRecords(), 0u);
    // More whole blocks than the FIFO holds: refused, nothing taken.
    EXPECT_FALSE(h.direct(true, kUsbFifoBlocks, 1, partial));
}

TEST(UsbUnit, BadWrapperStallsUntilResetRecovery)
{
    auto unit = std::make_shared<UsbUnit>(0, Unit(9));
    Host h(unit);
    // The length is right and only the signature is wrong, so the refusal is due to the content.
    std::uint8_t junk[31] = {'X'};
    EXPECT_NE(h.bulk(usbioctl::kBulkWrite, 1, junk, 31), vdwin::ERROR_SUCCESS);
    std::uint8_t block[512];
    // A correct wrapper is refused as well: the stall lasts until the recovery, whatever is sent
    // next.
    EXPECT_FALSE(h.botTransfer(true, Address(4, 0x84), 1, block));
    h.resetRecovery();
    EXPECT_TRUE(h.botTransfer(true, Address(4, 0x84), 1, block));
    // A failed data stage (a register count above 128) stalls bulk in; the status
    // still reports the failure after the recovery of the pipe.
    EXPECT_FALSE(h.botTransfer(true, Address(129, 0), 1, block));
    h.resetRecovery();
    EXPECT_TRUE(h.botTransfer(true, Address(4, 0x84), 1, block));
    // Wrong pipes are refused.
    EXPECT_NE(h.bulk(usbioctl::kBulkRead, 1, block, 13), vdwin::ERROR_SUCCESS);
    std::uint32_t pipe = 2;
    // The unit has pipes 0 and 1, so 2 is the first number out of range.
    EXPECT_NE(h.call(usbioctl::kResetPipe, &pipe, 4, nullptr, 0), vdwin::ERROR_SUCCESS);
}

TEST(UsbUnit, MassStorageQueries)
{
    auto unit = std::make_shared<UsbUnit>(0, Unit(9));
    Host h(unit);
    // Runs wrapper, data and status for one SCSI query. A fatal assertion leaves only the lambda,
    // so the size checks after each call are what stop the test if a query breaks off.
    auto query = [&](std::uint8_t opcode, std::uint32_t length, std::uint8_t cbLength,
                     std::vector<std::uint8_t>& out) {
        std::uint8_t cbw[31] = {'U', 'S', 'B', 'C', 0x04, 0xDC, 0x90, 0x8B};
        std::memcpy(cbw + 8, &length, 4);
        cbw[12] = 0x80;
        cbw[14] = cbLength;
        cbw[15] = opcode;
        // Byte 4 of the command block, the allocation length of INQUIRY.
        cbw[19] = static_cast<std::uint8_t>(length);
        ASSERT_EQ(h.bulk(usbioctl::kBulkWrite, 1, cbw, 31), vdwin::ERROR_SUCCESS);
        out.assign(length, 0);
        std::size_t n = 0;
        ASSERT_EQ(h.bulk(usbioctl::kBulkRead, 0, out.data(), length, &n), vdwin::ERROR_SUCCESS);
        // Shrunk to what arrived, so a short reply fails the size check.
        out.resize(n);
        std::uint8_t csw[13];
        ASSERT_EQ(h.bulk(usbioctl::kBulkRead, 0, csw, 13), vdwin::ERROR_SUCCESS);
        EXPECT_EQ(csw[12], 0);
    };
    std::vector<std::uint8_t> inquiry, capacity;
    query(0x12, 36, 6, inquiry);
    ASSERT_EQ(inquiry.size(), 36u);
    // The vendor field is eight characters padded with a blank and not terminated, hence the
    // explicit length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry.data()) + 8, 8), "Veltrix ");
    query(0x25, 8, 10, capacity);
    ASSERT_EQ(capacity.size(), 8u);
    // The block size is big-endian: 0x02, 0x00 is 512, matching the blocks of the register
    // transfers.
    EXPECT_EQ(capacity[6] << 8 | capacity[7], 512);
}

TEST(UsbUnit, FirmwareDownloadHoldsAndReleasesTheCpu)
{
    auto unit = std::make_shared<UsbUnit>(0, Unit(10));
    Host h(unit);
    std::uint8_t code[4] = {0x02, 0x00, 0x06, 0x80};
    EXPECT_NE(h.controlTransfer(0, 2, 0, 0xA0, 0x0100, 0, code, 4), vdwin::ERROR_SUCCESS); // CPU running
    std::uint8_t one = 1, zero = 0;
    // Writing 1 to 0xE600 holds the CPU and writing 0 releases it. Memory can be loaded only in
    // between; the same write to 0x0100 failed above while the CPU ran.
    ASSERT_EQ(h.controlTransfer(0, 2, 0, 0xA0, 0xE600, 0, &one, 1), vdwin::ERROR_SUCCESS);
    EXPECT_TRUE(unit->cpuHeld());
    ASSERT_EQ(h.controlTransfer(0, 2, 0, 0xA0, 0x0100, 0, code, 4), vdwin::ERROR_SUCCESS);
    ASSERT_EQ(h.controlTransfer(0, 2, 0, 0xA3, 0x3000, 0, code, 4), vdwin::ERROR_SUCCESS);
    EXPECT_NE(h.controlTransfer(0, 2, 0, 0xA3, 0x0100, 0, code, 4),
              vdwin::ERROR_SUCCESS); // 0xA3 is above 0x1FFF
    ASSERT_EQ(h.controlTransfer(0, 2, 0, 0xA0, 0xE600, 0, &zero, 1), vdwin::ERROR_SUCCESS);
    EXPECT_FALSE(unit->cpuHeld());
    // Bytes land at consecutive addresses: 0x0102 is the third byte of the block at 0x0100, and
    // 0x3003 the fourth of the one at 0x3000. Both are still there after the release.
    EXPECT_EQ(unit->controllerByte(0x0102), 0x06);
    EXPECT_EQ(unit->controllerByte(0x3003), 0x80);
}

TEST(UsbUnit, RegisteredInTheDeviceNamespace)
{
    auto machine = SimMachine::fromText("[usb 2]\nserial = 3000003\n", "test");
    machine->registerUsbUnits();
    // The number in the device name comes from the section title, so [usb 2] is opened as vxusb-2.
    vdwin::HANDLE h = vdwin::CreateFileA("\\\\.\\vxusb-2", vdwin::GENERIC_READ | vdwin::GENERIC_WRITE,
                                         vdwin::FILE_SHARE_WRITE, nullptr, vdwin::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, vdwin::INVALID_HANDLE_VALUE);
    std::uint16_t v[3] = {};
    DWORD n = 0;
    ASSERT_TRUE(vdwin::DeviceIoControl(h, usbioctl::kGetDriverVersion, nullptr, 0, v, 6, &n, nullptr));
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(v[1], 10);
    // The handle is closed before the machine goes, so the failed open below concerns the name
    // alone and not a file still in use.
    vdwin::CloseHandle(h);
    machine.reset();
    h = vdwin::CreateFileA("\\\\.\\vxusb-2", vdwin::GENERIC_READ | vdwin::GENERIC_WRITE,
                           vdwin::FILE_SHARE_WRITE, nullptr, vdwin::OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, vdwin::INVALID_HANDLE_VALUE); // gone with the machine
}
