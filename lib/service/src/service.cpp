// Service routines beside the library: driver version, configuration
// registers, the status report, driver-level access, the older FIFO path,
// USB mass-storage diagnostics and small helpers.
#include "service_internal.h"

#include "frame.h"
#include "pcie.h"
#include "regio.h"
#include "usb.h"
#include "vd470_service.h"
#include "vd470lib.h"
#include "vdhw/mmio.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace vd470svc
{

namespace
{

// Gives service code access to the boards at a lower level than the library's measurement calls.
// Register writers build a word in a per-device shadow, send it and in most cases wait for the
// command status. PCIe helpers either pass requests to the driver through the overlapped
// structures kept in each slot or touch the mapped BARs directly. USB diagnostics wrap SCSI
// commands for the bulk pipes, and the status report gathers several registers into one text. The
// shadows, the message handler and the FIFO flag are state shared by all callers, and a split DMA
// read needs its start and its wait in that order.
std::atomic<MessageHandler> g_handler{nullptr};
ServiceShadows g_shadows[vd470::kMaxDevices];
std::atomic<bool> g_fifoOldEnabled{false};

bool ValidSlot(int slot)
{
    return slot >= 0 && slot < vd470::kPcieSlots;
}
bool ValidBar(int bar)
{
    return bar >= 0 && bar < 6;
}

// Appends to a text of fixed size; refuses what would not fit whole.
class Report
{
  public:
    // A zero or negative size becomes 0; the buffer is then never touched and every Add fails.
    Report(char* buffer, int size) : buf_(buffer), size_(size > 0 ? static_cast<std::size_t>(size) : 0)
    {
        if (size_ > 0) buf_[0] = '\0';
    }
    // Format and arguments count as parameters 2 and 3 in the attribute because the hidden object
    // pointer is the first.
    bool Add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (size_ == 0) return false;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buf_ + len_, size_ - len_, format, args);
        va_end(args);
        // vsnprintf returns the length the whole text would have had. With 3 bytes left, a text of
        // 3 characters returns 3 and is refused, since its terminating zero needs a fourth.
        // Putting the zero back at len_ removes the part already written, so the report always
        // ends after a complete piece.
        if (n < 0 || static_cast<std::size_t>(n) >= size_ - len_) {
            buf_[len_] = '\0';
            return false;
        }
        len_ += static_cast<std::size_t>(n);
        return true;
    }
    std::size_t length() const { return len_; }

  private:
    char* buf_;
    std::size_t size_;
    std::size_t len_ = 0;
};

// Common end of the configuration writers: -1 when the status cannot be cleared, -2 when the write
// fails, -3 when the wait does. The callers have already changed the shadow by then, so after a
// failure it may differ from the board.
int ConfigSteps(int devidx, std::uint16_t reg, std::uint32_t& shadow, unsigned ms, int count)
{
    if (vd470::ClearCmdStatus(devidx) != 0) return -1;
    if (vd470::WriteShadow(devidx, reg, shadow, 4) != 0) return -2;
    if (vd470::WaitCmdStatus(devidx, ms, count) != 0) return -3;
    return 0;
}

// Issues one overlapped request and blocks until it has finished. That is why callers may pass
// parameter arrays from their own stack. ERROR_IO_PENDING is the normal answer of a request still
// running; any other error ends the call without a wait.
bool IssueRequest(vd470::PcieSlot& s, vdwin::OVERLAPPED* ov, vdwin::HANDLE event, vdwin::DWORD code, void* in,
                  vdwin::DWORD inSize, void* out, vdwin::DWORD outSize, vdwin::DWORD& bytes)
{
    bytes = 0;
    if (!s.device || s.device == vdwin::INVALID_HANDLE_VALUE || !ov) return false;
    // Clears a signal left by an earlier request before the new one goes out.
    if (event) vdwin::ResetEvent(event);
    if (!vdwin::DeviceIoControl(s.device, code, in, inSize, out, outSize, &bytes, ov)) {
        if (vdwin::GetLastError() != vdwin::ERROR_IO_PENDING) return false;
    }
    return vdwin::GetOverlappedResult(s.device, ov, &bytes, vdwin::TRUE) != vdwin::FALSE;
}

void DefaultHandler(const char* text, const char* caption, int /*icon*/)
{
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

bool UnderDebugger()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // On Linux this line holds the process id of the tracer, or 0 when there is none. The
        // number starts after the 10 characters of the label, and atoi skips the tab before it. If
        // the file cannot be read, the answer is false.
        if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
    }
    return false;
}

// One SCSI command over the bulk-only transport: wrapper, data in, status.
int BulkOnlyCommand(int unit, const std::uint8_t tag[4], const std::uint8_t* cb, int cbLength,
                    std::uint8_t* data, int length)
{
    vd470::UsbIfTable& t = vd470::UsbTable();
    // The command wrapper has 31 bytes: signature at 0, tag at 4, transfer length at 8, flags at
    // 12, unit number at 13, command length at 14 and the command from 15. That leaves 16 bytes
    // for the command, so cbLength must not exceed 16; the callers here use 6, 10 and 12.
    std::uint8_t cbw[31] = {};
    std::memcpy(cbw, "USBC", 4);
    std::memcpy(cbw + 4, tag, 4);
    const std::uint32_t n = static_cast<std::uint32_t>(length);
    // The transport wants this length in little-endian order; the plain copy gives that on a
    // little-endian host.
    std::memcpy(cbw + 8, &n, 4);
    // Bit 7 set means that the data stage runs from the device to the host.
    cbw[12] = 0x80;
    cbw[14] = static_cast<std::uint8_t>(cbLength);
    std::memcpy(cbw + 15, cb, static_cast<std::size_t>(cbLength));
    const int rc = t.bulkWrite(unit, 1, sizeof cbw, cbw);
    if (rc < 0) return rc;
    std::uint8_t csw[13];
    // The 13-byte status wrapper follows the data on the same pipe and must be taken off it, or
    // the next command would receive it as data. If either read fails, the pipe is aborted.
    if (t.bulkRead(unit, 0, length, data) < 0 || t.bulkRead(unit, 0, sizeof csw, csw) < 0) {
        t.abortPipe(unit, 0);
        return -1;
    }
    return 0;
}

} // namespace

void Message(const char* text, const char* caption, int icon)
{
    // The handler is loaded once, so a change by another thread between the test and the call
    // cannot lead to a null call. Some callers pass the text of a temporary string, so a handler
    // that wants to keep it must copy it.
    MessageHandler h = g_handler.load();
    (h ? h : DefaultHandler)(text, caption, icon);
}

void SetMessageHandler(MessageHandler handler)
{
    g_handler.store(handler);
}

ServiceShadows& Shadows(int devidx)
{
    return g_shadows[devidx];
}

int FormatDeviceVersionText(int devidx, char* text)
{
    if (!vd470::ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    if (!text || !vd470::CheckOut(text, 10)) return VD470_ERROR_INVALID_MEMORY;
    const vd470::DevRecord& d = vd470::g_dev[devidx];
    const int n = std::snprintf(text, 10, "%1d.%1d", d.fwMajor, d.fwMinor);
    // snprintf may report more than it stored; at most 9 characters fit beside the terminating
    // zero. Version 3.1 gives "3.1" and the result 3.
    return n < 10 ? n : 9;
}

// ---- configuration registers ----------------------------------------------

int WriteConfigRegister(int devidx, int type, int v0, int v1, int v2, int v3, int v4)
{
    // Types 0, 1 and 2 select the registers 0x10C, 0x110 and 0x114. An unknown type returns -2
    // before anything is changed, the same code as a failed register write.
    if (!vd470::ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    ServiceShadows& s = Shadows(devidx);
    std::uint32_t* shadow = nullptr;
    std::uint16_t reg = 0;
    switch (type) {
    case 0:
        shadow = &s.configWriter, reg = 0x10C;
        break;
    case 1:
        shadow = &s.config110, reg = 0x110;
        break;
    case 2:
        shadow = &s.config114, reg = 0x114;
        break;
    default:
        return -2;
    }
    if (vd470::ClearCmdStatus(devidx) != 0) return -1;
    const int values[5] = {v0, v1, v2, v3, v4};
    for (int i = 0; i < 5; ++i) {
        // Each value takes four bits, starting at bit 8: 1, 2, 3, 4, 5 on an empty shadow give
        // 0x05432100. Bits 0..7 and 28..31 keep what the shadow held.
        const unsigned shift = 8u + 4u * static_cast<unsigned>(i);
        *shadow = (*shadow & ~(0xFu << shift)) | ((static_cast<std::uint32_t>(values[i]) & 0xFu) << shift);
    }
    if (vd470::WriteShadow(devidx, reg, *shadow, 4) != 0) return -2;
    if (vd470::WaitCmdStatus(devidx, 10, 20) != 0) return -3;
    return 0;
}

int WriteConfigBytes268(int devidx, int byte0, int byte1)
{
    if (!vd470::ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    std::uint32_t& shadow = Shadows(devidx).configBytes;
    // Rebuilds the whole word instead of merging: 0x12 and 0x34 give 0x3412, and the upper 16 bits
    // become zero. The 268 in the name is register 0x10C in decimal.
    shadow = (static_cast<std::uint32_t>(byte0) & 0xFFu) | (static_cast<std::uint32_t>(byte1) & 0xFFu) << 8;
    return ConfigSteps(devidx, 0x10C, shadow, 10, 20);
}

int WriteConfigFields272(int devidx, int v0, int v1, int v2, int v3, int v4)
{
    if (!vd470::ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    std::uint32_t& shadow = Shadows(devidx).config110;
    // The fields do not lie in argument order: v3 is in bits 0..7, v1 in 8..11, v2 in 12..15, v0
    // in 16..17 and v4 in 20..24. The values 1, 2, 3, 4, 5 give 0x513204. This shadow is also used
    // by WriteConfigRegister type 1, which then keeps bits 0..7 as set here.
    shadow = (static_cast<std::uint32_t>(v0) & 0x3u) << 16 | (static_cast<std::uint32_t>(v1) & 0xFu) << 8 |
             (static_cast<std::uint32_t>(v2) & 0xFu) << 12 | (static_cast<std::uint32_t>(v3) & 0xFFu) |
             (static_cast<std::uint32_t>(v4) & 0x1Fu) << 20;
    return ConfigSteps(devidx, 0x110, shadow, 10, 20);
}

int WriteConfigWord276(int devidx, int bit)
{
    if (!vd470::ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    std::uint32_t& shadow = Shadows(devidx).config114;
    // Only the lowest bit counts, so 2 writes 0 just as 0 does.
    shadow = static_cast<std::uint32_t>(bit) & 1u;
    return ConfigSteps(devidx, 0x114, shadow, 30, 400);
}

int ReadIdentBlock(int devidx, std::uint8_t* out12)
{
    if (!vd470::ValidIndex(devidx) || !out12) return VD470_ERROR_INVALID_ARGUMENT;
    ServiceShadows& s = Shadows(devidx);
    // The block is read into the shadow first; after a failed read the caller's 12 bytes are left
    // as they were.
    if (vd470::RdReg(devidx, 0x94, sizeof s.identBlock, s.identBlock) < 0) return -1;
    std::memcpy(out12, s.identBlock, sizeof s.identBlock);
    return 0;
}

int ConfigDummy()
{
    return 0;
}

int GetEmptyText(char* text)
{
    if (text) text[0] = '\0';
    return 0;
}

// ---- status report ------------------------------------------------------

int GetServiceStatusReport(int devidx, char* buffer, int size)
{
    if (!vd470::ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    if (!buffer || size <= 0) return -1;
    int held = 0;
    if (vd470::GetHistoLock(devidx, held) != 0) return VD470_ERROR_THREADLOCK_FAIL;
    // Gives the lock back on every return below, of which there are many. It is created only after
    // the lock was obtained.
    struct Release {
        int devidx;
        int& held;
        ~Release() { vd470::ReleaseHistoLock(devidx, held); }
    } release{devidx, held};

    vd470::DevRecord& d = vd470::g_dev[devidx];
    Report out(buffer, size);
    if (int rc = vd470::ReadShadow(devidx, vd470::kRegStatus, d.reg.status, 4)) {
        // A failed register read still leaves its message in the report: -2 says the message is
        // there, -1 that it did not fit.
        return out.Add("RdReg(ADDR_status) failed. Error %d", rc) ? -2 : -1;
    }
    const std::uint32_t status = d.reg.status;
    if (!out.Add("Status:\r\n") || !out.Add("%04X = ", status)) return -1;
    for (int bit = 31; bit >= 0; --bit) {
        // Puts a space before each group of four bits, so a status of 5 ends in "0000 0101".
        if (bit % 4 == 3 && !out.Add(" ")) return -1;
        if (!out.Add("%1u", (status >> bit) & 1u)) return -1;
    }
    if (!out.Add("\r\n\r\n")) return -1;
    // Demands 400 free bytes for the rest of the report. The text so far has at least 60
    // characters, so a buffer under 460 bytes always ends here. Testing size first keeps the
    // subtraction from going negative and turning into a huge unsigned number.
    if (size < 400 || out.length() > static_cast<std::size_t>(size) - 400) return -1;

    if (int rc = vd470::ReadShadow(devidx, vd470::kRegFpgaTemp, d.reg.fpgaTemp, 4)) {
        return out.Add("RdReg(ADDR_fpgatemp) failed. Error %d", rc) ? -2 : -1;
    }
    // Scales the 10-bit reading to kelvin and converts it to degrees Celsius: 606 gives 298.25 -
    // 273.15, printed as 25.1.
    const double fpga = (d.reg.fpgaTemp & 0x3FFu) * 503.975 / 1024.0 - 273.15;
    if (!out.Add("FPGA Temp:         %3.1lf\r\n", fpga) || !out.Add("\r\n")) return -1;

    if (int rc = vd470::WriteShadow(devidx, vd470::kRegModuleTemp, d.reg.moduleTemp, 4)) {
        return out.Add("WrReg(ADDR_moduletemp) failed. Error %d", rc) ? -2 : -1;
    }
    // The register is read back only 50 ms after the write above; the lock stays held during this
    // pause.
    vdwin::Sleep(50);
    if (int rc = vd470::ReadShadow(devidx, vd470::kRegModuleTemp, d.reg.moduleTemp, 4)) {
        return out.Add("RdReg(ADDR_moduletemp) failed. Error %d", rc) ? -2 : -1;
    }
    // One step is a sixteenth of a degree: a reading of 400 prints as 25.0.
    if (!out.Add("Module Temp1:    %3.1lf\r\n", (d.reg.moduleTemp & 0xFFFFu) * 0.0625) || !out.Add("\r\n"))
        return -1;

    std::uint32_t& fan = Shadows(devidx).fanPwm;
    if (int rc = vd470::ReadShadow(devidx, 0xA8, fan, 1)) {
        return out.Add("RdReg(ADDR_fanpwm) failed. Error %d", rc) ? -2 : -1;
    }
    // Bit 7 is masked off, so the printed number lies between 0 and 127.
    if (!out.Add("Fan PWM:             %3.0lf %% \r\n", static_cast<double>(fan & 0x7Fu))) return -1;
    return 0;
}

// ---- driver-level access ----------------------------------------------------

bool DriverWriteRegister(int slot, int bar, std::uint32_t offset, std::uint32_t value)
{
    if (!ValidSlot(slot)) return false;
    vd470::PcieSlot& s = vd470::PcieSlotOf(slot);
    std::uint32_t in[3] = {static_cast<std::uint32_t>(bar), offset, value};
    vdwin::DWORD bytes = 0;
    // Uses the slot's first overlapped structure, as DriverReadRegister and the split DMA read do.
    // Neither register call may therefore run between PcieDmaStart and PcieDmaWait on the same
    // slot.
    return IssueRequest(s, s.requestPtr, s.requestEvent, vd470::IOCTL_VD470_WRITE_REGISTER, in, sizeof in,
                        nullptr, 0, bytes);
}

bool DriverReadRegister(int slot, int bar, std::uint32_t offset, std::uint32_t* value)
{
    if (!ValidSlot(slot) || !value) return false;
    vd470::PcieSlot& s = vd470::PcieSlotOf(slot);
    std::uint32_t in[2] = {static_cast<std::uint32_t>(bar), offset};
    vdwin::DWORD bytes = 0;
    return IssueRequest(s, s.requestPtr, s.requestEvent, vd470::IOCTL_VD470_READ_REGISTER, in, sizeof in,
                        value, 4, bytes);
}

namespace
{
// The mapped address of `width` bytes at `offset` of a BAR, or null when the
// BAR is not mapped or they do not lie wholly inside it.
volatile std::uint8_t* BarBytes(int slot, int bar, std::uint32_t offset, unsigned width)
{
    // Both indices are tested before the slot table and its BAR array are accessed.
    if (!ValidSlot(slot) || !ValidBar(bar)) return nullptr;
    const std::uint64_t base = vd470::PcieSlotOf(slot).bar[bar];
    // The sum is formed in 64 bits: offset 0xFFFFFFFF plus 1 is 0x100000000 and is refused, where
    // 32 bits would wrap to 0 and pass.
    if (!base || std::uint64_t{offset} + width > vd470::PcieBarBytes(bar)) return nullptr;
    return reinterpret_cast<volatile std::uint8_t*>(static_cast<std::uintptr_t>(base + offset));
}
} // namespace

bool BarWrite8(int slot, int bar, std::uint32_t offset, std::uint8_t value)
{
    volatile std::uint8_t* at = BarBytes(slot, bar, offset, 1);
    if (!at) return false;
    vdhw::write8(at, value);
    return true;
}

std::uint8_t BarRead8(int slot, int bar, std::uint32_t offset)
{
    const volatile std::uint8_t* at = BarBytes(slot, bar, offset, 1);
    // A refused access also reads as 0, so the result alone does not tell it from a register that
    // holds 0.
    return at ? vdhw::read8(at) : 0;
}

// Starts the transfer and returns without waiting: 1 when it is finished or under way, 0 when it
// could not be started. The buffer must stay valid and untouched until PcieDmaWait has returned.
int PcieDmaStart(int slot, std::uint32_t words, void* buffer)
{
    if (!ValidSlot(slot) || !buffer) return 0;
    vd470::PcieSlot& s = vd470::PcieSlotOf(slot);
    if (!s.device || s.device == vdwin::INVALID_HANDLE_VALUE || !s.requestPtr) return 0;
    vdwin::ResetEvent(s.requestEvent);
    vdwin::DWORD bytes = 0;
    if (vdwin::DeviceIoControl(s.device, vd470::IOCTL_VD470_DMA_READ, nullptr, 0, buffer, words * 4, &bytes,
                               s.requestPtr))
        return 1;
    return vdwin::GetLastError() == vdwin::ERROR_IO_PENDING ? 1 : 0;
}

// Blocks until the read begun by PcieDmaStart ends and returns the number of 32-bit words that
// arrived. A failed transfer gives 0.
std::uint32_t PcieDmaWait(int slot)
{
    if (!ValidSlot(slot)) return 0;
    vd470::PcieSlot& s = vd470::PcieSlotOf(slot);
    if (!s.device || s.device == vdwin::INVALID_HANDLE_VALUE || !s.requestPtr) return 0;
    vdwin::DWORD bytes = 0;
    if (!vdwin::GetOverlappedResult(s.device, s.requestPtr, &bytes, vdwin::TRUE)) return 0;
    return bytes / 4;
}

bool PcieControlNoData(int slot)
{
    if (!ValidSlot(slot)) return false;
    vd470::PcieSlot& s = vd470::PcieSlotOf(slot);
    vdwin::DWORD bytes = 0;
    // Runs on the slot's second overlapped structure and event, apart from those a split DMA read
    // occupies.
    return IssueRequest(s, s.secondPtr, s.secondEvent, 0x222088, nullptr, 0, nullptr, 0, bytes);
}

bool PcieControlWord(int slot, std::uint32_t value)
{
    if (!ValidSlot(slot)) return false;
    vd470::PcieSlot& s = vd470::PcieSlotOf(slot);
    vdwin::DWORD bytes = 0;
    return IssueRequest(s, s.secondPtr, s.secondEvent, 0x22208C, &value, sizeof value, nullptr, 0, bytes);
}

// Hands out the event kept in the slot record, not the device handle.
void* PcieGetSlotHandle(int slot)
{
    if (!ValidSlot(slot)) return nullptr;
    return vd470::PcieSlotOf(slot).autoEvent;
}

int SetModeRegisterField(int devidx, int value)
{
    if (!vd470::ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    vd470::DevRecord& d = vd470::g_dev[devidx];
    // Replaces the whole mode shadow: bit 2 is set and value goes to bits 3..4. A value of 3
    // writes 0x1C, and 5 is cut to 1 and writes 0x0C. A failed write gives the same error code on
    // PCIe as on USB.
    d.reg.mode = 4u | (static_cast<std::uint32_t>(value) & 3u) << 3;
    return vd470::WriteShadow(devidx, vd470::kRegMode, d.reg.mode, 1) != 0 ? VD470_ERROR_USB_VCMD_FAIL : 0;
}

int FetchFifoOld(int devidx, std::uint32_t* buffer, int count, int* blocks)
{
    if (!vd470::ValidIndex(devidx) || count < 0 || !blocks || (count > 0 && !buffer))
        return VD470_ERROR_INVALID_ARGUMENT;
    // The whole fetch is one transfer, whose byte count is a 32-bit length
    // (a signed one on USB): more blocks than that carries are refused.
    constexpr std::uint64_t kBlockWords = 128;
    // Widening before the multiplication keeps large counts exact. One block is 512 bytes, so the
    // limits come to 8388607 blocks on PCIe and 4194303 on USB.
    const std::uint64_t words = static_cast<std::uint64_t>(count) * kBlockWords;
    const std::uint64_t most = vd470::IsUsb(devidx) ? 0x7FFFFFFFu : 0xFFFFFFFFu;
    if (words * 4 > most) return VD470_ERROR_INVALID_ARGUMENT;
    *blocks = 0;
    if (!vd470::IsUsb(devidx)) {
        if (!g_fifoOldEnabled.load()) {
            std::uint32_t& enable = Shadows(devidx).fifoEnableOld;
            enable |= 1u;
            if (vd470::WriteShadow(devidx, 0xB4, enable, 1) != 0) return -5;
            g_fifoOldEnabled.store(true);
        }
        if (count > 0) {
            const std::uint32_t got = vd470::PcieDmaRead(buffer, devidx, static_cast<std::uint32_t>(words));
            // A short transfer is an error, not a partial result; blocks stays 0 although some
            // words may have reached the buffer.
            if (got != words) return -4;
            *blocks = static_cast<int>(got / kBlockWords);
        }
        return 0;
    }
    if (count > 0) {
        if (vd470::UsbFifoRead(devidx, 0x50000, count, buffer) < 0) return -2;
        *blocks = count;
    }
    return 0;
}

// ---- USB mass storage ---------------------------------------------------------

int UsbMsReportCapacity(int unit)
{
    // A unit counts from 0 at the first USB device index, so this range covers the USB devices
    // alone.
    if (unit < 0 || unit >= vd470::kMaxDevices - vd470::kFirstUsbIndex) return VD470_ERROR_INVALID_ARGUMENT;
    static const std::uint8_t tag[4] = {0x04, 0xDC, 0x90, 0x8B};
    std::uint8_t data[252];
    std::uint8_t cb[12] = {0x23};
    // The allocation length in the command and the length of the data stage must agree; both come
    // from the size of data.
    cb[8] = sizeof data;
    if (int rc = BulkOnlyCommand(unit, tag, cb, 12, data, sizeof data)) return rc;
    std::uint8_t cap[8];
    std::uint8_t cb2[10] = {0x25};
    if (int rc = BulkOnlyCommand(unit, tag, cb2, 10, cap, sizeof cap)) return rc;
    return 0;
}

int UsbMsReportInquiry(int unit, InquiryData* out)
{
    if (unit < 0 || unit >= vd470::kMaxDevices - vd470::kFirstUsbIndex) return VD470_ERROR_INVALID_ARGUMENT;
    static const std::uint8_t tag[4] = {0x70, 0xC1, 0xBB, 0x89};
    std::uint8_t data[36] = {};
    // A standard INQUIRY that asks for 36 bytes, exactly what UnpackInquiryData reads.
    std::uint8_t cb[6] = {0x12, 0, 0, 0, 36, 0};
    if (int rc = BulkOnlyCommand(unit, tag, cb, 6, data, sizeof data)) return rc;
    InquiryData local{};
    UnpackInquiryData(data, out ? out : &local);
    return 0;
}

void UnpackInquiryData(const std::uint8_t* d, InquiryData* out)
{
    if (!d || !out) return;
    out->deviceType = d[0];
    out->removable = d[7] != 0;
    out->hasResponseFormat = d[3] != 0;
    out->additionalLength = d[4];
    // The texts have fixed widths of 8, 16 and 4 characters and no terminating zero of their own,
    // so each target has one byte more. Padding blanks are kept.
    std::memcpy(out->vendor, d + 8, 8);
    out->vendor[8] = '\0';
    std::memcpy(out->product, d + 16, 16);
    out->product[16] = '\0';
    std::memcpy(out->revision, d + 32, 4);
    out->revision[4] = '\0';
}

// ---- helpers ------------------------------------------------------------------

int DebugLock(volatile long* word, long value, const char* file, int line)
{
    std::fprintf(stderr, "%s(%d):  LOCK\n", file ? file : "", line);
    const long old = __atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
    // Without a debugger the signal would by default end the process, hence the test before it.
    if (old != 0 && UnderDebugger()) std::raise(SIGTRAP);
    return static_cast<int>(old);
}

int DebugUnlock(volatile long* word, long value, const char* file, int line)
{
    std::fprintf(stderr, "%s(%d):  UNLOCK\n", file ? file : "", line);
    return static_cast<int>(__atomic_exchange_n(word, value, __ATOMIC_SEQ_CST));
}

// The clock has no fixed relation to the time of day, so only differences between two results have
// a meaning.
std::uint64_t GetMilliseconds()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

int ParseModuleVersionText(const char* text, ModuleVersion* out)
{
    constexpr int kBad = VD470_ERROR_INVALID_RDATA;
    if (!text || !out) return kBad;
    // Stops at the first difference, so a text shorter than four characters is not read past its
    // end.
    if (std::strncmp(text, "065.", 4) != 0) return kBad;
    // Accepts digits only, without sign or blank, and tests the limit once all digits have been
    // added up.
    auto number = [&](int from, int digits, unsigned limit, unsigned& value) {
        value = 0;
        for (int i = from; i < from + digits; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return value < limit;
    };
    // Positions 0..12 must all exist: stop at the terminating zero.
    if (std::strlen(text) < 13) return kBad;
    unsigned major = 0, middle = 0, last = 0;
    // "065.1234-0507" gives 1234, 5 and 7. The character at position 8 is not examined, and text
    // after position 12 is ignored. The result is written only when all three numbers are good.
    if (!number(4, 4, 0x10000, major) || !number(9, 2, 256, middle) || !number(11, 2, 256, last)) return kBad;
    out->major = static_cast<std::uint16_t>(major);
    out->middle = static_cast<std::uint8_t>(middle);
    out->last = static_cast<std::uint8_t>(last);
    return 0;
}

} // namespace vd470svc

int VD470_GetDriverVersion(int devidx, char* text)
{
    if (!vd470::ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    if (!text || !vd470::CheckOut(text, 32)) return VD470_ERROR_INVALID_MEMORY;
    if (!vd470::GuardsOk(devidx)) return VD470_ERROR_INVALID_MEMORY;
    if (!vd470::DeviceIsOpen(devidx)) return VD470_ERROR_DEVICE_NOT_OPEN;
    const std::uint8_t* v = vd470::g_dev[devidx].driverVersion;
    std::snprintf(text, 32, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
    return VD470_ERROR_NONE;
}
