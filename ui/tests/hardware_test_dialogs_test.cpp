// The service tests of the timing hardware: the analysis over synthetic T2 streams, and the
// two dialogs on the simulated board, followed by a normal measurement.
#include "CDeadtimeTestDlg.h"
#include "CMarkerTestDlg.h"
#include "HardwareTestAnalysis.h"
#include "ui_test_support.h"
#include "vdcore/board_test.h"
#include "vdcore/histogram.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace
{

using namespace vdui;
using vdtest::ProgramRun;

constexpr std::uint32_t kSpecial = 0x80000000u;
constexpr std::uint32_t kWrap = 1u << 25;

std::uint32_t Photon(std::uint32_t ch, std::uint32_t tag)
{
    return ch << 25 | tag;
}
std::uint32_t Overflow(std::uint32_t n)
{
    return kSpecial | 63u << 25 | n;
}
std::uint32_t Sync(std::uint32_t tag)
{
    return kSpecial | tag;
}
std::uint32_t Marker(std::uint32_t bits, std::uint32_t tag)
{
    return kSpecial | bits << 25 | tag;
}

struct DeadTimeCase {
    const char* name;
    std::vector<std::uint32_t> records;
    double resolutionPs;
    unsigned inputs;
    bool complete;    // no record ended the analysis
    double smallest0; // ns
    double smallest1;
    int invalid, backwards;
};

TEST(DeadTimeAnalysis, TablesOfT2Streams)
{
    const DeadTimeCase cases[] = {
        {"two channels, tags of 25 ps", {Photon(0, 0), Photon(1, 100), Photon(0, 4000), Photon(1, 3700), Photon(0, 7440)},
         25, 2, true, 86.0, 90.0, 0, 0},
        {"one event leaves no spacing", {Photon(0, 0), Photon(1, 10), Photon(0, 3600)}, 25, 2, true, 90.0,
         kNoSpacingNs, 0, 0},
        {"sync and marker records are skipped",
         {Photon(0, 0), Sync(1000), Marker(0x1, 1500), Marker(0xF, 2000), Photon(0, 3440), Sync(5000),
          Photon(0, 7000)},
         25, 2, true, 86.0, kNoSpacingNs, 0, 0},
        {"the tag unit is the base resolution", {Photon(0, 0), Photon(0, 21500)}, 4, 2, true, 86.0, kNoSpacingNs,
         0, 0},
        {"an overflow carries the tag on",
         {Photon(0, kWrap - 1000), Overflow(1), Photon(0, 2440), Photon(1, kWrap - 3)}, 25, 2, true, 86.0,
         kNoSpacingNs, 0, 0},
        {"an overflow field counts several wraps", {Photon(1, 0), Overflow(2), Photon(1, 0)}, 0.1, 2, true,
         kNoSpacingNs, 2.0 * kWrap * 1e-4, 0, 0},
        {"an overflow field of 0 counts one", {Photon(1, 0), Overflow(0), Photon(1, 0)}, 0.1, 2, true,
         kNoSpacingNs, kWrap * 1e-4, 0, 0},
        {"a channel at the input count ends the analysis", {Photon(0, 0), Photon(1, 10), Photon(0, 3440)}, 25, 1,
         false, kNoSpacingNs, kNoSpacingNs, 1, 0},
        {"a channel of a third input ends it", {Photon(0, 0), Photon(0, 3440), Photon(2, 4000), Photon(0, 5000)},
         25, 4, false, 86.0, kNoSpacingNs, 1, 0},
        {"a negative spacing ends it", {Photon(0, 5000), Photon(0, 100), Photon(0, 200)}, 25, 2, false,
         kNoSpacingNs, kNoSpacingNs, 0, 1},
    };
    for (const auto& c : cases) {
        DeadTimeAnalysis a;
        EXPECT_EQ(AnalyseDeadTime(a, c.records.data(), c.records.size(), c.resolutionPs, c.inputs), c.complete)
            << c.name;
        EXPECT_NEAR(a.smallestNs[0], c.smallest0, 1e-6) << c.name;
        EXPECT_NEAR(a.smallestNs[1], c.smallest1, 1e-6) << c.name;
        EXPECT_EQ(a.invalidChannels, c.invalid) << c.name;
        EXPECT_EQ(a.backwards, c.backwards) << c.name;
    }
}

TEST(DeadTimeAnalysis, BlocksContinueAcrossReads)
{
    const std::uint32_t first[] = {Photon(0, kWrap - 40), Overflow(1)};
    const std::uint32_t second[] = {Photon(0, 3400)};
    DeadTimeAnalysis a;
    ASSERT_TRUE(AnalyseDeadTime(a, first, 2, 25, 2));
    ASSERT_TRUE(AnalyseDeadTime(a, second, 1, 25, 2));
    EXPECT_NEAR(a.smallestNs[0], 86.0, 1e-6);
    // After a record ended it, the analysis takes nothing more.
    const std::uint32_t bad[] = {Photon(1, 0)};
    EXPECT_FALSE(AnalyseDeadTime(a, bad, 1, 25, 1));
    EXPECT_FALSE(AnalyseDeadTime(a, second, 1, 25, 2));
}

struct MarkerCase {
    const char* name;
    std::vector<std::uint32_t> records;
    unsigned inputs;
    int counts[4];
};

TEST(MarkerCounting, TablesOfT2Streams)
{
    const MarkerCase cases[] = {
        {"each marker bit", {Marker(0x1, 0), Marker(0x2, 1), Marker(0x4, 2), Marker(0x8, 3), Marker(0x2, 4)}, 2,
         {1, 2, 1, 1}},
        {"bits 25 and 28 count for markers 1 and 4", {Marker(0x9, 0)}, 2, {1, 0, 0, 1}},
        {"sync, overflow and photon records are no markers",
         {Sync(0), Overflow(1), Overflow(0), Photon(0, 1), Photon(1, 2), Marker(0x4, 3)}, 2, {0, 0, 1, 0}},
        {"a photon of an input the board lacks ends the block", {Marker(0x1, 0), Photon(1, 1), Marker(0x1, 2)}, 1,
         {1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        MarkerCounts m;
        CountMarkers(m, c.records.data(), c.records.size(), c.inputs);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(m.count[i], c.counts[i]) << c.name << " marker " << i + 1;
    }
}

// A board that never ends its run: every read gives `perRead` marker records (0: nothing),
// and the time is never over. Ticks of the dialog's rate display arrive during reads.
class EndlessBoard : public vdcore::BoardTest
{
  public:
    explicit EndlessBoard(int perRead) : BoardTest(-1), m_perRead(perRead) {}
    int InitTestMode() override { return 0; }
    int SetSyncDivider(int) override { return 0; }
    int SetSyncLevels(int, int) override { return 0; }
    int SetInputLevels(int, int, int) override { return 0; }
    int SetMarkerEnable(bool, bool, bool, bool) override { return 0; }
    int Start(int) override { return 0; }
    int Stop() override
    {
        ++stops;
        return 0;
    }
    int ReadRecords(std::uint32_t* buffer, int count, int& got) override
    {
        ++reads;
        if (duringRead) duringRead();
        got = std::min(count, m_perRead);
        for (int i = 0; i < got; ++i)
            buffer[i] = Marker(0x1, static_cast<std::uint32_t>(i));
        return 0;
    }
    int Flags(int& flags) override
    {
        flags = 0;
        return 0;
    }
    int TimeOver(bool& over) override
    {
        over = false;
        return 0;
    }
    int InputChannels(int& n) override
    {
        n = 2;
        return 0;
    }
    int CountRate(int, int& rate) override
    {
        ++rateCalls;
        rate = 300000;
        return 0;
    }
    int BaseResolutionPs(double& ps) override
    {
        ps = 25;
        return 0;
    }
    int reads = 0, stops = 0, rateCalls = 0;
    std::function<void()> duringRead;

  private:
    int m_perRead;
};

TEST(HardwareTestLoops, TheDeadTimeReadsEndWithTheRunAndPauseAfterAShortRead)
{
    vdui::ScriptedServices services;
    EndlessBoard board(0);
    CDeadtimeTestDlg dlg(board);
    ASSERT_TRUE(dlg.OnInitDialog());
    board.duringRead = [&] { dlg.OnTimer(); }; // a tick of the rate display during the run
    dlg.OnStart();
    // 5 s and the slack at pauses of 10 ms or more between reads: a bounded number of reads.
    EXPECT_GT(board.reads, 1);
    EXPECT_LE(board.reads, (CDeadtimeTestDlg::kRunMs + 2000) / 10 + 2);
    EXPECT_EQ(board.rateCalls, 0); // the rate display calls nothing while the run goes on
    EXPECT_EQ(board.stops, 1);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Oops, no data!"));
    EXPECT_EQ(dlg.SpacingField(0)->text(), QStringLiteral("9999.9"));
    EXPECT_EQ(dlg.SpacingField(0)->palette().color(QPalette::Text), QColor(255, 0, 0));
    dlg.OnTimer(); // after the run it shows the rates again
    EXPECT_EQ(board.rateCalls, 2);
    EXPECT_EQ(dlg.RateField(0)->text(), QStringLiteral("3.00e+05"));
    EXPECT_TRUE(services.messages.shown.empty());
}

TEST(HardwareTestLoops, TheMarkerLoopEndsWhileRecordsKeepComing)
{
    vdui::ScriptedServices services;
    EndlessBoard board(64);
    CMarkerTestDlg dlg(board);
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnStart(); // without the bound this never returns
    EXPECT_GT(board.reads, 0);
    EXPECT_EQ(board.stops, 1);
    EXPECT_EQ(dlg.Counts().count[0], 64 * dlg.Reads());
    EXPECT_EQ(dlg.MarkerField(0)->text(), QString::number(64 * dlg.Reads()));
    EXPECT_EQ(dlg.MarkerField(1)->text(), QStringLiteral("0"));
}

// The program on a simulated board of the given configuration.
class HardwareTestRun : public vdtest::ProgramTest
{
  protected:
    void Open(const QByteArray& config)
    {
        ASSERT_TRUE(dir.isValid());
        const QString path = vdtest::WriteFile(dir, QStringLiteral("board.cfg"), config);
        run = std::make_unique<ProgramRun>(QStringList{}, path.toLocal8Bit().constData());
        ASSERT_TRUE(run->Start());
        view = run->View();
        ASSERT_NE(view, nullptr);
        h = &run->Doc()->m_Histogram;
        ASSERT_TRUE(h->m_bHardwareActive) << run->MessageTexts().join(QLatin1Char('|')).toStdString();
    }
    void TearDown() override
    {
        if (view && view->m_bRunning) view->EndMeasurementNow(1);
        run.reset();
    }
    // A short integration after the test: the board measures histograms again.
    void MeasureNormally()
    {
        h->m_nSubMode = 1;
        h->m_nTacq = 300;
        h->m_nActiveCurve = 0;
        view->OnStartMeasurement();
        ASSERT_TRUE(view->m_bRunning);
        auto* timers = &view->Timers();
        ASSERT_TRUE(vdtest::WaitFor(
            [&] {
                if (timers->IsActive(vdui::kMeasureTimer) && !view->TickPending())
                    dynamic_cast<ScriptedTimers*>(timers)->Tick(vdui::kMeasureTimer);
                QThread::msleep(20);
                return !timers->IsActive(vdui::kMeasureTimer) && !view->TickPending();
            },
            20000));
        EXPECT_FALSE(view->m_bRunning);
        EXPECT_TRUE(h->m_CurveValid[0].bValid);
        EXPECT_GT(h->m_Curves[0].nIntegralCount, 0u);
    }
    QTemporaryDir dir;
    std::unique_ptr<ProgramRun> run;
    CValdorixView* view = nullptr;
    CHistogram* h = nullptr;
};

// A slow sync and a long decay give events of each input at random spacings, many of them
// close to the dead time; modest rates.
const QByteArray kDeadTimeBoard = "[board 0]\nsync_rate = 1e5\ncount_rate = 1e6\ndecay = 1:2000\n"
                                  "dead_time_ns = 82 91\n";

TEST_F(HardwareTestRun, DeadTimeTestReadsBackTheBoardsDeadTimes)
{
    Open(kDeadTimeBoard);
    double spacing[2] = {0, 0};
    QString shown[2];
    run->services.dialogs.Push([&](QDialog& d) {
        auto& dlg = dynamic_cast<CDeadtimeTestDlg&>(d);
        EXPECT_FALSE(view->Timers().IsActive(vdui::kRateTimer)); // the view's rates paused
        dlg.OnTimer();
        EXPECT_EQ(dlg.RateCalls(), 2);
        EXPECT_GT(dlg.RateField(0)->text().toDouble(), 1e5) << dlg.RateField(0)->text().toStdString();
        dlg.StartButton()->click();
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Deadtime Test"));
        EXPECT_GT(dlg.Analysis().seen[0] + dlg.Analysis().seen[1], 1);
        EXPECT_EQ(dlg.Analysis().invalidChannels, 0);
        EXPECT_EQ(dlg.Analysis().backwards, 0);
        for (int ch = 0; ch < 2; ++ch) {
            spacing[ch] = dlg.Spacing(ch);
            shown[ch] = dlg.SpacingField(ch)->text();
        }
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(run->app.OpenDeadtimeTest());
    ASSERT_EQ(run->services.dialogs.shown.size(), 1u) << run->MessageTexts().join('|').toStdString();
    EXPECT_EQ(run->services.dialogs.shown.back(), QStringLiteral("deadtimeTest"));
    EXPECT_GE(spacing[0], 82.0 - 0.1);
    EXPECT_LT(spacing[0], 83.0);
    EXPECT_GE(spacing[1], 91.0 - 0.1);
    EXPECT_LT(spacing[1], 92.0);
    EXPECT_EQ(shown[0], QString::asprintf("%4.1lf", spacing[0]));
    EXPECT_TRUE(view->Timers().IsActive(vdui::kRateTimer)); // set up again after
    EXPECT_TRUE(run->MessageTexts().isEmpty()) << run->MessageTexts().join('|').toStdString();
    MeasureNormally();
}

TEST_F(HardwareTestRun, MarkerTestCountsTheMarkerRates)
{
    // T2 records every sync pulse: a slow sync keeps the stream small enough that a loaded or
    // sanitized build reads all of it within the acquisition time plus its slack.
    Open("[board 0]\nsync_rate = 1e5\ncount_rate = 1e4\nmarker_rates = 10 20 40 80\n");
    int counts[4] = {};
    QString shown[4];
    run->services.dialogs.Push([&](QDialog& d) {
        auto& dlg = dynamic_cast<CMarkerTestDlg&>(d);
        EXPECT_FALSE(view->Timers().IsActive(vdui::kRateTimer));
        dlg.StartButton()->click();
        for (int i = 0; i < 4; ++i) {
            counts[i] = dlg.Counts().count[i];
            shown[i] = dlg.MarkerField(i)->text();
        }
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Markertest    (t = 1sec)"));
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(run->app.OpenMarkerTest());
    ASSERT_EQ(run->services.dialogs.shown.size(), 1u) << run->MessageTexts().join('|').toStdString();
    const int rates[4] = {10, 20, 40, 80};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(counts[i], rates[i], 1) << "marker " << i + 1;
        EXPECT_EQ(shown[i], QString::number(counts[i]));
    }
    EXPECT_TRUE(view->Timers().IsActive(vdui::kRateTimer));
    EXPECT_TRUE(run->MessageTexts().isEmpty()) << run->MessageTexts().join('|').toStdString();
    MeasureNormally();
}

TEST_F(HardwareTestRun, NotWhileAMeasurementRuns)
{
    Open("[board 0]\n");
    h->m_nSubMode = 1;
    h->m_nTacq = 20000;
    view->OnStartMeasurement();
    ASSERT_TRUE(view->m_bRunning);
    EXPECT_FALSE(run->app.OpenDeadtimeTest());
    EXPECT_FALSE(run->app.OpenMarkerTest());
    EXPECT_TRUE(run->services.dialogs.shown.empty());
}

TEST_F(HardwareTestRun, ABoardWithOneInputIsNoFailure)
{
    // Levels of the second and third input are refused by design; the test runs.
    Open("[board 0]\nchannels = 1\n");
    run->services.dialogs.Push([&](QDialog& d) {
        auto& dlg = dynamic_cast<CDeadtimeTestDlg&>(d);
        dlg.StartButton()->click();
        EXPECT_EQ(dlg.Analysis().invalidChannels, 0);
        EXPECT_NE(dlg.Spacing(0), kNoSpacingNs);
        EXPECT_EQ(dlg.Spacing(1), kNoSpacingNs);
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(run->app.OpenDeadtimeTest());
    EXPECT_EQ(run->services.dialogs.shown.size(), 1u);
    EXPECT_TRUE(run->MessageTexts().isEmpty()) << run->MessageTexts().join('|').toStdString();
}

TEST_F(HardwareTestRun, AFailedCallGivesOneMessageWithItsErrorName)
{
    Open("[board 0]\n");
    const int before = run->MessageTexts().size();
    vdcore::BoardTest board(-1); // no such board: every call fails
    CDeadtimeTestDlg dlg(board);
    EXPECT_FALSE(dlg.OnInitDialog());
    const QStringList texts = run->MessageTexts().mid(before);
    ASSERT_EQ(texts.size(), 1) << texts.join('|').toStdString();
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("Initialisation failed: "))) << texts[0].toStdString();
    EXPECT_GT(texts[0].size(), int(sizeof "Initialisation failed: ")) << "the error's name";
}

} // namespace
