// The histogram file writer: what a file holds, tag by tag, for the cases that shape it.
#include "file_fixture.h"
#include "tag_builder.h"

#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <cmath>
#include <functional>
#include <unistd.h>

namespace filetest
{
namespace
{

class WriterTest : public FileTest
{
  protected:
    // A failed save is recorded but does not stop the test, so the result may be empty and Get may
    // return null.
    FileTags Written(const std::string& name)
    {
        const std::string path = Path(name);
        EXPECT_EQ(Save(*hist, path), 1);
        return ReadFileTags(path);
    }
};

TEST_F(WriterTest, NoCurvesGivesSettingsOnly)
{
    // No curve is filled, so the content text must lack BinDATA and the file must end exactly
    // where its header does.
    FillSettings(*hist, kModelF);
    const FileTags t = Written("empty.vhu");
    EXPECT_EQ(TextOf(t.Get("File_AssuredContent")), "Valdorix 470: HWSETG SWSETG");
    ASSERT_NE(t.Get("HistoResult_NumberOfCurves"), nullptr);
    EXPECT_EQ(t.Get("HistoResult_NumberOfCurves")->ValueInt(), 0);
    EXPECT_EQ(t.Count("HistResDscr_CurveIndex"), 0);
    EXPECT_EQ(t.Count("HistResDscr_DataOffset"), 0);
    // Calling back() on an empty vector is undefined, hence the assertion before it.
    ASSERT_FALSE(t.records.empty());
    EXPECT_EQ(t.records.back().Ident(), "Header_End");
    EXPECT_EQ(t.headerEnd, t.fileSize);
    EXPECT_EQ(hist->m_nMeasMode, 0);
    EXPECT_EQ(hist->m_nBitsPerHistoBin, 32);
}

TEST_F(WriterTest, SlotsThreeAndSevenInSlotOrder)
{
    FillSettings(*hist, kModelF);
    // Slot 7 is filled before slot 3 to show that the slot number, not the order of filling,
    // decides the order in the file.
    FillCurve(*hist, 7);
    FillCurve(*hist, 3);
    // Both flags are raised beforehand, so that the zeros checked at the end can only come from
    // the save.
    hist->m_bFromTTTR = 1;
    hist->m_bOldFormat = 1;
    const FileTags t = Written("slots.vhu");
    EXPECT_EQ(TextOf(t.Get("File_AssuredContent")), "Valdorix 470: HWSETG SWSETG BinDATA");
    EXPECT_EQ(t.Get("HistoResult_NumberOfCurves")->ValueInt(), 2);
    ASSERT_NE(t.Get("HistResDscr_CurveIndex", 0), nullptr);
    ASSERT_NE(t.Get("HistResDscr_CurveIndex", 1), nullptr);
    EXPECT_EQ(t.Get("HistResDscr_CurveIndex", 0)->ValueInt(), 3);
    EXPECT_EQ(t.Get("HistResDscr_CurveIndex", 1)->ValueInt(), 7);
    const std::int64_t first = t.Get("HistResDscr_DataOffset", 0)->ValueInt();
    const std::int64_t second = t.Get("HistResDscr_DataOffset", 1)->ValueInt();
    // The blocks follow the header without a gap, each kHistoBins bins of 4 bytes, and the second
    // one ends the file.
    EXPECT_EQ(first, t.headerEnd);
    EXPECT_EQ(second, first + 4 * kHistoBins);
    EXPECT_EQ(t.fileSize, second + 4 * kHistoBins);
    const auto bytes = ReadAll(Path("slots.vhu"));
    EXPECT_EQ(std::memcmp(bytes.data() + first, hist->m_pBins[3], 4 * kHistoBins), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + second, hist->m_pBins[7], 4 * kHistoBins), 0);
    // Summed in 64 bits, because the total of many 32-bit bins may not fit in 32.
    std::uint64_t sum = 0;
    for (int b = 0; b < kHistoBins; ++b)
        sum += hist->m_pBins[7][b];
    EXPECT_EQ(static_cast<std::uint64_t>(t.Get("HistResDscr_IntegralCount", 1)->ValueInt()), sum);
    EXPECT_EQ(hist->m_Curves[7].nIntegralCount, sum);
    EXPECT_EQ(hist->m_bFromTTTR, 0);
    EXPECT_EQ(hist->m_bOldFormat, 0);
    KeepAsSeed("load_tagged", "slots_3_7.vhu", Path("slots.vhu"));
}

TEST_F(WriterTest, OnlySecondParameterGivesTwoGroups)
{
    FillSettings(*hist, kModelF);
    // Only entry 1 is set, yet two groups are expected: the count is the highest used entry plus
    // one, here 1 + 1 = 2, and group 0 is described as well.
    hist->m_Params[1] = ScanParam{0, 1.5f, 0};
    FillCurve(*hist, 0, kModelF, 3);
    const FileTags t = Written("params.vhu");
    EXPECT_EQ(t.Get("MeasDesc_Params")->ValueInt(), 2);
    EXPECT_EQ(TextOf(t.Get("MeasDesc_Param_TagName", 1)), "ParValue1");
    EXPECT_EQ(TextOf(t.Get("MeasDesc_Param_Name", 0)), "Parameter 0");
    EXPECT_EQ(TextOf(t.Get("MeasDesc_Param_Unit", 1)), "a.u.");
    EXPECT_EQ(t.Count("MeasDesc_Param_Device"), 0);
    EXPECT_EQ(t.Count("MeasDesc_Param_TagName"), 2);
    ASSERT_NE(t.Get("ParValue0", 0), nullptr);
    ASSERT_NE(t.Get("ParValue1", 0), nullptr);
    EXPECT_EQ(t.Get("ParValue2", 0), nullptr);
    // The file holds a double and the model a float, so the comparison is made in float.
    EXPECT_FLOAT_EQ(static_cast<float>(t.Get("ParValue1", 0)->ValueDouble()), hist->m_Curves[0].fParam[1]);
}

TEST_F(WriterTest, WavelengthsNameEveryParameter)
{
    FillSettings(*hist, kModelF);
    hist->m_Params[0] = ScanParam{400, 2, 500};
    // Entry 1 is not set here but lies between two used ones, so the count is 2 + 1 = 3 and the
    // wavelength naming must cover it too.
    hist->m_Params[2] = ScanParam{1, 0, 0};
    hist->m_bParamIsWavelength = 1;
    hist->m_strParamDevice = "mono.dll Simulator";
    const FileTags t = Written("wave.vhu");
    EXPECT_EQ(t.Get("MeasDesc_Params")->ValueInt(), 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(TextOf(t.Get("MeasDesc_Param_Name", k)), "Wavelength");
        EXPECT_EQ(TextOf(t.Get("MeasDesc_Param_Unit", k)), "nm");
        EXPECT_EQ(TextOf(t.Get("MeasDesc_Param_Device", k)), "mono.dll Simulator");
    }
}

TEST_F(WriterTest, DeadTimeTagsOnlyForTheFModel)
{
    for (const char* model : {kModelF, kModelC}) {
        SCOPED_TRACE(model);
        // Both passes share one model, so settings and curve are filled again for each; otherwise
        // the second would still describe the first board.
        FillSettings(*hist, model);
        FillCurve(*hist, 1, model);
        const FileTags t = Written("deadtime.vhu");
        // For the F model the four counts are 2, 1, 1 and 0, for the other 0, 0, 0 and 1: dead
        // time tags appear per input and per curve, and just one of the two sync level tags is
        // present.
        const int expected = std::strcmp(model, kModelF) == 0 ? 1 : 0;
        EXPECT_EQ(t.Count("HWInpChan_TdCode"), 2 * expected);
        EXPECT_EQ(t.Count("HistResDscr_HWInpChanTdCode"), expected);
        EXPECT_EQ(t.Count("HWSync_CFDLevel"), expected);
        EXPECT_EQ(t.Count("HWSync_TrgLevel"), 1 - expected);
    }
}

TEST_F(WriterTest, StopAtAndUnknownTriggerKind)
{
    FillSettings(*hist, kModelF);
    // The largest unsigned 32-bit value; a writer that passed it through a signed 32-bit integer
    // would store -1.
    hist->m_nStopAt = 4294967295u;
    // The settings get kind 5 and the curve kind 0, so the header tags and the curve's own tags
    // are each tested with a kind that has no level tags.
    hist->m_HardwareInfo.nSyncTrigKind = 5;
    FillCurve(*hist, 2);
    hist->m_Curves[2].Hardware.nSyncTrigKind = 0;
    const FileTags t = Written("stopat.vhu");
    EXPECT_EQ(t.Get("MeasDesc_StopAt")->ValueInt(), 4294967295LL);
    for (const char* id : {"HWSync_CFDLevel", "HWSync_CFDZeroCross", "HWSync_TrgLevel", "HWSync_TrgEdge",
                           "HistResDscr_HWSyncCFDLevel", "HistResDscr_HWSyncTrgLevel"})
        EXPECT_EQ(t.Count(id), 0) << id;
    // Shows that only the trigger tags are left out, not the whole sync group.
    ASSERT_NE(t.Get("HWSync_Offset"), nullptr);
}

TEST_F(WriterTest, HardwareBlockUnitsAndMarkers)
{
    FillSettings(*hist, kModelF);
    FillCurve(*hist, 4);
    // The high byte 0x0A is expected as the enabled markers and the low byte 0x05 as the rising
    // ones; the patterns differ, so a swap would show.
    hist->m_Curves[4].Hardware.nMarkerBits = 0x0A05;
    const FileTags t = Written("units.vhu");
    // Times are stored in seconds: 25 ps as 25e-12 and 1500 ns as 1500e-9. The 200 ps resolution
    // is the base of 25 ps times the binning factor 8.
    EXPECT_DOUBLE_EQ(t.Get("HW_BaseResolution")->ValueDouble(), 25e-12);
    EXPECT_DOUBLE_EQ(t.Get("HWTriggerOut_Period")->ValueDouble(), 1500e-9);
    EXPECT_DOUBLE_EQ(t.Get("MeasDesc_Resolution")->ValueDouble(), 200e-12);
    EXPECT_EQ(TextOf(t.Get("HW_SerialNo")), "1000042");
    EXPECT_EQ(t.Get("MeasDesc_BinningFactor")->ValueInt(), 8);
    EXPECT_EQ(t.Get("HistResDscr_HWMarkers_Enabled", 0)->ValueInt(), 0xA);
    EXPECT_EQ(t.Get("HistResDscr_HWMarkers_Rising", 0)->ValueInt(), 0x5);
    // The curve carries its own factor, 1 << 4 = 16, apart from the 8 of the settings.
    EXPECT_EQ(t.Get("HistResDscr_MDescBinningFactor", 0)->ValueInt(), 1 << 4);
    EXPECT_EQ(t.Get("HWInpChan_Enabled", 1)->ValueBits() != 0, true);
}

// A bin count beyond the buffer would send other memory to the file: the write fails.
TEST_F(WriterTest, BinCountBeyondTheBufferFails)
{
    FillCurve(*hist, 0);
    hist->m_Curves[0].nBins = kHistoBins + 1;
    // Calls Save directly, because Written expects the save to succeed.
    EXPECT_EQ(Save(*hist, Path("toolong.vhu")), 0);
}

// The number of parameters is checked like every other tag: a stream that refuses it
// fails the write.
TEST_F(WriterTest, RefusedStreamFailsTheWrite)
{
    FillSettings(*hist, kModelF);
    hist->m_Params[0] = ScanParam{1, 1, 1};
    // Find the size up to and including MeasDesc_Params, then offer a stream one byte shorter.
    const FileTags t = Written("full.vhu");
    std::size_t end = 16;
    for (const auto& r : t.records) {
        // For a long type the value field holds the payload's length in bytes, which follows the
        // header; other types have their value inside the header and add nothing.
        end += sizeof(TagHeader) + (TagFile_IsLongType(r.head.type) ? r.ValueBits() : 0);
        if (r.Ident() == "MeasDesc_Params") break;
    }
    std::vector<char> mem(end - 1);
    std::FILE* f = fmemopen(mem.data(), mem.size(), "wb");
    ASSERT_NE(f, nullptr);
    // With buffering, a write could report success while its bytes only sit in the buffer, and the
    // refusal would come at a later flush, after the writer has returned.
    std::setvbuf(f, nullptr, _IONBF, 0);
    EXPECT_EQ(hist->WriteHistogramFile(f), 0);
    std::fclose(f);
}

// A fresh data set has no resolution yet; its file carries the one of its binning code
// and loads again.
TEST_F(WriterTest, FreshDataSetLoadsAgain)
{
    // The test means something only while the resolution is still unset, so this is asserted
    // first.
    ASSERT_EQ(hist->m_dResolution, 0.0);
    hist->m_nBinning = 3;
    const FileTags t = Written("fresh.vhu");
    // The table is in picoseconds and the file in seconds, hence the factor 1e-12; after loading,
    // the model holds picoseconds again.
    EXPECT_DOUBLE_EQ(t.Get("MeasDesc_Resolution")->ValueDouble(), hist->m_ResolutionTable[3] * 1e-12);
    // A separate model, so that the resolution checked below can only come from the file.
    CHistogram loaded;
    loaded.ResetData();
    ui.Clear();
    EXPECT_EQ(Load(loaded, Path("fresh.vhu")), 1);
    EXPECT_DOUBLE_EQ(loaded.m_dResolution, hist->m_ResolutionTable[3]);
}

TEST_F(WriterTest, StatusAndRepaintBeforeWriting)
{
    Written("status.vhu");
    // Comparing the whole vector also demands that there is exactly one status text.
    EXPECT_EQ(ui.statusTexts, std::vector<std::string>{"                           SAVING FILE... "});
    EXPECT_EQ(ui.plotRepaints, 1);
    EXPECT_TRUE(ui.messages.empty());
}

// What reaches the process's standard output (the descriptor, not only the stream) while
// `run` runs.
std::string StdoutOf(const std::function<void()>& run)
{
    // Empties the stream's buffer first, or text printed earlier would land in the sink and be
    // taken for output of `run`.
    std::fflush(stdout);
    std::FILE* sink = std::tmpfile();
    // `run` is not called in this case; the returned text is not empty, so a test that expects
    // silence fails.
    if (!sink) return "<no temporary file>";
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(sink), STDOUT_FILENO);
    run();
    // Must come before the descriptor is restored, or text still buffered would go to the real
    // output and be missed.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string out;
    // The duplicated descriptor shares its file position with the sink, which therefore stands
    // behind the captured text.
    std::rewind(sink);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, sink)) > 0)
        out.append(buf, n);
    std::fclose(sink);
    return out;
}

// Global because Qt takes the message handler as a plain function pointer, which cannot carry
// state.
std::vector<std::string> g_logged; // "category: text" of the messages logged
void KeepMessage(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    g_logged.push_back(std::string(context.category ? context.category : "") + ": " + text.toStdString());
}

// The tag listing of a save is for debugging: nothing on standard output, and in the
// logging category valdorix.tagfile once that is switched on.
TEST_F(WriterTest, SavePrintsNothingAndListsTagsOnlyWhenAsked)
{
    FillSettings(*hist, kModelF);
    FillCurve(*hist, 2);
    g_logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(KeepMessage);
    int saved = 0;
    const std::string quiet = StdoutOf([&] { saved = Save(*hist, Path("quiet.vhu")); });
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(quiet, "");
    // The streamed front() is evaluated only when the check fails, that is, when there is an entry
    // to show.
    EXPECT_TRUE(g_logged.empty()) << g_logged.front();

    // The list was just checked to be empty and is not cleared again, so its later entries stem
    // from the second save.
    QLoggingCategory::setFilterRules(QStringLiteral("valdorix.tagfile.debug=true"));
    const std::string listing = StdoutOf([&] { saved = Save(*hist, Path("listed.vhu")); });
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(listing, "");
    // Rules and handler apply to the whole process; left in place, the handler would go on
    // collecting the messages of later tests.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    const auto listed = [&](const std::string& line) {
        // Matches a complete entry with its category; the two leading blanks in the lines asked
        // for belong to the listing.
        return std::find(g_logged.begin(), g_logged.end(), "valdorix.tagfile: " + line) != g_logged.end();
    };
    EXPECT_GT(g_logged.size(), 100u);
    EXPECT_TRUE(listed("  File_AssuredContent")) << (g_logged.empty() ? "" : g_logged.front());
    EXPECT_TRUE(listed("  Header_End"));
}

} // namespace
} // namespace filetest
