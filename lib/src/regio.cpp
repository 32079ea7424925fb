// Register access and the command handshake.
#include "regio.h"

#include "pcie.h"
#include "usb.h"
#include "vd470lib.h"
#include "vdhw/mmio.h"

#include <atomic>
#include <cstring>

namespace vd470
{

namespace
{

// Largest share of a register transfer sent in one USB call. It must not exceed kUsbBlockBytes,
// the size of the staging block, and must stay a multiple of 4 so that later pieces land on
// aligned words.
constexpr int kUsbPiece = 128;

// Reads land in register images that other threads of the device read
// meanwhile (the FIFO thread refreshes the status image): whole aligned words
// are stored as single word stores.
void Land(std::uint8_t* dst, const std::uint8_t* src, unsigned count)
{
    // atomic_ref needs an aligned word, so other destinations and lengths fall back to a plain
    // copy, without the whole-word guarantee.
    if (reinterpret_cast<std::uintptr_t>(dst) % 4 != 0 || count % 4 != 0) {
        std::memcpy(dst, src, count);
        return;
    }
    for (unsigned i = 0; i < count; i += 4) {
        std::uint32_t v;
        std::memcpy(&v, src + i, 4);
        std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(dst + i))
            .store(v, std::memory_order_relaxed);
    }
}

} // namespace

// PCIe boards are written through the mapped BAR, USB units in pieces: 300 bytes go out as 128,
// 128 and 44, at offsets 0, 128 and 256 from the register. A failure midway leaves the earlier
// pieces written.
int WrReg(int devidx, std::uint16_t reg, std::uint16_t count, const void* src)
{
    const auto* bytes = static_cast<const std::uint8_t*>(src);
    if (!IsUsb(devidx)) {
        volatile std::uint8_t* bar = PcieBar0(devidx);
        if (!bar) return VD470_ERROR_USB_VCMD_FAIL;
        // One odd value is enough to choose byte accesses: 6 bytes at an aligned register become
        // six single writes.
        if (reg % 4 != 0 || count % 4 != 0) {
            for (unsigned i = 0; i < count; ++i)
                vdhw::write8(bar + reg + i, bytes[i]);
        } else {
            for (unsigned i = 0; i < count; i += 4) {
                std::uint32_t v;
                std::memcpy(&v, bytes + i, 4);
                vdhw::write32(bar + reg + i, v);
            }
        }
        return 0;
    }
    const int unit = UsbUnit(devidx);
    std::uint8_t block[kUsbBlockBytes];
    for (unsigned done = 0; done < count;) {
        const unsigned piece = count - done < kUsbPiece ? count - done : kUsbPiece;
        // Keeps the bytes behind a short last piece zero instead of leftovers from the piece
        // before.
        std::memset(block, 0, sizeof block);
        std::memcpy(block, bytes + done, piece);
        const int rc = UsbRegWrite(unit, static_cast<int>(piece), reg + done, 1, block);
        if (rc < 0) return rc;
        done += piece;
    }
    return 0;
}

// Mirrors WrReg, but stores whole words through Land because other threads may be reading the
// destination. When a later USB piece fails, the earlier ones have already changed it.
int RdReg(int devidx, std::uint16_t reg, std::uint16_t count, void* dst)
{
    auto* bytes = static_cast<std::uint8_t*>(dst);
    if (!IsUsb(devidx)) {
        volatile std::uint8_t* bar = PcieBar0(devidx);
        if (!bar) return VD470_ERROR_USB_VCMD_FAIL;
        if (reg % 4 != 0 || count % 4 != 0) {
            for (unsigned i = 0; i < count; ++i)
                bytes[i] = vdhw::read8(bar + reg + i);
        } else {
            for (unsigned i = 0; i < count; i += 4) {
                const std::uint32_t v = vdhw::read32(bar + reg + i);
                Land(bytes + i, reinterpret_cast<const std::uint8_t*>(&v), 4);
            }
        }
        return 0;
    }
    const int unit = UsbUnit(devidx);
    std::uint8_t block[kUsbBlockBytes];
    for (unsigned done = 0; done < count;) {
        const unsigned piece = count - done < kUsbPiece ? count - done : kUsbPiece;
        const int rc = UsbRegRead(unit, static_cast<int>(piece), reg + done, 1, block);
        if (rc < 0) return rc;
        Land(bytes + done, block, piece);
        done += piece;
    }
    return 0;
}

// Folds every negative transfer code into one error. The shadow is a single word, so a count above
// 4 would run past it.
int WriteShadow(int devidx, std::uint16_t reg, std::uint32_t& shadow, unsigned bytes)
{
    return WrReg(devidx, reg, static_cast<std::uint16_t>(bytes), &shadow) < 0 ? VD470_ERROR_USB_VCMD_FAIL : 0;
}

int ReadShadow(int devidx, std::uint16_t reg, std::uint32_t& shadow, unsigned bytes)
{
    return RdReg(devidx, reg, static_cast<std::uint16_t>(bytes), &shadow) < 0 ? VD470_ERROR_USB_VCMD_FAIL : 0;
}

// The untouched bits come from the shadow, not from the board, so the shadow must be current.
// Shadow 0xF0 with mask 0x0F and value 0x35 becomes 0xF5. The shadow keeps the new value even when
// the write fails.
int UpdateShadow(int devidx, std::uint16_t reg, std::uint32_t& shadow, std::uint32_t mask,
                 std::uint32_t value, unsigned bytes)
{
    shadow = (shadow & ~mask) | (value & mask);
    return WriteShadow(devidx, reg, shadow, bytes);
}

int ClearCmdStatus(int devidx)
{
    DevRecord& d = g_dev[devidx];
    d.reg.cmdStatus = 0;
    return WriteShadow(devidx, kRegCmdStatus, d.reg.cmdStatus, 4);
}

// Bit 31 marks the command as finished and the lower bits carry its error: 0x80000000 is success,
// 0x80000005 a status failure. It sleeps after each unfinished read, so the wait is about count
// times ms.
int WaitCmdStatus(int devidx, vdwin::DWORD ms, int count)
{
    DevRecord& d = g_dev[devidx];
    for (int i = 0; i < count; ++i) {
        if (ReadShadow(devidx, kRegCmdStatus, d.reg.cmdStatus, 4) != 0) return VD470_ERROR_USB_VCMD_FAIL;
        if (d.reg.cmdStatus & 0x80000000u)
            return (d.reg.cmdStatus & 0x7FFFFFFFu) ? VD470_ERROR_STATUS_FAIL : VD470_ERROR_NONE;
        vdwin::Sleep(ms);
    }
    return VD470_ERROR_MB_ACK_TIMEOUT;
}

// The status is cleared before the command is written; otherwise the finished bit of the previous
// command could end the wait at once.
int RunCommand(int devidx, std::uint16_t reg, std::uint32_t& shadow, unsigned bytes, vdwin::DWORD ms,
               int count)
{
    if (ClearCmdStatus(devidx) != 0) return VD470_ERROR_USB_VCMD_FAIL;
    if (WriteShadow(devidx, reg, shadow, bytes) != 0) return VD470_ERROR_USB_VCMD_FAIL;
    return WaitCmdStatus(devidx, ms, count);
}

// The low half is judged before the high half, and readiness before errors within each, so a
// missing kStatusReady0 gives -2 even with error bits set.
int CheckStatus(int devidx)
{
    DevRecord& d = g_dev[devidx];
    if (ReadShadow(devidx, kRegStatus, d.reg.status, 4) != 0) return -1;
    const std::uint32_t s = StatusImage(d);
    if (!(s & kStatusReady0)) return -2;
    if (s & kStatusErrorLow) return -3;
    if (!(s & kStatusReady16)) return -2;
    if (s & kStatusErrorHigh) return -3;
    return 0;
}

int FifoReset(int devidx)
{
    DevRecord& d = g_dev[devidx];
    // A plain assignment, so the first pulse also clears every other control bit, in the shadow
    // and on the board.
    d.reg.control = 2;
    for (int pulse = 1;; ++pulse) {
        if (WriteShadow(devidx, kRegControl, d.reg.control, 4) != 0) return VD470_ERROR_USB_VCMD_FAIL;
        d.reg.control &= ~2u;
        if (WriteShadow(devidx, kRegControl, d.reg.control, 4) != 0) return VD470_ERROR_USB_VCMD_FAIL;
        // The level is checked after each of the first ten pulses; the eleventh ends the attempt
        // without another check.
        if (pulse >= 11) return -1;
        if (ReadShadow(devidx, kRegFifoLevel, d.reg.fifoLevel, 4) != 0) return VD470_ERROR_USB_VCMD_FAIL;
        if (d.reg.fifoLevel == 0) return 0;
        d.reg.control |= 2u;
    }
}

// Passes a length of 0 and a block count, where register reads pass a length and one block. The
// index must belong to a USB unit, as nothing here checks it.
int UsbFifoRead(int devidx, std::uint32_t address, int blocks, void* buffer)
{
    return UsbRegRead(UsbUnit(devidx), 0, address, blocks, buffer);
}

} // namespace vd470
