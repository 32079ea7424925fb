// IsBadWritePtr / IsBadReadPtr.
//
// Approach: ask the kernel to touch one aligned word per page of the range and
// let it report EFAULT instead of faulting. For writes, FUTEX_WAKE_OP with the
// operation "add 0" performs an atomic read-modify-write of the word: it needs
// write access (unmapped, PROT_NONE and read-only pages fail), it leaves the
// content unchanged even while other threads write next to it, and it wakes
// nobody (both wake counts are 0). For reads, FUTEX_WAIT with a zero time-out
// reads the word and returns at once. Each check costs one system call per page,
// which is cheap against /proc/self/maps parsing and needs no signal handler.
#include "vdwin/win.h"

#include <cerrno>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vdwin
{

namespace
{

std::uintptr_t PageSize()
{
    static const std::uintptr_t size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return size;
}

long Futex(std::uint32_t* uaddr, int op, std::uint32_t val, const timespec* timeout, std::uint32_t* uaddr2,
           std::uint32_t val3)
{
    return syscall(SYS_futex, uaddr, op, val, timeout, uaddr2, val3);
}

bool WordWritable(std::uintptr_t address)
{
    auto* word = reinterpret_cast<std::uint32_t*>(address & ~std::uintptr_t{3});
    const std::uint32_t addZero = FUTEX_OP(FUTEX_OP_ADD, 0, FUTEX_OP_CMP_EQ, 0);
    // val (wake count) 0; the "timeout" slot carries val2 (second wake count) 0.
    long rc = Futex(word, FUTEX_WAKE_OP | FUTEX_PRIVATE_FLAG, 0, nullptr, word, addZero);
    return rc >= 0;
}

bool WordReadable(std::uintptr_t address)
{
    auto* word = reinterpret_cast<std::uint32_t*>(address & ~std::uintptr_t{3});
    const timespec zero{0, 0};
    long rc = Futex(word, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 0, &zero, nullptr, 0);
    return rc == 0 || errno != EFAULT; // EAGAIN (other value) or ETIMEDOUT (same value): readable
}

// True when some page of [p, p+size) fails the probe.
template <class Probe> BOOL AnyPageBad(std::uintptr_t start, std::size_t size, Probe probe)
{
    if (size == 0) return FALSE;
    if (start == 0) return TRUE;
    std::uintptr_t last = start + (size - 1);
    if (last < start) return TRUE; // wraps around the address space
    const std::uintptr_t page = PageSize();
    std::uintptr_t address = start;
    for (;;) {
        if (!probe(address)) return TRUE;
        std::uintptr_t next = (address & ~(page - 1)) + page;
        if (next == 0 || next > last) break;
        address = next;
    }
    // The last word of the range may lie on the last page probed above; the
    // page check already covered it since protection is per page.
    return FALSE;
}

} // namespace

BOOL IsBadWritePtr(void* p, std::size_t size)
{
    return AnyPageBad(reinterpret_cast<std::uintptr_t>(p), size, WordWritable);
}

BOOL IsBadReadPtr(const void* p, std::size_t size)
{
    return AnyPageBad(reinterpret_cast<std::uintptr_t>(p), size, WordReadable);
}

} // namespace vdwin
