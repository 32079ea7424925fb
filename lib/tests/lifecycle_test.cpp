// A device's life against hostile callers: re-opens of an open device, a
// close while a call without the call lock still reads the board, a process
// made by fork, and a program that exits in the middle of a run.
#include "measure_fixture.h"
#include "pcie.h"
#include "probe_runner.h"
#include "usb.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

// Counts of channel 0 so far, through the library's own (unlocked) copy.
std::uint64_t Binned(int dev)
{
    std::vector<unsigned> bins(32768);
    if (VD470_GetHistogram(dev, bins.data(), 0, 0) != 0) return 0;
    std::uint64_t n = 0;
    for (unsigned c : bins)
        n += c;
    return n;
}

// Opens and initialises device `dev` and starts a histogramming run that
// lasts far longer than the test, then waits until records were binned.
void StartLongHistogramRun(const DeviceFixture& fx)
{
    const int d = fx.dev();
    ASSERT_EQ(VD470_SetSyncDiv(d, 1), 0);
    ASSERT_EQ(VD470_StartMeas(d, 100000), 0);
    for (int i = 0; i < 2000 && Binned(d) == 0; ++i)
        vdwin::Sleep(5);
    ASSERT_GT(Binned(d), 0u) << "the run never binned anything";
}

class Reopen : public ::testing::TestWithParam<int>
{
};

TEST_P(Reopen, DuringAHistogramRunLeavesTheRunStoppable)
{
    const int dev = GetParam();
    DeviceFixture fx(dev == 0 ? "" : "[usb 0]\n", VD470_MODE_HIST, dev);
    ASSERT_DEVICE_READY(fx);
    StartLongHistogramRun(fx);
    char serial[8];
    ASSERT_EQ(VD470_OpenDevice(dev, serial), VD470_ERROR_NONE);
    EXPECT_EQ(fx.rec().threadState.load(), vd470::kThreadEnded) << "the run's threads were stopped";
    const auto t0 = Clock::now();
    EXPECT_EQ(VD470_StopMeas(dev), VD470_ERROR_NONE);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    // The device is still initialised and runs again.
    ASSERT_EQ(VD470_StartMeas(dev, 50), VD470_ERROR_NONE);
    EXPECT_EQ(VD470_StopMeas(dev), VD470_ERROR_NONE);
}

TEST_P(Reopen, ManyTimesLeaksNoHandleNorMapping)
{
    const int dev = GetParam();
    MachineScope machine(dev == 0 ? "" : "[usb 0]\n");
    char serial[8];
    ASSERT_EQ(VD470_OpenDevice(dev, serial), VD470_ERROR_NONE);
    for (int i = 0; i < 80; ++i)
        ASSERT_EQ(VD470_OpenDevice(dev, serial), VD470_ERROR_NONE) << "re-open " << i;
    ASSERT_EQ(VD470_Initialize(dev, VD470_MODE_HIST), VD470_ERROR_NONE);
    ASSERT_EQ(VD470_CloseDevice(dev), VD470_ERROR_NONE);
    // Everything the re-opens made was closed with the device.
    ASSERT_EQ(VD470_OpenDevice(dev, serial), VD470_ERROR_NONE);
    EXPECT_EQ(VD470_Initialize(dev, VD470_MODE_HIST), VD470_ERROR_NONE);
    EXPECT_EQ(VD470_CloseDevice(dev), VD470_ERROR_NONE);
}

INSTANTIATE_TEST_SUITE_P(Devices, Reopen, ::testing::Values(0, 4),
                         [](const auto& info) { return info.param == 0 ? "Pcie" : "Usb"; });

class CloseDuringReport : public ::testing::TestWithParam<int>
{
};

// The debug report takes no call lock; a close must not unmap the board under it.
TEST_P(CloseDuringReport, WaitsForTheReportThatReadsTheBoard)
{
    const int dev = GetParam();
    const char* quick = "init_latency_ms = 0\ncommand_latency_ms = 0\n";
    MachineScope machine(std::string(dev == 0 ? "[board 0]\n" : "[usb 0]\n") + quick);
    std::atomic<bool> stop{false};
    std::atomic<int> reports{0}, badCodes{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            std::vector<char> text(16384);
            while (!stop) {
                const int rc = VD470_GetHardwareDebugInfo(dev, text.data());
                if (rc == 0)
                    ++reports;
                else if (rc != VD470_ERROR_DEVICE_NOT_OPEN)
                    ++badCodes;
            }
        });
    char serial[8];
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(VD470_OpenDevice(dev, serial), VD470_ERROR_NONE);
        ASSERT_EQ(VD470_Initialize(dev, VD470_MODE_HIST), VD470_ERROR_NONE);
        vdwin::Sleep(static_cast<vdwin::DWORD>(i % 3) * 20);
        ASSERT_EQ(VD470_CloseDevice(dev), VD470_ERROR_NONE);
    }
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_GT(reports.load(), 0);
    EXPECT_EQ(badCodes.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, CloseDuringReport, ::testing::Values(0, 4),
                         [](const auto& info) { return info.param == 0 ? "Pcie" : "Usb"; });

// A child made by fork holds none of its parent's devices: it finds the
// parent's board busy, as any other process would.
TEST(Fork, TheChildFindsTheParentsBoardBusy)
{
    DeviceFixture fx("", VD470_MODE_HIST);
    ASSERT_DEVICE_READY(fx);
    StartLongHistogramRun(fx);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A child that hangs on a lock copied from the parent fails the test instead of
        // holding it up.
        alarm(30);
        int n = 0;
        // Not open in the child, so nothing answers as if it were.
        const int channels = VD470_GetNumOfInputChannels(0, &n);
        char serial[8];
        const int open = VD470_OpenDevice(0, serial);
        _exit(channels == VD470_ERROR_DEVICE_NOT_OPEN && open == VD470_ERROR_DEVICE_BUSY ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child found the parent's board its own";
    // The parent's run goes on.
    EXPECT_EQ(fx.rec().threadState.load(), vd470::kThreadRunning);
    EXPECT_EQ(VD470_StopMeas(0), VD470_ERROR_NONE);
}

class ExitMidRun : public ::testing::TestWithParam<int>
{
};

// A program linked to the static library calls exit() while its run's threads
// still read the board: the devices close (and the threads end) before the
// machine goes down, and the program ends with its own exit status.
TEST_P(ExitMidRun, ClosesTheDevicesBeforeTheMachineGoesDown)
{
    const int dev = GetParam();
    const std::string n = std::to_string(dev);
    const ProbeResult r = RunProbe(dev == 0 ? "" : "[usb 0]\n",
                                   {"open", n, "init", n + ":0", "start", n + ":100000", "exit", "0"});
    ASSERT_EQ(r.line("start", dev), "0 binned") << r.out;
    EXPECT_EQ(r.exitCode, 0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Devices, ExitMidRun, ::testing::Values(0, 4),
                         [](const auto& info) { return info.param == 0 ? "Pcie" : "Usb"; });

} // namespace

namespace
{

// The register path follows the driver of the unit now open, not one an
// earlier unit in the same place had.
TEST(UsbPath, FollowsTheDriverOfTheUnitNowOpen)
{
    for (const char* version : {"2.10", "2.9", "2.10"}) {
        const bool direct = std::string(version) == "2.10";
        DeviceFixture fx(std::string("[usb 0]\ndriver_version = ") + version + "\n", VD470_MODE_T3, 4);
        ASSERT_DEVICE_READY(fx) << version;
        EXPECT_EQ(vd470::UsbDirectPath(0), direct) << version;
    }
}

} // namespace
