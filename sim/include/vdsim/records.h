#pragma once
// The 32-bit event records the board writes into its FIFO: the histogramming
// record (same fields as T3, no overflow or marker records), T2 and T3.
#include <cstdint>

namespace vdsim::rec
{

constexpr std::uint32_t kSpecial = 0x80000000u;
constexpr std::uint32_t kOverflowChannel = 63;
constexpr std::uint32_t kT2Wrap = 1u << 25;
constexpr std::uint32_t kT3Wrap = 1024;

constexpr std::uint32_t Channel(std::uint32_t r)
{
    return (r >> 25) & 0x3F;
}
constexpr bool IsSpecial(std::uint32_t r)
{
    return (r & kSpecial) != 0;
}

// T3 and histogramming: channel, start-stop time bin, sync count modulo 1024.
constexpr std::uint32_t T3Photon(std::uint32_t channel, std::uint32_t dtime, std::uint32_t nsync)
{
    return (channel & 0x3F) << 25 | (dtime & 0x7FFF) << 10 | (nsync & 0x3FF);
}
// `count` overflows of the sync counter (1..1023).
constexpr std::uint32_t T3Overflow(std::uint32_t count)
{
    return kSpecial | kOverflowChannel << 25 | (count & 0x3FF);
}
constexpr std::uint32_t T3Marker(std::uint32_t markers, std::uint32_t dtime, std::uint32_t nsync)
{
    return kSpecial | (markers & 0xF) << 25 | (dtime & 0x7FFF) << 10 | (nsync & 0x3FF);
}
constexpr std::uint32_t T3Dtime(std::uint32_t r)
{
    return (r >> 10) & 0x7FFF;
}
constexpr std::uint32_t T3Nsync(std::uint32_t r)
{
    return r & 0x3FF;
}

// T2: channel and time tag in base-resolution units; special channel 0 is the sync.
constexpr std::uint32_t T2Photon(std::uint32_t channel, std::uint32_t tag)
{
    return (channel & 0x3F) << 25 | (tag & 0x1FFFFFF);
}
constexpr std::uint32_t T2Sync(std::uint32_t tag)
{
    return kSpecial | (tag & 0x1FFFFFF);
}
constexpr std::uint32_t T2Overflow(std::uint32_t count)
{
    return kSpecial | kOverflowChannel << 25 | (count & 0x1FFFFFF);
}
constexpr std::uint32_t T2Marker(std::uint32_t markers, std::uint32_t tag)
{
    return kSpecial | (markers & 0xF) << 25 | (tag & 0x1FFFFFF);
}
constexpr std::uint32_t T2Tag(std::uint32_t r)
{
    return r & 0x1FFFFFF;
}

// Decoders that follow overflow records to absolute values, as readers of the
// records do. An overflow field of 0 counts as one overflow.
struct T3Decoder {
    std::uint64_t overflowTotal = 0;
    // True for a photon or marker record; sets the absolute sync count.
    bool feed(std::uint32_t r, std::uint64_t& syncCount)
    {
        if (IsSpecial(r) && Channel(r) == kOverflowChannel) {
            const std::uint32_t n = T3Nsync(r);
            overflowTotal += static_cast<std::uint64_t>(n == 0 ? 1 : n) * kT3Wrap;
            return false;
        }
        syncCount = overflowTotal + T3Nsync(r);
        return true;
    }
};

struct T2Decoder {
    std::uint64_t overflowTotal = 0;
    bool feed(std::uint32_t r, std::uint64_t& time)
    {
        if (IsSpecial(r) && Channel(r) == kOverflowChannel) {
            const std::uint32_t n = T2Tag(r);
            overflowTotal += static_cast<std::uint64_t>(n == 0 ? 1 : n) * kT2Wrap;
            return false;
        }
        time = overflowTotal + T2Tag(r);
        return true;
    }
};

} // namespace vdsim::rec
