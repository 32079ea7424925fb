// Pushing the model's settings to the board with the calls its model accepts,
// the time-tagged mode switch, the trigger output and the small queries.
#include "vd470lib.h"
#include "vdcore/histogram.h"
#include "vdcore/ui_host.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

// Sends the settings held in CHistogram to the board at g_nDevIdx through the VD470 calls and
// reads back what bounds them: channel count, features, resolution steps. ApplySettings is the
// full pass, and its order matters because the identity and counts it reads first steer the later
// pushes. The smaller Apply methods repeat parts of that pass after a single change or a mode
// switch. IsModelC picks between edge trigger and CFD calls from g_strHardwareID, so the board's
// model must have been read before settings are sent. The rest are queries for rates, warnings and
// flags, and time axis arithmetic.
bool IsModelC()
{
    return g_strHardwareID == kModelC;
}

// Bit tested in m_nFeatures by ApplyDeadTimes before it sends a dead time code.
constexpr int kDeadTimeFeature = 0x20;

// The board's base resolution and binning steps into the model's table.
void TakeBaseResolution(CHistogram& h)
{
    double base = 0.0;
    int steps = 0;
    // When the query fails, the earlier table, base and step count stay as they were.
    if (VD470_GetBaseResolution(g_nDevIdx, &base, &steps) != 0) return;
    h.m_HardwareInfo.dBaseResolution = base;
    // The table has room for 22 codes whatever the board claims.
    h.m_nBinningSteps = std::clamp(steps, 1, kResolutionSteps);
    // Binning doubles the bin width per code, so a base of 4 gives 4, 8, 16 and so on. The table
    // is filled to its end, even past m_nBinningSteps.
    for (int i = 0; i < kResolutionSteps; ++i)
        h.m_ResolutionTable[i] = base * std::ldexp(1.0, i);
}

} // namespace

// Needs an open, initialised board. Step 2 overwrites the identity that came with the data set, so
// step 1 has to save it for the comparison in step 5.
void CHistogram::ApplySettings()
{
    if (!m_bHardwareActive) return;
    const int dev = g_nDevIdx;

    // 1. what the data set says about its board
    const std::string keptModel(m_HardwareInfo.szModel,
                                strnlen(m_HardwareInfo.szModel, sizeof m_HardwareInfo.szModel));
    const int keptChannels = m_nNumChannels;

    // 2. the board's identity
    char model[16] = {}, partNo[8] = {}, version[16] = {};
    // On failure the identity from the data set stays in place. The precisions in the formats stop
    // the copy at 15 or 7 characters even if the library leaves no terminator.
    if (VD470_GetHardwareInfo(dev, model, partNo, version) == 0) {
        std::snprintf(m_HardwareInfo.szModel, sizeof m_HardwareInfo.szModel, "%.15s", model);
        std::snprintf(m_HardwareInfo.szPartNo, sizeof m_HardwareInfo.szPartNo, "%.7s", partNo);
        std::snprintf(m_HardwareInfo.szVersion, sizeof m_HardwareInfo.szVersion, "%.15s", version);
    }
    char serial[8] = {};
    if (VD470_GetSerialNumber(dev, serial) == 0) {
        serial[sizeof serial - 1] = '\0';
        std::int32_t v = 0;
        const char* end = serial + std::strlen(serial);
        const auto [ptr, ec] = std::from_chars(serial, end, v);
        // The whole text must be a number: "12345" gives 12345, while "12A" stops at the A and
        // gives 0, as does an empty serial.
        m_HardwareInfo.nSerial = (ec == std::errc() && ptr == end && ptr != serial) ? v : 0;
    }
    int channels = 0;
    if (VD470_GetNumOfInputChannels(dev, &channels) != 0) channels = 0;
    // Later loops index m_InputChannel up to this count, so it is clamped to the array. A failed
    // query counts as no inputs.
    m_nNumChannels = std::clamp(channels, 0, kMaxInputChannels);
    m_HardwareInfo.nInputChannels = m_nNumChannels;
    // One low bit per input: 4 inputs give (1 << 4) - 1 = 15, no inputs give 0.
    m_HardwareInfo.nEnabledMask = (1 << m_nNumChannels) - 1;
    int features = 0;
    if (VD470_GetFeatures(dev, &features) != 0) features = 0;
    m_nFeatures = features;
    m_HardwareInfo.nFeatures = features;
    m_HardwareInfo.nExternalDevices = 0;

    // 3. markers from the stored time-tagged settings
    std::int32_t markers = 0;
    for (int m = 0; m < 4; ++m) {
        // Edges land in bits 0 to 3 and enables in bits 8 to 11. Edges on markers 0 and 2 with
        // marker 1 enabled give 1 + 4 + 0x200 = 0x205.
        markers |= (m_Reg.nTTTRMarkerEdge[m] & 1) << m;
        markers |= (m_Reg.nTTTRMarkerEnable[m] & 1) << (m + 8);
    }
    m_HardwareInfo.nMarkerBits = markers;

    // 4. trigger kinds of the model
    const int kind = IsModelC() ? 2 : 1;
    m_HardwareInfo.nSyncTrigKind = kind;
    for (int c = 0; c < m_nNumChannels; ++c)
        m_InputChannel[c].nTrigKind = kind;

    // 5. settings of another board (a file's) that this one cannot take
    if (!keptModel.empty() && (keptModel != g_strHardwareID || keptChannels != m_nNumChannels)) {
        vdcore::Ui().MessageBox("The settings in this file are from a different hardware model than the one "
                                "you are currently using. "
                                "Some control panel settings from the file cannot be applied and will be "
                                "reset to defaults.\nPlease "
                                "check your control panel settings before starting new measurements.");
        // The same field holds a zero cross level for CFD inputs and an edge choice for model C,
        // so its default depends on the model. Offsets are not reset.
        const int zeroCrossOrEdge = IsModelC() ? 0 : -10;
        m_HardwareInfo.nSyncLevel = -50;
        m_HardwareInfo.nSyncZeroCrossOrEdge = zeroCrossOrEdge;
        for (InputChannelSettings& in : m_InputChannel) {
            in.nLevel = -50;
            in.nZeroCrossOrEdge = zeroCrossOrEdge;
        }
    }

    // 6.-9. push everything; a refused value leaves the board as it was
    if (!IsModelC()) {
        VD470_SetTimingMode(dev, m_HardwareInfo.nTimingMode);
        ApplyDeadTimes();
    }
    ApplySyncDivider();
    // Channel 0 is sync and channel 1 is input 0, hence the inclusive upper bound.
    for (int ch = 0; ch <= m_nNumChannels; ++ch) {
        SetChannelTrigger(ch);
        SetChannelOffset(ch);
    }
    TakeBaseResolution(*this);
    // Must follow TakeBaseResolution, which sets the step count. With 8 steps a stored binning of
    // 12 becomes 7.
    m_nBinning = std::clamp(m_nBinning, 0, m_nBinningSteps - 1);
    VD470_SetBinning(dev, m_nBinning);
    VD470_SetOffset(dev, m_nOffset);
    UpdateTriggerOutput();
}

void CHistogram::ApplyInputSettings()
{
    if (!m_bHardwareActive) return;
    for (int ch = 0; ch <= m_nNumChannels; ++ch) {
        SetChannelTrigger(ch);
        SetChannelOffset(ch);
    }
    VD470_SetBinning(g_nDevIdx, m_nBinning);
    VD470_SetOffset(g_nDevIdx, m_nOffset);
    // Read after the binning is sent, since the bin width follows from it.
    m_dResolution = QueryResolution();
}

void CHistogram::SetChannelTrigger(int channel)
{
    const int dev = g_nDevIdx;
    if (channel == 0) {
        if (IsModelC())
            VD470_SetSyncEdgeTrg(dev, m_HardwareInfo.nSyncLevel, m_HardwareInfo.nSyncZeroCrossOrEdge);
        else
            VD470_SetSyncCFD(dev, m_HardwareInfo.nSyncLevel, m_HardwareInfo.nSyncZeroCrossOrEdge);
        return;
    }
    // Channel 3 addresses input 2. Numbers outside the array are ignored without a call to the
    // board.
    const int input = channel - 1;
    if (input < 0 || input >= kMaxInputChannels) return;
    const InputChannelSettings& in = m_InputChannel[input];
    if (IsModelC())
        VD470_SetInputEdgeTrg(dev, input, in.nLevel, in.nZeroCrossOrEdge);
    else
        VD470_SetInputCFD(dev, input, in.nLevel, in.nZeroCrossOrEdge);
}

void CHistogram::SetChannelOffset(int channel)
{
    if (channel == 0) {
        VD470_SetSyncChannelOffset(g_nDevIdx, m_HardwareInfo.nSyncOffset);
        return;
    }
    const int input = channel - 1;
    if (input < 0 || input >= kMaxInputChannels) return;
    VD470_SetInputChannelOffset(g_nDevIdx, input, m_InputChannel[input].nOffset);
}

void CHistogram::ApplyTimingSettings()
{
    // On model C this does nothing at all, so there the offsets and resolution come from
    // ApplyInputSettings.
    if (IsModelC()) return;
    const int dev = g_nDevIdx;
    VD470_SetTimingMode(dev, m_HardwareInfo.nTimingMode);
    VD470_SetSyncChannelOffset(dev, m_HardwareInfo.nSyncOffset);
    const int inputs = std::clamp(m_HardwareInfo.nInputChannels, 0, kMaxInputChannels);
    for (int c = 0; c < inputs; ++c)
        VD470_SetInputChannelOffset(dev, c, m_InputChannel[c].nOffset);
    // The mode was just set, so both the base table and the current resolution are read again.
    TakeBaseResolution(*this);
    m_dResolution = QueryResolution();
    VD470_SetOffset(dev, m_nOffset);
}

void CHistogram::ApplyBinningAndOffset()
{
    VD470_SetBinning(g_nDevIdx, m_nBinning);
    VD470_SetOffset(g_nDevIdx, m_nOffset);
    m_dResolution = QueryResolution();
    // Cleared last, so counts collected under the old binning or offset do not mix with new ones.
    ClearHistogramMemory();
}

void CHistogram::ClearHistogramMemory()
{
    VD470_ClearHistMem(g_nDevIdx);
}

void CHistogram::ApplyStopOverflow()
{
    if (m_bStopOnOvfl)
        VD470_SetStopOverflow(g_nDevIdx, 1, m_nStopAt);
    else
        VD470_SetStopOverflow(g_nDevIdx, 0, 0xFFFFFFFFu);
}

void CHistogram::ApplySyncDivider()
{
    VD470_SetSyncDiv(g_nDevIdx, m_HardwareInfo.nSyncDivider);
}

void CHistogram::ApplyDeadTimes()
{
    for (int c = 0; c < m_nNumChannels && c < kMaxInputChannels; ++c) {
        if (m_nFeatures & kDeadTimeFeature) {
            VD470_SetInputDeadTime(g_nDevIdx, c, m_Reg.nDeadTimeCode);
            m_InputChannel[c].nDeadTimeCode = m_Reg.nDeadTimeCode;
        } else {
            // Boards without the feature get no call, and code 0 is recorded so that curve
            // descriptors copied from here do not claim a dead time.
            m_InputChannel[c].nDeadTimeCode = 0;
        }
    }
}

void CHistogram::ApplySyncDividerAndClear()
{
    VD470_SetSyncDiv(g_nDevIdx, m_HardwareInfo.nSyncDivider);
    VD470_ClearHistMem(g_nDevIdx);
}

int CHistogram::InitTTTRMode(int mode)
{
    // Any mode but T2 or T3 is refused before a member or the board is touched.
    if (mode != VD470_MODE_T2 && mode != VD470_MODE_T3) {
        vdcore::Ui().MessageBox("Error initializing TTTR mode");
        return VD470_ERROR_INVALID_MODE;
    }
    m_nTTTRMeasMode = mode;
    m_Reg.nTTTRMeasMode = mode;
    if (int rc = VD470_Initialize(g_nDevIdx, mode)) {
        vdcore::Ui().MessageBox("Error initializing TTTR mode");
        return rc;
    }
    // Settings are sent after VD470_Initialize so that they reach the board in its new mode.
    ApplyInputSettings();
    ApplyTimingSettings();
    ApplySyncDivider();
    return 0;
}

void CHistogram::UpdateTriggerOutput()
{
    SetTriggerOutputState(vdcore::Ui().ViewRunning() ? 1 : 0);
}

int CHistogram::SetTriggerOutputState(int running)
{
    // A forced output ignores the running state; the automatic one follows it. The period is
    // divided by 100 in whole numbers, so 1050 goes out as 10, and 0 is what switches the output
    // off.
    if (m_bTrigOutForced || (m_bTrigOutAuto && running)) {
        m_HardwareInfo.bTrigOutOn = 1;
        return VD470_SetTriggerOutput(g_nDevIdx, m_HardwareInfo.nTrigOutPeriod / 100);
    }
    m_HardwareInfo.bTrigOutOn = 0;
    return VD470_SetTriggerOutput(g_nDevIdx, 0);
}

int CHistogram::GetRate(int which)
{
    int rate = 0;
    if (which == 0) {
        VD470_GetSyncRate(g_nDevIdx, &rate);
        return rate;
    }
    // Value 2 selects the sum over the inputs and is tested first, so it is not taken as an input
    // index.
    if (m_nRateChannel == 2) {
        int sum = 0;
        for (int c = 0; c < m_nNumChannels; ++c) {
            int r = 0;
            VD470_GetCountRate(g_nDevIdx, c, &r);
            sum += r;
        }
        return sum;
    }
    if (m_nRateChannel >= 0 && m_nRateChannel < m_nNumChannels)
        VD470_GetCountRate(g_nDevIdx, m_nRateChannel, &rate);
    return rate;
}

void CHistogram::GetWarningsText(std::string& text)
{
    text.clear();
    int rate = 0;
    // The rates read here are not used; the reads come before the warnings query, and that order
    // should be kept.
    VD470_GetSyncRate(g_nDevIdx, &rate);
    for (int c = 0; c < m_nNumChannels; ++c)
        VD470_GetCountRate(g_nDevIdx, c, &rate);
    int warnings = 0;
    if (VD470_GetWarnings(g_nDevIdx, &warnings) != 0) return;
    warnings &= m_Reg.nWarningsMask;
    if (warnings <= 0) return;
    std::vector<char> buf(16384, '\0');
    if (VD470_GetWarningsText(g_nDevIdx, buf.data(), warnings) != 0) return;
    buf.back() = '\0';
    text = buf.data();
}

int CHistogram::GetFlags(int& flags)
{
    int f = 0;
    const int rc = VD470_GetFlags(g_nDevIdx, &f);
    // FinishMeasurement takes its stop reason from m_nFlags, so the flags need to be fetched
    // before it runs.
    m_nFlags = f;
    flags = m_nFlags;
    return rc;
}

int CHistogram::IsAcquisitionDone()
{
    int status = 0;
    // A failed status query reports the acquisition as done, so a caller polling for the end does
    // not wait on a board that no longer answers.
    if (VD470_CTCStatus(g_nDevIdx, &status) != 0) return 1;
    return status;
}

// ---- members no command reaches -------------------------------------------

void CHistogram::SetDefaultTimeAxis()
{
    m_nTimeAxisFrom = 0;
    double r = 0.0;
    // The factor is 32768 bins divided by 1000: a resolution of 4 gives 131.072, stored as 131.
    if (VD470_GetResolution(g_nDevIdx, &r) == 0)
        m_nTimeAxisTo = static_cast<std::uint32_t>(std::floor(r * 32.768));
}

void CHistogram::SetTimeAxisAroundPeak()
{
    // The window runs from two widths before the peak to five after it, cut at zero and at the
    // full span. A peak at 10 with width 1 gives 8 to 15.
    const double low = std::floor(m_dPeakPos - 2.0 * m_dFWHM);
    m_nTimeAxisFrom = low > 0.0 ? static_cast<std::uint32_t>(low) : 0u;
    double r = 0.0;
    if (VD470_GetResolution(g_nDevIdx, &r) == 0) {
        const double high = std::min(std::ceil(m_dPeakPos + 5.0 * m_dFWHM), std::floor(r * 32.768));
        m_nTimeAxisTo = high > 0.0 ? static_cast<std::uint32_t>(high) : 0u;
    }
}

int CHistogram::TimeWindowToBins()
{
    m_dResolution = QueryResolution();
    const double w = m_dResolution * 0.001;
    int k = 0;
    // Bins are judged by their centres. With w = 0.5 and a start of 2, bin 3 has its centre at
    // 1.75 and is passed over, and bin 4 at 2.25 becomes the first.
    while (k < kHistoBins && (k + 0.5) * w < static_cast<double>(m_nTimeAxisFrom))
        ++k;
    m_nFirstBin = k;
    if (k < kHistoBins) {
        int j = k;
        while (j < kHistoBins && (j + 0.5) * w <= static_cast<double>(m_nTimeAxisTo))
            ++j;
        m_nLastBin = j < kHistoBins ? j : kHistoBins - 1;
    }
    return m_nLastBin - m_nFirstBin + 1;
}

void CHistogram::EmptyHook() {}

int CHistogram::GetFileWriteError()
{
    return 0;
}

void CHistogram::IgnoreValue(int /*value*/) {}
