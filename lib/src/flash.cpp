// Flash pages and the device-info block kept in the last of them.
#include "regio.h"

#include "vd470lib.h"

#include <array>
#include <cstring>
#include <vector>

namespace vd470
{

// Reads flash pages through the board's command and data registers and keeps the device-info block
// in the record. ReadDeviceInfo loads the last 256 pages and copies the front of them into the
// record; CheckDeviceInfo then verifies that copy with the checksum below, the common reflected
// CRC-32, whose table is built on first use.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t length)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

int GetFlashPageCount(int devidx)
{
    return g_dev[devidx].reg.version < 0x10000000u ? 8192 : 16384;
}

int FlashReadPage(int devidx, int page, std::uint8_t* dest256)
{
    DevRecord& d = g_dev[devidx];
    if (page < 0 || page >= GetFlashPageCount(devidx)) return -1;
    if (ClearCmdStatus(devidx) != 0) return -6;
    // Bits 24 to 27 are kept, the page goes into bits 8 to 23 and bit 28 is set: with the kept
    // bits zero, page 0x1FFF gives 0x101FFF00.
    d.reg.flashCommand =
        (d.reg.flashCommand & 0x0F000000u) | (static_cast<std::uint32_t>(page & 0xFFFF) << 8) | (1u << 28);
    if (WriteShadow(devidx, kRegFlashCommand, d.reg.flashCommand, 4) != 0) return -8;
    if (WaitCmdStatus(devidx, 0, 10000) != 0) return -9;
    if (d.reg.cmdStatus & 0x7FFFFFFFu) return -10;
    if (RdReg(devidx, kRegFlashData, 256, dest256) < 0) return -11;
    return 0;
}

int ReadDeviceInfo(int devidx)
{
    std::vector<std::uint8_t> scratch(256 * 256);
    const int count = GetFlashPageCount(devidx);
    for (int i = 0; i < 256; ++i) {
        // With 8192 pages this runs from 7936 to 8191. One failed page ends the read and leaves
        // the record's info block as it was.
        const int page = count - 256 + i;
        if (FlashReadPage(devidx, page, scratch.data() + 256 * i) != 0) return -page;
    }
    std::memcpy(g_dev[devidx].info, scratch.data(), kInfoBlockSize);
    return 0;
}

bool CheckDeviceInfo(int devidx)
{
    const std::uint8_t* b = g_dev[devidx].info;
    std::uint32_t stored = 0, tag = 0;
    std::memcpy(&stored, b, 4);
    std::memcpy(&tag, b + 4, 4);
    // The checksum in the first four bytes covers the 296 bytes after it, tag included.
    return Crc32(b + 4, kInfoBlockSize - 4) == stored && tag == 0x20002u;
}

} // namespace vd470
