/*
 * Holds the steps that file readers share: turning text and doubles into integers, preparing curve
 * slots, and filling their bins from stored counts or from T3 records. The results go into the
 * CHistogram passed in. For histogram data a slot's descriptor must be set first; CurveBuffer then
 * supplies the checked buffer that ReadCurveBins fills. For T3 data PrepareT3Curves must run
 * before LoadT3Records, which marks the curves valid only after the chosen records have been
 * sorted.
 */
#include "files/load_common.h"

#include "files/t3_binning.h"
#include "vdcore/ui_host.h"

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>

namespace vdcore
{

void LoadMessage(const std::string& text)
{
    Ui().MessageBox(text, kMsgOk, kMsgIconExclamation);
}

// The limit is tested after each digit, so v stays far below what 64 bits can hold. "12ab" gives
// 12, and "-5" gives 0 because a sign is not a digit.
std::int32_t LeadingNumber(const std::string& text)
{
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > 2147483647) return 2147483647;
    }
    return static_cast<std::int32_t>(v);
}

std::int32_t TruncToInt(double v)
{
    // Only NaN differs from itself. The range tests come before the cast, because converting a
    // double that does not fit is undefined.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<std::int32_t>(v);
}

// Adding 0.5 before floor does the rounding: 8 gives 3, and 6, whose log2 is about 2.58, also
// gives 3.
std::int32_t BinningCode(std::int64_t factor)
{
    return static_cast<std::int32_t>(std::floor(std::log2(static_cast<double>(factor)) + 0.5));
}

// An existing buffer comes back with its old counts, so callers have to overwrite or clear all
// kHistoBins entries.
std::uint32_t* EnsureBins(CHistogram& h, int slot)
{
    if (!h.m_pBins[slot]) h.m_pBins[slot] = new (std::nothrow) std::uint32_t[kHistoBins]();
    return h.m_pBins[slot];
}

void ClearCurveSlots(CHistogram& h)
{
    Ui().RepaintPlotFrame();
    for (int s = 0; s < kCurveSlots; ++s) {
        h.m_Curves[s] = CurveDescriptor{};
        h.m_CurveValid[s] = CurveValidRecord{};
    }
    h.m_bParamIsWavelength = 0;
}

bool HistogramStorageSupported(const CHistogram& h)
{
    if (h.m_nBitsPerHistoBin == 32) return true;
    LoadMessage(
        "The file has a histogram storage format unsupported by this software version.\nLoading aborted.");
    return false;
}

std::uint32_t* CurveBuffer(CHistogram& h, int slot)
{
    std::uint32_t* bins = EnsureBins(h, slot);
    if (!bins) {
        LoadMessage("Not enough memory, aborted.");
        return nullptr;
    }
    if (h.m_Curves[slot].nBins > kHistoBins) {
        LoadMessage("Unexpected size of data block, aborted.");
        return nullptr;
    }
    return bins;
}

bool ReadCurveBins(std::FILE* f, std::uint32_t* bins, int count)
{
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (std::fread(bins, sizeof(std::uint32_t), n, f) != n) {
        LoadMessage("Unable to read expected data block, aborted.");
        return false;
    }
    // Relies on count being at most kHistoBins, which CurveBuffer checks beforehand; a larger n
    // would make the unsigned difference wrap around.
    std::memset(bins + n, 0, sizeof(std::uint32_t) * (kHistoBins - n));
    return true;
}

std::int64_t StreamSize(std::FILE* f)
{
    struct stat st {
    };
    if (fstat(fileno(f), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool PrepareT3Curves(CHistogram& h, const std::string& rawDataGuid)
{
    const int channels = h.m_HardwareInfo.nInputChannels;
    h.m_nNumberOfCurves = channels;
    for (int c = 0; c < channels; ++c) {
        std::uint32_t* bins = EnsureBins(h, c);
        if (!bins) {
            LoadMessage("Not enough memory.");
            return false;
        }
        CurveDescriptor& d = h.m_Curves[c];
        d = CurveDescriptor{};
        d.nChannel = c;
        d.nInputRate = h.m_nTTTRInputRate[c];
        d.Hardware = h.m_HardwareInfo;
        d.Channel = h.m_InputChannel[c];
        d.dResolution = h.m_dResolution;
        d.nMode = h.m_nMeasMode;
        d.nSubMode = h.m_nSubMode;
        d.nBinning = h.m_nBinning;
        d.nOffset = h.m_nOffset;
        d.nTacq = h.m_nTacq;
        d.nStopReason = h.m_nStopReason;
        d.nSyncRate = h.m_nTTResultSyncRate;
        // The curve stays invalid until LoadT3Records has finished, so a cancelled or failed load
        // leaves it marked as empty.
        h.m_CurveValid[c] = CurveValidRecord{};
        h.m_strRawDataGuid[c] = rawDataGuid;
        std::memset(bins, 0, sizeof(std::uint32_t) * kHistoBins);
    }
    return true;
}

namespace
{

std::uint64_t TruncToU64(double v)
{
    if (!(v > 0)) return 0;
    // 1.8e19 lies just below 2^64 (about 1.845e19), so the values that reach the cast fit.
    if (v >= 1.8e19) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

} // namespace

int LoadT3Records(CHistogram& h, std::FILE* f, std::int64_t dataStart, std::uint64_t records,
                  std::uint32_t maxChannelField)
{
    h.m_nSubMode = 1;
    // The dialog counts in 32 bits: a larger file offers as many records as it can name.
    const std::uint32_t shown = records > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(records);
    std::uint32_t from = 0, to = shown ? shown - 1 : 0;
    // Cancelling and a file without records both count as success: the settings remain and the
    // curves stay invalid.
    if (!Ui().ChooseRecordRange(shown, from, to) || records == 0) {
        h.m_bFromTTTR = 1;
        return 1;
    }
    WaitCursor wait;
    const std::int64_t start = dataStart + static_cast<std::int64_t>(from) * 4;
    const std::int64_t size = StreamSize(f);
    // Seeking past the end can succeed by itself, so the start is also compared with the file
    // size, unless that is unknown (-1).
    if (dataStart < 0 || (size >= 0 && start > size) || fseeko(f, start, SEEK_SET) != 0) {
        LoadMessage("Unable to seek the selected start record!");
        return 0;
    }
    const std::uint64_t count = to > from ? to - from : 0;
    // The records are read once, front to back: let the system read well ahead.
    if (fileno(f) >= 0) posix_fadvise(fileno(f), start, 0, POSIX_FADV_SEQUENTIAL);

    const int channels = h.m_HardwareInfo.nInputChannels;
    std::uint32_t* bins[2] = {h.m_pBins[0], h.m_pBins[1]};
    const std::int32_t syncRate = h.m_nTTResultSyncRate;
    // The sync period in picoseconds: a rate of 40000000 per second gives 1e12 / 4e7 = 25000. A
    // rate of 0 or less gives 0 without dividing.
    const std::uint64_t period = syncRate > 0 ? TruncToU64(1e12 / syncRate) : 0;
    T3Binner binner(bins, channels, maxChannelField, TruncToU64(h.m_dResolution), period);
    switch (binner.Run(f, count)) {
    case T3Binner::kShortRead:
        LoadMessage("Unexpected end of file. Aborted.");
        return 0;
    case T3Binner::kIllegalChannel:
        LoadMessage("\nIllegal Channel. File may be corrupt.");
        return 0;
    case T3Binner::kOk:
        break;
    }

    h.m_nActiveCurve = 0;
    // Each trace goes back to its own slot, hidden, and then the channels' traces are shown; with
    // 2 channels these are traces 0 and 1.
    for (int t = 0; t < kDisplayTraces; ++t)
        h.m_DispCurves[t] = DisplayCurve{t, 0};
    for (int c = 0; c < channels && c < kDisplayTraces; ++c)
        h.m_DispCurves[c].bShow = 1;
    for (int c = 0; c < channels; ++c) {
        CurveDescriptor& d = h.m_Curves[c];
        d.nIntegralCount = binner.IntegralCount(c);
        d.nBins = h.m_nBinsPerCurve;
        d.nStopAfter = h.m_nTTResultStopAfter;
        if (d.nStopAfter > 0)
            d.nHistCountRate = CountRate(d.nIntegralCount, binner.FirstTime(), binner.LastTime());
        h.m_CurveValid[c].bValid = 1;
    }
    h.m_bFromTTTR = 1;
    return 1;
}

} // namespace vdcore
