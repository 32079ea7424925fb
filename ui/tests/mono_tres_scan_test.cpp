// A TRES scan end to end: the real monochromator module (its simulation) configured
// through the Monochromator command and initialised on its own form, the scan on
// the simulated board, whose light follows the module's position (a spectrum), the
// file saved and opened again, and a stop followed by a new scan from the start.
// The simulator's headers come before Qt's, whose emit macro they would meet.
#include "vdsim/board.h"
#include "vdsim/machine.h"

#include "CMonoDll.h"
#include "TresScan.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>

#ifdef VD_MONO_MODULE

using namespace vdui;

namespace
{

// The light behind the monochromator: a band at 510 nm over a flat floor (signal counts per second).
double Spectrum(float nm)
{
    const double x = (nm - 510.0) / 6.0;
    return 2e4 + 1.8e5 * std::exp(-x * x);
}

class TresEndToEnd : public vdtest::StartedProgramTest
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(WriteConfig());
        qputenv("VD_MONO_DIR", dir.path().toLocal8Bit());
        StartedProgramTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(h->m_bHardwareActive);
        module = std::make_unique<CMonoDll>(QStringLiteral(VD_MONO_MODULE));
        ASSERT_TRUE(module->Bound());
        // Every position the module moves to sets the light of the next curve.
        MonoTable t = module->Table();
        t.NextPos = [next = t.NextPos, this](int* c, float* p, float* p2, float* p3) {
            const int r = next(c, p, p2, p3);
            if (r == 1) {
                positions.push_back(*p);
                vdsim::SimMachine::current()->board(0)->setCountRateHz(Spectrum(*p));
            }
            return r;
        };
        view->SetTres(std::make_unique<TresScan>(t, true));
        h->m_nSubMode = 2;
        h->m_nTacq = 200;
    }
    void TearDown() override
    {
        if (view && view->m_bRunning) view->EndMeasurementNow(1);
        StartedProgramTest::TearDown();
        module.reset();
        qunsetenv("VD_MONO_DIR");
    }
    bool WriteConfig()
    {
        return !vdtest::WriteFile(
                    dir, QStringLiteral("monochromator.cfg"),
                    "[Hardware]\nMonochromator1=\"Simulation\"\n\n[Simulation]\nInitSuccess=\"ALWAYS\"\n"
                    "Unit=\"nm\"\nMinPos=490\nMaxPos=800\nTurnIncrement=1.0\nStepsPerTurn=400\n")
                    .isEmpty();
    }
    QWidget* Form() const
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->findChild<QPushButton*>(QStringLiteral("InitButton"))) return w;
        return nullptr;
    }
    bool Tick()
    {
        if (!timers->Tick(kMeasureTimer)) return false;
        vdtest::WaitFor([this] { return !view->TickPending(); }, 30000);
        return true;
    }
    bool RunScan(const std::function<bool()>& until = {})
    {
        return vdtest::WaitFor(
            [&] {
                if (!Tick()) return true;
                QThread::msleep(10);
                return !timers->IsActive(kMeasureTimer) || (until && until());
            },
            120000);
    }
    // Takes the screen as it is now when a picture was asked for (VD_MONO_SHOT, under Xvfb).
    void Shot()
    {
        const QString path = qEnvironmentVariable("VD_MONO_SHOT");
        if (path.isEmpty()) return;
        run->Frame()->show();
        QWidget* f = Form();
        if (f) f->raise();
        vdtest::WaitFor([] { return false; }, 300); // let the windows paint
        QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-window"), QStringLiteral("root"), path});
    }

    QTemporaryDir dir;
    std::unique_ptr<CMonoDll> module;
    std::vector<float> positions;
};

TEST_F(TresEndToEnd, ConfigureInitScanSaveOpenStopRewind)
{
    // Configure and show the module's window through the command.
    run->Frame()->Commands().Run(kIdMonochromator);
    ASSERT_TRUE(run->MessageTexts().isEmpty()) << run->MessageTexts().join('|').toStdString();
    QWidget* form = Form();
    ASSERT_NE(form, nullptr);
    // A start before the module was initialised: its own status text says why.
    view->OnStartMeasurement();
    EXPECT_FALSE(view->m_bRunning);
    ASSERT_EQ(run->MessageTexts().size(), 1);
    run->services.messages.shown.clear();

    form->findChild<QPushButton*>(QStringLiteral("InitButton"))->click();
    // 500 to 520 nm in steps of 5, IRF at 500: curves 0 (IRF) to 5.
    const std::pair<const char*, const char*> scan[] = {
        {"EdStart", "500"}, {"EdStop", "520"}, {"EdDelta", "5"}, {"EdIRF", "500"}};
    for (const auto& [name, text] : scan)
        form->findChild<QLineEdit*>(QLatin1String(name))->setText(QLatin1String(text));
    form->findChild<QCheckBox*>(QStringLiteral("DoIRF"))->setChecked(true);

    view->OnStartMeasurement();
    ASSERT_TRUE(view->m_bRunning) << run->MessageTexts().join('|').toStdString();
    EXPECT_EQ(h->m_strParamDevice, "mono.dll Simulation");
    EXPECT_EQ(h->m_Params[0].fStart, 500.0f);
    bool shot = false;
    ASSERT_TRUE(RunScan([&] {
        if (!shot && h->m_CurveValid[2].bValid) {
            Shot();
            shot = true;
        }
        return false;
    }));
    EXPECT_EQ(run->MessageTexts(),
              (QStringList{QStringLiteral("Please insert medium for IRF measurement!"),
                           QStringLiteral("Please insert sample for TRES measurement!")}));
    const std::vector<float> expected = {500, 500, 505, 510, 515, 520};
    ASSERT_EQ(positions, expected);
    // The curves follow the spectrum: counts over the light of the position, alike within noise.
    const double perLight = static_cast<double>(h->m_Curves[1].nIntegralCount) / Spectrum(500);
    for (int c = 0; c < 6; ++c) {
        EXPECT_TRUE(h->m_CurveValid[c].bValid) << c;
        EXPECT_EQ(h->m_Curves[c].fParam[0], expected[c]);
        const double ratio = h->m_Curves[c].nIntegralCount / Spectrum(expected[c]) / perLight;
        EXPECT_NEAR(ratio, 1.0, 0.2) << "curve " << c << " at " << expected[c];
    }
    EXPECT_GT(h->m_Curves[3].nIntegralCount, 5 * h->m_Curves[1].nIntegralCount); // the band stands out
    EXPECT_FALSE(h->m_CurveValid[6].bValid);

    // Saved and opened again: the same curves, positions and device.
    const std::string path = dir.filePath(QStringLiteral("scan.vhu")).toStdString();
    ASSERT_TRUE(run->Doc()->DoSave(path));
    std::vector<std::vector<std::uint32_t>> bins;
    for (int c = 0; c < 6; ++c)
        bins.emplace_back(h->m_pBins[c], h->m_pBins[c] + kHistoBins);
    ASSERT_TRUE(run->app.OpenDocumentFile(QString::fromStdString(path)));
    CHistogram& back = run->Doc()->m_Histogram;
    EXPECT_EQ(back.m_strParamDevice, "mono.dll Simulation");
    EXPECT_EQ(back.m_bParamIsWavelength, 1);
    EXPECT_EQ(back.m_Params[0].fStart, 500.0f);
    EXPECT_EQ(back.m_Params[0].fStop, 520.0f);
    for (int c = 0; c < 6; ++c) {
        ASSERT_TRUE(back.m_CurveValid[c].bValid) << c;
        EXPECT_EQ(back.m_Curves[c].fParam[0], expected[c]);
        ASSERT_NE(back.m_pBins[c], nullptr);
        EXPECT_TRUE(std::equal(bins[c].begin(), bins[c].end(), back.m_pBins[c])) << c;
    }

    // A stop while the module steps ends the scan; the next one starts from the beginning.
    h = &run->Doc()->m_Histogram;
    h->m_nSubMode = 2;
    positions.clear();
    run->services.messages.shown.clear();
    view->OnStartMeasurement();
    ASSERT_TRUE(view->m_bRunning);
    ASSERT_TRUE(RunScan([&] { return h->m_CurveValid[1].bValid != 0; }));
    view->OnStopMeasurement();
    ASSERT_TRUE(RunScan());
    EXPECT_FALSE(view->m_bRunning);
    EXPECT_FALSE(h->m_CurveValid[5].bValid);
    positions.clear();
    view->OnStartMeasurement();
    ASSERT_TRUE(RunScan([&] { return !positions.empty(); }));
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.front(), 500.0f);
    view->OnStopMeasurement();
    RunScan();
}

} // namespace

#endif
