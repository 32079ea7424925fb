// Identity queries: serial number, hardware texts, features, base resolution,
// channel count.
#include "frame.h"
#include "lifecycle.h"
#include "regio.h"

#include <cstdio>
#include <cstring>

namespace vd470
{

// Joins two four-character fields of the info block with the firmware version. The remainders by
// 100 keep both version parts to two digits, so the longest text is 4+1+4+1+5 = 15 characters plus
// the zero, just what 16 bytes hold. Firmware 2 and 7 end the text with "02.07".
int FormatHardwareVersion(int devidx, char* out16)
{
    const DevRecord& d = g_dev[devidx];
    if (!CheckDeviceInfo(devidx)) {
        std::strcpy(out16, "n.a.");
        return 4;
    }
    char a[5] = {}, b[5] = {};
    std::memcpy(a, d.info + 0x69, 4);
    std::memcpy(b, d.info + 0xF1, 4);
    const int fwMajor = d.fwMajor % 100, fwMinor = d.fwMinor % 100;
    return std::snprintf(out16, 16, "%.4s-%.4s-%02d.%02d", a, b, fwMajor, fwMinor);
}

} // namespace vd470

using namespace vd470;

// Takes the frame's steps singly instead of through enter(), because a device that is open but not
// initialised must also get an empty text back. Failures before that step return without setting
// the text here.
extern "C" int VD470_GetSerialNumber(int devidx, char* serial)
{
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    if (!CheckOut(serial, 8)) return VD470_ERROR_INVALID_MEMORY;
    Frame f(devidx);
    if (int rc = f.guards()) return rc;
    if (int rc = f.lock()) return rc;
    if (int rc = f.open()) return rc;
    if (int rc = f.initialised()) {
        serial[0] = 0;
        return rc;
    }
    if (!CheckDeviceInfo(devidx)) {
        serial[0] = 0;
        return VD470_ERROR_INVALID_RDATA;
    }
    // All eight bytes are copied and the last is then overwritten, so at most seven characters
    // reach the caller.
    std::memcpy(serial, f.rec().info + 0x70, 8);
    serial[7] = 0;
    return VD470_ERROR_NONE;
}

extern "C" int VD470_GetHardwareInfo(int devidx, char* model, char* partno, char* version)
{
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    if (!CheckOut(model, 16) || !CheckOut(partno, 8) || !CheckOut(version, 16))
        return VD470_ERROR_INVALID_MEMORY;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    if (!CheckDeviceInfo(devidx)) {
        model[0] = partno[0] = version[0] = 0;
        return VD470_ERROR_INVALID_RDATA;
    }
    // The texts are copied whole; their last byte is kept zero so that a full
    // flash field still reads as a terminated text.
    std::memcpy(model, f.rec().info + 0x48, 16);
    model[15] = 0;
    std::memcpy(partno, f.rec().info + 0x58, 8);
    partno[7] = 0;
    FormatHardwareVersion(devidx, version);
    return VD470_ERROR_NONE;
}

extern "C" int VD470_GetFeatures(int devidx, int* features)
{
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    if (!CheckOut(features, sizeof *features)) return VD470_ERROR_INVALID_MEMORY;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    const DevRecord& d = f.rec();
    // The info block's feature word, stored by VD470_Initialize, has another bit order than the
    // public one, so each bit is moved singly. A stored 0x0C gives 0x4 | 0x1 = 0x5.
    const std::uint32_t s = d.features;
    std::uint32_t r = 0;
    if (s & 0x4) r |= 0x1;
    if (s & 0x1) r |= 0x2;
    if (s & 0x8) r |= 0x4;
    if ((s & 0x10) && d.modelCode == 1) r |= 0x8;
    if (s & 0x20) r |= 0x10;
    // This bit does not come from the feature word but from the capability register read at
    // initialisation.
    if (d.deadTimeCapable) r |= 0x20;
    *features = static_cast<int>(r);
    return VD470_ERROR_NONE;
}

extern "C" int VD470_GetBaseResolution(int devidx, double* resolution, int* binsteps)
{
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    // Both outputs are written, so both are checked.
    if (!CheckOut(resolution, sizeof *resolution) || !CheckOut(binsteps, sizeof *binsteps))
        return VD470_ERROR_INVALID_MEMORY;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    if (ReadShadow(devidx, kRegBaseResolution, d.reg.baseResolution, 4)) return VD470_ERROR_USB_VCMD_FAIL;
    if (d.reg.baseResolution < 10 || d.reg.baseResolution > 10000) return VD470_ERROR_INVALID_RDATA;
    // The stored resolution is replaced only after the fresh register value has passed the range
    // test.
    d.baseResolution = d.reg.baseResolution;
    *resolution = d.baseResolution;
    *binsteps = d.numBinSteps;
    return VD470_ERROR_NONE;
}

// Answers from the count that VD470_Initialize derived from the info block, so no register is
// read.
extern "C" int VD470_GetNumOfInputChannels(int devidx, int* nchannels)
{
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    if (!CheckOut(nchannels, sizeof *nchannels)) return VD470_ERROR_INVALID_MEMORY;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    *nchannels = f.rec().numChannels;
    return VD470_ERROR_NONE;
}
