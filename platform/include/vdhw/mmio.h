#pragma once
// Register access through mapped windows. A mapped window is an address range
// reserved with no access rights; the accessors below find the window an
// address falls in and call its device model, so a raw dereference faults at
// once. On real hardware these would be plain volatile accesses.
#include <cstddef>
#include <cstdint>

namespace vdhw
{

struct MmioOps {
    // size is 1, 2, 4 or 8; offset is relative to the window's start.
    std::uint64_t (*read)(void* opaque, std::uint64_t offset, unsigned size);
    void (*write)(void* opaque, std::uint64_t offset, std::uint64_t value, unsigned size);
    void* opaque;
};

// Reserves `length` bytes (rounded up to pages) and routes accesses to ops.
// Returns null when no address range could be reserved.
volatile void* MmioMap(std::size_t length, const MmioOps& ops);
// Removes a window; accesses in flight finish first. Unknown bases are ignored.
void MmioUnmap(volatile void* base);

std::uint8_t read8(const volatile void* address);
std::uint16_t read16(const volatile void* address);
std::uint32_t read32(const volatile void* address);
std::uint64_t read64(const volatile void* address);
void write8(volatile void* address, std::uint8_t value);
void write16(volatile void* address, std::uint16_t value);
void write32(volatile void* address, std::uint32_t value);
void write64(volatile void* address, std::uint64_t value);

} // namespace vdhw
