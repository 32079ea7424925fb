// The legacy file reader: one fixed header for both older formats, then either curve
// records and bins (histogram files) or run results and T3 records (T3 files).
#include "files/file_texts.h"
#include "files/load_common.h"
#include "files/tag_writer.h"
#include "vdcore/histogram.h"
#include "vdcore/ui_host.h"

#include <cmath>
#include <cstring>
#include <string>

using vdcore::LoadMessage;

namespace
{

// Layout of the fixed header (byte offsets).
constexpr std::size_t kHdrIdent = 0, kHdrVersion = 16, kHdrCreatorName = 22, kHdrCreatorVersion = 40,
                      kHdrFileTime = 52, kHdrComment = 72, kHdrCurves = 328, kHdrBits = 332, kHdrActive = 336,
                      kHdrMode = 340, kHdrSubMode = 344, kHdrBinning = 348, kHdrResolution = 352,
                      kHdrOffset = 360, kHdrTacq = 364, kHdrStopAt = 368, kHdrStopOnOvfl = 372,
                      kHdrRestart = 376, kHdrDispLog = 380, kHdrAxes = 384, kHdrTraces = 400,
                      kHdrParams = 464, kHdrLegacyWords = 500, kHdrReserved = 516, kHdrBoard = 536,
                      kHdrChannels = 640;
// The offsets depend on these sizes: the header's board block at 536 ends at 640, where the
// channels begin, and in a curve record the board at 8 ends at 112 and the channel at 128. If one
// changes, the offsets after it must move too.
constexpr std::size_t kBoardSize = 104, kChannelSize = 16, kCurveRecordSize = 208;
// Curve record.
constexpr std::size_t kCrvBlock = 0, kCrvRecorded = 4, kCrvBoard = 8, kCrvChannel = 112, kCrvChanIdx = 128,
                      kCrvMode = 132, kCrvSubMode = 136, kCrvBinning = 140, kCrvResolution = 144,
                      kCrvOffset = 152, kCrvTacq = 156, kCrvStopAfter = 160, kCrvStopReason = 164,
                      kCrvParams = 168, kCrvSyncRate = 180, kCrvInputRate = 184, kCrvHistRate = 188,
                      kCrvIntegral = 192, kCrvBins = 200, kCrvExtra = 204;

// Copies the bytes out instead of casting the pointer, because a byte buffer need not be aligned
// for T. The value is taken in the machine's own byte order, and the caller must keep offset +
// sizeof(T) inside the buffer.
template <typename T> T At(const unsigned char* p, std::size_t offset)
{
    T v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}

bool ReadExactly(std::FILE* f, unsigned char* p, std::size_t n)
{
    return std::fread(p, 1, n, f) == n;
}

// Serves both the file header and the curve records, which hold the same 104-byte block. The three
// texts take 16 + 8 + 16 bytes, so the numbers start at 40; the texts are copied as stored, with
// no terminator added.
void DecodeBoard(const unsigned char* p, HardwareInfo& hw)
{
    static_assert(sizeof(HardwareInfo) == kBoardSize);
    std::memcpy(hw.szModel, p, 16);
    std::memcpy(hw.szPartNo, p + 16, 8);
    std::memcpy(hw.szVersion, p + 24, 16);
    hw.nSerial = At<std::int32_t>(p, 40);
    hw.nFeatures = At<std::int32_t>(p, 44);
    hw.dBaseResolution = At<double>(p, 48);
    hw.nTimingMode = At<std::int32_t>(p, 56);
    hw.nEnabledMask = At<std::int32_t>(p, 60);
    hw.nInputChannels = At<std::int32_t>(p, 64);
    hw.nExternalDevices = At<std::int32_t>(p, 68);
    hw.nMarkerBits = At<std::int32_t>(p, 72);
    hw.nTrigOutPeriod = At<std::int32_t>(p, 76);
    hw.bTrigOutOn = At<std::int32_t>(p, 80);
    hw.nSyncDivider = At<std::int32_t>(p, 84);
    hw.nSyncTrigKind = At<std::int32_t>(p, 88);
    hw.nSyncLevel = At<std::int32_t>(p, 92);
    hw.nSyncZeroCrossOrEdge = At<std::int32_t>(p, 96);
    hw.nSyncOffset = At<std::int32_t>(p, 100);
}

void DecodeChannel(const unsigned char* p, InputChannelSettings& in)
{
    in.nTrigKind = At<std::int32_t>(p, 0);
    in.nLevel = At<std::int32_t>(p, 4);
    in.nZeroCrossOrEdge = At<std::int32_t>(p, 8);
    in.nOffset = At<std::int32_t>(p, 12);
    // The 16-byte block has no place for this one, so it is set here; a value from an earlier load
    // could stay otherwise.
    in.nDeadTimeCode = 0;
}

} // namespace

// Reads strictly forward up to the T3 records and returns 1 once the settings are in place, even
// without any counts, or 0 on failure. Members are filled along the way, so after a 0 the object
// may hold a mix of old and new values.
int CHistogram::LoadLegacyFile(std::FILE* f)
{
    if (!f) return 0;
    vdcore::Ui().RepaintPlotFrame();
    vdcore::Ui().SetStatusText("                           LOADING FILE... ");
    // Both flags start cleared and are set again only by the branch that applies: m_bOldFormat at
    // the end of the histogram branch, m_bFromTTTR in LoadT3Records.
    m_bFromTTTR = 0;
    m_bOldFormat = 0;

    // Has room for the largest channel count, and each read below lands at its own file offset.
    // The zero fill matters when the file is shorter than the identifier, since those bytes are
    // copied and shown in the message.
    unsigned char hdr[kHdrChannels + kMaxInputChannels * kChannelSize] = {};
    const std::size_t identRead = std::fread(hdr, 1, sizeof m_szIdent, f);
    std::memcpy(m_szIdent, hdr + kHdrIdent, sizeof m_szIdent);
    if (identRead != sizeof m_szIdent || vdcore::FieldText(m_szIdent) != vdcore::kIdentityText) {
        LoadMessage(vdcore::FieldText(m_szIdent) + " file identifier not found.\nLoading aborted.");
        return 0;
    }
    // The reads follow one another without seeking, so the sizes of the two text members must
    // match the gaps between the offsets: 16 bytes for the identifier, 22 - 16 = 6 for the
    // version.
    const bool versionRead = ReadExactly(f, hdr + kHdrVersion, sizeof m_szFormatVersion);
    std::memcpy(m_szFormatVersion, hdr + kHdrVersion, sizeof m_szFormatVersion);
    if (!versionRead || vdcore::FieldText(m_szFormatVersion) != vdcore::kLegacyFormatVersion) {
        LoadMessage("This file is of an unsupported format version.\nLoading aborted.");
        return 0;
    }
    if (!ReadExactly(f, hdr + kHdrCreatorName, kHdrBoard - kHdrCreatorName)) {
        LoadMessage(vdcore::kMsgCorrupt);
        return 0;
    }
    std::memcpy(m_szCreatorName, hdr + kHdrCreatorName, sizeof m_szCreatorName);
    std::memcpy(m_szCreatorVersion, hdr + kHdrCreatorVersion, sizeof m_szCreatorVersion);
    std::memcpy(m_szFileTime, hdr + kHdrFileTime, sizeof m_szFileTime);
    m_szFileTime[sizeof m_szFileTime - 1] = 0;
    std::memcpy(m_szComment, hdr + kHdrComment, sizeof m_szComment);
    m_nNumberOfCurves = At<std::int32_t>(hdr, kHdrCurves);
    m_nBitsPerHistoBin = At<std::int32_t>(hdr, kHdrBits);
    m_nActiveCurve = At<std::int32_t>(hdr, kHdrActive);
    m_nMeasMode = At<std::int32_t>(hdr, kHdrMode);
    m_nSubMode = At<std::int32_t>(hdr, kHdrSubMode);
    m_nBinning = At<std::int32_t>(hdr, kHdrBinning);
    m_dResolution = At<double>(hdr, kHdrResolution);
    m_nOffset = At<std::int32_t>(hdr, kHdrOffset);
    m_nTacq = At<std::int32_t>(hdr, kHdrTacq);
    m_nStopAt = At<std::uint32_t>(hdr, kHdrStopAt);
    m_bStopOnOvfl = At<std::int32_t>(hdr, kHdrStopOnOvfl);
    m_bRestart = At<std::int32_t>(hdr, kHdrRestart);
    m_bDispLog = At<std::int32_t>(hdr, kHdrDispLog);
    m_nTimeAxisFrom = At<std::uint32_t>(hdr, kHdrAxes);
    m_nTimeAxisTo = At<std::uint32_t>(hdr, kHdrAxes + 4);
    m_nCountAxisFrom = At<std::uint32_t>(hdr, kHdrAxes + 8);
    m_nCountAxisTo = At<std::uint32_t>(hdr, kHdrAxes + 12);
    // Each trace takes 8 bytes, slot then show flag: trace 3 has its slot at 400 + 24 = 424 and
    // its flag at 428.
    for (int t = 0; t < kDisplayTraces; ++t) {
        m_DispCurves[t].nMapTo = At<std::int32_t>(hdr, kHdrTraces + 8 * t);
        m_DispCurves[t].bShow = At<std::int32_t>(hdr, kHdrTraces + 8 * t + 4);
    }
    for (int k = 0; k < kScanParams; ++k) {
        m_Params[k].fStart = At<float>(hdr, kHdrParams + 12 * k);
        m_Params[k].fStep = At<float>(hdr, kHdrParams + 12 * k + 4);
        m_Params[k].fStop = At<float>(hdr, kHdrParams + 12 * k + 8);
    }
    for (int i = 0; i < 4; ++i)
        m_nLegacyWords[i] = At<std::int32_t>(hdr, kHdrLegacyWords + 4 * i);
    for (int i = 0; i < 5; ++i)
        m_nReserved[i] = At<std::int32_t>(hdr, kHdrReserved + 4 * i);

    bool traceOk = true;
    for (const DisplayCurve& t : m_DispCurves)
        traceOk = traceOk && t.nMapTo >= 0 && t.nMapTo < kCurveSlots;
    // The curve count may equal kCurveSlots, but the active curve is an index and must stay below
    // it. A bit width of 0 to 32 passes here, because only histogram files need exactly 32, which
    // is tested further down.
    if (m_nNumberOfCurves < 0 || m_nNumberOfCurves > kCurveSlots || m_nBitsPerHistoBin < 0 ||
        m_nBitsPerHistoBin > 32 || m_nActiveCurve < 0 || m_nActiveCurve >= kCurveSlots || m_nMeasMode < 0 ||
        m_nSubMode < 0 || m_nBinning < 0 || m_nBinning >= kResolutionSteps || m_nOffset < 0 || m_nTacq < 0 ||
        !std::isfinite(m_dResolution) || !(m_dResolution > 0) || !traceOk) {
        LoadMessage(vdcore::kMsgCorrupt);
        return 0;
    }

    if (!ReadExactly(f, hdr + kHdrBoard, kBoardSize)) {
        LoadMessage(vdcore::kMsgCorrupt);
        return 0;
    }
    DecodeBoard(hdr + kHdrBoard, m_HardwareInfo);
    const int channels = m_HardwareInfo.nInputChannels;
    // The count comes from the file and drives the channel loop, the size of the run block and the
    // data start, so it must fit the arrays before it is used.
    if (channels < 0 || channels > kMaxInputChannels) {
        LoadMessage(vdcore::kMsgCorrupt);
        return 0;
    }
    // The file holds only as many channel blocks as the board has inputs; with 2 channels they end
    // at 640 + 32 = 672.
    for (int c = 0; c < channels; ++c) {
        unsigned char* p = hdr + kHdrChannels + kChannelSize * static_cast<std::size_t>(c);
        if (!ReadExactly(f, p, kChannelSize)) {
            LoadMessage(vdcore::kMsgCorrupt);
            return 0;
        }
        DecodeChannel(p, m_InputChannel[c]);
    }

    // Must come before the curve records: the test for a repeated slot relies on the valid flags
    // being cleared.
    vdcore::ClearCurveSlots(*this);
    if (m_nMeasMode == 0) {
        if (!vdcore::HistogramStorageSupported(*this)) return 0;
        // Not a failure: the load goes on to the end and returns 1 with all curves empty.
        if (m_nNumberOfCurves == 0) {
            LoadMessage("The file contains no measured data.\nOnly settings are loaded.");
        } else {
            for (int i = 0; i < m_nNumberOfCurves; ++i) {
                unsigned char rec[kCurveRecordSize];
                if (!ReadExactly(f, rec, sizeof rec)) {
                    LoadMessage(vdcore::kMsgCorrupt);
                    return 0;
                }
                const std::int32_t s = At<std::int32_t>(rec, kCrvBlock);
                if (s < 0 || s >= kCurveSlots) {
                    LoadMessage("Invalid curve index, aborted.");
                    return 0;
                }
                // The second pass reads one set of bins per slot, so a second record for the same
                // slot would leave a set unread.
                if (m_CurveValid[s].bValid) {
                    LoadMessage(vdcore::kMsgCorrupt);
                    return 0;
                }
                CurveDescriptor& d = m_Curves[s];
                d.tRecorded = At<std::int32_t>(rec, kCrvRecorded);
                DecodeBoard(rec + kCrvBoard, d.Hardware);
                DecodeChannel(rec + kCrvChannel, d.Channel);
                d.nChannel = At<std::int32_t>(rec, kCrvChanIdx);
                d.nMode = At<std::int32_t>(rec, kCrvMode);
                d.nSubMode = At<std::int32_t>(rec, kCrvSubMode);
                d.nBinning = At<std::int32_t>(rec, kCrvBinning);
                d.dResolution = At<double>(rec, kCrvResolution);
                d.nOffset = At<std::int32_t>(rec, kCrvOffset);
                d.nTacq = At<std::int32_t>(rec, kCrvTacq);
                d.nStopAfter = At<std::int32_t>(rec, kCrvStopAfter);
                d.nStopReason = At<std::int32_t>(rec, kCrvStopReason);
                for (int j = 0; j < kScanParams; ++j)
                    d.fParam[j] = At<float>(rec, kCrvParams + 4 * static_cast<std::size_t>(j));
                d.nSyncRate = At<std::int32_t>(rec, kCrvSyncRate);
                d.nInputRate = At<std::int32_t>(rec, kCrvInputRate);
                d.nHistCountRate = At<std::int32_t>(rec, kCrvHistRate);
                d.nIntegralCount = At<std::uint64_t>(rec, kCrvIntegral);
                d.nBins = At<std::int32_t>(rec, kCrvBins);
                d.nLegacyExtra = At<std::int32_t>(rec, kCrvExtra);
                // Here nBins is only kept from being negative; CurveBuffer compares it with
                // kHistoBins before bins are read.
                if (d.nChannel < 0 || d.nChannel >= kMaxInputChannels || d.nBinning < 0 ||
                    d.nBinning >= kResolutionSteps || d.nBins < 0) {
                    LoadMessage(vdcore::kMsgCorrupt);
                    return 0;
                }
                m_CurveValid[s].bValid = 1;
                if (d.nSubMode == 2) m_bParamIsWavelength = 1;
            }
            // Bins are taken in slot order, not in record order: if the records name slot 3 and
            // then slot 1, the first block read goes to slot 1. Each read starts where the last
            // one ended, so another order would give curves each other's counts.
            for (int s = 0; s < kCurveSlots; ++s) {
                if (!m_CurveValid[s].bValid) continue;
                std::uint32_t* bins = vdcore::CurveBuffer(*this, s);
                if (!bins || !vdcore::ReadCurveBins(f, bins, m_Curves[s].nBins)) return 0;
            }
        }
        m_bOldFormat = 1;
    } else if (m_nMeasMode == 2) {
        LoadMessage("Unsupported measurement mode, loading aborted.");
        return 0;
    } else if (m_nMeasMode == 3) {
        unsigned char run[kMaxInputChannels * 4 + 24];
        // Four bytes of input rate per channel, then 24 fixed bytes: four 32-bit values and the
        // 64-bit record count. With 2 channels that is 32 bytes, r is 8 and the record count sits
        // at 24.
        const std::size_t runSize = static_cast<std::size_t>(channels) * 4 + 24;
        if (!ReadExactly(f, run, runSize)) {
            LoadMessage(vdcore::kMsgCorrupt);
            return 0;
        }
        for (int c = 0; c < channels; ++c)
            m_nTTTRInputRate[c] = At<std::int32_t>(run, 4 * static_cast<std::size_t>(c));
        const std::size_t r = static_cast<std::size_t>(channels) * 4;
        m_nTTResultSyncRate = At<std::int32_t>(run, r);
        m_nTTResultStopAfter = At<std::int32_t>(run, r + 4);
        m_nStopReason = At<std::int32_t>(run, r + 8);
        m_nImgHdrSize = At<std::int32_t>(run, r + 12);
        const std::uint64_t records = At<std::uint64_t>(run, r + 16);
        m_nTTResultRecords = records;
        if (m_nImgHdrSize < 0) {
            LoadMessage(vdcore::kMsgCorrupt);
            return 0;
        }
        // Needs the rates and run results stored above, because it copies them into the
        // descriptors.
        if (!vdcore::PrepareT3Curves(*this, std::string())) return 0;
        // 664 is the 640 header bytes plus the 24 fixed run bytes, and each channel adds 16 bytes
        // of settings and 4 of rate. m_nImgHdrSize counts 4-byte words, which are skipped. With 2
        // channels and a size of 10, record 0 is at 664 + 40 + 40 = 744.
        const std::int64_t dataStart =
            664 + 20 * static_cast<std::int64_t>(channels) + 4 * static_cast<std::int64_t>(m_nImgHdrSize);
        if (!vdcore::LoadT3Records(*this, f, dataStart, records, 2)) return 0;
    } else {
        return 0;
    }

    m_bAxisRefit = 1;
    ApplySettings();
    return 1;
}
