/*
 * Reports on the open board, from identity and rates to warnings and debug text, partly through
 * the histogram object m_h and partly by direct driver calls on the shared index g_nDevIdx. A
 * negative index stands for no board: the debug report is then empty, Identity returns early and
 * Close makes no driver call. The text queries made directly to the driver give an empty string on
 * failure.
 */
#include "vdcore/device_status.h"

#include "vd470_program.h"
#include "vd470lib.h"
#include "vdcore/histogram.h"

#if __has_include("vd470_service.h")
#include "vd470_service.h"
#define VD_HAVE_DRIVER_VERSION 1
#endif

#include <cstring>
#include <vector>

namespace vdcore
{

static_assert(kDeviceFlagOverflow == FLAG_OVERFLOW && kDeviceFlagSysError == FLAG_SYSERROR);

namespace
{

template <std::size_t N> std::string Field(const char (&text)[N])
{
    // A text that fills its array has no terminator; strnlen then stops at N, so eight characters
    // in a char[8] give a string of eight.
    return std::string(text, strnlen(text, N));
}

} // namespace

std::string ReadDebugReport(int devIdx)
{
    if (devIdx < 0) return {};
    std::vector<char> text(16384, '\0');
    if (VD470_GetHardwareDebugInfo(devIdx, text.data()) != 0) return {};
    // The last byte is forced to zero so that the conversion to a string ends inside the buffer.
    text.back() = '\0';
    return text.data();
}

int HistogramDeviceStatus::DeviceIndex() const
{
    return g_nDevIdx;
}

int HistogramDeviceStatus::Flags(int& flags)
{
    return m_h.GetFlags(flags);
}

int HistogramDeviceStatus::Rate(int which)
{
    return m_h.GetRate(which);
}

int HistogramDeviceStatus::InputRate(int channel, int& rate)
{
    rate = 0;
    return VD470_GetCountRate(g_nDevIdx, channel, &rate);
}

std::string HistogramDeviceStatus::WarningsText()
{
    std::string text;
    m_h.GetWarningsText(text);
    return text;
}

std::string HistogramDeviceStatus::RunWarningsText()
{
    int warnings = 0;
    if (VD470_GetWarnings(g_nDevIdx, &warnings) != 0) return {};
    // The stored mask drops unwanted bits: warnings 6 with mask 4 leave 4, and the text is
    // requested for that bit alone.
    warnings &= m_h.m_Reg.nWarningsMask;
    if (warnings <= 0) return {};
    std::vector<char> buf(16384, '\0');
    if (VD470_GetWarningsText(g_nDevIdx, buf.data(), warnings) != 0) return {};
    buf.back() = '\0';
    return buf.data();
}

std::string HistogramDeviceStatus::DebugReport()
{
    return ReadDebugReport(g_nDevIdx);
}

DeviceIdentity HistogramDeviceStatus::Identity()
{
    DeviceIdentity id;
    id.devIdx = g_nDevIdx;
    char model[16] = {}, partNo[8] = {}, version[16] = {};
    if (id.devIdx < 0 || VD470_GetHardwareInfo(id.devIdx, model, partNo, version) != 0) return id;
    id.accessible = true;
    id.model = Field(model);
    id.partNo = Field(partNo);
    id.version = Field(version);
    char serial[8] = {};
    // From here on each query records its own result, so one that fails leaves the others usable.
    id.serialOk = VD470_GetSerialNumber(id.devIdx, serial) == 0;
    if (id.serialOk) id.serial = Field(serial);
#ifdef VD_HAVE_DRIVER_VERSION
    char driver[32] = {};
    id.driverOk = VD470_GetDriverVersion(id.devIdx, driver) == 0;
    if (id.driverOk) id.driver = Field(driver);
#endif
    id.featuresRc = VD470_GetFeatures(id.devIdx, &id.features);
    int steps = 0;
    id.resolutionRc = VD470_GetBaseResolution(id.devIdx, &id.resolution, &steps);
    return id;
}

bool HistogramDeviceStatus::UsbBridged()
{
    return vd470::UsbTableBridged();
}

bool HistogramDeviceStatus::WatchRemoval(void* owner, void** handle, void (*onRemoved)(void* owner, int unit))
{
    // Indices 4..7 are the USB units.
    if (g_nDevIdx < 4) return false;
    // Index 4 registers as unit 0.
    return vd470::UsbRegisterRemoval(g_nDevIdx - 4, owner, handle, onRemoved) == 0;
}

void HistogramDeviceStatus::Close()
{
    // The board is marked inactive before it is closed, and also when there is no device to close.
    m_h.m_bHardwareActive = 0;
    if (g_nDevIdx >= 0) VD470_CloseDevice(g_nDevIdx);
}

} // namespace vdcore
