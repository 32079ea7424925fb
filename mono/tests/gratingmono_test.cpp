// The grating monochromators against the simulated device.
#include "device_fixture.h"
#include "gratingmono.h"
#include "lineunits.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <algorithm>
#include <functional>

using mono::TSP2155;
using mono::TSP275;

class GratingForms : public DeviceTest
{
  public:
    // Finds a widget by type and object name. A miss is reported with the name, but the null is
    // still returned: ASSERT_NE cannot be used in a function that returns a value.
    template <typename T> static T* child(QWidget* f, const char* name)
    {
        T* w = f->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
};

TEST_F(GratingForms, MoveTexts)
{
    TSP275 a;
    TSP2155 b;
    struct Case {
        float wl;
        const char* sp275;
        const char* sp2155;
    };
    // Both forms round to hundredths and drop trailing zeros. They differ when no fraction is
    // left: the SP-275 keeps one zero, "300.0", and the SP-2155 sends "300". 0.004 rounds to
    // nothing and follows the same rule.
    const Case cases[] = {{500.25f, "500.25", "500.25"},
                          {300.0f, "300.0", "300"},
                          {612.375f, "612.38", "612.38"},
                          {0.004f, "0.0", "0"},
                          {-12.5f, "-12.5", "-12.5"}};
    // A default-constructed QLocale is the current default, kept here to be put back at the end.
    const QLocale saved;
    // A German default would bring in a comma if the command text followed the locale; the device
    // must get a point.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const Case& c : cases) {
        EXPECT_EQ(a.MoveText(c.wl), c.sp275) << c.wl;
        EXPECT_EQ(b.MoveText(c.wl), c.sp2155) << c.wl;
    }
    QLocale::setDefault(saved);
}

TEST_F(GratingForms, InitializeReadsGratingsAndMovesTo300)
{
    vdsim::GratingMonoSim::Options o;
    // Grating 2 and a start at 1000 differ from what the form would end up with by default, so the
    // limits and the final 400 must come from the exchange with the device.
    o.current = 2;
    o.wavelength = 1000;
    auto& sim = gratingSim(o);
    auto f = configured<TSP275>(sp275Config(sim.link()));
    init(f.get());
    EXPECT_TRUE(host().boxes.empty());
    EXPECT_TRUE(f->initialized());
    // The order is fixed: list the gratings, ask for the current one, move to 300 and read back.
    // Only then does the form move into the range of grating 2, 400 to 1400, and read back once
    // more.
    const std::vector<std::string> want = {"?GRATINGS", "?GRATING", "300.0 GOTO", "?NM", "400.0 GOTO", "?NM"};
    EXPECT_EQ(sim.transcript(), want) << "grating 2 starts at 400: 300 is clamped to it";
    EXPECT_EQ(child<QRadioButton>(f.get(), "UG1")->text(), QStringLiteral("1200 g/mm BLZ= 500NM"));
    EXPECT_EQ(child<QRadioButton>(f.get(), "UG3")->text(), QStringLiteral("300 g/mm BLZ= 2000NM"));
    EXPECT_TRUE(child<QRadioButton>(f.get(), "UG2")->isChecked());
    EXPECT_FLOAT_EQ(f->lowerLimit(), 400.0f);
    EXPECT_FLOAT_EQ(f->upperLimit(), 1400.0f);
    EXPECT_FLOAT_EQ(f->CurrentPosition(), 400.0f);
    EXPECT_DOUBLE_EQ(sim.wavelength(), 400.0);
    std::string status;
    EXPECT_EQ(f->GetStatusString(status), 0);
    EXPECT_EQ(status, "400.00 nm");
}

TEST_F(GratingForms, Sp2155KeepsItsLimitsAndSendsWholeNumbers)
{
    vdsim::GratingMonoSim::Options o;
    o.current = 2;
    o.gratings = {"a", "b"};
    auto& sim = gratingSim(o);
    auto f = configured<TSP2155>(sp2155Config(sim.link()));
    init(f.get());
    EXPECT_TRUE(f->initialized());
    // This form does not take limits from the current grating. 300 already lies inside its range,
    // so the second move repeats 300 where the SP-275 went to 400.
    const std::vector<std::string> want = {"?GRATINGS", "?GRATING", "300 GOTO", "?NM", "300 GOTO", "?NM"};
    EXPECT_EQ(sim.transcript(), want);
    EXPECT_FLOAT_EQ(f->lowerLimit(), 200.0f);
    // The plain findChild is used because child() would report the expected null as a failure.
    EXPECT_EQ(f->findChild<QRadioButton*>(QStringLiteral("UG3")), nullptr);
    // Seek: grating 1 when UG1 is checked, else 2.
    sim.clearTranscript();
    child<QRadioButton>(f.get(), "UG1")->setChecked(true);
    child<QPushButton>(f.get(), "Button3")->click();
    EXPECT_EQ(sim.transcript(), (std::vector<std::string>{"1 GRATING", "?NM"}));
    EXPECT_EQ(sim.grating(), 1);
}

TEST_F(GratingForms, InitializeFailures)
{
    struct Case {
        const char* silentFor;
    };
    // Each exchange that Init makes is muted in turn, and each must end in the same single box and
    // the same status.
    for (const char* cmd : {"?GRATINGS", "?GRATING", "300.0 GOTO", "?NM"}) {
        SCOPED_TRACE(cmd);
        host().boxes.clear();
        sims.clear();
        // The unit is shared and outlives the form, so it is reset along with the old device
        // before the next round opens a port.
        mono::COMn_SP275U().reset();
        auto& sim = gratingSim();
        sim.setSilentFor(cmd);
        auto f = configured<TSP275>(sp275Config(sim.link(), 500, "MoveTimeOut=2000\n"));
        const std::int64_t t0 = host().clock;
        init(f.get());
        // The allowance is the configured 2000 ms for a move plus 1500 ms for the short queries
        // around it.
        EXPECT_LT(host().clock - t0, 2000 + 1500);
        EXPECT_FALSE(f->initialized());
        ASSERT_EQ(host().boxes.size(), 1u);
        EXPECT_EQ(host().boxes[0].text, "Monochromator/TRES: Hardware not responding");
        std::string status;
        EXPECT_EQ(f->GetStatusString(status), -10);
        EXPECT_EQ(status, "Monochromator/TRES: Hardware not responding");
    }
}

TEST_F(GratingForms, AStepWithoutOkOrReadBackFails)
{
    auto& sim = gratingSim();
    auto f = configured<TSP275>(sp275Config(sim.link(), 500, "MoveTimeOut=3000\n"));
    init(f.get());
    ASSERT_TRUE(f->initialized());
    // Muting just this move lets Init pass, since Init does not send it.
    sim.setSilentFor("500.0 GOTO");
    std::int64_t t0 = host().clock;
    EXPECT_EQ(f->GotoPosition(500.0f), -4);
    // The wait must use up its whole 3000 ms, as a slow move may still answer, but overrun by less
    // than 500 ms.
    EXPECT_GE(host().clock - t0, 3000);
    EXPECT_LT(host().clock - t0, 3500);
    EXPECT_FALSE(f->initialized());
    EXPECT_EQ(f->pendingText().toStdString(), "Monochromator/TRES: Hardware not responding");

    // A failed step takes the form out of its initialised state, so Init has to run again before
    // the next case.
    init(f.get());
    ASSERT_TRUE(f->initialized());
    sim.clearSilentFor();
    // Now the move itself is answered and the read-back is not; the step fails with the same -4.
    sim.setSilentFor("?NM");
    EXPECT_EQ(f->GotoPosition(600.0f), -4);
    EXPECT_FALSE(f->initialized());
}

TEST_F(GratingForms, HangUpDuringTheWaitForOkFailsAtOnce)
{
    // One row for each kind of form: how to build it, the shared unit it talks through, and its
    // first move as that form writes it.
    struct Row {
        const char* name;
        std::function<std::unique_ptr<TSP275>(GratingForms&, const std::string&)> make;
        mono::GratingUnit& unit;
        const char* move;
    };
    const Row rows[] = {
        {"SP-275", [](GratingForms& t, const std::string& port) { return t.configured<TSP275>(sp275Config(port)); },
         mono::COMn_SP275U(), "300.0 GOTO"},
        {"SP-2155",
         [](GratingForms& t, const std::string& port) {
             // Converted to the base pointer so that both rows return the same type.
             std::unique_ptr<TSP275> f = t.configured<TSP2155>(sp2155Config(port));
             return f;
         },
         mono::COMn_SP2155U(), "300 GOTO"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sims.clear();
        host().boxes.clear();
        auto& sim = gratingSim();
        sim.setSilentFor(row.move);
        auto f = row.make(*this, sim.link());
        // The long default matters: with 60 seconds to wait, an early end can only come from the
        // hang-up.
        ASSERT_EQ(f->moveTimeOut(), 60000);
        // The device goes away while the form waits for the move's "ok".
        int pumps = 0;
        // Runs whenever the waiting form lets host events through. Pumps are counted only once the
        // move is in the transcript, so the fifth one unplugs the device in the middle of the
        // wait.
        host().onPump = [&] {
            const auto t = sim.transcript();
            if (std::find(t.begin(), t.end(), row.move) != t.end() && ++pumps == 5) sim.unplug();
        };
        const std::int64_t t0 = host().clock;
        init(f.get());
        // The callback refers to locals of this round, so it is removed before they go.
        host().onPump = nullptr;
        // Proves that the device really was unplugged; otherwise the checks below could pass for
        // another reason.
        ASSERT_GE(pumps, 5);
        EXPECT_FALSE(f->initialized());
        ASSERT_EQ(host().boxes.size(), 1u);
        EXPECT_EQ(host().boxes[0].text, "Monochromator/TRES: Hardware not responding");
        EXPECT_LT(host().clock - t0, 30000) << "the wait ran on towards the move's time-out";
        EXPECT_FALSE(row.unit.open()) << "a new Init opens the port again";
    }
}

TEST_F(GratingForms, MoveTimeOutDefaultsTo60s)
{
    auto& sim = gratingSim();
    auto f = configured<TSP275>(sp275Config(sim.link()));
    EXPECT_EQ(f->moveTimeOut(), 60000);
    // A negative time-out counts as no setting and gives the same default as a missing key.
    auto g = configured<TSP275>(sp275Config(sim.link(), 1000, "MoveTimeOut=-5\n"));
    EXPECT_EQ(g->moveTimeOut(), 60000);
}

TEST_F(GratingForms, TargetsAskedDuringAMoveAreQueuedNewestLast)
{
    vdsim::GratingMonoSim::Options o;
    // At 0.1 nm per ms a move of 100 nm takes 1000 ms, which leaves time to ask for other targets
    // while it runs.
    o.nmPerMs = 0.1;
    auto& sim = gratingSim(o);
    auto f = configured<TSP275>(sp275Config(sim.link()));
    init(f.get());
    ASSERT_TRUE(f->initialized());
    sim.clearTranscript();
    int asked = 0;
    // The first pump asks for 600, the second for 700. Both calls return 0 at once, but only the
    // newest target is kept, so 600 never reaches the device.
    host().onPump = [&] {
        if (asked == 0) {
            EXPECT_EQ(f->GotoPosition(600.0f), 0);
        }
        if (asked == 1) {
            EXPECT_EQ(f->GotoPosition(700.0f), 0);
        }
        if (asked == 2) {
            // Init and Seek do nothing while the move waits.
            child<QPushButton>(f.get(), "InitButton")->click();
            child<QPushButton>(f.get(), "Button3")->click();
        }
        ++asked;
    };
    // The outer call returns after the queued move as well, which is why the transcript can be
    // compared straight away.
    EXPECT_EQ(f->GotoPosition(500.0f), 0);
    host().onPump = nullptr;
    EXPECT_EQ(sim.transcript(), (std::vector<std::string>{"500.0 GOTO", "?NM", "700.0 GOTO", "?NM"}));
    EXPECT_DOUBLE_EQ(sim.wavelength(), 700.0);
    EXPECT_FLOAT_EQ(f->CurrentPosition(), 700.0f);
    EXPECT_EQ(child<QLabel>(f.get(), "PosPanel")->text(), QStringLiteral("700.00"));
}

TEST_F(GratingForms, HostStopDuringTheWaitIsKept)
{
    vdsim::GratingMonoSim::Options o;
    // The slow move gives the stop a wait to arrive in.
    o.nmPerMs = 0.1;
    auto& sim = gratingSim(o);
    auto f = configured<TSP275>(sp275Config(sim.link()));
    f->setMaxCurves(511);
    init(f.get());
    child<QLineEdit>(f.get(), "EdStart")->setText(QStringLiteral("500"));
    child<QLineEdit>(f.get(), "EdStop")->setText(QStringLiteral("520"));
    child<QLineEdit>(f.get(), "EdDelta")->setText(QStringLiteral("10"));
    child<QLineEdit>(f.get(), "EdIRF")->setText(QStringLiteral("450"));
    bool stopped = false;
    host().onPump = [&] {
        // Stops once, and only while a step is running; the flag also records that StopScan
        // returned 0.
        if (!stopped && f->stepping()) stopped = f->StopScan() == 0;
    };
    int curve = 0;
    float pos = 0, a = 0, b = 0;
    // The stop arrives inside this call, which returns 2 and uses the request up, so the next step
    // starts without it.
    EXPECT_EQ(f->NextPos(curve, pos, a, b), 2);
    host().onPump = nullptr;
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(mono::TScanMode::stopRequested()) << "the stop belonged to that step";
    // The next step lets host events through while it waits for the read-back.
    const int pumps = host().pumps;
    sim.setSilentFor("?NM");
    EXPECT_EQ(f->NextPos(curve, pos, a, b), -4);
    EXPECT_GE(host().pumps - pumps, 5);
}

TEST_F(GratingForms, ChangingGratingStatus)
{
    auto& sim = gratingSim();
    auto f = configured<TSP275>(sp275Config(sim.link()));
    init(f.get());
    // A read-back of -1.000 is no wavelength but the sign of a grating change: the status call
    // still returns 0, with a text in place of the position.
    sim.setReportedOverride("-1.000");
    child<QPushButton>(f.get(), "Button3")->click();
    std::string status;
    EXPECT_EQ(f->GetStatusString(status), 0);
    EXPECT_EQ(status, "[changing grating...]");
}

TEST_F(GratingForms, UnreadableKeyWarnsAndLeavesTheConfigurationIncomplete)
{
    std::string cfg = sp275Config("/dev/null");
    // The 11 characters are the whole line with its line break. If the text were not there, erase
    // would throw and not quietly test a complete configuration.
    cfg.erase(cfg.find("MinWl2=400\n"), 11);
    folder.write(cfg);
    TSP275 f;
    // Setting the name succeeds even so; the gap shows in cfgFound and in one box that names the
    // key and "Mono SP-275".
    EXPECT_EQ(f.SetConfigurationName("monochromator.cfg"), 0);
    EXPECT_FALSE(f.cfgFound());
    ASSERT_EQ(host().boxes.size(), 1u);
    EXPECT_NE(host().boxes[0].text.find("MinWl2"), std::string::npos) << host().boxes[0].text;
    EXPECT_NE(host().boxes[0].text.find("Mono SP-275"), std::string::npos) << host().boxes[0].text;
}

TEST_F(GratingForms, GratingNumberOutOfRangeIsNoIndex)
{
    vdsim::GratingMonoSim::Options o;
    // The device reports grating 7, for which the form has no button. Init still succeeds, with
    // the limits 200 to 900 and UG1 checked.
    o.current = 7;
    o.gratings = {"a", "b", "c", "d", "e", "f", "g"};
    auto& sim = gratingSim(o);
    auto f = configured<TSP275>(sp275Config(sim.link()));
    init(f.get());
    EXPECT_TRUE(f->initialized());
    EXPECT_FLOAT_EQ(f->lowerLimit(), 200.0f);
    EXPECT_FLOAT_EQ(f->upperLimit(), 900.0f);
    EXPECT_TRUE(child<QRadioButton>(f.get(), "UG1")->isChecked());
}

TEST_F(GratingForms, GratingsTab)
{
    auto& sim = gratingSim();
    auto f = configured<TSP275>(sp275Config(sim.link()));
    init(f.get());
    auto* tabs = child<QTabBar>(f.get(), "Tabs");
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(3), QStringLiteral("Gratings"));
    // Choosing a tab must show its own page and hide the one before, so both pages are checked in
    // both directions.
    tabs->setCurrentIndex(3);
    EXPECT_TRUE(child<QWidget>(f.get(), "Gratings")->isVisibleTo(f.get()));
    EXPECT_FALSE(child<QWidget>(f.get(), "Manual")->isVisibleTo(f.get()));
    tabs->setCurrentIndex(0);
    EXPECT_FALSE(child<QWidget>(f.get(), "Gratings")->isVisibleTo(f.get()));
    EXPECT_TRUE(child<QWidget>(f.get(), "Manual")->isVisibleTo(f.get()));
}
