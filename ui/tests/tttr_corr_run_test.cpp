// The TTTR correlator's export and CANCEL, and its runs on the simulated board end to end:
// a golden export under the C and a comma locale, unwritable targets, CANCEL's question in
// each of its answers, a CANCEL in the middle of a run with the dialog gone before the
// engine's last computation, an antibunching dip and a diffusing bump in T3, overruns and
// the start time against the file's record times in T2 at a fast sync.
#include "tttr_corr_fixture.h"

#include "vdcore/rtcorr.h"
#include "vdcore/tttr_records.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

using namespace vdui;

namespace
{

const char* const kGolden = "TTTR Correlator Export\n"
                            "Valdorix version 1.0.0.0 format version 1.0\n"
                            "Raw data: /data/run.vtu\n"
                            "Recorded: 18/12/26 08:00:00\n"
                            "Routing Mask A: 1 1 0\n"
                            "Routing Mask B: 0 0 1\n"
                            "Start time [s]: 1.500000\n"
                            "Time span [s]: 2.250000\n"
                            "Counts A: 5000000000\n"
                            "Counts B: 7\n"
                            "Tau resolution [s]: 0.00000010000000\n"
                            "\n taustep       tau/s        G(A,A)    G(B,B)    G(A,B)\n"
                            "      1     0.0000001000    1.5000    0.5000   -0.2500\n"
                            "      2     0.0000002000    1.2500    0.5000   -0.2500\n"
                            "      4     0.0000004000    1.1250    0.5000   -0.2500\n";

TEST(CorrExport, GoldenTextUnderTheCAndACommaLocale)
{
    CorrExportHeader h{QStringLiteral("Valdorix"), QStringLiteral("1.0.0.0"), QStringLiteral("1.0"),
                       QStringLiteral("/data/run.vtu"), QStringLiteral("18/12/26 08:00:00"), 3, 4};
    CorrelationData d;
    d.startTime = 1.5;
    d.timeSpan = 2.25;
    d.countA = 5000000000ull; // beyond 32 bits
    d.countB = 7;
    d.tauResolution = 1e-7;
    d.pointCount = 5; // the last point is never written, nor a lag below 1e-7
    const double lag[5] = {5e-8, 1e-7, 2e-7, 4e-7, 8e-7}, aa[5] = {9, 1.5, 1.25, 1.125, 7};
    for (int i = 0; i < 5; ++i) {
        d.lag[i] = lag[i];
        d.aa[i] = aa[i];
        d.bb[i] = 0.5;
        d.ab[i] = -0.25;
    }
    const std::string old = std::setlocale(LC_ALL, nullptr);
    EXPECT_EQ(CorrelationExportText(h, d), kGolden);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.utf8"), nullptr) << "the comma locale is not installed";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5"); // the process's numbers do use a comma now
    EXPECT_EQ(CorrelationExportText(h, d), kGolden);
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5"); // and still do: the export switched nothing for the process
    std::setlocale(LC_ALL, old.c_str());
}

class CorrRun : public corrtest::CorrDialogTest
{
};

using corrtest::Board;

const char* const kQuestion = "The correlation results have not been saved.";

TEST_F(CorrRun, SaveAndCancelAnswers)
{
    Start(Board("1e7", "count_rate = 1e5\n"));
    RunCommand(3, [&](CTTTRCorrDlg& dlg) {
        ASSERT_TRUE(WholeRun(dlg, 1));
        ASSERT_TRUE(dlg.NotSaved());
        auto& files = run->services.files;
        auto& messages = run->services.messages;

        // Yes, then the file dialog is cancelled: the dialog stays open.
        messages.Push(vdcore::kIdYes);
        dlg.CancelButton()->click();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(files.saveSuggestions.back(), Path(QStringLiteral("corr.cor")));

        // Yes, and the target cannot be written: a missing folder, a folder in the file's
        // place. A message, the flag kept, the dialog open, nothing left behind.
        QDir(dir.path()).mkdir(QStringLiteral("taken.cor"));
        for (const QString& target : {Path(QStringLiteral("missing/x.cor")), Path(QStringLiteral("taken.cor"))}) {
            const int before = Shown(QStringLiteral("Could not write the correlation data"));
            messages.Push(vdcore::kIdYes);
            files.answers.push_back(target);
            dlg.CancelButton()->click();
            EXPECT_TRUE(dlg.isVisible()) << target.toStdString();
            EXPECT_TRUE(dlg.NotSaved());
            EXPECT_EQ(Shown(QStringLiteral("Could not write the correlation data")), before + 1);
        }
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.cor*")}, QDir::Files).size(), 0);

        // Yes and a good name: written, and the dialog closes.
        messages.Push(vdcore::kIdYes);
        files.answers.push_back(Path(QStringLiteral("good")));
        dlg.CancelButton()->click();
        EXPECT_FALSE(dlg.isVisible());
    });
    QFile good(Path(QStringLiteral("good.cor")));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray text = good.readAll();
    EXPECT_TRUE(text.startsWith("TTTR Correlator Export\n"));
    EXPECT_TRUE(text.contains("Raw data: " + Path(QStringLiteral("corr.vtu")).toUtf8()));
    EXPECT_EQ(Shown(QString::fromLatin1(kQuestion)), 4);

    // Saved with "Save": no question at CANCEL. Not saved, No: closes without a file.
    RunCommand(3, [&](CTTTRCorrDlg& dlg) {
        ASSERT_TRUE(WholeRun(dlg, 1));
        run->services.files.answers.push_back(Path(QStringLiteral("saved.cor")));
        dlg.SaveButton()->click();
        EXPECT_FALSE(dlg.NotSaved());
        dlg.CancelButton()->click();
        EXPECT_FALSE(dlg.isVisible());
    });
    EXPECT_EQ(Shown(QString::fromLatin1(kQuestion)), 4);
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("saved.cor"))));
    RunCommand(3, [&](CTTTRCorrDlg& dlg) {
        ASSERT_TRUE(WholeRun(dlg, 1, "other"));
        run->services.messages.Push(vdcore::kIdNo);
        dlg.CancelButton()->click();
        EXPECT_FALSE(dlg.isVisible());
    });
    EXPECT_EQ(Shown(QString::fromLatin1(kQuestion)), 5);
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("other.cor"))));
}

// CANCEL while the run goes on: the run stops, the dialog is destroyed, and whatever the
// engine still computes lands in outputs that outlive it (ASan and TSan watch this one).
TEST_F(CorrRun, CancelInTheMiddleOfARunWithTheDialogGone)
{
    Start(Board("1e7", "count_rate = 2e6\n"));
    for (int round = 0; round < 2; ++round) {
        RunCommand(3, [&](CTTTRCorrDlg& dlg) {
            dlg.AcqTimeEdit()->setText(QStringLiteral("60"));
            dlg.StartButton()->click();
            ASSERT_TRUE(dlg.RunActive());
            ASSERT_TRUE(TickUntil([&] { return dlg.Plot()->countA > 0; }));
            run->services.messages.Push(vdcore::kIdNo);
            dlg.CancelButton()->click();
            EXPECT_FALSE(dlg.isVisible());
            EXPECT_FALSE(dlg.RunActive());
        });
        EXPECT_FALSE(run->app.TTTR()->Active());
        RtCorr_Wait(); // a computation still running finishes into the process's block
        std::uint64_t nA = 0, nB = 0;
        RtCorr_ReadSums(nullptr, nullptr, nullptr, nullptr, &nA, &nB);
        EXPECT_EQ(EngineOutputs().countA, nA);
        EXPECT_EQ(EngineOutputs().countB, nB);
    }
}

// The first lag at which the curve falls below `level`, from 1e-6 on; 0 when it never does.
double FirstBelow(const CCorrelationPlot& p, const double* curve, double level)
{
    for (int i = 1; i + 1 < p.pointCount; ++i)
        if (p.lag[i] >= 1e-6 && curve[i] < level) return p.lag[i];
    return 0;
}

TEST_F(CorrRun, AntibunchingDipsBelowZeroInT3)
{
    Start(Board("1e7", "emitter = single\nantibunching_ns = 1000\ncount_rate = 2e5\ndark_rate = 50\n"));
    RunCommand(3, [&](CTTTRCorrDlg& dlg) {
        SetRoutes(dlg, 2, 4);
        ASSERT_TRUE(WholeRun(dlg, 5));
        const CCorrelationPlot& p = *dlg.Plot();
        const CorrZero z = CorrelationZero(p);
        ASSERT_GT(z.points, 0);
        RecordProperty("g0_ab", std::to_string(z.g[2]));
        EXPECT_LT(z.g[2], -0.3); // AB
        EXPECT_GE(z.g[2], p.yMin); // on the axis
        EXPECT_EQ(dlg.OverrunsField()->text(), QStringLiteral("0"));
    });
}

TEST_F(CorrRun, DiffusingBumpOfOneHalfAndItsDecayInT3)
{
    Start(Board("1e7", "emitter = diffusing\nmolecules = 2\ndiffusion_us = 100\ncount_rate = 5e5\n"));
    RunCommand(3, [&](CTTTRCorrDlg& dlg) {
        SetRoutes(dlg, 2, 4);
        // Ticks at the desktop's pace and no refresh within the run (10 s, 20 ticks): what
        // the plot shows comes from the results taken at the run's end.
        dlg.Edit(4)->setText(QStringLiteral("10"));
        ASSERT_TRUE(WholeRun(dlg, 5, "corr", 450));
        const CCorrelationPlot& p = *dlg.Plot();
        const CorrZero z = CorrelationZero(p);
        ASSERT_GT(z.points, 0);
        const double decay = FirstBelow(p, p.ab, z.g[2] / std::exp(1.0));
        RecordProperty("g0_ab", std::to_string(z.g[2]));
        RecordProperty("one_over_e_s", std::to_string(decay));
        EXPECT_NEAR(z.g[2], 0.5, 0.1);
        EXPECT_GE(decay, 50e-6);
        EXPECT_LE(decay, 200e-6);
        EXPECT_GT(p.timeSpan, 4.0);
        EXPECT_LE(p.timeSpan, 5.5);
        // The curves cover the whole run: the engine's last computation was taken too.
        RtCorr_Wait();
        EXPECT_EQ(p.countA, EngineOutputs().countA);
        EXPECT_EQ(p.timeSpan, EngineOutputs().span * dlg.Divisor());
        if (const char* shot = std::getenv("VD_CORR_SHOT")) {
            // A picture of the dialog as it stands after the run, for the record.
            dlg.raise();
            vdtest::WaitFor([] { return false; }, 500);
            QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                         QString::fromLocal8Bit(shot)});
        }
    });
}

// T2 at a 25 MHz sync: the correlator cannot keep every block, and the dialog says so.
// In Osc. mode each refresh resets the engine, so the start time moves on; it must sit on
// the time line of the file's records, in seconds like the span.
TEST_F(CorrRun, FastT2SyncShowsOverrunsAndTheStartTimeOfTheRecords)
{
    Start(Board("25e6", "count_rate = 1e5\n"));
    RunCommand(2, [&](CTTTRCorrDlg& dlg) {
        SetRoutes(dlg, 2, 4);
        dlg.OscButton()->click();
        ASSERT_TRUE(WholeRun(dlg, 2));
        RecordProperty("overruns", dlg.OverrunsField()->text().toStdString());
        const tttrtest::TTTRFile f = tttrtest::ReadTTTRFile(dlg.FullPath().toStdString());
        ASSERT_TRUE(f.ok);
        RecordProperty("records", std::to_string(f.recordCount));
        // A loaded machine may end the run early (the board's FIFO overflows); once the
        // records outnumber the correlator's ring, its largest lag cannot be served.
        // Whether the engine falls behind depends on how fast it runs: a sanitized build slows
        // the reader as much as the engine, so there the overruns are not asked for.
        constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
            true;
#else
            false;
#endif
        if (!kSanitized && f.recordCount > 3 * static_cast<std::uint64_t>(kRtCorrRing) / 2) {
            EXPECT_GT(dlg.OverrunsField()->text().toInt(), 0);
            EXPECT_EQ(dlg.OverrunsField()->palette().color(QPalette::Text), QColor(230, 0, 0));
        }
        std::uint64_t overflow = 0, last = 0;
        for (std::uint32_t r : f.records) {
            if (tttr::IsOverflow(r))
                overflow += tttr::T2OverflowAdvance(r);
            else
                last = overflow + tttr::T2Time(r);
        }
        const double end = static_cast<double>(last) * 25e-12;
        const CCorrelationPlot& p = *dlg.Plot();
        RecordProperty("start_s", std::to_string(p.startTime));
        RecordProperty("span_s", std::to_string(p.timeSpan));
        RecordProperty("last_record_s", std::to_string(end));
        // How far the records reach depends on how well the machine keeps up with the fast
        // board; the start and the span must lie within them whatever that is (a start
        // scaled like the span would lie a thousand times further out).
        ASSERT_GT(end, 0.0);
        EXPECT_GT(p.startTime, 0.0);
        EXPECT_LE(p.startTime + p.timeSpan, end * 1.05 + 1e-6);
    });
}

} // namespace
