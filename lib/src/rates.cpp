// Rate meters, the sync period, the resolution and the warning word.
#include "frame.h"
#include "rates_calc.h"
#include "regio.h"
#include "vd470lib.h"
#include "warnings_calc.h"

#include <bit>

using namespace vd470;

namespace
{

// Both the check on the caller's buffer and the limit given to the formatter use this size, so
// raising it would refuse callers whose buffers are smaller.
constexpr std::size_t kWarningsTextSize = 16384;

// Copies the settings and the last stored rates out of the device record without touching a
// register, so a warning can be no fresher than the latest rate calls.
WarningInputs InputsOf(const DevRecord& d)
{
    WarningInputs in;
    in.measMode = d.measMode;
    in.modelCode = d.modelCode;
    in.timingMode = d.timingMode;
    in.syncRate = d.syncRate;
    in.syncDivider = d.syncDiv;
    in.numChannels = d.numChannels;
    in.inputRates[0] = d.inputRate[0];
    in.inputRates[1] = d.inputRate[1];
    in.baseResolutionPs = d.baseResolution;
    in.binning = d.binning;
    in.histoLen = d.histoLen;
    in.offsetNs = d.offset;
    in.countsDropped = d.countsDropped.load() != 0;
    return in;
}

// Frame of the warning queries: no call lock, so they run while another
// thread holds the device.
int EnterWithoutLock(Frame& f)
{
    if (int rc = f.guards()) return rc;
    if (int rc = f.open()) return rc;
    return f.initialised();
}

} // namespace

// Works from the record alone, with no register access. A base of 5 ps at binning 3 gives 5 * 8 =
// 40 ps.
int VD470_GetResolution(int devidx, double* resolution)
{
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    if (!CheckOut(resolution, sizeof(double))) return VD470_ERROR_INVALID_MEMORY;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    const DevRecord& d = f.rec();
    // A base resolution of zero or less cannot be scaled into a bin width, so the call fails and
    // leaves the caller's value untouched.
    if (d.baseResolution <= 0) return VD470_ERROR_INVALID_RDATA;
    *resolution = ResolutionPs(d.baseResolution, d.binning);
    return VD470_ERROR_NONE;
}

// Stores the rate in the record as well as returning it, because the warning computation takes it
// from there. It computes no warnings itself but sets syncRead, which VD470_GetCountRate requires
// before it does.
int VD470_GetSyncRate(int devidx, int* syncrate)
{
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    if (!CheckOut(syncrate, sizeof(int))) return VD470_ERROR_INVALID_MEMORY;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    if (int rc = f.histoLock()) return rc;
    if (ReadShadow(devidx, kRegSyncRate, d.reg.syncRate, 4)) return VD470_ERROR_USB_VCMD_FAIL;
    d.syncRate = RateFromRegister(d.reg.syncRate);
    *syncrate = d.syncRate;
    d.syncRead = 1;
    return VD470_ERROR_NONE;
}

int VD470_GetCountRate(int devidx, int channel, int* cntrate)
{
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    if (!CheckOut(cntrate, sizeof(int))) return VD470_ERROR_INVALID_MEMORY;
    if (channel < 0) return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    // Only two input rate registers are handled here, so the fixed limit holds whatever the
    // record's channel count says.
    if (channel >= d.numChannels || channel >= 2) return VD470_ERROR_INVALID_ARGUMENT;
    {
        // The lock covers just the register read, and it is released before the result is tested
        // so that a failed read does not leave it held.
        int held = 0;
        if (GetHistoLock(devidx, held) != 0) return VD470_ERROR_THREADLOCK_FAIL;
        const std::uint16_t reg = channel == 0 ? kRegInputRate0 : kRegInputRate1;
        const int rc = ReadShadow(devidx, reg, d.reg.inputRate[channel], 4);
        ReleaseHistoLock(devidx, held);
        if (rc) return VD470_ERROR_USB_VCMD_FAIL;
    }
    d.inputRate[channel] = RateFromRegister(d.reg.inputRate[channel]);
    *cntrate = d.inputRate[channel];
    // With two channels, reading channel 0 makes the mask 1 and reading channel 1 makes it 3,
    // whose two set bits match the channel count. Reading channel 0 twice leaves it at 1, so no
    // warnings are computed from a rate never read.
    d.channelReadMask |= std::uint64_t{1} << channel;
    if (d.syncRead && std::popcount(d.channelReadMask) == d.numChannels)
        d.warnings.fetch_or(ComputeWarnings(InputsOf(d)));
    return VD470_ERROR_NONE;
}

// The counter value times the base resolution in ps, scaled by 1e-12, gives seconds: a mean of
// 2,000,000 at 5 ps with an effective divider of 1 is 0.00001 s. When no two readings are close
// enough the mean is 0, and so is the period.
int VD470_GetSyncPeriod(int devidx, double* period)
{
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    if (!CheckOut(period, sizeof(double))) return VD470_ERROR_INVALID_MEMORY;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    if (int rc = f.histoLock()) return rc;
    std::uint64_t readings[3];
    // All three readings pass through the same two shadow words, so each must be combined into its
    // own value before the next read overwrites them.
    for (std::uint64_t& r : readings) {
        if (RdReg(devidx, kRegSyncPeriod, 8, d.reg.syncPeriod) != 0) return VD470_ERROR_USB_VCMD_FAIL;
        r = SyncPeriodReading(d.reg.syncPeriod[0], d.reg.syncPeriod[1]);
    }
    const std::uint64_t mean = SyncPeriodMean(readings[0], readings[1], readings[2]);
    *period = d.baseResolution * 1e-12 * static_cast<double>(mean) / EffectiveSyncDivider(d.syncDiv);
    return VD470_ERROR_NONE;
}

// Reading clears the word: a second call returns 0 unless VD470_GetCountRate has added bits in
// between.
int VD470_GetWarnings(int devidx, int* warnings)
{
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    if (!CheckOut(warnings, sizeof(int))) return VD470_ERROR_INVALID_MEMORY;
    DeviceUse use(devidx);
    Frame f(devidx);
    if (int rc = EnterWithoutLock(f)) return rc;
    // One exchange, so that bits a concurrent computation adds are not lost.
    *warnings = static_cast<int>(f.rec().warnings.exchange(0));
    return VD470_ERROR_NONE;
}

int VD470_GetWarningsText(int devidx, char* text, int warnings)
{
    // A negative value would turn into a word with bit 31 set once cast to unsigned, so it is
    // refused first.
    if (!ValidIndex(devidx) || warnings < 0) return VD470_ERROR_INVALID_ARGUMENT;
    if (!CheckOut(text, kWarningsTextSize)) return VD470_ERROR_INVALID_MEMORY;
    DeviceUse use(devidx);
    Frame f(devidx);
    if (int rc = EnterWithoutLock(f)) return rc;
    return FormatWarningsText(static_cast<std::uint32_t>(warnings), text, kWarningsTextSize);
}
