#pragma once
// A pause for loops that watch a word another thread will change: it lets the
// sibling hyperthread run and saves power while the loop spins.

namespace vdhw
{

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace vdhw
