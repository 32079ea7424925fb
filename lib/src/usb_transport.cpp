// The register transport of USB units: direct register requests (newer
// drivers) or blocks of the bulk-only mass-storage transport.
#include "usb.h"

#include <cstring>

namespace vd470
{

namespace
{

constexpr int kPipeIn = 0;
constexpr int kPipeOut = 1;

// The count sits above a 23-bit address: 4 bytes at 0x100 give 0x02000100. Higher address bits are
// masked off so that they cannot spill into the count.
std::uint32_t AddressWord(int byteCount, std::uint32_t address)
{
    return (static_cast<std::uint32_t>(byteCount) << 23) | (address & 0x7FFFFFu);
}

void PutBE32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Writes all 31 bytes, zeroing first because the command's reserved bytes are not set below. The
// byte length is copied in host order, which suits the transport on a little-endian host, while
// address and block count go big-endian: 300 blocks become 0x01, 0x2C.
void MakeCbw(std::uint8_t* cbw, bool read, std::uint32_t addressWord, int blocks)
{
    std::memset(cbw, 0, 31);
    std::memcpy(cbw, "USBC", 4);
    cbw[4] = read ? 0x06 : 0x07;
    cbw[5] = 0xDC;
    cbw[6] = 0x90;
    cbw[7] = 0x8B;
    const std::uint32_t length = static_cast<std::uint32_t>(blocks) * 512u;
    std::memcpy(cbw + 8, &length, 4);
    cbw[12] = read ? 0x80 : 0x00;
    cbw[13] = 0; // LUN
    cbw[14] = 10;
    std::uint8_t* cb = cbw + 15;
    cb[0] = read ? 0x28 : 0x2A;
    PutBE32(cb + 2, addressWord);
    cb[7] = static_cast<std::uint8_t>(blocks >> 8);
    cb[8] = static_cast<std::uint8_t>(blocks);
}

// Runs command, data and status in that order and reads the status only after a data phase that
// succeeded. A failure in either of the last two resets the transport, yet the caller gets the
// code of the failed transfer.
int BulkOnly(int unit, bool read, std::uint32_t addressWord, int blocks, void* buffer)
{
    UsbIfTable& t = UsbTable();
    std::uint8_t cbw[31];
    MakeCbw(cbw, read, addressWord, blocks);
    int rc = t.bulkWrite(unit, kPipeOut, sizeof cbw, cbw);
    if (rc < 0) return rc;
    const int length = blocks * 512;
    rc = read ? t.bulkRead(unit, kPipeIn, length, buffer) : t.bulkWrite(unit, kPipeOut, length, buffer);
    if (rc >= 0) {
        std::uint8_t csw[13];
        rc = t.bulkRead(unit, kPipeIn, sizeof csw, csw);
    }
    if (rc < 0) {
        UsbBotReset(unit);
        return rc;
    }
    return 0;
}

} // namespace

int UsbRegRead(int unit, int byteCount, std::uint32_t address, int blocks, void* buffer)
{
    const std::uint32_t word = AddressWord(byteCount, address);
    if (UsbDirectPath(unit)) return UsbDirectRequest(unit, true, word, blocks, buffer);
    return BulkOnly(unit, true, word, blocks, buffer);
}

int UsbRegWrite(int unit, int byteCount, std::uint32_t address, int blocks, const void* buffer)
{
    const std::uint32_t word = AddressWord(byteCount, address);
    // The cast only fits the signature shared with reads; with `read` false, BulkOnly passes the
    // buffer to bulkWrite alone.
    if (UsbDirectPath(unit)) return UsbDirectRequest(unit, false, word, blocks, const_cast<void*>(buffer));
    return BulkOnly(unit, false, word, blocks, const_cast<void*>(buffer));
}

// Sends the class reset first, then clears the halt on endpoints 0x81 and 0x02, the recovery order
// of the bulk-only transport.
void UsbBotReset(int unit)
{
    UsbIfTable& t = UsbTable();
    t.controlTransfer(unit, 0, 1, 1, 0xFF, 0, 0, 0, nullptr);
    t.controlTransfer(unit, 0, 0, 2, 1, 0, 0x81, 0, nullptr);
    t.controlTransfer(unit, 0, 0, 2, 1, 0, 0x02, 0, nullptr);
}

} // namespace vd470
