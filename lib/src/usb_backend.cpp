// The built-in USB backend: the function table's slots on the requests of the
// USB units' driver.
#include "usb.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace vd470
{

namespace
{

constexpr int kDescriptorBlock = 146;
constexpr int kDescriptorSize = 18;

// State of one unit. A non-null device means the unit is open. The device handle, both mutex
// handles and the descriptor block are owned here and released by Forget or BuiltinClose; the
// window is merely borrowed.
struct UsbUnitState {
    vdwin::HANDLE device = nullptr;
    vdwin::HANDLE localBusy = nullptr;
    vdwin::HANDLE globalBusy = nullptr;
    std::uint8_t* descriptor = nullptr; // 146-byte block, the 18-byte descriptor first
    bool direct = false;
    // removal notification
    void* window = nullptr;
    // Set by UsbRegisterRemoval and not by the table slot, which knows only the window.
    // NotifyIfRemoved needs both before it calls out.
    UsbRemovalHandler removalHandler = nullptr;
};

UsbUnitState g_unit[kUsbUnits];
int g_osMajor = 10;

bool UnitInRange(int unit)
{
    return unit >= 0 && unit < kUsbUnits;
}
// Indexes without a check, so callers test UnitInRange first.
bool UnitOpen(int unit)
{
    return g_unit[unit].device != nullptr;
}

// Relies on the last error of the failed request, so it must run before another call can overwrite
// that error.
void NotifyIfRemoved(int unit)
{
    UsbUnitState& u = g_unit[unit];
    if (vdwin::GetLastError() == vdwin::ERROR_DEVICE_REMOVED && u.removalHandler && u.window)
        u.removalHandler(u.window, unit);
}

// One synchronous driver request; false on failure.
bool Request(int unit, vdwin::DWORD code, const void* in, vdwin::DWORD inSize, void* out,
             vdwin::DWORD outSize, vdwin::DWORD* bytes = nullptr)
{
    vdwin::DWORD got = 0;
    const bool ok = vdwin::DeviceIoControl(g_unit[unit].device, code, const_cast<void*>(in), inSize, out,
                                           outSize, &got, nullptr) != vdwin::FALSE;
    // The count is handed out on failure too; it is 0 unless the driver call reported something.
    if (bytes) *bytes = got;
    if (!ok) NotifyIfRemoved(unit);
    return ok;
}

// Clearing the handle makes a second call do nothing, so cleanup paths may overlap.
void ReleaseAndClose(vdwin::HANDLE& h)
{
    if (h) {
        vdwin::ReleaseMutex(h);
        vdwin::CloseHandle(h);
        h = nullptr;
    }
}

// Forgets a unit whose open failed half way.
void Forget(int unit)
{
    // Copes with an open that stopped at an early step, because members not yet filled are null
    // and are skipped.
    UsbUnitState& u = g_unit[unit];
    if (u.device) vdwin::CloseHandle(u.device);
    u.device = nullptr;
    ReleaseAndClose(u.localBusy);
    ReleaseAndClose(u.globalBusy);
    delete[] u.descriptor;
    u.descriptor = nullptr;
}

// Cuts white space at both ends of a text that may lack a terminator within max bytes. A text of
// blanks alone gives an empty string.
std::string Trim(const char* text, std::size_t max)
{
    std::string s(text, strnlen(text, max));
    std::size_t a = 0, b = s.size();
    // isspace is undefined for negative values, hence the cast to unsigned char.
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// Reads a string descriptor's text (low bytes of its characters, at most 40).
int ReadString(int unit, int index, char* text41)
{
    std::uint8_t in[4] = {static_cast<std::uint8_t>(index), 0, 27, 0};
    std::uint8_t head[4] = {};
    // The first request fetches just the head, whose first byte is the length of the whole
    // descriptor; the second request then asks for exactly that many bytes.
    if (!Request(unit, IOCTL_VXUSB_GET_STRING_DESCRIPTOR, in, sizeof in, head, sizeof head))
        return USB_ERR_DESCRIPTOR;
    const int length = head[0];
    // The length comes from one byte, so it is at most 255 and fits this buffer.
    std::uint8_t desc[256] = {};
    if (length < 2 || !Request(unit, IOCTL_VXUSB_GET_STRING_DESCRIPTOR, in, sizeof in, desc, length))
        return USB_ERR_DESCRIPTOR;
    int n = 0;
    // Characters start after the length and type bytes and take two bytes each, so a descriptor of
    // 18 bytes yields 8 characters. Stopping at 40 leaves room for the terminator in the caller's
    // 41 bytes.
    for (int i = 2; i + 1 < length && n < 40; i += 2)
        text41[n++] = static_cast<char>(desc[i]);
    text41[n] = 0;
    return 0;
}

int ReadAndCheckSerial(int unit, const std::string& wanted, char* serial)
{
    char text[41] = {};
    // Byte 16 of a USB device descriptor is the index of the serial number string, so the
    // descriptor must have been read before this call.
    if (ReadString(unit, g_unit[unit].descriptor[16], text) != 0) return USB_ERR_DESCRIPTOR;
    // An empty wanted serial accepts whichever unit is there.
    if (!wanted.empty() && wanted != Trim(text, sizeof text)) return USB_ERR_IDENTITY;
    // Copies eight bytes without adding a terminator, so the caller's buffer must hold at least
    // eight. A shorter serial is padded with zeros, as text starts out cleared.
    if (serial) std::memcpy(serial, text, 8);
    return 0;
}

// Opens the driver, reads the descriptor, compares the ids, claims the mutexes and compares the
// serial, in that order. A failure after the descriptor block is allocated goes through Forget, so
// the unit ends up closed with nothing held.
int BuiltinOpen(int unit, int noClaim, const char* stem, std::uint16_t vendorId, std::uint16_t productId,
                char* aux32, char* serial)
{
    if (!UnitInRange(unit)) return USB_ERR_RANGE;
    // The serial argument is both input and output, so the wanted text is copied before the unit's
    // own serial overwrites it.
    const std::string wanted = serial ? Trim(serial, 8) : std::string();
    if (aux32) {
        (void)Trim(aux32, 32);
        aux32[0] = 0;
    }
    UsbUnitState& u = g_unit[unit];
    if (UnitOpen(unit)) {
        // An open unit still has its serial checked and returned. USB_ERR_ALREADY_OPEN therefore
        // also tells the caller that it is the unit asked for, while a different one gives
        // USB_ERR_IDENTITY.
        const int rc = ReadAndCheckSerial(unit, wanted, serial);
        return rc != 0 ? rc : USB_ERR_ALREADY_OPEN;
    }
    u.descriptor = new (std::nothrow) std::uint8_t[kDescriptorBlock]();
    if (!u.descriptor) return USB_ERR_NO_MEMORY;
    char name[64];
    std::snprintf(name, sizeof name, "\\\\.\\%s-%1d", stem, unit);
    vdwin::HANDLE h = vdwin::CreateFileA(name, vdwin::GENERIC_READ | vdwin::GENERIC_WRITE,
                                         vdwin::FILE_SHARE_WRITE, nullptr, vdwin::OPEN_EXISTING, 0, nullptr);
    // Both failure values are tested before the handle is stored, so Forget finds a null device
    // here and does not try to close an invalid handle.
    if (h == nullptr || h == vdwin::INVALID_HANDLE_VALUE) {
        Forget(unit);
        return USB_ERR_OPEN;
    }
    u.device = h;
    std::uint8_t in[kDescriptorSize] = {};
    vdwin::DWORD got = 0;
    // A short reply counts as a failure, because the ids and the serial index are read from fixed
    // places in the descriptor.
    if (!Request(unit, IOCTL_VXUSB_GET_DEVICE_DESCRIPTOR, in, sizeof in, u.descriptor, kDescriptorSize,
                 &got) ||
        got < kDescriptorSize) {
        Forget(unit);
        return USB_ERR_DESCRIPTOR;
    }
    // USB stores the ids low byte first: the bytes 0x47, 0x1F make 0x1F47.
    const std::uint16_t vid = u.descriptor[8] | (u.descriptor[9] << 8);
    const std::uint16_t pid = u.descriptor[10] | (u.descriptor[11] << 8);
    if (vid != vendorId || pid != productId) {
        Forget(unit);
        return USB_ERR_IDENTITY;
    }
    // Claimed after the id check, so a device of another kind does not tie up the busy names.
    if (!noClaim && UsbClaimDevice(stem, unit) != 0) {
        Forget(unit);
        return USB_ERR_BUSY;
    }
    if (int rc = ReadAndCheckSerial(unit, wanted, serial)) {
        Forget(unit);
        return rc;
    }
    return 0;
}

int BuiltinDriverVersion(int unit, std::uint16_t* major, std::uint16_t* minor)
{
    if (!UnitInRange(unit)) return USB_ERR_RANGE;
    if (!UnitOpen(unit)) return USB_ERR_NOT_OPEN;
    // The driver returns three words; the third is not passed on.
    std::uint16_t v[3] = {};
    if (!Request(unit, IOCTL_VXUSB_GET_DRIVER_VERSION, nullptr, 0, v, sizeof v)) return USB_ERR_REQUEST;
    if (major) *major = v[0];
    if (minor) *minor = v[1];
    return 0;
}

int BuiltinDeviceRelease(int unit, std::uint16_t* high, std::uint16_t* low)
{
    if (!UnitInRange(unit)) return USB_ERR_RANGE;
    if (!UnitOpen(unit)) return USB_ERR_NOT_OPEN;
    if (!g_unit[unit].descriptor) return USB_ERR_NO_DESCRIPTOR;
    // The release number is stored low byte first at offset 12, so release 0x0102 gives high 1 and
    // low 2.
    if (high) *high = g_unit[unit].descriptor[13];
    if (low) *low = g_unit[unit].descriptor[12];
    return 0;
}

int BuiltinRegisterNotification(int unit, void* window, void** notification)
{
    if (!UnitInRange(unit) || !window) return USB_ERR_RANGE;
    if (!UnitOpen(unit)) return USB_ERR_NOT_OPEN;
    g_unit[unit].window = window;
    // The returned token is the address of the unit's state; it is not an allocation and must not
    // be freed.
    if (notification) *notification = &g_unit[unit];
    return 0;
}

int BuiltinMaxPacketSize(int unit, int pipe)
{
    if (!UnitInRange(unit)) return USB_ERR_RANGE;
    if (!UnitOpen(unit)) return USB_ERR_NOT_OPEN;
    // One buffer for each thread, so 2 KB stay off the stack and concurrent callers do not share
    // it. It must be cleared on each call because it keeps the previous reply.
    static thread_local std::uint8_t info[2048];
    std::memset(info, 0, sizeof info);
    if (!Request(unit, IOCTL_VXUSB_GET_INTERFACE_INFO, nullptr, 0, info, sizeof info)) return USB_ERR_REQUEST;
    const bool wow = IsWow64() != 0;
    // Under WOW64 the reply has wider fields: the record of pipe 1 starts at 24 + 24 = 48 there
    // and at 16 + 20 = 36 otherwise.
    const std::size_t countAt = wow ? 16 : 12, firstAt = wow ? 24 : 16, stride = wow ? 24 : 20;
    std::uint32_t pipes = 0;
    std::memcpy(&pipes, info + countAt, 4);
    // Checked against the reported number of pipes and against the buffer, since the number itself
    // comes from the reply.
    if (pipe < 0 || static_cast<std::uint32_t>(pipe) >= pipes || firstAt + (pipe + 1) * stride > sizeof info)
        return USB_ERR_PIPE;
    const std::uint8_t* rec = info + firstAt + pipe * stride;
    return rec[0] | (rec[1] << 8);
}

int BuiltinStringDescriptor(int unit, int index, char* text41)
{
    if (!UnitInRange(unit) || index < 0 || index > 16) return USB_ERR_RANGE;
    if (!UnitOpen(unit)) return USB_ERR_NOT_OPEN;
    return ReadString(unit, index, text41);
}

int BuiltinControlTransfer(int unit, int direction, int requestType, int recipient, int request, int value,
                           int index, int length, void* buffer)
{
    if (!UnitInRange(unit)) return USB_ERR_RANGE;
    if (!UnitOpen(unit)) return USB_ERR_NOT_OPEN;
    if (length < 0 || length > 65535) return USB_ERR_REQUEST;
    // Value and index are split low byte first, so a value of 0xE600 is stored as 0x00, 0xE6.
    std::uint8_t rec[10] = {
        static_cast<std::uint8_t>(direction),    static_cast<std::uint8_t>(requestType),
        static_cast<std::uint8_t>(recipient),    0,
        static_cast<std::uint8_t>(request),      0,
        static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF),
        static_cast<std::uint8_t>(index & 0xFF), static_cast<std::uint8_t>((index >> 8) & 0xFF)};
    if (!Request(unit, IOCTL_VXUSB_CONTROL_TRANSFER, rec, sizeof rec, length ? buffer : nullptr,
                 static_cast<vdwin::DWORD>(length)))
        return USB_ERR_REQUEST;
    return 0;
}

int BuiltinVendorRequest(int unit, int direction, int request, int value, int index, int length, void* buffer)
{
    // Type 2 is a vendor request and recipient 0 the device. Going through the table lets a
    // replaced controlTransfer slot serve vendor requests as well.
    return UsbTable().controlTransfer(unit, direction, 2, 0, request, value, index, length, buffer);
}

// Shared by the bulk, reset and abort slots. The pipe number is the request's input, and the data
// buffer is passed as the output argument in both directions. Returns the bytes moved or a
// negative code.
int PipeRequest(int unit, vdwin::DWORD code, int pipe, void* buffer, int length)
{
    if (!UnitInRange(unit)) return USB_ERR_RANGE;
    if (!UnitOpen(unit)) return USB_ERR_NOT_OPEN;
    std::uint32_t p = static_cast<std::uint32_t>(pipe);
    vdwin::DWORD got = 0;
    if (!Request(unit, code, &p, sizeof p, buffer, static_cast<vdwin::DWORD>(length), &got))
        return USB_ERR_REQUEST;
    return static_cast<int>(got);
}

int BuiltinBulkRead(int unit, int pipe, int length, void* buffer)
{
    return PipeRequest(unit, IOCTL_VXUSB_BULK_READ, pipe, buffer, length);
}

int BuiltinBulkWrite(int unit, int pipe, int length, const void* buffer)
{
    return PipeRequest(unit, IOCTL_VXUSB_BULK_WRITE, pipe, const_cast<void*>(buffer), length);
}

int BuiltinResetPipe(int unit, int pipe)
{
    const int rc = PipeRequest(unit, IOCTL_VXUSB_RESET_PIPE, pipe, nullptr, 0);
    // The reset and abort slots report plain success, so a byte count is turned into 0.
    return rc < 0 ? rc : 0;
}

int BuiltinAbortPipe(int unit, int pipe)
{
    const int rc = PipeRequest(unit, IOCTL_VXUSB_ABORT_PIPE, pipe, nullptr, 0);
    return rc < 0 ? rc : 0;
}

// Writes 1 to 0xE600, sends the records and writes 0 there at the end record. If a record fails,
// the function returns without that last write.
int BuiltinFirmwareDownload(int unit, const UsbFirmwareRecord* records)
{
    if (!UnitInRange(unit)) return USB_ERR_RANGE;
    if (!UnitOpen(unit)) return USB_ERR_NOT_OPEN;
    UsbIfTable& t = UsbTable();
    std::uint8_t hold = 1;
    if (t.vendorRequest(unit, 0, 0xA0, 0xE600, 0, 1, &hold) != 0) return USB_ERR_FIRMWARE;
    // The list has no count: it must finish with a record whose end flag is set, or the loop runs
    // past it. A null list skips the loop and reports USB_ERR_FIRMWARE.
    for (const UsbFirmwareRecord* r = records; r; ++r) {
        // Tested before the data is sent, so whatever the end record carries is ignored.
        if (r->end) {
            std::uint8_t run = 0;
            return t.vendorRequest(unit, 0, 0xA0, 0xE600, 0, 1, &run) != 0 ? USB_ERR_FIRMWARE : 0;
        }
        // Address 0x1FFF still uses request 0xA0; from 0x2000 on it is 0xA3.
        const int request = r->address <= 0x1FFF ? 0xA0 : 0xA3;
        if (r->length > sizeof r->data || t.vendorRequest(unit, 0, request, r->address, 0, r->length,
                                                          const_cast<std::uint8_t*>(r->data)) != 0)
            return USB_ERR_FIRMWARE;
    }
    return USB_ERR_FIRMWARE;
}

// Also succeeds on a unit that is not open. The device handle is closed before the busy mutexes,
// so that another process which gets the names does not meet a device still held here.
int BuiltinClose(int unit)
{
    if (!UnitInRange(unit)) return USB_ERR_RANGE;
    UsbUnitState& u = g_unit[unit];
    delete[] u.descriptor;
    u.descriptor = nullptr;
    if (u.device) vdwin::CloseHandle(u.device);
    u.device = nullptr;
    ReleaseAndClose(u.localBusy);
    ReleaseAndClose(u.globalBusy);
    u.window = nullptr;
    return 0;
}

int BuiltinCheckHandle(int unit)
{
    if (!UnitInRange(unit)) return USB_ERR_RANGE;
    return UnitOpen(unit) ? 0 : USB_ERR_NOT_OPEN;
}

int BuiltinProductId(int unit)
{
    if (!UnitInRange(unit)) return USB_ERR_RANGE;
    if (!UnitOpen(unit)) return USB_ERR_NOT_OPEN;
    if (!g_unit[unit].descriptor) return USB_ERR_NO_DESCRIPTOR;
    // Answered from the descriptor read at open, without a driver request. The id is never
    // negative, so it cannot be mistaken for an error code.
    return g_unit[unit].descriptor[10] | (g_unit[unit].descriptor[11] << 8);
}

int BuiltinNoOp()
{
    return 0;
}

// The initialisers are positional and must follow the member order of UsbIfTable; several slots
// share a signature, so the compiler would not notice a swap.
const UsbIfTable kBuiltin = {
    sizeof(UsbIfTable),
    0x30000,
    0,
    BuiltinOpen,
    BuiltinDriverVersion,
    BuiltinDeviceRelease,
    BuiltinRegisterNotification,
    BuiltinMaxPacketSize,
    BuiltinStringDescriptor,
    BuiltinVendorRequest,
    BuiltinBulkRead,
    BuiltinBulkWrite,
    BuiltinResetPipe,
    BuiltinFirmwareDownload,
    BuiltinClose,
    BuiltinCheckHandle,
    BuiltinAbortPipe,
    BuiltinProductId,
    BuiltinControlTransfer,
    BuiltinNoOp,
};

// A writable copy whose slots can be replaced, while kBuiltin stays intact for restoring them.
UsbIfTable g_table = kBuiltin;

} // namespace

UsbIfTable& UsbTable()
{
    return g_table;
}

bool UsbTableBridged()
{
    return g_table.bridged != 0;
}
void UsbForgetAll()
{
    for (UsbUnitState& u : g_unit) {
        // The descriptor is this process's own memory and is freed; the handles are dropped
        // unclosed by the assignment below.
        delete[] u.descriptor;
        u = UsbUnitState{};
    }
}

void UsbRestoreBuiltinTable()
{
    g_table = kBuiltin;
}

int UsbOsMajorVersion()
{
    return g_osMajor;
}
void UsbSetOsMajorVersion(int major)
{
    g_osMajor = major;
}

// Takes the global name first, then the local one. A failure at the second gives back the first,
// so a unit is not left half claimed.
int UsbClaimDevice(const char* stem, int unit)
{
    if (!UnitInRange(unit)) return USB_ERR_RANGE;
    UsbUnitState& u = g_unit[unit];
    char name[80];
    auto claim = [](vdwin::HANDLE& h, const char* mutexName) {
        // A mutex this unit already holds counts as claimed, so repeating the call does not make
        // the unit look busy to itself.
        if (h) return true;
        // Cleared first so that an error left by an earlier call is not taken for a verdict on
        // this mutex.
        vdwin::SetLastError(vdwin::ERROR_SUCCESS);
        h = vdwin::CreateMutexA(nullptr, vdwin::FALSE, mutexName);
        const vdwin::DWORD err = vdwin::GetLastError();
        // CreateMutexA returns a valid handle even when the name exists already. The error code
        // tells the cases apart, and the caller then closes that handle.
        return h != nullptr && err != vdwin::ERROR_ALREADY_EXISTS && err != vdwin::ERROR_ACCESS_DENIED;
    };
    std::snprintf(name, sizeof name, "Global\\%s%1d_busy", stem, unit);
    if (!claim(u.globalBusy, name)) {
        ReleaseAndClose(u.globalBusy);
        return USB_ERR_BUSY;
    }
    if (g_osMajor == 5) return 0;
    std::snprintf(name, sizeof name, "%s%1d_busy", stem, unit);
    if (!claim(u.localBusy, name)) {
        ReleaseAndClose(u.localBusy);
        ReleaseAndClose(u.globalBusy);
        return USB_ERR_BUSY;
    }
    return 0;
}

// Version 2.9 keeps the bulk-only transport, 2.10 and 3.0 take the direct path. If the version
// cannot be read, the earlier choice stands.
void UsbCheckDriver(int unit)
{
    std::uint16_t major = 0, minor = 0;
    if (UsbTable().driverVersion(unit, &major, &minor) != 0) return;
    // Both ways: a unit plugged in later in the same place may have an older driver.
    g_unit[unit].direct = (major == 2 && minor >= 10) || major >= 3;
}

bool UsbDirectPath(int unit)
{
    return UnitInRange(unit) && g_unit[unit].direct;
}

int UsbDirectRequest(int unit, bool read, std::uint32_t addressWord, int blocks, void* buffer)
{
    if (!UnitInRange(unit) || !UnitOpen(unit)) return USB_ERR_REQUEST;
    // Byte 0 is the direction, bytes 4 to 7 hold the address word and bytes 8 to 11 the block
    // count; the rest stays zero.
    std::uint8_t rec[12] = {static_cast<std::uint8_t>(read ? 1 : 0)};
    const std::uint32_t nblocks = static_cast<std::uint32_t>(blocks);
    std::memcpy(rec + 4, &addressWord, 4);
    std::memcpy(rec + 8, &nblocks, 4);
    vdwin::DWORD got = 0;
    // The transfer size follows from the block count: 4 blocks make 2048 bytes, which the buffer
    // must hold.
    if (!Request(unit, read ? IOCTL_VXUSB_DIRECT_READ : IOCTL_VXUSB_DIRECT_WRITE, rec, sizeof rec, buffer,
                 nblocks * 512u, &got))
        return USB_ERR_REQUEST;
    return static_cast<int>(got);
}

int UsbRegisterRemoval(int unit, void* window, void** notification, UsbRemovalHandler handler)
{
    const int rc = UsbTable().registerNotification(unit, window, notification);
    // The handler is stored only once the slot has accepted the window. The range is checked here
    // as well, because a replaced slot may accept unit numbers that g_unit does not have.
    if (rc == 0 && UnitInRange(unit)) g_unit[unit].removalHandler = handler;
    return rc;
}

} // namespace vd470
