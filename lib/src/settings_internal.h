#pragma once
// Values the setters derive from their arguments, kept apart so they can be
// checked without a board.
#include <cstdint>

namespace vd470
{

// A channel offset in ps as its register field: floor(offset / base
// resolution), towards minus infinity, plus 0x10000 in bits 0..16.
std::uint32_t ChannelOffsetField(int offsetPs, double baseResolutionPs);

// The histogram offset register: floor(offset ns times 1000 / base
// resolution). False when the value does not fit the 32-bit register.
bool HistoOffsetCode(int offsetNs, double baseResolutionPs, std::uint32_t& code);

// Boards with firmware 1.00..1.03 do not take the extreme constant-fraction
// values; they get the next value inside.
void AdjustCfdForFirmware(int fwMajor, int fwMinor, int& level, int& zeroCross);

// The constant-fraction trigger register: minus the level in bits 0..15,
// minus the zero cross in bits 16..31.
inline std::uint32_t CfdTriggerWord(int level, int zeroCross)
{
    return (static_cast<std::uint32_t>(-level) & 0xFFFFu) |
           ((static_cast<std::uint32_t>(-zeroCross) & 0xFFFFu) << 16);
}

} // namespace vd470
