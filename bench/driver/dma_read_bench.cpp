// DMA reads of 131072 records through the whole path: device file, IRP, queue,
// StartIo, adapter and map registers, board DMA, interrupt, DPC, completion.
// The board is the tests' counting-word board, so the figure is the path's
// own and not the simulated photon source's. Each row also reports the
// wake-ups a transfer costs (voluntary context switches of the process per
// transfer) and its time split into stages (stage_clock.h).
#include "vd470pcie/driver.h"
#include "vdk/host.h"
#include "vdk_testing/requests.h"
#include "vdk_testing/test_board.h"
#include "vdwin/device.h"
#include "vdwin/win.h"
#include "stage_clock.h"
#include "yardstick.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace vdwin;

void BM_DmaRead(benchmark::State& state)
{
    const auto records = static_cast<DWORD>(state.range(0));
    vdk::KernelHost::Options options;
    // The device is opened by name further down, so the names must be published. Loading the
    // driver, plugging the board and opening the device have to follow in this order.
    options.publishDeviceNames = true;
    vdk::KernelHost host(options);
    host.loadDriver(vd470pcie::DriverEntry, vd470pcie::kServiceName);
    // The clock wraps the test board and is shared with the host, so the loop can collect stage
    // times from the very board the driver uses.
    auto board = std::make_shared<vdbench::StageClock>(std::make_shared<vdk_testing::TestBoard>());
    if (host.plugBoard(0, board) != vdk::STATUS_SUCCESS) {
        state.SkipWithError("board did not start");
        return;
    }
    HANDLE h = CreateFileA("\\\\?\\GLOBALROOT\\Device\\VD470PCIE_0", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        state.SkipWithError("device did not open");
        return;
    }
    vdk_testing::AlignedBuffer buffer(records * 4);
    OVERLAPPED ov{};
    // A manual-reset event stays signalled after a transfer, which is why the loop resets it
    // before each request.
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::uint64_t bad = 0;
    vdbench::StageSums sums;
    // The result is thrown away, so stages recorded while the board started don't count towards
    // the first transfer.
    board->take();
    const std::int64_t switches0 = vdbench::VoluntarySwitches();
    const std::int64_t began = vdbench::NowNs();
    for (auto _ : state) {
        ResetEvent(ov.hEvent);
        DWORD bytes = 0;
        const std::int64_t sent = vdbench::NowNs();
        BOOL ok = DeviceIoControl(h, vd470pcie::IOCTL_VD470_DMA_READ, nullptr, 0, buffer.data(), records * 4,
                                  &bytes, &ov);
        // A pending request is the normal overlapped case: wait for it and fetch its byte count.
        // Any other error leaves ok false.
        if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &ov, &bytes, TRUE);
        sums.add(sent, vdbench::NowNs(), board->take());
        // Failures are only counted here and reported after the loop, once both handles are
        // closed.
        if (!ok || bytes != records * 4) ++bad;
        benchmark::DoNotOptimize(buffer.data());
    }
    // Both readings are taken before the handles are closed and the yardstick runs, so neither
    // adds to them.
    const double seconds = double(vdbench::NowNs() - began) / 1e9;
    const double switches = double(vdbench::VoluntarySwitches() - switches0);
    CloseHandle(ov.hEvent);
    CloseHandle(h);
    if (bad) state.SkipWithError("a read failed or came back short");
    state.SetItemsProcessed(state.iterations() * records);
    state.SetBytesProcessed(state.iterations() * records * 4);
    state.counters["records_per_s"] =
        benchmark::Counter(double(state.iterations()) * records, benchmark::Counter::kIsRate);
    vdbench::AddMemcpyYardstick(state);
    // A transfer of 131072 records is 524288 bytes. At 100 us each that is about 5.24 GB/s, a
    // ratio of 0.5 beside a memcpy of 10.49 GB/s.
    if (seconds > 0)
        state.counters["ratio_to_memcpy"] =
            double(state.iterations()) * records * 4 / seconds / vdbench::MemcpyYardstick();
    // Avoids dividing by zero when no iteration ran.
    const double n = state.iterations() ? double(state.iterations()) : 1.0;
    state.counters["wakeups_per_transfer"] = switches / n;
    if (sums.transfers > 0) {
        // The sums are nanoseconds over all transfers, so this divisor gives the mean in
        // microseconds: 250000 ns over 10 transfers is 250000 / 10000 = 25.
        const double us = 1e3 * double(sums.transfers);
        state.counters["submit_us"] = sums.submit / us;
        state.counters["dma_us"] = sums.dma / us;
        state.counters["first_irq_us"] = sums.firstIrq / us;
        state.counters["later_irqs_us"] = sums.laterIrqs / us;
        state.counters["dpc_us"] = sums.dpc / us;
        state.counters["completion_us"] = sums.completion / us;
    }
    if (sums.skipped) state.counters["unpaired_transfers"] = double(sums.skipped);
}

BENCHMARK(BM_DmaRead)->Arg(131072)->Arg(32768)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
