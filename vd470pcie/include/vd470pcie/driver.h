#pragma once
// The vd470pcie64 driver as the kernel host loads it, and its control codes.
#include "vdk/wdm.h"

namespace vd470pcie
{

vdk::NTSTATUS DriverEntry(vdk::DRIVER_OBJECT* driver, vdk::UNICODE_STRING* registryPath);

inline constexpr const char* kServiceName = "vd470pcie64";

enum : vdk::ULONG {
    IOCTL_VD470_GET_VERSION = 0x222000,
    IOCTL_VD470_GET_SERIAL = 0x222004,
    IOCTL_VD470_WRITE_REGISTER = 0x22200C,
    IOCTL_VD470_READ_REGISTER = 0x222010,
    IOCTL_VD470_SET_EVENT = 0x222084,
    IOCTL_VD470_MAP_BARS = 0x222090,
    IOCTL_VD470_UNMAP_BARS = 0x222094,
    IOCTL_VD470_DMA_READ = 0x226036,
};

inline constexpr vdk::ULONG kInterfaceVersion = 0x17000001;

} // namespace vd470pcie
