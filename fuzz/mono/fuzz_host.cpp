/*
 * The input cursor behind take and feed, the hooks and the CAN functions the module calls are all
 * defined here. CAN_Write and CAN_Read draw on one cursor, so the order of the module's calls
 * decides which bytes become a status or a frame.
 */
#include "fuzz_host.h"

namespace fuzzhost
{
std::int64_t g_clock = 0;
const std::uint8_t* g_data = nullptr;
std::size_t g_left = 0;
} // namespace fuzzhost

extern "C" __attribute__((visibility("default"))) VdMonoHostHooks* vd_mono_host_hooks()
{
    static VdMonoHostHooks h = [] {
        VdMonoHostHooks t{};
        t.now_ms = [](void*) { return fuzzhost::g_clock += 3; };
        t.pump = [](void*) { fuzzhost::g_clock += 10; };
        t.message_box = [](void*, int, const char*, int) { return static_cast<int>(VD_MONO_ANS_OK); };
        return t;
    }();
    return &h;
}

extern "C" __attribute__((visibility("default"))) std::uint32_t CAN_Init(std::uint16_t, int)
{
    return 0;
}

extern "C" __attribute__((visibility("default"))) std::uint32_t CAN_Close()
{
    return 0;
}

extern "C" __attribute__((visibility("default"))) std::uint32_t CAN_Write(TCanMessage*)
{
    std::uint8_t s = 0;
    // With the input used up, s stays 0 and the write succeeds.
    fuzzhost::take(&s, 1);
    // Mostly success, now and then any status word.
    return s < 200 ? 0u : 1u << (s % 17);
}

extern "C" __attribute__((visibility("default"))) std::uint32_t CAN_Read(TCanMessage* frame)
{
    std::uint16_t status = 0;
    if (!fuzzhost::take(&status, 2)) return VD_CAN_RX_EMPTY;
    if (status > 0x1000) status = 0; // keep frames common
    // A frame cut short also empties the input, so later reads find nothing.
    if (status == 0 && !fuzzhost::take(frame, sizeof *frame)) return VD_CAN_RX_EMPTY;
    return status;
}
