// Time-tagged files: the chosen range of T3 records sorted into one histogram per input
// channel, from tagged and from legacy files.
#include "file_fixture.h"
#include "tag_builder.h"
#include "vdcore/tttr_records.h"

namespace filetest
{
namespace
{

// Packs a T3 record: channel from bit 25, dtime in bits 10 to 24, nsync in bits 0 to 9, and bit 31
// clear. Nothing is masked, so channel must stay below 64, dtime below 32768 and nsync below 1024,
// or a field spills into the next. Photon(1, 10, 0) is 33554432 + 10240 = 33564672.
std::uint32_t Photon(std::uint32_t channel, std::uint32_t dtime, std::uint32_t nsync)
{
    return (channel << 25) | (dtime << 10) | nsync;
}
// Bit 31 marks a special record and channel 63 makes it an overflow, with n in the low bits:
// Overflow(1) is 0xFE000001. Keep n below 1024 so that it stays out of the dtime field.
std::uint32_t Overflow(std::uint32_t n)
{
    return 0x80000000u | (63u << 25) | n;
}

// Records whose photon k lands in channel k % 2 at bin k, with an overflow every 64 records.
std::vector<std::uint32_t> Records(int n)
{
    // Each pass adds one record, so r.size() equals k. Overflows sit at 63, 127 and so on, which
    // are odd places, so they are missing from channel 1 only: Records(1000) has 15 overflows, 500
    // photons in channel 0 and 485 in channel 1. As the index becomes the dtime, n must not exceed
    // 32768.
    std::vector<std::uint32_t> r;
    for (int k = 0; static_cast<int>(r.size()) < n; ++k) {
        if (k % 64 == 63)
            r.push_back(Overflow(1));
        else
            r.push_back(
                Photon(static_cast<std::uint32_t>(r.size() % 2), static_cast<std::uint32_t>(r.size()), 5));
    }
    return r;
}

class T3Files : public FileTest
{
  protected:
    // A tagged time-tagged file's header as a T3 run writes it, with `records` after it.
    TagFileBuilder Vtu(const std::vector<std::uint32_t>& records, int channels = 2, double count = -1)
    {
        // The header is complete and loads as it stands, so a test changes just the tag it is
        // about, through Set, Drop or a further tag. The count is a double so that it can also
        // name numbers beyond 32 bits.
        TagFileBuilder b(kTagKindVTU);
        b.Text("File_GUID", -1, "{00000000-0000-4000-8000-000000000001}")
            .Text("File_AssuredContent", -1, "Valdorix 470: HWSETG SWSETG")
            .Text("CreatorSW_ContentVersion", -1, "2.0")
            .Text("CreatorSW_Name", -1, "Valdorix")
            .Text("CreatorSW_Version", -1, "1.0.0.0")
            .Add("File_CreatingTime", kTagTypeTDateTime, -1, 45000.25)
            .Text("File_Comment", -1, "T3 Mode")
            .Int("Measurement_Mode", -1, 3)
            .Int("Measurement_SubMode", -1, 0)
            .Int("TTResult_StopReason", -1, 1)
            .Int("TTResultFormat_TTTRRecType", -1, kRecTypeT3F)
            .Int("TTResultFormat_BitsPerRecord", -1, 32)
            .Int("MeasDesc_BinningFactor", -1, 1)
            .Int("MeasDesc_Offset", -1, 0)
            .Int("MeasDesc_AcquisitionTime", -1, 1000)
            .Int("MeasDesc_StopAt", -1, 4294967295.0)
            .Bool("MeasDesc_StopOnOvfl", -1, false)
            .Bool("MeasDesc_Restart", -1, false)
            .Bool("CurSWSetting_DispLog", -1, true)
            .Int("CurSWSetting_DispAxisTimeFrom", -1, 0)
            .Int("CurSWSetting_DispAxisTimeTo", -1, 100)
            .Int("CurSWSetting_DispAxisCountFrom", -1, 0)
            .Int("CurSWSetting_DispAxisCountTo", -1, 1000)
            .Int("CurSWSetting_DispCurves", -1, 0)
            .Text("HW_Type", -1, kModelF)
            .Text("HW_PartNo", -1, "930200")
            .Text("HW_Version", -1, "2.0")
            .Text("HW_SerialNo", -1, "1000001")
            .Add("HW_Features", kTagTypeBitSet64, -1, 3)
            .Float("HW_BaseResolution", -1, 25e-12)
            .Int("HW_Timingmode", -1, 0)
            .Int("HW_InpChannels", -1, channels)
            .Int("HW_ExternalDevices", -1, 0)
            .Float("HWTriggerOut_Period", -1, 1e-6)
            .Bool("HWTriggerOut_On", -1, false)
            .Int("HWSync_Divider", -1, 1)
            .Int("HWSync_CFDLevel", -1, -50)
            .Int("HWSync_CFDZeroCross", -1, -10)
            .Int("HWSync_Offset", -1, 0);
        for (int c = 0; c < channels; ++c) {
            b.Int("HWInpChan_CFDLevel", c, -60)
                .Int("HWInpChan_CFDZeroCross", c, -11)
                .Int("HWInpChan_Offset", c, 0)
                .Bool("HWInpChan_Enabled", c, true);
        }
        // The values belong together: a sync rate of 20000000 per second has a period of 50 ns,
        // which is the global resolution given here.
        b.Float("MeasDesc_Resolution", -1, 25e-12)
            .Float("MeasDesc_GlobalResolution", -1, 50e-9)
            .Int("TTResult_SyncRate", -1, 20000000);
        // Every channel gets a rate of its own, 1000 and 1001, so that a mix-up of channels is
        // noticed.
        for (int c = 0; c < channels; ++c)
            b.Int("TTResult_InputRate", c, 1000 + c);
        // A negative count means the true number of records. Any other value goes into the header
        // as given, so a file can announce 60 records and hold 10.
        b.Int("TTResult_StopAfter", -1, 1000)
            .Int("TTResult_NumberOfRecords", -1, count >= 0 ? count : static_cast<double>(records.size()));
        b.records = records;
        return b;
    }
    // Returns the result of Load, so callers can also expect a failure. They queue their range
    // answer before the call, which means that ui.Clear must leave rangeAnswers alone. EXPECT is
    // used because a gtest ASSERT can't stand in a function that returns a value.
    int LoadVtu(const TagFileBuilder& b, const char* name)
    {
        const std::string path = Path(name);
        EXPECT_TRUE(b.Write(path));
        KeepAsSeed("load_tagged", name, path);
        ui.Clear();
        return Load(*hist, path);
    }
    // Counts per channel of records [from, to) as the sorting must find them.
    static void Expect(const CHistogram& h, const std::vector<std::uint32_t>& rec, std::size_t from,
                       std::size_t to, int channels)
    {
        // Sorts the records a second time, independently of the loader, and compares the result.
        // There is room for two channels, so channels must be 1 or 2. The end of the range is
        // exclusive: 100 to 200 covers records 100 to 199.
        std::vector<std::uint32_t> bins[2] = {std::vector<std::uint32_t>(kHistoBins),
                                              std::vector<std::uint32_t>(kHistoBins)};
        std::uint64_t counts[2] = {0, 0};
        for (std::size_t i = from; i < to; ++i) {
            if (tttr::IsSpecial(rec[i])) continue;
            // The mask keeps the channel within the count: with 2 channels it is 1, with 1 channel
            // it is 0 and everything lands in curve 0.
            const std::uint32_t c = tttr::Channel(rec[i]) & static_cast<std::uint32_t>(channels - 1);
            ++bins[c][tttr::T3DTime(rec[i])];
            ++counts[c];
        }
        for (int c = 0; c < channels; ++c) {
            SCOPED_TRACE(c);
            // An ASSERT, because the bins of a slot without a curve must not be read.
            ASSERT_TRUE(h.m_CurveValid[c].bValid);
            EXPECT_EQ(h.m_Curves[c].nIntegralCount, counts[c]);
            EXPECT_EQ(h.m_Curves[c].nBins, kHistoBins);
            EXPECT_EQ(std::memcmp(h.m_pBins[c], bins[c].data(), 4 * static_cast<std::size_t>(kHistoBins)), 0);
        }
    }
};

TEST_F(T3Files, DefaultRangeAndAChosenRange)
{
    const auto rec = Records(1000);
    struct Case {
        std::uint32_t from, to;
    };
    // Both cases load into the same histogram, so counts left over from the first would make the
    // second fail. The first range leaves out record 999; the second holds 98 photons, as records
    // 127 and 191 are overflows.
    for (const Case c : {Case{0, 999}, Case{100, 200}}) {
        SCOPED_TRACE(c.from);
        ui.rangeAnswers.push_back({true, c.from, c.to});
        ASSERT_EQ(LoadVtu(Vtu(rec), "range.vtu"), 1) << ui.LastMessage();
        EXPECT_TRUE(ui.messages.empty());
        // LoadVtu clears the dialogs seen earlier, so this is one dialog per load. It has to offer
        // the record count of the header, not the chosen range.
        ASSERT_EQ(ui.dialogs.size(), 1u);
        EXPECT_EQ(ui.dialogs[0].records, 1000u);
        Expect(*hist, rec, c.from, c.to, 2);
        EXPECT_EQ(hist->m_nNumberOfCurves, 2);
        // The header says sub mode 0, so the 1 is set by the load: the records have become
        // histograms.
        EXPECT_EQ(hist->m_nSubMode, 1);
        EXPECT_EQ(hist->m_bFromTTTR, 1);
        EXPECT_EQ(hist->m_nActiveCurve, 0);
        EXPECT_EQ(hist->m_strRawDataGuid[1], "{00000000-0000-4000-8000-000000000001}");
        EXPECT_EQ(hist->m_Curves[1].nInputRate, 1001);
        EXPECT_EQ(hist->m_Curves[0].nSyncRate, 20000000);
        EXPECT_EQ(hist->m_Curves[0].nStopAfter, 1000);
        EXPECT_GT(hist->m_Curves[0].nHistCountRate, 0);
        for (int t = 0; t < kDisplayTraces; ++t) {
            EXPECT_EQ(hist->m_DispCurves[t].nMapTo, t);
            EXPECT_EQ(hist->m_DispCurves[t].bShow != 0, t < 2);
        }
    }
}

TEST_F(T3Files, ChannelFieldIsMaskedByTheChannelCount)
{
    // The channel fields are 1, 0, 3 and 0, but with one input channel all four photons must end
    // up in curve 0. The last record is all zero bits and still counts as a photon in bin 0.
    const std::vector<std::uint32_t> rec = {Photon(1, 10, 0), Photon(0, 11, 0), Photon(3, 12, 0),
                                            Photon(0, 0, 0)};
    ui.rangeAnswers.push_back({true, 0, 4});
    ASSERT_EQ(LoadVtu(Vtu(rec, 1), "mask.vtu"), 1) << ui.LastMessage();
    EXPECT_EQ(hist->m_Curves[0].nIntegralCount, 4u);
    EXPECT_EQ(hist->m_pBins[0][10], 1u);
    EXPECT_EQ(hist->m_pBins[0][12], 1u);
    EXPECT_EQ(hist->m_nNumberOfCurves, 1);
}

TEST_F(T3Files, IllegalChannelAndShortFile)
{
    // Channel 40 masked with 1 would give the valid channel 0, so the message only appears if the
    // field is checked before it is masked.
    ui.rangeAnswers.push_back({true, 0, 2});
    EXPECT_EQ(LoadVtu(Vtu({Photon(0, 1, 1), Photon(40, 1, 1)}), "illegal.vtu"), 0);
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"\nIllegal Channel. File may be corrupt."});
    // A channel field of 32 is still legal for a tagged file.
    ui.rangeAnswers.push_back({true, 0, 1});
    EXPECT_EQ(LoadVtu(Vtu({Photon(32, 1, 1)}), "legal.vtu"), 1);
    // The header announces 60 records and the range asks for 50, but only 10 follow, so the data
    // ends in the middle of the range.
    ui.rangeAnswers.push_back({true, 0, 50});
    EXPECT_EQ(LoadVtu(Vtu(Records(10), 2, 60), "short.vtu"), 0);
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"Unexpected end of file. Aborted."});
}

TEST_F(T3Files, CancelLoadsNoCurve)
{
    // No range answer is queued, and the dialog then counts as cancelled. The load still succeeds
    // and marks the data as coming from a time-tagged file, but no slot becomes valid.
    ASSERT_EQ(LoadVtu(Vtu(Records(10)), "cancel.vtu"), 1);
    EXPECT_EQ(hist->m_bFromTTTR, 1);
    for (int s = 0; s < kCurveSlots; ++s)
        ASSERT_FALSE(hist->m_CurveValid[s].bValid) << s;
}

// A record count beyond 32 bits reaches the dialog as the largest count it can name.
TEST_F(T3Files, HugeRecordCountIsClamped)
{
    // The header holds 4294967301. Cutting that to 32 bits would give 5, so the check tells
    // clamping from truncation.
    ASSERT_EQ(LoadVtu(Vtu(Records(10), 2, 4294967296.0 + 5), "huge.vtu"), 1);
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].records, 4294967295u);
}

TEST_F(T3Files, MessagesOfTheHeader)
{
    struct Case {
        const char* name;
        std::function<void(TagFileBuilder&)> change;
        const char* message;
    };
    // Each case spoils one tag of a valid header and expects exactly one message, blanks and line
    // breaks included. In "norecords" the 10 records are still in the file, so it is the count in
    // the header that decides.
    const std::vector<Case> cases = {
        {"t2.vtu", [](TagFileBuilder& b) { b.Set("Measurement_Mode", -1, 2); },
         "Loading T2 mode data is currently not supported, aborted."},
        {"rectype.vtu", [](TagFileBuilder& b) { b.Set("TTResultFormat_TTTRRecType", -1, kRecTypeT2F); },
         "Unexpected TTTR record type, aborted."},
        {"norecords.vtu", [](TagFileBuilder& b) { b.Set("TTResult_NumberOfRecords", -1, 0); },
         "There are no records in this file. \nThis may be due to an unexpected shutdown during "
         "measurement."},
        {"noglobal.vtu", [](TagFileBuilder& b) { b.Drop("MeasDesc_GlobalResolution"); },
         "MeasDesc_GlobalResolution  not found. \nLoading aborted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh header for each case, so that the changes don't add up.
        TagFileBuilder b = Vtu(Records(10));
        c.change(b);
        EXPECT_EQ(LoadVtu(b, c.name), 0);
        EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{c.message});
    }
}

// Without a sync rate there is no sync period: the records are still sorted and no
// division by zero happens; the count rate of an empty time span is 0.
TEST_F(T3Files, NoSyncRateAndNoTimeSpan)
{
    // Both photons have dtime 0 and nsync 0 and no overflow lies between them, so the time span is
    // zero whatever the sync rate.
    TagFileBuilder b = Vtu({Photon(0, 0, 0), Photon(0, 0, 0)});
    b.Set("TTResult_SyncRate", -1, 0);
    ui.rangeAnswers.push_back({true, 0, 2});
    ASSERT_EQ(LoadVtu(b, "nosync.vtu"), 1);
    EXPECT_EQ(hist->m_Curves[0].nIntegralCount, 2u);
    EXPECT_EQ(hist->m_Curves[0].nHistCountRate, 0);
}

// Ranges of millions of records are read ahead while they are sorted: the same counts,
// and the same messages for an illegal channel and a file cut short.
TEST_F(T3Files, LargeRangesReadAhead)
{
    // 3158073 records: three times 2^20 plus a remainder, so the length is no multiple of a large
    // power of two.
    const int n = 3 * (1 << 20) + 12345;
    std::vector<std::uint32_t> rec(static_cast<std::size_t>(n));
    std::uint32_t x = 12345;
    for (auto& r : rec) {
        // A generator with a fixed start value, so each run sorts the same records. Unsigned
        // arithmetic wraps by definition. About one record in 997 becomes an overflow; the others
        // spread over both channels and all 32768 dtime values.
        x = x * 1664525u + 1013904223u;
        r = (x % 997 == 0) ? Overflow(0) : Photon((x >> 7) & 1, (x >> 9) & 0x7FFF, x & 0x3FF);
    }
    // Starts after the first 5 records and leaves out the last, so an error at either end of the
    // range changes the counts.
    ui.rangeAnswers.push_back({true, 5, static_cast<std::uint32_t>(n - 1)});
    ASSERT_EQ(LoadVtu(Vtu(rec), "large.vtu"), 1) << ui.LastMessage();
    Expect(*hist, rec, 5, static_cast<std::size_t>(n - 1), 2);

    std::vector<std::uint32_t> bad = rec;
    // Placed at record 1579036, deep inside the range, so the illegal channel turns up long after
    // the sorting has begun.
    bad[static_cast<std::size_t>(n / 2)] = Photon(40, 1, 1);
    ui.rangeAnswers.push_back({true, 0, static_cast<std::uint32_t>(n)});
    EXPECT_EQ(LoadVtu(Vtu(bad), "large_illegal.vtu"), 0);
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"\nIllegal Channel. File may be corrupt."});

    // The range itself runs 1000000 records past the end of the file here, while the header gives
    // the true count.
    ui.rangeAnswers.push_back({true, 0, static_cast<std::uint32_t>(n + 1000000)});
    EXPECT_EQ(LoadVtu(Vtu(rec), "large_short.vtu"), 0);
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"Unexpected end of file. Aborted."});
}

TEST_F(T3Files, MarkersOfTheRun)
{
    TagFileBuilder b = Vtu(Records(10));
    b.Int("HW_Markers", -1, 4);
    // Only markers 1 and 3 get a rising edge, and all but marker 2 are enabled. The two patterns
    // differ, so swapped tags or shifted indices are noticed. No range is chosen, yet the marker
    // settings must still arrive.
    for (int m = 0; m < 4; ++m)
        b.Bool("HWMarkers_RisingEdge", m, m % 2).Bool("HWMarkers_Enabled", m, m != 2);
    b.Int("HWMarkers_HoldOff", -1, 120);
    ASSERT_EQ(LoadVtu(b, "markers.vtu"), 1) << ui.LastMessage();
    EXPECT_EQ(hist->m_nTTTRMarkerEdge[1], 1);
    EXPECT_EQ(hist->m_nTTTRMarkerEdge[2], 0);
    EXPECT_EQ(hist->m_nTTTRMarkerEnable[2], 0);
    EXPECT_EQ(hist->m_nTTTRMarkerEnable[3], 1);
    EXPECT_EQ(hist->m_nTTTRMarkerHoldoff, 120);
}

} // namespace
} // namespace filetest
