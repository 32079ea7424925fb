// End to end: the simulated board behind the driver, reached as the library
// reaches it, through the device name, control requests and the mapped BAR.
#include "vd470pcie/driver.h"
#include "vdhw/mmio.h"
#include "vdk/host.h"
#include "vdk_testing/requests.h"
#include "vdmachine/machine.h"
#include "vdsim/board.h"
#include "vdwin/device.h"
#include "vdwin/win.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

using namespace vdwin;
using vdk_testing::AlignedBuffer;

// The GLOBALROOT prefix leads straight to the kernel's device name, with no symbolic link needed.
constexpr const char* kDevice0 = "\\\\?\\GLOBALROOT\\Device\\VD470PCIE_0";

// Opened for overlapped use, so each request on the handle must carry an OVERLAPPED, as Request
// does.
HANDLE OpenBoard(const char* name)
{
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
}

// One request with an OVERLAPPED, waited for; returns the bytes or -1.
long long Request(HANDLE h, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize)
{
    // Every call has its own event, so waiting for one request cannot be ended by another.
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD bytes = 0;
    BOOL ok = DeviceIoControl(h, code, in, inSize, out, outSize, &bytes, &ov);
    // A pending request is not a failure: the wait blocks until it completes and then fills in the
    // byte count.
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &ov, &bytes, TRUE);
    CloseHandle(ov.hEvent);
    // The -1 keeps a failure apart from a success that returns 0 bytes.
    return ok ? (long long)bytes : -1;
}

// Sends the same register writes, in the same order, to the mapped BAR and to the twin if there is
// one. With equal clocks both boards then generate equal records.
void StartRun(volatile std::uint8_t* bar, vdsim::Board* twin)
{
    auto w8 = [&](std::uint32_t off, std::uint8_t v) {
        vdhw::write8(bar + off, v);
        if (twin) twin->write8(off, v);
    };
    auto w32 = [&](std::uint32_t off, std::uint32_t v) {
        vdhw::write32(bar + off, v);
        if (twin) twin->write32(off, v);
    };
    // The run is switched off before the FIFO is reset, and switched on again only as the last
    // step.
    w8(vdsim::reg::kMode, 0x22);
    w8(vdsim::reg::kRunControl, 0);
    w32(vdsim::reg::kControl, 2); // FIFO reset
    w32(vdsim::reg::kControl, 0);
    w32(vdsim::reg::kMeasTime, 0);
    w8(vdsim::reg::kRunControl, 1);
}

TEST(SimBoardEndToEnd, DmaReadDeliversTheRecordsTheBoardGenerated)
{
    auto clock = std::make_shared<vdsim::ManualClock>();
    auto twinClock = std::make_shared<vdsim::ManualClock>();
    vdsim::BoardConfig config;
    auto board = std::make_shared<vdsim::Board>(config, clock);
    vdsim::Board twin(config, twinClock); // runs identically: the records expected
    {
        // The inner scope destroys the host and unloads the driver before the final check; the
        // board survives through its shared_ptr.
        vdk::KernelHost::Options options;
        options.publishDeviceNames = true;
        vdk::KernelHost host(options);
        ASSERT_EQ(host.loadDriver(vd470pcie::DriverEntry, vd470pcie::kServiceName), vdk::STATUS_SUCCESS);
        ASSERT_EQ(host.plugBoard(0, board), vdk::STATUS_SUCCESS);

        HANDLE h = OpenBoard(kDevice0);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        std::uint32_t version = 0;
        EXPECT_EQ(Request(h, vd470pcie::IOCTL_VD470_GET_VERSION, nullptr, 0, &version, 4), 4);
        EXPECT_EQ(version, 0x17000001u);
        std::uint64_t bars[6] = {};
        ASSERT_EQ(Request(h, vd470pcie::IOCTL_VD470_MAP_BARS, nullptr, 0, bars, 48), 48);
        auto* bar = reinterpret_cast<volatile std::uint8_t*>(bars[0]);
        char serial[8] = {};
        ASSERT_EQ(Request(h, vd470pcie::IOCTL_VD470_GET_SERIAL, nullptr, 0, serial, 8), 8);
        // Reads the first serial register through the mapping, to show that it and the control
        // request reach the same board.
        std::uint32_t lo = vdhw::read32(bar + 0x140);
        EXPECT_EQ(std::memcmp(serial, &lo, 4), 0);

        StartRun(bar, &twin);
        // Both clocks must advance by the same amount before the read, or the two boards would
        // hold different records.
        clock->advanceMs(200);
        twinClock->advanceMs(200);
        constexpr std::uint32_t kWords = 32768; // 128 KiB: one chunk of 8 blocks of 4096 words
        AlignedBuffer buffer(kWords * 4);
        EXPECT_EQ(Request(h, vd470pcie::IOCTL_VD470_DMA_READ, nullptr, 0, buffer.data(), kWords * 4),
                  kWords * 4);
        std::vector<std::uint32_t> expected(kWords);
        // The twin must deliver the full count, otherwise the comparison would run against zeros
        // left in the vector.
        ASSERT_EQ(twin.takeRecords(expected.data(), kWords), kWords);
        for (std::uint32_t i = 0; i < kWords; ++i)
            ASSERT_EQ(buffer.word(i), expected[i]) << i;
        CloseHandle(h);
    }
    // The transfer must have left the DMA engine idle once the driver is gone.
    EXPECT_FALSE(board->read32(vdsim::reg::kDmaStatus) & vdsim::dma::kBusy);
}

TEST(SimBoardEndToEnd, MachineSeamServesTheDefaultBoard)
{
    EnsureMachine();
    EnsureMachine(); // idempotent
    HANDLE h = OpenBoard(kDevice0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::uint32_t version = 0;
    EXPECT_EQ(Request(h, vd470pcie::IOCTL_VD470_GET_VERSION, nullptr, 0, &version, 4), 4);
    EXPECT_EQ(version, 0x17000001u);
    std::uint64_t bars[6] = {};
    ASSERT_EQ(Request(h, vd470pcie::IOCTL_VD470_MAP_BARS, nullptr, 0, bars, 48), 48);
    ASSERT_NE(bars[0], 0u);
    // There is no twin for the machine's own board, so the read below is checked for its length
    // and not its contents.
    StartRun(reinterpret_cast<volatile std::uint8_t*>(bars[0]), nullptr);
    AlignedBuffer buffer(4096 * 4);
    EXPECT_EQ(Request(h, vd470pcie::IOCTL_VD470_DMA_READ, nullptr, 0, buffer.data(), 4096 * 4), 4096 * 4);
    // Only a board that is present can be opened; number 3 is not part of the default machine.
    EXPECT_EQ(OpenBoard("\\\\?\\GLOBALROOT\\Device\\VD470PCIE_3"), INVALID_HANDLE_VALUE);
    CloseHandle(h);
    vdmachine::ShutdownMachine();
    // The same name opened before the shutdown, so this failure shows that the machine has really
    // gone.
    EXPECT_EQ(OpenBoard(kDevice0), INVALID_HANDLE_VALUE);
}

} // namespace
