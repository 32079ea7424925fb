#pragma once
// Time-tagged record layouts (T2: absolute time tags; T3: sync count and start-stop time)
// and the record-type codes that name them in time-tagged files.
#include <cstdint>

constexpr std::uint32_t kRecTypeT2C = 0x00010205u; // "Valdorix 470 C", T2
constexpr std::uint32_t kRecTypeT3C = 0x00010305u; // "Valdorix 470 C", T3
constexpr std::uint32_t kRecTypeT2F = 0x00010206u; // "Valdorix 470 F", T2
constexpr std::uint32_t kRecTypeT3F = 0x00010306u; // "Valdorix 470 F", T3

struct TTTRRecordTypeInfo {
    std::uint32_t code;
    char name[33];
    std::uint32_t bitsPerRecord;
    std::uint32_t specialMask;
    std::uint32_t channelMask, channelShift;
    std::uint32_t timeMask, timeShift;
    std::uint32_t syncMask, syncShift;
    std::uint32_t markerMask, markerShift;
    std::uint32_t wrapAround; // what one overflow adds
};
constexpr int kTTTRRecordTypeCount = 4;
extern const TTTRRecordTypeInfo g_TTTRRecordTypes[kTTTRRecordTypeCount];
// The entry of a code, or null.
const TTTRRecordTypeInfo* TTTR_FindRecordType(std::uint32_t code);

namespace tttr
{

constexpr std::uint32_t kOverflowChannel = 63;
constexpr std::uint64_t kT3Wrap = 1024;
constexpr std::uint64_t kT2Wrap = 33554432; // 2^25

inline bool IsSpecial(std::uint32_t r)
{
    return (r >> 31) != 0;
}
inline std::uint32_t Channel(std::uint32_t r)
{
    return (r >> 25) & 0x3F;
}
inline std::uint32_t T3DTime(std::uint32_t r)
{
    return (r >> 10) & 0x7FFF;
}
inline std::uint32_t T3NSync(std::uint32_t r)
{
    return r & 0x3FF;
}
inline std::uint32_t T2Time(std::uint32_t r)
{
    return r & 0x1FFFFFF;
}
inline bool IsOverflow(std::uint32_t r)
{
    return IsSpecial(r) && Channel(r) == kOverflowChannel;
}
inline bool IsMarker(std::uint32_t r)
{
    return IsSpecial(r) && Channel(r) >= 1 && Channel(r) <= 15;
}
// Marker bits: bit 0 marker 1 ... bit 3 marker 4.
inline std::uint32_t Markers(std::uint32_t r)
{
    return (r >> 25) & 0xF;
}
inline bool IsT2Sync(std::uint32_t r)
{
    return IsSpecial(r) && Channel(r) == 0;
}
// A photon record of a channel the board does not have is invalid data.
inline bool IsInvalidPhoton(std::uint32_t r, unsigned inputChannels)
{
    return !IsSpecial(r) && Channel(r) >= inputChannels;
}
// What an overflow record adds to the overflow total: a field of 0 counts as one overflow.
inline std::uint64_t T3OverflowAdvance(std::uint32_t r)
{
    return T3NSync(r) ? T3NSync(r) * kT3Wrap : kT3Wrap;
}
inline std::uint64_t T2OverflowAdvance(std::uint32_t r)
{
    return T2Time(r) ? T2Time(r) * kT2Wrap : kT2Wrap;
}

} // namespace tttr
