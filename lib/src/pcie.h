#pragma once
// PCIe boards (device index 0..3) through the kernel driver: open sequence,
// control requests and the mapping of the board's registers.
#include "vdwin/win.h"

#include <cstdint>

namespace vd470
{

constexpr int kPcieSlots = 4;

// The board decodes one memory BAR, BAR 0: its 4 KB of registers.
constexpr std::uint64_t kBar0Bytes = 0x1000;
inline std::uint64_t PcieBarBytes(int bar)
{
    return bar == 0 ? kBar0Bytes : 0;
}

// Control requests of the driver (device type 0x22).
enum : vdwin::DWORD {
    IOCTL_VD470_GET_VERSION = 0x222000,
    IOCTL_VD470_GET_SERIAL = 0x222004,
    IOCTL_VD470_WRITE_REGISTER = 0x22200C,
    IOCTL_VD470_READ_REGISTER = 0x222010,
    IOCTL_VD470_SET_EVENT = 0x222084,
    IOCTL_VD470_MAP_BARS = 0x222090,
    IOCTL_VD470_UNMAP_BARS = 0x222094,
    IOCTL_VD470_DMA_READ = 0x226036,
};

struct PcieSlot {
    vdwin::HANDLE device;
    vdwin::HANDLE autoEvent; // handed to the driver at open
    vdwin::HANDLE spareEvent;
    vdwin::OVERLAPPED request;
    vdwin::OVERLAPPED* requestPtr;
    vdwin::HANDLE requestEvent;
    vdwin::OVERLAPPED second;
    vdwin::OVERLAPPED* secondPtr;
    vdwin::HANDLE secondEvent;
    std::uint64_t bar[6];
    vdwin::HANDLE busyMutex;
};

// 0 when the slot's device handle is valid, else -1.
int PcieCheckHandle(int devidx);
// 0, -1 (cannot open), -2 (busy), -3, -4, -5.
int PcieOpenDevice(int devidx, char* serial);
int PcieCloseDevice(int devidx);
// Forgets every slot without closing anything (a child made by fork).
void PcieForgetAll();
// 0, or -1 when the request fails.
int PcieGetDriverVersion(int devidx, std::uint8_t* version4);
// Start of BAR 0 as mapped into this process (null when not mapped).
volatile std::uint8_t* PcieBar0(int devidx);

// The slot record of a PCIe device index (0..3).
PcieSlot& PcieSlotOf(int devidx);

// The device name of a slot.
void PcieDeviceName(int slot, char* out, std::size_t size);

} // namespace vd470
