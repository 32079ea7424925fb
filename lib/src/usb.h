#pragma once
// USB units (device index 4..7) through the replaceable USB function table.
// The built-in backend talks to the units' driver ("\\.\vxusb-N"); a bridge
// library may take the table over and serve the same slots elsewhere.
#include "vd470_program.h"
#include "vdwin/win.h"

#include <cstdint>

namespace vd470
{

constexpr const char* kUsbStem = "vxusb";
constexpr std::uint16_t kUsbVendorId = 0x1F47; // the units' ids; the simulated units answer with the same
constexpr std::uint16_t kUsbProductId = 0x0470;
constexpr int kUsbUnits = 8; // the library uses 0..3

// Backend codes; they never reach a caller of an export.
enum : int {
    USB_ERR_RANGE = -201,
    USB_ERR_ALREADY_OPEN = -202,
    USB_ERR_NO_MEMORY = -203,
    USB_ERR_OPEN = -204,
    USB_ERR_DESCRIPTOR = -205,
    USB_ERR_IDENTITY = -206,
    USB_ERR_BUSY = -207,
    USB_ERR_NOT_OPEN = -208,
    USB_ERR_NO_DESCRIPTOR = -209,
    USB_ERR_REQUEST = -210,
    USB_ERR_FIRMWARE = -211,
    USB_ERR_PIPE = -212,
    USB_ERR_NOTIFY = -213,
};

// Requests of the units' driver.
enum : vdwin::DWORD {
    IOCTL_VXUSB_GET_INTERFACE_INFO = 0x222000,
    IOCTL_VXUSB_GET_DEVICE_DESCRIPTOR = 0x222004,
    IOCTL_VXUSB_ABORT_PIPE = 0x222035,
    IOCTL_VXUSB_RESET_PIPE = 0x22203D,
    IOCTL_VXUSB_GET_STRING_DESCRIPTOR = 0x222044,
    IOCTL_VXUSB_BULK_READ = 0x22204E,
    IOCTL_VXUSB_BULK_WRITE = 0x222051,
    IOCTL_VXUSB_CONTROL_TRANSFER = 0x222059,
    IOCTL_VXUSB_GET_DRIVER_VERSION = 0x222074,
    IOCTL_VXUSB_DIRECT_READ = 0x22208A,
    IOCTL_VXUSB_DIRECT_WRITE = 0x22208D,
};

// Firmware record of the download slot; records follow at a stride of 4102 bytes.
#pragma pack(push, 1)
struct UsbFirmwareRecord {
    std::uint16_t length;
    std::uint16_t address;
    std::uint8_t end;
    std::uint8_t data[4097];
};
#pragma pack(pop)
static_assert(sizeof(UsbFirmwareRecord) == 4102);

// The function table. With 64-bit slots its size word holds sizeof(UsbIfTable),
// not the 80 bytes of a table of 32-bit entries.
struct UsbIfTable {
    std::uint32_t size;
    std::uint32_t version; // 0x30000
    std::uint32_t bridged; // 0 in the built-in table; a bridge sets it
    int (*open)(int unit, int noClaim, const char* stem, std::uint16_t vendorId, std::uint16_t productId,
                char* aux32, char* serial);
    int (*driverVersion)(int unit, std::uint16_t* major, std::uint16_t* minor);
    int (*deviceRelease)(int unit, std::uint16_t* high, std::uint16_t* low);
    int (*registerNotification)(int unit, void* window, void** notification);
    int (*maxPacketSize)(int unit, int pipe);
    int (*stringDescriptor)(int unit, int index, char* text41);
    int (*vendorRequest)(int unit, int direction, int request, int value, int index, int length,
                         void* buffer);
    int (*bulkRead)(int unit, int pipe, int length, void* buffer);
    int (*bulkWrite)(int unit, int pipe, int length, const void* buffer);
    int (*resetPipe)(int unit, int pipe);
    int (*firmwareDownload)(int unit, const UsbFirmwareRecord* records);
    int (*close)(int unit);
    int (*checkHandle)(int unit);
    int (*abortPipe)(int unit, int pipe);
    int (*productId)(int unit);
    int (*controlTransfer)(int unit, int direction, int requestType, int recipient, int request, int value,
                           int index, int length, void* buffer);
    int (*noOp)();
};

// The table every USB call goes through (the built-in backend until a bridge
// replaces slots).
UsbIfTable& UsbTable();
// Forgets every unit of the built-in backend without closing anything: in a
// child made by fork, whose handles are its parent's.
void UsbForgetAll();
// Restores the built-in slots (tests).
void UsbRestoreBuiltinTable();

// The bridge check: once per process, loads the bridge library from the
// library's own folder and hands it the table.
void LoadWineStub(UsbIfTable* table);
// The bridge library's file name and entry.
constexpr const char* kBridgeLibrary = "libvxuwstub.so";
constexpr const char* kBridgeEntry = "vxuwstubentry";

// Busy mutexes "Global\<stem><unit>_busy" and "<stem><unit>_busy": 0, or -207.
int UsbClaimDevice(const char* stem, int unit);
// Selects the register path from the driver version.
void UsbCheckDriver(int unit);
bool UsbDirectPath(int unit);
// The register transport: one direct request, or the bulk-only transport.
// Direct: bytes transferred or -210. Bulk-only: 0 or the failing slot's code.
int UsbRegRead(int unit, int byteCount, std::uint32_t address, int blocks, void* buffer);
int UsbRegWrite(int unit, int byteCount, std::uint32_t address, int blocks, const void* buffer);
// One direct register request of the built-in backend: bytes transferred or -210.
int UsbDirectRequest(int unit, bool read, std::uint32_t addressWord, int blocks, void* buffer);
// Reset recovery of the bulk-only transport.
void UsbBotReset(int unit);

// Major version of the operating system the busy mutexes are formed for (the
// Windows 5 rule makes only the global one); tests may set it.
int UsbOsMajorVersion();
void UsbSetOsMajorVersion(int major);

} // namespace vd470
