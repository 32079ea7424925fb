// Eight threads call the library at once, on one device and on different
// devices: opens, re-opens, closes, runs, reads and reports in a random order.
// Whatever the interleaving, every call answers with one of its codes, no
// process dies, and afterwards every device still runs a measurement cleanly.
// Built also under ThreadSanitizer, which reports any unguarded access.
#include "../measure_fixture.h"

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace
{

constexpr const char* kMachine = "[board 0]\ninit_latency_ms = 1\ncommand_latency_ms = 0\n"
                                 "[board 1]\nserial = 1000002\ninit_latency_ms = 1\ncommand_latency_ms = 0\n"
                                 "[usb 0]\nserial = 2000001\ninit_latency_ms = 1\ncommand_latency_ms = 0\n";

// The answers a call may give when others open, close and run the same device meanwhile.
const std::set<int> kExpected = {VD470_ERROR_NONE,
                                 VD470_ERROR_DEVICE_LOCKED,
                                 VD470_ERROR_DEVICE_NOT_OPEN,
                                 VD470_ERROR_NOT_INITIALIZED,
                                 VD470_ERROR_INVALID_MODE,
                                 VD470_ERROR_THREADSTATE_FAIL};

struct Tally {
    std::atomic<int> calls{0};
    std::atomic<int> successes{0};
    std::atomic<int> unexpected{0};
    std::atomic<int> lastUnexpected{0};
    std::atomic<int> lastCall{-1};
};

void Note(Tally& t, int call, int rc)
{
    ++t.calls;
    if (rc == VD470_ERROR_NONE) ++t.successes;
    if (!kExpected.count(rc)) {
        ++t.unexpected;
        t.lastUnexpected = rc;
        t.lastCall = call;
    }
}

void Storm(const std::vector<int>& devices, std::chrono::milliseconds length, Tally& tally, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned> bins(32768);
    std::vector<char> text(16384);
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
        const int dev = devices[rng() % devices.size()];
        const int call = static_cast<int>(rng() % 12);
        int rc = 0, value = 0;
        double number = 0;
        char serial[8];
        switch (call) {
        case 0:
            rc = VD470_OpenDevice(dev, serial);
            break;
        case 1:
            rc = VD470_Initialize(dev, VD470_MODE_HIST);
            break;
        case 2:
            rc = VD470_StartMeas(dev, 50 + static_cast<int>(rng() % 200));
            break;
        case 3:
            rc = VD470_StopMeas(dev);
            break;
        case 4:
            rc = VD470_GetHistogram(dev, bins.data(), 0, static_cast<int>(rng() % 2));
            break;
        case 5:
            rc = VD470_CTCStatus(dev, &value);
            break;
        case 6:
            rc = VD470_GetFlags(dev, &value);
            break;
        case 7:
            rc = VD470_GetHardwareDebugInfo(dev, text.data());
            break;
        case 8:
            rc = VD470_GetWarnings(dev, &value);
            break;
        case 9:
            rc = VD470_GetCountRate(dev, 0, &value);
            break;
        case 10:
            rc = VD470_GetElapsedMeasTime(dev, &number);
            break;
        default:
            // Closes are rarer than the rest, so that runs get going.
            rc = rng() % 4 == 0 ? VD470_CloseDevice(dev) : VD470_SetSyncDiv(dev, 1);
            break;
        }
        Note(tally, call, rc);
    }
}

// After the storm, a device opens, runs and stops as if nothing had happened.
void ExpectCleanRun(int dev)
{
    char serial[8];
    ASSERT_EQ(VD470_OpenDevice(dev, serial), VD470_ERROR_NONE) << dev;
    ASSERT_EQ(VD470_Initialize(dev, VD470_MODE_HIST), VD470_ERROR_NONE) << dev;
    ASSERT_EQ(VD470_SetSyncDiv(dev, 1), VD470_ERROR_NONE) << dev;
    ASSERT_EQ(VD470_ClearHistMem(dev), VD470_ERROR_NONE) << dev;
    ASSERT_EQ(VD470_StartMeas(dev, 100), VD470_ERROR_NONE) << dev;
    int done = 0;
    for (int i = 0; i < 3000 && !done; ++i)
        ASSERT_EQ(VD470_CTCStatus(dev, &done), VD470_ERROR_NONE) << dev;
    EXPECT_EQ(done, 1) << dev;
    EXPECT_EQ(VD470_StopMeas(dev), VD470_ERROR_NONE) << dev;
    EXPECT_EQ(vd470::g_dev[dev].threadState.load(), vd470::kThreadEnded) << dev;
    EXPECT_EQ(vd470::g_dev[dev].threadError.load(), 0) << dev;
    std::vector<unsigned> bins(32768);
    ASSERT_EQ(VD470_GetHistogram(dev, bins.data(), 0, 0), VD470_ERROR_NONE) << dev;
    std::uint64_t total = 0;
    for (unsigned b : bins)
        total += b;
    EXPECT_GT(total, 0u) << dev;
    EXPECT_EQ(VD470_CloseDevice(dev), VD470_ERROR_NONE) << dev;
}

class LibraryStorm : public ::testing::TestWithParam<bool>
{
};

TEST_P(LibraryStorm, EightThreadsLeaveEveryDeviceUsable)
{
    const bool oneDevice = GetParam();
    MachineScope machine(kMachine);
    const std::vector<int> all = {0, 1, 4};
    // The first open of the process arms the record guards; before it every
    // call answers -20, which here would hide a damaged record.
    char serial[8];
    ASSERT_EQ(VD470_OpenDevice(0, serial), VD470_ERROR_NONE);
    ASSERT_EQ(VD470_CloseDevice(0), VD470_ERROR_NONE);
    Tally tally;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < 8; ++i) {
        // Different devices: each thread keeps to one, two threads per device at most.
        const std::vector<int> mine = oneDevice ? std::vector<int>{0} : std::vector<int>{all[i % all.size()]};
        threads.emplace_back(Storm, mine, std::chrono::milliseconds(3000), std::ref(tally), 1234 + i);
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(tally.unexpected.load(), 0)
        << "last: call " << tally.lastCall.load() << " gave " << tally.lastUnexpected.load();
    EXPECT_GT(tally.successes.load(), 0);
    for (int dev : oneDevice ? std::vector<int>{0} : all)
        ExpectCleanRun(dev);
}

INSTANTIATE_TEST_SUITE_P(Devices, LibraryStorm, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "OneDevice" : "ThreeDevices"; });

} // namespace
