// Flash erasing and burning, and the two image file readers.
#include "service_internal.h"

#include "regio.h"
#include "vd470_service.h"
#include "vd470lib.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vd470svc
{

namespace
{

// Erases and programs a board's flash through its command registers and reads the image files
// meant for it. Each flash operation clears the command status, loads the data if a page is
// written, issues a command through the command register's shadow and waits for completion, with a
// separate negative code for each step. Burning joins these: it reads a raw file into one static
// buffer, compares its size with the flash, erases, then writes page after page. The .bit reader
// is a separate path that strips a tagged header and swaps the bytes of each word.
constexpr int kPageBytes = 256;

// The flash command shadow keeps bits 24..27; the command goes to 28..31.
int FlashCommand(int devidx, std::uint32_t command, std::uint32_t argument)
{
    // Command and address share one word: command 2 for page 5 passes 5 << 8 = 0x500 and gives
    // 0x20000500 when bits 24..27 are clear. The argument must stay below bit 24, or it would
    // alter the bits kept here.
    vd470::DevRecord& d = vd470::g_dev[devidx];
    d.reg.flashCommand = (d.reg.flashCommand & 0x0F000000u) | (command << 28) | argument;
    return vd470::WriteShadow(devidx, vd470::kRegFlashCommand, d.reg.flashCommand, 4);
}

// WaitCmdStatus split as the flash routines report it: `late` when it never
// completes, `bad` when it completes with error bits.
int WaitFlash(int devidx, unsigned ms, int count, int late, int bad)
{
    // Only VD470_ERROR_STATUS_FAIL counts as finished with errors; every other nonzero result is
    // reported as late.
    const int rc = vd470::WaitCmdStatus(devidx, ms, count);
    if (rc == VD470_ERROR_STATUS_FAIL) return bad;
    if (rc != 0) return late;
    return 0;
}

// The codes -2 to -5 here and -6 to -10 in WritePageSteps do not overlap, so the result of a burn
// tells which phase and which step failed.
int EraseAllSteps(int devidx)
{
    if (vd470::ClearCmdStatus(devidx) != 0) return -2;
    if (FlashCommand(devidx, 4, 0) != 0) return -3;
    return WaitFlash(devidx, 10, 5000, -4, -5);
}

// Clearing the status comes first so that the final wait judges this command and not an earlier
// one. The 256 data bytes go out before the command that names their page.
int WritePageSteps(int devidx, int page, const std::uint8_t* data)
{
    if (vd470::ClearCmdStatus(devidx) != 0) return -6;
    if (vd470::WrReg(devidx, vd470::kRegFlashData, kPageBytes, data) < 0) return -7;
    if (FlashCommand(devidx, 2, (static_cast<std::uint32_t>(page) & 0xFFFFu) << 8) != 0) return -8;
    return WaitFlash(devidx, 0, 10000, -9, -10);
}

std::uint16_t Be16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t Be32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

constexpr std::uint8_t kMagic[8] = {0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0};
constexpr std::size_t kFieldMax = 80;

// Its 4 MiB equal the larger flash (16384 pages of 256 bytes). All devices share this one buffer,
// so two burns must not run at the same time.
std::uint8_t g_image[kImageBufferSize];

} // namespace

// Takes the top four bits of the version shadow and does not read the board, so the shadow must
// have been filled before. A valid index gives 0 to 15, which lets the callers treat a negative
// value as the error.
int GetFlashSizeCode(int devidx)
{
    if (!vd470::ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    return static_cast<int>(vd470::g_dev[devidx].reg.version >> 28);
}

// Code 0 stands for 2 MiB, all other codes for 4 MiB. The geometry functions must stay in step: 32
// sectors of 64 KiB and 8192 pages of 256 bytes are both 2 MiB, and the last sector starts at 31 *
// 0x10000 = 0x1F0000.
int GetFlashSectorCount(int devidx)
{
    const int rev = GetFlashSizeCode(devidx);
    if (rev < 0) return rev;
    return rev == 0 ? 32 : 64;
}

int GetLastSectorAddress(int devidx)
{
    const int rev = GetFlashSizeCode(devidx);
    if (rev < 0) return rev;
    return rev == 0 ? 0x1F0000 : 0x3F0000;
}

int GetLastSectorIndex(int devidx)
{
    const int rev = GetFlashSizeCode(devidx);
    if (rev < 0) return rev;
    return rev == 0 ? 31 : 63;
}

int GetFlashPages(int devidx)
{
    const int rev = GetFlashSizeCode(devidx);
    if (rev < 0) return rev;
    return rev == 0 ? 8192 : 16384;
}

int FlashEraseAll(int devidx)
{
    if (!vd470::ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    return EraseAllSteps(devidx);
}

int FlashEraseSector(int devidx, int sector)
{
    if (!vd470::ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    if (sector < 0 || sector >= GetFlashSectorCount(devidx)) return -1;
    if (vd470::ClearCmdStatus(devidx) != 0) return -2;
    // The shift turns the sector number into a byte address: sector 63 becomes 0x3F0000, the same
    // value GetLastSectorAddress gives for the larger flash.
    if (FlashCommand(devidx, 3, (static_cast<std::uint32_t>(sector) & 0xFFu) << 16) != 0) return -3;
    return WaitFlash(devidx, 10, 200, -4, -5);
}

int FlashWritePage(int devidx, int page, const std::uint8_t* data256)
{
    if (!vd470::ValidIndex(devidx) || !data256) return VD470_ERROR_INVALID_ARGUMENT;
    if (page < 0 || page >= GetFlashPages(devidx)) return -1;
    return WritePageSteps(devidx, page, data256);
}

int FlashBurnImage(int devidx, const char* path)
{
    if (!vd470::ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    std::size_t size = 0;
    if (ReadRawImageFile(path, g_image, sizeof g_image, &size) != 0) return -1;
    // Rounds up to whole pages. The shortest file the reader accepts, 1000 bytes, makes 4 pages,
    // which leaves 24 bytes to fill at the end of the fourth.
    const int pages = static_cast<int>((size + kPageBytes - 1) / kPageBytes);
    // Erasing takes the device-info block with it: an image that cannot be
    // written whole must not get that far.
    if (pages > GetFlashPages(devidx)) {
        Message("Image does not fit the flash", "ReadBitfile", kIconWarning);
        return -11;
    }
    // The last page is filled as erased flash, not with what an earlier image left.
    std::memset(g_image + size, 0xFF, static_cast<std::size_t>(pages) * kPageBytes - size);

    if (int rc = EraseAllSteps(devidx)) return rc;
    std::printf("\nWriting %d EEPROM pages...\n", pages);
    for (int page = 0; page < pages; ++page) {
        // A failed page ends the burn at once; by then the flash is erased and holds only the
        // pages written before it.
        if (int rc = WritePageSteps(devidx, page, g_image + static_cast<std::size_t>(page) * kPageBytes))
            return rc;
    }
    return 0;
}

// Takes the file as it is, without header parsing or byte swapping, so the bytes reach the flash
// in file order. Files under 1000 bytes are refused as too short.
int ReadRawImageFile(const char* path, std::uint8_t* buffer, std::size_t maximum, std::size_t* count)
{
    if (!path || !buffer || !count) return -1;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        Message(("Cannot open " + std::string(path)).c_str(), "ReadBitfile", kIconWarning);
        return -1;
    }
    Message(("Burning from '" + std::string(path) + "'\n").c_str(), "ReadBitfile", kIconInformation);
    const std::size_t got = std::fread(buffer, 1, maximum, f);
    // A file longer than the buffer would be burned cut short.
    const bool more = got == maximum && std::fgetc(f) != EOF;
    std::fclose(f);
    if (more) {
        Message("bytecount>maxlen", "ReadBitfile", kIconWarning);
        return -1;
    }
    if (got > 999) {
        *count = got;
        return 0;
    }
    Message("Unexpected end of bitfile", "ReadBitfile", kIconWarning);
    return -1;
}

int ReadBitfile(const char* path, std::uint8_t* buffer, std::size_t maximum, std::size_t* count)
{
    if (!path) return -1;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        Message(("Cannot open " + std::string(path)).c_str(), "ReadBitfile", kIconWarning);
        return -1;
    }
    const int rc = ReadBitfileStream(f, path, buffer, maximum, count);
    std::fclose(f);
    return rc;
}

// Reads from the stream's current position and leaves closing to the caller, on failure too.
int ReadBitfileStream(std::FILE* f, const char* name, std::uint8_t* buffer, std::size_t maximum,
                      std::size_t* count)
{
    if (!f || !buffer || !count) return -1;
    auto cannotRead = [] {
        Message("Cannot read bitfile", "ReadBitfile", kIconWarning);
        return -1;
    };
    auto invalid = [] {
        Message("Invalid bitfile", "ReadBitfile", kIconWarning);
        return -1;
    };
    std::uint8_t b[16];
    auto read = [&](void* dst, std::size_t n) { return std::fread(dst, 1, n, f) == n; };

    // Header: length 9, nine bytes of which eight are the magic, a 16-bit field.
    if (!read(b, 2)) return cannotRead();
    if (Be16(b) != 9) return invalid();
    if (!read(b, 9)) return cannotRead();
    if (std::memcmp(b, kMagic, 8) != 0) return invalid();
    if (!read(b, 2)) return cannotRead();

    // Keys a..d, each with a 16-bit length and a text no longer than our field.
    char fields[4][kFieldMax + 1] = {};
    // The keys must come in exactly this order. A wrong key in place of 'b' or 'd' is reported on
    // standard output, the other two through the message handler.
    const char keys[4] = {'a', 'b', 'c', 'd'};
    for (int k = 0; k < 4; ++k) {
        if (!read(b, 1)) return cannotRead();
        if (b[0] != static_cast<std::uint8_t>(keys[k])) {
            if (keys[k] == 'b') {
                std::printf("\n ERROR (9) invalid file header, aborting.\n");
                return -1;
            }
            if (keys[k] == 'd') {
                std::printf("\n ERROR (17) invalid file header, aborting.\n");
                return -1;
            }
            return invalid();
        }
        if (!read(b, 2)) return cannotRead();
        const std::size_t len = Be16(b);
        // Must come before the read: a field has room for 80 characters and the terminating zero,
        // so a longer text would run past it.
        if (len > kFieldMax) return invalid();
        if (!read(fields[k], len)) return invalid();
        fields[k][len] = '\0';
    }
    if (!read(b, 1)) return cannotRead();
    if (b[0] != 'e') return invalid();
    if (!read(b, 4)) return invalid();
    // The length is a big-endian count of bytes; the message below shows it in bits, so 1000 bytes
    // appear as 8000.
    const std::uint32_t length = Be32(b);

    std::string info = "Burning from '" + std::string(name ? name : "") + "'\n";
    for (const auto& field : fields)
        info += "\n > " + std::string(field);
    char bits[64];
    std::snprintf(bits, sizeof bits, "\n\nLength of bitstream = %u\n", static_cast<unsigned>(length * 8u));
    info += bits;
    Message(info.c_str(), "ReadBitfile", kIconInformation);

    // Whole words are swapped, so the last partial word needs room as well.
    const std::size_t words = (static_cast<std::size_t>(length) + 3) / 4;
    // A length of 10 makes 3 words and therefore needs 12 bytes of room. The test comes before any
    // payload is read into the buffer.
    if (words * 4 > maximum) {
        Message("bytecount>maxlen", "ReadBitfile", kIconWarning);
        return -1;
    }
    if (!read(buffer, length)) {
        Message("Unexpected end of bitfile", "ReadBitfile", kIconWarning);
        return -1;
    }
    std::memset(buffer + length, 0, words * 4 - length);
    for (std::size_t i = 0; i < words; ++i) {
        std::uint32_t w;
        std::memcpy(&w, buffer + 4 * i, 4);
        w = SwapBitstreamWord(w);
        std::memcpy(buffer + 4 * i, &w, 4);
    }
    *count = length;
    return 0;
}

// Walks the header with a single position. The texts are copied on the way, so date81 may already
// be filled when a later field makes the result -1.
int ParseBitfileHeader(const std::uint8_t* header, std::size_t size, char* date81, char* time81)
{
    if (!header || !date81 || !time81) return -1;
    std::size_t pos = 0;
    // The position moves only over bytes this test has confirmed, so it never passes size and the
    // subtraction cannot wrap around.
    auto have = [&](std::size_t n) { return size - pos >= n; };
    if (!have(2) || Be16(header) != 9) return -1;
    pos = 2;
    if (!have(9) || std::memcmp(header + pos, kMagic, 8) != 0) return -1;
    pos += 9;
    // Stricter than the stream reader, which reads this field without examining it.
    if (!have(2) || Be16(header + pos) != 1) return -1;
    pos += 2;
    // key, 16-bit length, at most 80 bytes of text
    auto field = [&](char key, char* out) {
        // For 'c', 0x00, 0x0A and ten characters, the position moves by 3 for key and length, then
        // by 10 for the text.
        if (!have(3) || header[pos] != static_cast<std::uint8_t>(key)) return false;
        const std::size_t len = Be16(header + pos + 1);
        pos += 3;
        if (len > kFieldMax || !have(len)) return false;
        if (out) {
            std::memcpy(out, header + pos, len);
            out[len] = '\0';
        }
        pos += len;
        return true;
    };
    if (!field('a', nullptr) || !field('b', nullptr) || !field('c', date81) || !field('d', time81)) return -1;
    if (!have(1) || header[pos] != 'e') return -1;
    return 0;
}

std::uint32_t ByteSwap32(std::uint32_t w)
{
    return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
}

// 0x11223344 becomes 0x44332211; a second swap restores the word.
std::uint32_t SwapBitstreamWord(std::uint32_t w)
{
    return ByteSwap32(w);
}

} // namespace vd470svc
