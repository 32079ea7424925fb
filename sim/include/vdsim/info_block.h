#pragma once
// The 300-byte device-info block the board keeps in the last 256 pages of its
// flash, and the CRC-32 that guards it.
#include "vdsim/config.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vdsim
{

constexpr std::size_t kInfoBlockSize = 300;
constexpr std::uint32_t kInfoBlockTag = 0x20002;

// Reflected CRC-32 (polynomial 0xEDB88320, initial all ones, final inversion).
std::uint32_t Crc32(const void* data, std::size_t length);

// The block as the board's flash holds it (with the configured faults: a wrong
// CRC or a foreign tag).
std::array<std::uint8_t, kInfoBlockSize> MakeDeviceInfoBlock(const BoardConfig& config);

// Flash geometry: revision 0 has 8192 pages of 256 bytes, later revisions 16384.
constexpr std::uint32_t FlashPageCount(int revision)
{
    return revision == 0 ? 8192u : 16384u;
}

} // namespace vdsim
