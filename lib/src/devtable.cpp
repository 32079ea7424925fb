// The static table of eight device records and its guard words.
#include "devrecord.h"
#include "frame.h"

#include <ctime>

namespace vd470
{

// Holds the device records and arms them once: the first ArmTable call writes both guard words
// into each record, and GuardsOk later compares them to tell whether the two ends of a record are
// still intact.
DevRecord g_dev[kMaxDevices];

namespace
{
std::atomic<int> g_armed{0};
}

void SetFifoBuffers(DevRecord& d)
{
    for (int i = 0; i < 2; ++i) {
        auto addr = reinterpret_cast<std::uintptr_t>(d.fifoArea[i]);
        // Rounds up to a multiple of 4096, for example 0x12345 to 0x13000; the extra 4096 bytes in
        // each area leave room for the shift.
        addr = (addr + kFifoAlign - 1) & ~(std::uintptr_t{kFifoAlign} - 1);
        d.fifoBuf[i] = reinterpret_cast<std::uint32_t*>(addr);
    }
}

std::int32_t NowSeconds()
{
    return static_cast<std::int32_t>(std::time(nullptr));
}

void ArmTable()
{
    if (g_armed.load(std::memory_order_acquire)) return;
    static std::atomic_flag arming = ATOMIC_FLAG_INIT;
    while (arming.test_and_set(std::memory_order_acquire))
        vdwin::SwitchToThread();
    // Another thread may have armed the table during the wait, and arming again would clear a call
    // lock already in use.
    if (!g_armed.load(std::memory_order_relaxed)) {
        for (auto& d : g_dev) {
            d.startGuard = kGuardWord;
            d.endGuard = kGuardWord;
            d.callLock = 0;
        }
        g_armed.store(1, std::memory_order_release);
    }
    arming.clear(std::memory_order_release);
}

bool TableArmed()
{
    return g_armed.load(std::memory_order_acquire) != 0;
}

bool GuardsOk(int devidx)
{
    const DevRecord& d = g_dev[devidx];
    return d.startGuard.load(std::memory_order_acquire) == kGuardWord &&
           d.endGuard.load(std::memory_order_acquire) == kGuardWord;
}

} // namespace vd470
