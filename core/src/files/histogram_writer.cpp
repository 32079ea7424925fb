// The histogram file writer: the header with the settings, the hardware block, one
// descriptor block per valid curve, the bins, and the data offsets filled in last.
#include "files/file_texts.h"
#include "files/tag_writer.h"
#include "vd470lib.h"
#include "vdcore/file_version_info.h"
#include "vdcore/histogram.h"
#include "vdcore/tagfile.h"
#include "vdcore/ui_host.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

using vdcore::FieldText;
using vdcore::TagSink;

namespace
{

// Stands in the header until the bins are written and their real positions are known.
constexpr int kDataOffsetPlaceholder = -1;

// The format must take exactly one int. Longer results are cut at 31 characters.
std::string Printf(const char* fmt, int value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

// The current time as a day number, with its milliseconds and the local offset.
double NowAsDayNumber()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    const std::time_t now = ts.tv_sec;
    TimeRecord64 t{};
    // These fields stay in UTC; if the local time is not available, the offset and the daylight
    // flag remain zero.
    t.time = ts.tv_sec;
    t.millitm = static_cast<std::uint16_t>(ts.tv_nsec / 1000000);
    if (localtime_r(&now, &local)) {
        t.dstflag = static_cast<std::int16_t>(local.tm_isdst > 0 ? 1 : 0);
        // minutes west of UTC, without the daylight hour
        t.timezone = static_cast<std::int16_t>(-(local.tm_gmtoff / 60) + t.dstflag * 60);
    }
    return TimeToDateTime64(t);
}

// The pattern gives 17 characters, which with the terminator fill the field exactly. If the time
// cannot be formatted, the field keeps its old text.
void FormatLocalTime(char (&field)[18], std::time_t when)
{
    std::tm local{};
    char text[64];
    if (!localtime_r(&when, &local) || std::strftime(text, sizeof text, "%d/%m/%y %H:%M:%S", &local) == 0)
        return;
    CopyStringToBuffer(field, sizeof field, text);
}

void WriteSyncLevels(TagSink& w, int kind, const char* cfdLevel, const char* cfdZero, const char* trgLevel,
                     const char* trgEdge, std::int32_t index, std::int32_t level, std::int32_t zeroOrEdge)
{
    // The kind decides which pair of tags is written: 1 gives level and zero crossing, 2 gives
    // level and edge. Other kinds write neither.
    if (kind == 1) {
        w.Int(cfdLevel, index, level);
        w.Int(cfdZero, index, zeroOrEdge);
    } else if (kind == 2) {
        w.Int(trgLevel, index, level);
        w.Int(trgEdge, index, zeroOrEdge);
    }
}

} // namespace

// Cuts the text to size - 1 bytes so that a terminator always fits. Bytes behind the terminator
// keep their old values.
void CopyStringToBuffer(char* field, std::size_t size, const std::string& text)
{
    if (!field || size == 0) return;
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Writes the hardware block of the header, after refreshing the device texts if a board is active.
// Without one, the stored values are written as they are. Returns 1 only if all the tags went
// through.
int CHistogram::WriteHardwareTags(std::FILE* f)
{
    HardwareInfo& hw = m_HardwareInfo;
    if (m_bHardwareActive) {
        char model[17] = {}, partNo[9] = {}, version[17] = {}, serial[17] = {};
        std::memset(hw.szModel, 0, sizeof hw.szModel);
        std::memset(hw.szPartNo, 0, sizeof hw.szPartNo);
        std::memset(hw.szVersion, 0, sizeof hw.szVersion);
        VD470_GetHardwareInfo(g_nDevIdx, model, partNo, version);
        // Copies whole fields, so each local array must be at least as long as its field in hw.
        std::memcpy(hw.szModel, model, sizeof hw.szModel);
        std::memcpy(hw.szPartNo, partNo, sizeof hw.szPartNo);
        std::memcpy(hw.szVersion, version, sizeof hw.szVersion);
        VD470_GetSerialNumber(g_nDevIdx, serial);
        int number = 0;
        // A serial number that does not start with a number is stored as 0.
        hw.nSerial = std::sscanf(serial, "%d", &number) == 1 ? number : 0;
    }

    // A second sink on the same stream. Its errors do not show in the caller's sink, so the result
    // of this method has to be checked.
    TagSink w(f);
    const std::string model = FieldText(hw.szModel);
    w.Text("HW_Type", -1, model);
    w.Text("HW_PartNo", -1, FieldText(hw.szPartNo));
    w.Text("HW_Version", -1, FieldText(hw.szVersion));
    w.Text("HW_SerialNo", -1, Printf("%d", hw.nSerial));
    w.Bits("HW_Features", -1, hw.nFeatures);
    // The factor turns ps into seconds: 4 becomes 4e-12.
    w.Float("HW_BaseResolution", -1, hw.dBaseResolution * 1e-12);
    w.Int("HW_Timingmode", -1, hw.nTimingMode);
    w.Int("HW_InpChannels", -1, hw.nInputChannels);
    w.Int("HW_ExternalDevices", -1, hw.nExternalDevices);
    w.Float("HWTriggerOut_Period", -1, hw.nTrigOutPeriod * 1e-9);
    w.Bool("HWTriggerOut_On", -1, hw.bTrigOutOn != 0);
    w.Int("HWSync_Divider", -1, hw.nSyncDivider);
    WriteSyncLevels(w, hw.nSyncTrigKind, "HWSync_CFDLevel", "HWSync_CFDZeroCross", "HWSync_TrgLevel",
                    "HWSync_TrgEdge", -1, hw.nSyncLevel, hw.nSyncZeroCrossOrEdge);
    w.Int("HWSync_Offset", -1, hw.nSyncOffset);
    const bool deadTimes = model == kModelF;
    // Settings exist for two input channels; a larger count cannot be written truthfully.
    if (hw.nInputChannels > kMaxInputChannels) w.Fail();
    for (int c = 0; c < hw.nInputChannels && w.Ok(); ++c) {
        const InputChannelSettings& in = m_InputChannel[c];
        WriteSyncLevels(w, in.nTrigKind, "HWInpChan_CFDLevel", "HWInpChan_CFDZeroCross", "HWInpChan_TrgLevel",
                        "HWInpChan_TrgEdge", c, in.nLevel, in.nZeroCrossOrEdge);
        w.Int("HWInpChan_Offset", c, in.nOffset);
        // One bit per channel: with mask 2, channel 0 is written as off and channel 1 as on.
        w.Bool("HWInpChan_Enabled", c, ((hw.nEnabledMask >> c) & 1) != 0);
        if (deadTimes) w.Int("HWInpChan_TdCode", c, in.nDeadTimeCode);
    }
    // A data set that has not met a board yet has no resolution: the file gets the one
    // its binning code stands for, so that it can be loaded again.
    double resolution = m_dResolution;
    // The second test also catches zero and negative values. A binning code outside the table
    // falls back to its first entry.
    if (!std::isfinite(resolution) || !(resolution > 0))
        resolution = m_ResolutionTable[m_nBinning >= 0 && m_nBinning < kResolutionSteps ? m_nBinning : 0];
    w.Float("MeasDesc_Resolution", -1, resolution * 1e-12);
    return w.Ok() ? 1 : 0;
}

// Returns 1 when the complete file is in the stream, 0 at the first failure. What is in the stream
// after a 0 is incomplete, which is why OnSaveDocument abandons it. The stream must be seekable,
// and it stays open for the caller.
int CHistogram::WriteHistogramFile(std::FILE* f)
{
    if (!f || TagFile_InitWriter() != 0) return 0;
    vdcore::Ui().RepaintPlotFrame();
    vdcore::Ui().SetStatusText("                           SAVING FILE... ");

    CopyStringToBuffer(m_szIdent, sizeof m_szIdent, vdcore::kIdentityText);
    CopyStringToBuffer(m_szFormatVersion, sizeof m_szFormatVersion, vdcore::kContentVersion);
    // The program's own version block is read from its file once; it cannot change while it runs.
    static const CFileVersionInfo version(CFileVersionInfo::OwnModule());
    CopyStringToBuffer(m_szCreatorName, sizeof m_szCreatorName, version.GetProductName());
    char versionText[48];
    // Four ints of up to 11 characters, three dots and the terminator make exactly 48 bytes.
    std::snprintf(versionText, sizeof versionText, "%d.%d.%d.%d", version.Major(), version.Minor(),
                  version.Release(), version.Build());
    CopyStringToBuffer(m_szCreatorVersion, sizeof m_szCreatorVersion, versionText);
    FormatLocalTime(m_szFileTime, std::time(nullptr));

    m_nMeasMode = 0;
    m_nNumberOfCurves = 0;
    // Maps the running number of a descriptor block to its memory block. With valid curves in 0, 2
    // and 5, block 1 describes curve 2. The header, the bins and the offsets must all follow this
    // order.
    std::vector<int> slots;
    for (int s = 0; s < kCurveSlots; ++s) {
        CurveDescriptor& d = m_Curves[s];
        // Cleared for invalid curves as well, so no old sum stays behind.
        d.nIntegralCount = 0;
        if (!m_CurveValid[s].bValid) continue;
        // A bin count beyond the buffer would write memory that is not the curve's.
        if (d.nBins < 0 || d.nBins > kHistoBins || (d.nBins > 0 && !m_pBins[s])) return 0;
        ++m_nNumberOfCurves;
        slots.push_back(s);
        // Needs 64 bits, since the sum of many 32-bit bins can exceed 32 bits.
        std::uint64_t sum = 0;
        for (int b = 0; b < d.nBins; ++b)
            sum += m_pBins[s][b];
        d.nIntegralCount = sum;
    }
    const int n = m_nNumberOfCurves;

    if (TagFile_WritePreamble(f, kTagKindVHU) != 0) return 0;

    TagSink w(f);
    w.Text("File_GUID", -1, std::string());
    // BinDATA is promised only if at least one curve follows.
    w.Text("File_AssuredContent", -1,
           std::string(vdcore::kIdentityText) + (n > 0 ? ": HWSETG SWSETG BinDATA" : ": HWSETG SWSETG"));
    w.Text("CreatorSW_ContentVersion", -1, FieldText(m_szFormatVersion));
    w.Text("CreatorSW_Name", -1, FieldText(m_szCreatorName));
    w.Text("CreatorSW_Version", -1, FieldText(m_szCreatorVersion));
    w.DateTime("File_CreatingTime", -1, NowAsDayNumber());
    w.Text("File_Comment", -1, FieldText(m_szComment));
    w.Int("Measurement_Mode", -1, 0);
    w.Int("Measurement_SubMode", -1, m_nSubMode);
    w.Int("HistoResult_NumberOfCurves", -1, n);
    // Must match the 32-bit elements written with fwrite below.
    m_nBitsPerHistoBin = 32;
    w.Int("HistoResult_BitsPerBin", -1, m_nBitsPerHistoBin);
    vdcore::WriteMeasDescTags(w, *this, m_nTacq);
    w.Int("CurSWSetting_ActiveCurve", -1, m_nActiveCurve);
    vdcore::WriteDisplayTags(w, *this);

    int params = 0;
    // Ends as the highest used index plus one, so gaps are kept: if only parameter 1 is set,
    // params is 2 and parameter 0 is written with zeros.
    for (int k = 0; k < kScanParams; ++k)
        if (m_Params[k].fStart != 0 || m_Params[k].fStep != 0 || m_Params[k].fStop != 0) params = k + 1;
    w.Int("MeasDesc_Params", -1, params);
    for (int k = 0; k < params; ++k) {
        // Announces the name under which each curve block stores its value. The pieces given to
        // FloatExt below have to form the same name.
        w.Text("MeasDesc_Param_TagName", k, Printf("ParValue%d", k));
        if (m_bParamIsWavelength) {
            w.Text("MeasDesc_Param_Name", k, "Wavelength");
            w.Text("MeasDesc_Param_Unit", k, "nm");
            w.Text("MeasDesc_Param_Device", k, m_strParamDevice);
        } else {
            w.Text("MeasDesc_Param_Name", k, Printf("Parameter %d", k));
            w.Text("MeasDesc_Param_Unit", k, "a.u.");
        }
        w.Float("MeasDesc_Param_Start", k, m_Params[k].fStart);
        w.Float("MeasDesc_Param_Step", k, m_Params[k].fStep);
        w.Float("MeasDesc_Param_Stop", k, m_Params[k].fStop);
    }
    // The first sink is checked before the hardware block goes to the stream through its own sink.
    if (!w.Ok() || !WriteHardwareTags(f)) return 0;

    const bool deadTimes = FieldText(m_HardwareInfo.szModel) == kModelF;
    for (int i = 0; i < n && w.Ok(); ++i) {
        const int s = slots[i];
        const CurveDescriptor& d = m_Curves[s];
        // The settings kept with the curve, which can differ from those in m_HardwareInfo if the
        // hardware setup has changed since it was recorded.
        const HardwareInfo& hw = d.Hardware;
        // The tag index i counts blocks, while the value s keeps the curve's place in memory.
        w.Int("HistResDscr_CurveIndex", i, s);
        if (!m_strRawDataGuid[s].empty()) w.Text("HistResDscr_RawData_GUID", i, m_strRawDataGuid[s]);
        w.DateTime("HistResDscr_TimeOfRecording", i, NowToDateTime(d.tRecorded));
        w.Text("HistResDscr_HWType", i, FieldText(hw.szModel));
        w.Text("HistResDscr_HWPartNo", i, FieldText(hw.szPartNo));
        w.Text("HistResDscr_HWVersion", i, FieldText(hw.szVersion));
        w.Text("HistResDscr_HWSerialNo", i, Printf("%d", hw.nSerial));
        w.Bits("HistResDscr_HWFeatures", i, hw.nFeatures);
        w.Float("HistResDscr_HWBaseResolution", i, hw.dBaseResolution * 1e-12);
        w.Int("HistResDscr_HWTimingmode", i, hw.nTimingMode);
        w.Bits("HistResDscr_HWExternalDevices", i, hw.nExternalDevices);
        // Bits 8 to 11 hold the enabled markers and bits 0 to 3 the rising ones: 0x0305 gives 3
        // and 5.
        w.Bits("HistResDscr_HWMarkers_Enabled", i, (hw.nMarkerBits >> 8) & 0xF);
        w.Bits("HistResDscr_HWMarkers_Rising", i, hw.nMarkerBits & 0xF);
        w.Float("HistResDscr_HWTriggerOutPeriod", i, hw.nTrigOutPeriod * 1e-9);
        w.Bool("HistResDscr_HWTriggerOutOn", i, hw.bTrigOutOn != 0);
        w.Int("HistResDscr_HWSyncDivider", i, hw.nSyncDivider);
        WriteSyncLevels(w, hw.nSyncTrigKind, "HistResDscr_HWSyncCFDLevel", "HistResDscr_HWSyncCFDZeroCross",
                        "HistResDscr_HWSyncTrgLevel", "HistResDscr_HWSyncTrgEdge", i, hw.nSyncLevel,
                        hw.nSyncZeroCrossOrEdge);
        w.Int("HistResDscr_HWSyncOffset", i, hw.nSyncOffset);
        w.Int("HistResDscr_HWInpChannels", i, hw.nInputChannels);
        w.Bits("HistResDscr_HWInpChannelsEnabld", i, hw.nEnabledMask);
        w.Int("HistResDscr_HWInpChanIdx", i, d.nChannel);
        WriteSyncLevels(w, d.Channel.nTrigKind, "HistResDscr_HWInpChanCFDLevel",
                        "HistResDscr_HWInpChanCFDZCross", "HistResDscr_HWInpChanTrgLevel",
                        "HistResDscr_HWInpChanTrgEdge", i, d.Channel.nLevel, d.Channel.nZeroCrossOrEdge);
        w.Int("HistResDscr_HWInpChanOffset", i, d.Channel.nOffset);
        if (deadTimes) w.Int("HistResDscr_HWInpChanTdCode", i, d.Channel.nDeadTimeCode);
        w.Int("HistResDscr_MDescOffset", i, d.nOffset);
        w.Int("HistResDscr_MDescMode", i, d.nMode);
        w.Int("HistResDscr_MDescSubMode", i, d.nSubMode);
        for (int j = 0; j < params; ++j)
            w.FloatExt("Par%s", Printf("Value%d", j), i, d.fParam[j]);
        // The code is an exponent of two: binning 3 is written as factor 8.
        w.Int("HistResDscr_MDescBinningFactor", i, std::ldexp(1.0, d.nBinning));
        w.Float("HistResDscr_MDescResolution", i, d.dResolution * 1e-12);
        w.Int("HistResDscr_HistogramBins", i, d.nBins);
        w.Int("HistResDscr_MDescAcquisTime", i, d.nTacq);
        w.Int("HistResDscr_MDescStopAfter", i, d.nStopAfter);
        w.Int("HistResDscr_MDescStopReason", i, d.nStopReason);
        w.Int("HistResDscr_SyncRate", i, d.nSyncRate);
        w.Int("HistResDscr_InputRate", i, d.nInputRate);
        w.Int("HistResDscr_HistCountRate", i, d.nHistCountRate);
        // A double holds whole numbers exactly up to 2 to the power of 53.
        w.Int("HistResDscr_IntegralCount", i, static_cast<double>(d.nIntegralCount));
    }

    std::vector<off_t> placeholders(n);
    for (int i = 0; i < n && w.Ok(); ++i) {
        // Remembers where the row starts so that it can be overwritten in place once the offset is
        // known.
        placeholders[i] = ftello(f);
        if (placeholders[i] < 0) return 0;
        w.Int("HistResDscr_DataOffset", i, kDataOffsetPlaceholder);
    }
    // Closes the header; the bins follow directly, so no tag may be added after this row.
    w.Row(kTagHeaderEnd, -1, 0.0);
    if (!w.Ok()) return 0;

    std::vector<off_t> offsets(n);
    for (int i = 0; i < n; ++i) {
        const int s = slots[i];
        // With 100 bins in the first curve, the second starts 400 bytes later. A curve without
        // bins writes nothing and shares its offset with the next one.
        offsets[i] = ftello(f);
        if (offsets[i] < 0) return 0;
        const std::size_t bins = static_cast<std::size_t>(m_Curves[s].nBins);
        if (bins && std::fwrite(m_pBins[s], sizeof(std::uint32_t), bins, f) != bins) return 0;
    }
    for (int i = 0; i < n; ++i) {
        // Writes the same tag with the same index over the placeholder, so the rows around it stay
        // intact. The stream is left inside the header afterwards, not at its end.
        if (fseeko(f, placeholders[i], SEEK_SET) != 0) return 0;
        w.Int("HistResDscr_DataOffset", i, static_cast<double>(offsets[i]));
        if (!w.Ok()) return 0;
    }

    // Reached only when everything was written. The data now counts as a current histogram file,
    // so MustAskOverwrite no longer exempts it and OnFileSave gives no old-format notice.
    m_bFromTTTR = 0;
    m_bOldFormat = 0;
    return 1;
}
