// DMA reads of 131072 records through the whole path: device file, IRP, queue,
// StartIo, adapter and map registers, board DMA, interrupt, DPC, completion.
// The board is the tests' counting-word board, so the figure is the path's
// own and not the simulated photon source's.
#include "vd470pcie/driver.h"
#include "vdk/host.h"
#include "vdk_testing/requests.h"
#include "vdk_testing/test_board.h"
#include "vdwin/device.h"
#include "vdwin/win.h"
#include "yardstick.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace vdwin;

void BM_DmaRead(benchmark::State& state)
{
    const auto records = static_cast<DWORD>(state.range(0));
    vdk::KernelHost::Options options;
    options.publishDeviceNames = true;
    vdk::KernelHost host(options);
    host.loadDriver(vd470pcie::DriverEntry, vd470pcie::kServiceName);
    auto board = std::make_shared<vdk_testing::TestBoard>();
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
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::uint64_t bad = 0;
    for (auto _ : state) {
        ResetEvent(ov.hEvent);
        DWORD bytes = 0;
        BOOL ok = DeviceIoControl(h, vd470pcie::IOCTL_VD470_DMA_READ, nullptr, 0, buffer.data(), records * 4,
                                  &bytes, &ov);
        if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &ov, &bytes, TRUE);
        if (!ok || bytes != records * 4) ++bad;
        benchmark::DoNotOptimize(buffer.data());
    }
    CloseHandle(ov.hEvent);
    CloseHandle(h);
    if (bad) state.SkipWithError("a read failed or came back short");
    state.SetItemsProcessed(state.iterations() * records);
    state.SetBytesProcessed(state.iterations() * records * 4);
    state.counters["records_per_s"] =
        benchmark::Counter(double(state.iterations()) * records, benchmark::Counter::kIsRate);
    vdbench::AddMemcpyYardstick(state);
}

BENCHMARK(BM_DmaRead)->Arg(131072)->Arg(32768)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
