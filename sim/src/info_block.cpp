/*
 * Builds the device information block in memory: text and little-endian numbers at fixed offsets
 * in a zeroed array, headed by a CRC of all that follows it. The configured faults can change the
 * tag or spoil the CRC.
 */
#include "vdsim/info_block.h"

#include <algorithm>
#include <cstring>

namespace vdsim
{

std::uint32_t Crc32(const void* data, std::size_t length)
{
    // Built once, on the first call. The table and loop give the common reflected CRC-32:
    // "123456789" yields 0xCBF43926, and empty input yields 0.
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
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < length; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

namespace
{

void PutText(std::uint8_t* block, std::size_t offset, std::size_t size, const std::string& text)
{
    // Clears the whole field first, so short text is zero-padded. Text that fills the field is cut
    // there and has no terminator.
    std::memset(block + offset, 0, size);
    std::memcpy(block + offset, text.data(), std::min(size, text.size()));
}

void Put32(std::uint8_t* block, std::size_t offset, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        block[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

std::array<std::uint8_t, kInfoBlockSize> MakeDeviceInfoBlock(const BoardConfig& c)
{
    std::array<std::uint8_t, kInfoBlockSize> b{};
    std::uint8_t* p = b.data();
    Put32(p, 0x04, c.faults.foreignTag ? 0x20001 : kInfoBlockTag);
    PutText(p, 0x48, 16, ModelText(c.model));
    PutText(p, 0x58, 8, c.partNumber);
    PutText(p, 0x69, 4, c.hwVersion1);
    // Seven characters at most, so the eighth byte stays zero.
    PutText(p, 0x70, 8, c.serial.substr(0, 7));
    Put32(p, 0xE0, c.features);
    PutText(p, 0xF1, 4, c.hwVersion2);
    const unsigned field = static_cast<unsigned>(c.channels + 1);
    p[0x104] = static_cast<std::uint8_t>(field);
    p[0x105] = static_cast<std::uint8_t>(field >> 8);
    // Must come after every other field is written; the CRC's own four bytes are left out.
    std::uint32_t crc = Crc32(p + 4, kInfoBlockSize - 4);
    if (c.faults.wrongCrc) crc ^= 0x00A5A5A5u;
    Put32(p, 0x00, crc);
    return b;
}

} // namespace vdsim
