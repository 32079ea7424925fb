#include "vdcore/tttr_run.h"

#include <ctime>

CHiResTimer::CHiResTimer()
{
    // The monotonic clock counts nanoseconds; its resolution says how many of them are real.
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC, &res) == 0 && res.tv_sec == 0 && res.tv_nsec > 0)
        m_nFrequency = 1000000000 / res.tv_nsec;
    else
        m_nFrequency = 1000000000;
}

CHiResTimer g_HiResTimer;

void TTTRProcessStub(const std::uint32_t* /*records*/, int /*count*/) {}

unsigned ContModeThreadProc(void* /*param*/)
{
    // The continuous mode has no per-block work yet: the hook gets no block.
    TTTRProcessStub(nullptr, 0);
    return 0;
}
