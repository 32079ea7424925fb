// The hardware debug report: what support needs to know about a device.
#include "frame.h"
#include "lifecycle.h"
#include "regio.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace vd470
{

namespace
{

// Builds a text report on one device and copies it into the caller's buffer. The export checks its
// arguments, takes the record lock and a device use, then picks one of three bodies from the
// record: settings and temperatures after a successful initialisation, findings by stage after a
// failed one, or a single line if no stage was reached. The bodies append to one fixed-size
// Report, which cuts off text that does not fit instead of failing. The size below is also the
// number of bytes the caller must provide.
constexpr std::size_t kReportSize = 16384;

class Report
{
  public:
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        if (used_ < kReportSize - 1) {
            const int n = std::vsnprintf(buf_ + used_, kReportSize - used_, fmt, ap);
            // vsnprintf returns the length the text would have had, so the sum is clamped to the
            // last byte. With used_ at 16380 and ten characters to add, three fit, used_ becomes
            // 16383 and later calls add nothing.
            if (n > 0) used_ = std::min(kReportSize - 1, used_ + static_cast<std::size_t>(n));
        }
        va_end(ap);
    }
    char* text()
    {
        buf_[kReportSize - 1] = 0;
        return buf_;
    }

  private:
    char buf_[kReportSize] = {};
    std::size_t used_ = 0;
};

void AddTime(Report& r, const char* label, std::int32_t t)
{
    if (t != 0) r.add("%s%s", label, vdwin::AsctimeText(t).c_str());
}

void AddTemperatures(Report& r, int devidx)
{
    DevRecord& d = g_dev[devidx];
    int held = 0;
    // The FIFO thread works on the board under the same lock, so these register accesses cannot
    // fall into the middle of one of its rounds. On failure held is 0 and there is nothing to
    // release.
    if (GetHistoLock(devidx, held) != 0) {
        r.add("Cannot obtain HistoLock!\n\n");
        return;
    }
    ReadShadow(devidx, kRegFpgaTemp, d.reg.fpgaTemp, 4);
    if (d.reg.fpgaTemp != 0 && d.reg.fpgaTemp != 0xFFFFFFFFu) {
        // Only the low ten bits count: 608 gives 608 * 503.975 / 1024 - 273.15, printed as 26.1.
        r.add("FPGA Temp:      %3.1lf\n", (d.reg.fpgaTemp & 0x3FF) * 503.975 / 1024.0 - 273.15);
        // The register is written first and read 50 ms later with HistoLock still held, so a
        // running FIFO thread fetches nothing meanwhile. One count is 0.0625: 416 prints as 26.0.
        WriteShadow(devidx, kRegModuleTemp, d.reg.moduleTemp, 4);
        vdwin::Sleep(50);
        ReadShadow(devidx, kRegModuleTemp, d.reg.moduleTemp, 4);
        r.add("Module Temp:   %3.1lf\n", (d.reg.moduleTemp & 0xFFFF) * 0.0625);
    } else {
        r.add("Temperature registers are invalid (0x%0x).\n", d.reg.fpgaTemp);
        r.add("This is most likely due to PCIe problems of this computer. \n");
        r.add("Try disabling Active State Power Management (ASPM).\n");
    }
    ReleaseHistoLock(devidx, held);
}

void AddInitialised(Report& r, int devidx)
{
    const DevRecord& d = g_dev[devidx];
    r.add("Measmode:    %d \n", d.measMode);
    r.add("Timingmode:  %d \n", d.timingMode);
    r.add("Meascontrol:   %d \n", d.measControl.load(std::memory_order_relaxed));
    r.add("Devicestate:    %d \n", d.devState.load());
    r.add("Sync Divider:   %d \n", d.syncDiv);
    r.add("Binning:          %d \n", d.binning);
    r.add("\n");
    if (d.measMode == 0) {
        r.add("Histothrdstat: %d \n", d.threadState.load());
        r.add("Histothrderr:  %d \n", d.threadError.load());
        r.add("\n");
    }
    if (d.flags.load() & 0x10) {
        r.add("SYS-ERROR captured.\n\n");
        AddTime(r, "init_time:        ", d.initTime);
        AddTime(r, "start_time:     ", d.startTime);
        AddTime(r, "syserr_time:   ", d.sysErrTime.load());
        r.add("\n");
    }
    // The FIFO thread refreshes the status image meanwhile.
    const std::uint32_t status = std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(d.reg.status))
                                     .load(std::memory_order_relaxed);
    r.add("Status: \n");
    r.add("%04X = ", status);
    // A space goes before bits 31, 27 and so on down to 3, which gives eight groups of four,
    // highest bit first.
    for (int bit = 31; bit >= 0; --bit) {
        if (bit % 4 == 3) r.add(" ");
        r.add("%1u", (status >> bit) & 1u);
    }
    r.add("     \n\n");
    AddTemperatures(r, devidx);
    char version[16] = {};
    FormatHardwareVersion(devidx, version);
    r.add("    \nHardware version: %s", version);
}

// The stage reached decides how much is printed: at stage 2 the report ends after the version
// fields, at stage 8 it runs through to the status samples.
void AddFailedInit(Report& r, int devidx)
{
    const DevRecord& d = g_dev[devidx];
    const std::uint32_t v = d.reg.version;
    r.add("VD470_Initialize failed with:\n");
    r.add("   libver:  %s  %s\n", VD470_LIB_VERSION, __DATE__);
    r.add("   devindex :  %d \n", devidx);
    r.add("   initmode :  %d \n", d.requestedMode);
    r.add("   errorcode:  %d \n", d.errorCode);
    r.add("   errorline:  %d \n", d.errorLine);
    r.add("   oktostage:  %d \n", d.stage);
    if (d.stage == 3) r.add("   hilevelinit:  %s \n", "FAILED");
    if (d.stage > 3) r.add("   hilevelinit:  %s \n", "OK");
    if (d.stage > 1) {
        r.add("   moduleinfo:   %d \n", d.modelCode);
        // One word holds four fields, printed in decimal: 0x12003045 comes out as 1, 2, 3 and 69.
        r.add("   hardwrerev:   %d \n", static_cast<int>(v >> 28));
        r.add("   bestckcode:   %d \n", static_cast<int>((v >> 24) & 0xF));
        r.add("   registrev:   %d \n", static_cast<int>((v >> 12) & 0xFFF));
        r.add("   firmwrev:   %d \n", static_cast<int>(v & 0xFFF));
    }
    if (d.stage > 4) {
        char serial[8];
        std::memcpy(serial, d.reg.serial, 8);
        serial[7] = 0;
        r.add("   serialnum:   %s \n", serial);
    }
    if (d.stage > 5) {
        char version[16] = {};
        FormatHardwareVersion(devidx, version);
        r.add("   hw_version:   %s \n", version);
        r.add("   numchannels:   %d \n", d.numChannels);
    }
    if (d.stage > 6) r.add("   baseresol:   %1.0lf ps\n", d.baseResolution);
    if (d.stage > 7) {
        r.add("   statusreg[1]:   %08X \n", d.statusSample[0]);
        r.add("   statusreg[2]:   %08X \n", d.statusSample[1]);
    }
}

} // namespace

} // namespace vd470

using namespace vd470;

extern "C" int VD470_GetHardwareDebugInfo(int devidx, char* debuginfo)
{
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    if (!CheckOut(debuginfo, kReportSize)) return VD470_ERROR_INVALID_MEMORY;
    // Waits for a call that holds the record lock, where Frame would return an error for a busy
    // call lock. The index check has to come first because the index selects the mutex.
    std::lock_guard record(RecordLock(devidx));
    DeviceUse use(devidx);
    if (!DeviceIsOpen(devidx)) return VD470_ERROR_DEVICE_NOT_OPEN;
    if (!GuardsOk(devidx)) return VD470_ERROR_INVALID_MEMORY;
    auto report = std::make_unique<Report>();
    const DevRecord& d = g_dev[devidx];
    if (d.initialised.load())
        AddInitialised(*report, devidx);
    else if (d.stage != 0)
        AddFailedInit(*report, devidx);
    else
        report->add("VD470_Initialize was not called.\n");
    report->add("    \n\nLib version: %s  %s", VD470_LIB_VERSION, __DATE__);
    // The full 16384 bytes are copied; Report starts zeroed, so no stale memory follows the text.
    std::memcpy(debuginfo, report->text(), kReportSize);
    return VD470_ERROR_NONE;
}
