// The monochromators behind the serial stepper controller.
#include "device_fixture.h"
#include "lineunits.h"
#include "services.h"
#include "st9030ov.h"
#include "stcom.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

using mono::TST9030COM;
using mono::TST9055;

// Shares the helpers of the serial stepper tests. The simulated controller records the commands it
// receives, and most tests compare that transcript with what the form reports.
class StepperForms : public DeviceTest
{
  public:
    static long countOf(const std::vector<std::string>& t, const std::string& c)
    {
        return std::count(t.begin(), t.end(), c);
    }
    // A new controller for the next row of a table, its reference mark out of reach.
    vdsim::StepperControllerSim& freshController(int maxSteps = 3000000)
    {
        // The old simulators and the shared port object are cleared before a new controller is
        // made, so a table row cannot talk to the controller of the row before it.
        sims.clear();
        mono::COMnU().reset();
        host().boxes.clear();
        vdsim::StepperControllerSim::Options o;
        o.reference = 2000000;
        o.maxSteps = maxSteps;
        return stepperSim(o);
    }
    // A scan of the one position at, without the IRF.
    static void scanAt(mono::TStpMonoBase& f, float at)
    {
        // Equal start and stop give a single position, and with the IRF off the first NextPos call
        // goes straight to it.
        f.setMaxCurves(511);
        for (const char* ed : {"EdStart", "EdStop"})
            f.findChild<QLineEdit*>(QString::fromLatin1(ed))->setText(QString::number(at));
        f.findChild<QLineEdit*>(QStringLiteral("EdDelta"))->setText(QStringLiteral("1"));
        f.findChild<QCheckBox*>(QStringLiteral("DoIRF"))->setChecked(false);
    }
};

TEST_F(StepperForms, GratingEquation)
{
    TST9055 f;
    f.SetMinPosition(0);
    f.SetMaxPosition(2000);
    f.setGeometry(10, 2000, 0, 0);
    // The record is held by reference, so the changes to g1 further down take effect in the form
    // at once.
    mono::GratingRecord& g1 = f.grating(1);
    g1 = {true, 1200, 500, 200, 900, 100, 0, 0.0f, 0, 20000};
    f.setGratingChoice(1);
    int s = 0;
    // For 500 nm the sine is 500e-6 / 2 * 1200 = 0.3, an angle of 17.458 degrees. At 2000 steps
    // per 10 degrees that is 3491.5, rounded to 3492, and the zero order at 100 makes it 3592. The
    // rounding is why the way back gives 500.07 and not 500.
    ASSERT_EQ(f.WavelengthToSteps(500.0f, s), 0);
    EXPECT_EQ(s, 3592);
    EXPECT_NEAR(f.StepsToWavelength(3592), 500.07f, 0.01f);
    // 1700 nm would need a sine of 1700e-6 / 2 * 1200 = 1.02, which no angle has.
    EXPECT_EQ(f.WavelengthToSteps(1700.0f, s), -15);
    EXPECT_EQ(f.pendingText().toStdString(), "Monochromator/TRES: Grating: 1Wavelength out of range.");

    // Automatic: below grating 1's range takes grating 1; an absent grating is never taken.
    f.setGratingChoice(0);
    ASSERT_EQ(f.WavelengthToSteps(100.0f, s), 0);
    EXPECT_EQ(s, 100 + static_cast<int>(std::nearbyint(std::asin(0.06) * 180 / M_PI * 200)));
    ASSERT_EQ(f.WavelengthToSteps(1000.0f, s), 0) << "grating 2 is absent: the search keeps grating 1";
    g1.present = false;
    EXPECT_EQ(f.WavelengthToSteps(500.0f, s), -15);
    EXPECT_EQ(f.pendingText().toStdString(), "Monochromator/TRES: Invalid grating properties");
    f.setGratingChoice(2);
    EXPECT_EQ(f.WavelengthToSteps(500.0f, s), -15) << "a fixed grating that is absent";
    EXPECT_FLOAT_EQ(f.StepsToWavelength(3592), -14.0f);
    // A choice that names no grating gives -12, unlike an absent grating, which gives -15.
    // Converting steps back returns -14 in both cases.
    f.setGratingChoice(7);
    EXPECT_EQ(f.WavelengthToSteps(500.0f, s), -12);
    EXPECT_FLOAT_EQ(f.StepsToWavelength(3592), -14.0f);

    // Broken geometry gives the failure code, never a division by zero or a wrapped number.
    g1.present = true;
    f.setGratingChoice(1);
    struct Geometry {
        int pitch;
        float turn;
        int steps;
    };
    // One factor is spoilt per row. With the turn of 1e-30 nothing is zero, but the step count
    // would be about 3.5e34, far beyond an int.
    for (const Geometry& gm : {Geometry{0, 10, 2000}, Geometry{-1, 10, 2000}, Geometry{1200, 0, 2000},
                               Geometry{1200, 10, 0}, Geometry{1200, 1e-30f, 2000}}) {
        g1.Pitch = gm.pitch;
        f.setGeometry(gm.turn, gm.steps, 0, 0);
        EXPECT_EQ(f.WavelengthToSteps(500.0f, s), -15) << gm.pitch << " " << gm.turn << " " << gm.steps;
    }
    // The way back divides by the pitch, so a pitch of 0 has to be caught there as well.
    g1.Pitch = 0;
    f.setGeometry(10, 2000, 0, 0);
    EXPECT_FLOAT_EQ(f.StepsToWavelength(3592), -14.0f);

    // A position in no grating's step range has no wavelength.
    g1.Pitch = 1200;
    // Step 3592 now lies above grating 1's last step, 3000. With the automatic choice the step
    // range decides which grating a step belongs to.
    g1.ToStep = 3000;
    f.setGratingChoice(0);
    EXPECT_FLOAT_EQ(f.StepsToWavelength(3592), -14.0f);
}

TEST_F(StepperForms, AutomaticGratingOfAStep)
{
    TST9055 f;
    f.SetMinPosition(200);
    f.SetMaxPosition(900);
    // 10 degrees per turn of 2000 steps is 0.005 degrees a step for all three gratings. Their step
    // ranges are 0 to 5000, 9000 to 20000 and 20800 to 21200, so there are gaps between them.
    f.setGeometry(10, 2000, 0, 0);
    f.grating(1) = {true, 1200, 500, 200, 600, 100, 0, 0.0f, 0, 5000};
    f.grating(2) = {true, 600, 1000, 600, 900, 100, 10000, 0.0f, 9000, 20000};
    // Grating 3's zero order lies below its own step range.
    f.grating(3) = {true, 300, 2000, 900, 2000, 0, 20000, 0.0f, 20800, 21200};
    f.setGratingChoice(0);
    // The wavelength of step s on grating g by the grating equation.
    auto on = [&](int g, int s) {
        const mono::GratingRecord& r = f.grating(g);
        const double turn = (s - r.ZeroPos - r.Location) * 10.0 / 2000.0;
        return static_cast<float>(2.0 / r.Pitch * std::sin(turn * M_PI / 180.0) * 1e6);
    };
    struct Case {
        int steps;
        int grating; // 0: no wavelength
    };
    // 5000 is grating 1's last step and still belongs to it. 20500 lies between gratings 2 and 3
    // and is 2.5 degrees from grating 3's zero order, about 291 nm. 20300 is only 1.5 degrees
    // away, about 175 nm and below the minimum of 200. 7000 and -50 lie below that zero order,
    // where the wavelength is negative.
    const Case cases[] = {
        {3592, 1},  {5000, 1},  {11000, 2}, {12000, 2}, {21000, 3},
        // In no grating's range: grating 3 all the same.
        {20500, 3}, {20600, 3},
        // Beyond grating 3's range, or its wavelength outside the limits.
        {21300, 0}, {20300, 0}, {7000, 0}, {-50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        const float want = c.grating ? on(c.grating, c.steps) : -14.0f;
        // Guards the table itself: a row that names a grating must have a wavelength within the
        // limits of 200 and 900.
        if (c.grating) {
            ASSERT_TRUE(want >= 200 && want <= 900) << want;
        }
        EXPECT_NEAR(f.StepsToWavelength(c.steps), want, 1e-3f);
    }
    // 21300 comes to about 755 nm, within the limits, so it is the upper end of the step range
    // that rules it out.
    EXPECT_GT(on(3, 21300), 200.0f) << "the equation alone would give 21300 a wavelength";
    EXPECT_LT(on(3, 21300), 900.0f);
    // Without grating 3 a step in no range has no wavelength.
    f.grating(3).present = false;
    EXPECT_FLOAT_EQ(f.StepsToWavelength(20500), -14.0f);
    EXPECT_NEAR(f.StepsToWavelength(3592), on(1, 3592), 1e-3f);
}

TEST_F(StepperForms, Qm250Conversions)
{
    TST9030COM f;
    f.setGeometry(2.5f, 50, 10);
    int s = -1;
    // 10 / 2.5 turns of 50 steps are 200, less the offset of 10: 190. Position 0 would come to -10
    // and is held at 0.
    ASSERT_EQ(f.PositionToSteps(10.0f, s), 0);
    EXPECT_EQ(s, 190);
    EXPECT_FLOAT_EQ(f.StepsToPosition(190), 10.0f);
    ASSERT_EQ(f.PositionToSteps(0.0f, s), 0);
    EXPECT_EQ(s, 0);
    // The result would not fit an int, so the conversion fails instead of returning a wrapped
    // number.
    EXPECT_EQ(f.PositionToSteps(1e30f, s), -13);
    f.setGeometry(0, 50, 10);
    EXPECT_EQ(f.PositionToSteps(10.0f, s), -13);
    // A negative turn increment is refused just like zero.
    f.setGeometry(-1, 50, 10);
    EXPECT_EQ(f.PositionToSteps(10.0f, s), -13);
    f.setGeometry(2.5f, 0, 10);
    EXPECT_FLOAT_EQ(f.StepsToPosition(190), -13.0f);
}

TEST_F(StepperForms, St9055InitializeTranscriptAndScanMoves)
{
    vdsim::StepperControllerSim::Options o;
    o.stepsPerMs = 0;
    auto& sim = stepperSim(o);
    auto f = configured<TST9055>(st9055Config(sim.link(), 500, false));
    EXPECT_EQ(f->findChild<QRadioButton*>(QStringLiteral("UG1"))->text(),
              QStringLiteral("use #1 [200...600] nm"));
    EXPECT_EQ(f->findChild<QRadioButton*>(QStringLiteral("UG3"))->text(), QStringLiteral("#3: not present"));
    EXPECT_FALSE(f->findChild<QRadioButton*>(QStringLiteral("UG3"))->isEnabled());
    init(f.get());
    EXPECT_TRUE(host().boxes.empty());
    ASSERT_TRUE(f->initialized());
    // The order matters: the controller is stopped and set up before the first search, and L0 sets
    // the counter only after the second run has ended at the reference mark.
    const std::vector<std::string> want = {"A",  "R",  "U1",    "V1", "T50",      "K1", "K0", "V1",   "T500",
                                           "F-", "V1", "T2000", "K0", "M9999999", "K1", "L0", "V100", "T50"};
    EXPECT_EQ(withoutL(sim.transcript()), want);
    EXPECT_EQ(sim.counter(), 0);
    EXPECT_EQ(sim.physical(), 1000) << "the second run ends at the reference mark";
    EXPECT_EQ(f->gratingChoice(), 0);

    // 123 steps: units of five first, then single steps.
    sim.clearTranscript();
    int target = 0;
    f->setGratingChoice(1);
    // The target is asked of the form itself, so the distance of 123 holds whatever the grating
    // data are.
    ASSERT_EQ(f->WavelengthToSteps(400.0f, target), 0);
    // Move the controller so that the target lies 123 steps ahead.
    mono::COMnU().ComSendAndWait("L" + std::to_string(target - 123), 500);
    sim.clearTranscript();
    f->GotoManual(400.0f);
    // A manual move is carried on by timers, so the clock is moved and the due timers are fired
    // until it ends. Twenty rounds of 100 ms bound the wait.
    for (int i = 0; i < 20 && f->stepping(); ++i)
        host().advance(100, &mono::fireDueTimers);
    EXPECT_FALSE(f->stepping());
    // In units of five, 24 units cover 120 steps; the last 3 go in single steps.
    const std::vector<std::string> moves = {"U0", "M24", "U1", "M3"};
    EXPECT_EQ(withoutL(sim.transcript()), moves);
    EXPECT_EQ(sim.counter(), target);
}

TEST_F(StepperForms, St9055InitializeFailureTexts)
{
    struct Case {
        const char* silentFor;
        const char* text;
    };
    // Each row leaves one command of the initialization unanswered. V1 and T50 occur more than
    // once in the sequence, and the first occurrence already fails. T50 has a text of its own,
    // while T500 and T2000 share the general one.
    const Case cases[] = {{"A", "Hardware not responding"},
                          {"V1", "\"V\" invalid"},
                          {"T50", "\"T\" invalid"},
                          {"T500", "Hardware not responding"},
                          {"T2000", "Hardware not responding"},
                          {"L0", "Hardware not responding"},
                          {"V100", "\"V\" invalid"},
                          {"L", "Hardware not responding"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.silentFor);
        host().boxes.clear();
        sims.clear();
        mono::COMnU().reset();
        auto& sim = stepperSim();
        // Set before the form exists, so the very first use of the command goes unanswered.
        sim.setSilentFor(c.silentFor);
        auto f = configured<TST9055>(st9055Config(sim.link(), 300));
        init(f.get());
        EXPECT_FALSE(f->initialized());
        ASSERT_EQ(host().boxes.size(), 1u);
        EXPECT_EQ(host().boxes[0].text, std::string("Monochromator/TRES: ") + c.text);
        // The message shown to the user is also the one that stays pending for the host.
        EXPECT_EQ(f->pendingText().toStdString(), host().boxes[0].text);
        EXPECT_FALSE(f->stepping());
    }
}

TEST_F(StepperForms, St9055StopDuringASearchRunLeavesItNotInitialized)
{
    vdsim::StepperControllerSim::Options o;
    // At one step per millisecond the search lasts long enough for the click at the twentieth pump
    // to fall inside it.
    o.stepsPerMs = 1;
    auto& sim = stepperSim(o);
    auto f = configured<TST9055>(st9055Config(sim.link()));
    int pumps = 0;
    host().onPump = [&] {
        if (++pumps == 20) f->findChild<QPushButton*>(QStringLiteral("InitButton"))->click();
    };
    init(f.get());
    host().onPump = nullptr;
    EXPECT_FALSE(f->initialized());
    EXPECT_TRUE(host().boxes.empty());
    const auto t = withoutL(sim.transcript());
    // The first A opens the initialization. The absence of M9999999 below shows that the stop came
    // before the second run.
    EXPECT_EQ(countOf(t, "A"), 2) << "the Init button's stop sends A";
    EXPECT_EQ(countOf(t, "L0"), 0) << "no position is set where the stop left the motor";
    EXPECT_EQ(countOf(t, "M9999999"), 0);
    EXPECT_EQ(f->pendingText().toStdString(), "Monochromator/TRES: Not initialized");
    EXPECT_EQ(f->findChild<QPushButton*>(QStringLiteral("InitButton"))->text(), QStringLiteral("Initialize"));
}

TEST_F(StepperForms, UnansweredUnitCommandSendsNoMove)
{
    auto& sim = stepperSim();
    auto f = configured<TST9030COM>(st9030comConfig(sim.link()));
    init(f.get());
    ASSERT_TRUE(f->initialized());
    for (const char* unit : {"U0", "U1"}) {
        SCOPED_TRACE(unit);
        // The initialization itself sends U1, so the controller has to answer everything again
        // first. It is repeated for each unit because the failed move leaves the form not
        // initialized.
        sim.clearSilentFor();
        init(f.get());
        ASSERT_TRUE(f->initialized());
        sim.clearTranscript();
        sim.setSilentFor(unit);
        const int before = sim.counter();
        // Far (units of five) or near (single steps).
        f->GotoManual(std::string(unit) == "U0" ? 300.0f : f->CurrentPosition() + 0.5f);
        for (int i = 0; i < 20 && f->stepping(); ++i)
            host().advance(100, &mono::fireDueTimers);
        const auto t = sim.transcript();
        // If a move followed an unanswered unit command, its number could be taken in the wrong
        // unit and go five times too far or too short.
        EXPECT_TRUE(std::none_of(t.begin(), t.end(), [](const std::string& c) { return c[0] == 'M'; }));
        EXPECT_EQ(sim.counter(), before);
        EXPECT_FALSE(f->initialized());
        EXPECT_EQ(f->pendingText().toStdString(), "Monochromator/TRES: Hardware not responding");
        host().boxes.clear();
    }
}

TEST_F(StepperForms, Qm250InitializeApproachesTheSwitch)
{
    vdsim::StepperControllerSim::Options o;
    o.reference = 2000000;
    o.maxSteps = 3000000;
    auto& sim = stepperSim(o);
    auto f = configured<TST9030COM>(st9030comConfig(sim.link()));
    init(f.get());
    EXPECT_TRUE(host().boxes.empty());
    ASSERT_TRUE(f->initialized());
    const auto t = withoutL(sim.transcript());
    const std::vector<std::string> head = {"A",    "R",  "U1", "V1", "T50",   "K0", "V1",
                                           "T500", "F-", "L0", "V1", "T1500", "K0", "M100"};
    // Checked first because the line below takes an iterator that many elements into the
    // transcript.
    ASSERT_GE(t.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + static_cast<long>(head.size())), head);
    // 100 steps down to the switch, and one more that leaves the position where it was.
    EXPECT_EQ(countOf(t, "M-1"), 101);
    // Searching in reverse finds the last M-1, and base() turns that into a forward iterator to
    // the command after it. This is the L0 that makes the switch the zero of the counter.
    const auto afterApproach = std::find(t.rbegin(), t.rend(), "M-1").base();
    ASSERT_NE(afterApproach, t.end());
    EXPECT_EQ(*afterApproach, "L0");
    EXPECT_EQ(t.back(), "T50");
    // Then the move to five turn increments: 12.5 is 240 steps.
    EXPECT_EQ(sim.counter(), 240);
    std::string status;
    EXPECT_EQ(f->GetStatusString(status), 0);
    EXPECT_EQ(status, "[running...]");
    EXPECT_EQ(f->StopScan(), -6);
    EXPECT_EQ(sim.transcript().back(), "T50") << "nothing stepping: no A";
}

TEST_F(StepperForms, Qm250InitializeFailureTexts)
{
    struct Case {
        const char* silentFor;
        const char* text;
    };
    // The two move commands are named in their messages. V100 is not among the commands up to
    // M100, so that row covers a failure later in the initialization.
    const Case cases[] = {{"M100", "\"M100\" failed"},
                          {"M-1", "\"M-1\" failed"},
                          {"T1500", "Hardware not responding"},
                          {"T50", "\"T\" invalid"},
                          {"V100", "\"V\" invalid"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.silentFor);
        host().boxes.clear();
        sims.clear();
        mono::COMnU().reset();
        vdsim::StepperControllerSim::Options o;
        o.reference = 2000000;
        auto& sim = stepperSim(o);
        sim.setSilentFor(c.silentFor);
        auto f = configured<TST9030COM>(st9030comConfig(sim.link(), 300));
        init(f.get());
        EXPECT_FALSE(f->initialized());
        ASSERT_EQ(host().boxes.size(), 1u);
        EXPECT_EQ(host().boxes[0].text, std::string("Monochromator/TRES: ") + c.text);
    }
}

TEST_F(StepperForms, StopAnswersAfterTheTimeOutWhenTheControllerIsSilent)
{
    auto& sim = stepperSim();
    auto f = configured<TST9055>(st9055Config(sim.link(), 400));
    init(f.get());
    ASSERT_TRUE(f->initialized());
    // After a finished initialization nothing moves, so this first stop is refused. The second one
    // below meets a running move and returns 0 although the controller never answers.
    EXPECT_EQ(f->StopScan(), -6);
    sim.setSilent(true);
    f->GotoManual(400.0f);
    ASSERT_TRUE(f->stepping());
    const std::int64_t t0 = host().clock;
    EXPECT_EQ(f->StopScan(), 0);
    // 400 is the time given to the configuration above; the extra 60 ms allow for the pumps and
    // clock reads around the wait.
    EXPECT_LE(host().clock - t0, 400 + 60);
    // A silent controller still records what it receives, so the stop command can be seen in the
    // transcript.
    EXPECT_EQ(sim.transcript().back(), "A");
}

TEST_F(StepperForms, Qm250StopDuringTheApproachLeavesItNotInitialized)
{
    vdsim::StepperControllerSim::Options o;
    o.reference = 2000000;
    auto& sim = stepperSim(o);
    auto f = configured<TST9030COM>(st9030comConfig(sim.link()));
    init(f.get());
    ASSERT_TRUE(f->initialized());
    // The first initialization is complete. From here on the transcript holds only the second one,
    // so the counts below need no offset.
    sim.clearTranscript();
    bool markedFirst = true;
    bool seenFirstPump = false;
    int steps = 0;
    host().onPump = [&] {
        // Looks once, at the first pump: by then the state left by the earlier initialization must
        // already be withdrawn.
        if (!seenFirstPump) markedFirst = !f->initialized();
        seenFirstPump = true;
        const auto t = sim.transcript();
        // The steps are counted in the transcript and not by pumps, so the click surely falls
        // within the approach to the switch.
        steps = static_cast<int>(countOf(t, "M-1"));
        if (steps == 10) f->findChild<QPushButton*>(QStringLiteral("InitButton"))->click();
    };
    init(f.get());
    host().onPump = nullptr;
    EXPECT_TRUE(markedFirst) << "a new initialization first marks the form not initialized";
    EXPECT_FALSE(f->initialized());
    EXPECT_TRUE(host().boxes.empty());
    const auto t = withoutL(sim.transcript());
    EXPECT_LT(countOf(t, "M-1"), 20);
    EXPECT_EQ(countOf(t, "L0"), 1) << "only the one at the end switch, none where the stop left the motor";
    EXPECT_EQ(f->pendingText().toStdString(), "Monochromator/TRES: Not initialized");
}

TEST_F(StepperForms, OnlyTheUsersTabChangeStops)
{
    // Configure tries these classes before the grating ones; each reads the file and turns to its Init page.
    auto& grating = gratingSim();
    folder.write(sp275Config(grating.link()));
    // The factories return the common base class, which lets one loop drive all three forms.
    const std::function<std::unique_ptr<mono::TStpMonoBase>()> classes[] = {
        [] { return std::make_unique<TST9055>(); }, [] { return std::make_unique<mono::TST9030OV>(); },
        [] { return std::make_unique<TST9030COM>(); }};
    for (const auto& make : classes) {
        auto f = make();
        // The file describes another monochromator, so each class reads it and declines with -9.
        // Turning its own page on the way must not count as a request to stop.
        EXPECT_EQ(f->SetConfigurationName("monochromator.cfg"), -9);
        EXPECT_FALSE(mono::TScanMode::stopRequested()) << f->objectName().toStdString();
        // The request is shared by all forms, so one left by this class would otherwise also be
        // blamed on the next.
        mono::TScanMode::ClearStopRequest();
    }

    // A step turns to the TRES page and still lets host events through from its first wait on.
    vdsim::StepperControllerSim::Options o;
    o.reference = 2000000;
    o.stepsPerMs = 1;
    auto& sim = stepperSim(o);
    auto f = configured<TST9030COM>(st9030comConfig(sim.link()));
    init(f.get());
    ASSERT_TRUE(f->initialized());
    scanAt(*f, 20.0f);
    sim.clearTranscript();
    int beforeFirstCommand = 0;
    host().onPump = [&] {
        // While a stop is requested, host events are held back. Pumps seen before the first
        // command show that turning to the TRES page left no request behind.
        if (sim.transcript().empty()) ++beforeFirstCommand;
    };
    int curve = 0;
    float pos = 0, a = 0, b = 0;
    EXPECT_EQ(f->NextPos(curve, pos, a, b), 1);
    host().onPump = nullptr;
    EXPECT_GT(beforeFirstCommand, 0);

    // The user turning the page during a manual move stops it.
    f->GotoManual(300.0f);
    host().advance(100, &mono::fireDueTimers);
    ASSERT_TRUE(f->stepping());
    // Changing the tab from outside the form takes the same way as a user's click.
    f->findChild<QTabBar*>(QStringLiteral("Tabs"))->setCurrentIndex(0);
    EXPECT_FALSE(f->stepping());
    EXPECT_EQ(sim.transcript().back(), "A");
}

TEST_F(StepperForms, HostStopDuringAMoveSendsNoFurtherMotion)
{
    struct Row {
        const char* name;
        // The fixture is passed in because the rows are built outside its scope and need its
        // configured().
        std::function<std::unique_ptr<mono::TStpMonoBase>(StepperForms&, const std::string&)> make;
        float target;
        // The target's motor step.
        int steps;
    };
    const Row rows[] = {
        // Grating 1: asin(400e-6 / 2 * 1200) = 13.887 degrees, 200 steps a degree, zero order at 100.
        {"ST-9055",
         [](StepperForms& t, const std::string& port) { return t.configured<TST9055>(st9055Config(port)); },
         400.0f, 2877},
        // 20 steps a unit, less MinPos.
        {"ST-9030 via QM250",
         [](StepperForms& t, const std::string& port) { return t.configured<TST9030COM>(st9030comConfig(port)); },
         300.0f, 5990},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto& sim = freshController();
        auto f = row.make(*this, sim.link());
        init(f.get());
        ASSERT_TRUE(f->initialized());
        // The controller is slow to report its position: the form waits on it longest.
        sim.setLatencyFor("L", 30);
        scanAt(*f, row.target);
        sim.clearTranscript();
        // INT_MIN means that the stop has not been made yet. The hook tests it so that StopScan is
        // called once, although it is itself running inside the step's wait.
        int counterAtStop = INT_MIN;
        // The host's stop comes with the first event it gets once the form asked for the position.
        host().onPump = [&] {
            if (counterAtStop != INT_MIN || countOf(sim.transcript(), "L") == 0) return;
            counterAtStop = sim.counter();
            EXPECT_EQ(f->StopScan(), 0);
        };
        int curve = 0;
        float pos = 0, a = 0, b = 0;
        EXPECT_EQ(f->NextPos(curve, pos, a, b), 2);
        host().onPump = nullptr;
        ASSERT_NE(counterAtStop, INT_MIN);
        // Gives a motor that is still moving time to show it in the counter.
        runFor(100);
        const auto t = sim.transcript();
        const auto stop = std::find(t.begin(), t.end(), "A");
        ASSERT_NE(stop, t.end());
        // Reading the position after the stop is allowed; a unit or move command would start or
        // prepare motion again.
        for (auto c = stop + 1; c != t.end(); ++c)
            EXPECT_TRUE((*c)[0] != 'M' && (*c)[0] != 'U') << "after the stop: " << *c;
        EXPECT_EQ(sim.counter(), counterAtStop) << "the motor moved after the stop";

        // The step again: it ends on the target's step.
        EXPECT_EQ(f->NextPos(curve, pos, a, b), 1);
        EXPECT_EQ(sim.counter(), row.steps);
        // Positions are rounded to whole motor steps. A step is about 0.14 nm on grating 1 and
        // 0.05 units on the other device, so 0.2 covers both.
        EXPECT_NEAR(pos, row.target, 0.2f);
    }
}

TEST_F(StepperForms, MoveWithoutUsablePositionEndsTheStep)
{
    struct Row {
        const char* name;
        // Turns the controller bad once it is initialized.
        std::function<void(vdsim::StepperControllerSim&)> fault;
        const char* text;
        // The default puts the upper end out of reach, so only the end switch row has to set it.
        int maxSteps = 3000000;
    };
    const char* const noPosition = "Monochromator/TRES: No position from the motor controller";
    const Row rows[] = {
        {"garbled", [](vdsim::StepperControllerSim& s) { s.setGarbled(true); }, noPosition},
        {"? to L", [](vdsim::StepperControllerSim& s) { s.setAnswerFor("L", "?"); }, noPosition},
        {"+E to L", [](vdsim::StepperControllerSim& s) { s.setAnswerFor("L", "+E"); }, noPosition},
        // 300 lies at step 5990, beyond the upper end switch.
        {"end switch", [](vdsim::StepperControllerSim&) {}, "Monochromator/TRES: Motor stopped at an end switch",
         3000},
        {"position stuck", [](vdsim::StepperControllerSim& s) { s.setAnswerFor("L", "L240"); },
         "Monochromator/TRES: Motor position does not change"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto& sim = freshController(row.maxSteps);
        auto f = configured<TST9030COM>(st9030comConfig(sim.link()));
        init(f.get());
        ASSERT_TRUE(f->initialized());
        // Fixes the starting point. The stuck position below answers L240, a valid reading that
        // fits this step and simply never changes.
        ASSERT_EQ(sim.counter(), 240);
        scanAt(*f, 300.0f);
        row.fault(sim);
        sim.clearTranscript();
        // A host that gives up after two minutes.
        const std::int64_t t0 = host().clock;
        host().onPump = [&] {
            // Keeps a step that would never end from hanging the test. It then returns another
            // code than -4, and the time check fails too.
            if (host().clock - t0 > 120000 && f->stepping()) f->StopScan();
        };
        int curve = 0;
        float pos = 0, a = 0, b = 0;
        EXPECT_EQ(f->NextPos(curve, pos, a, b), -4);
        host().onPump = nullptr;
        EXPECT_LT(host().clock - t0, 5000);
        const auto t = sim.transcript();
        // From 240 to 5990 are 5750 steps, exactly 1150 units of five, so one move command is
        // enough. A second would mean that the form went on without knowing where the motor is.
        EXPECT_LE(std::count_if(t.begin(), t.end(), [](const std::string& c) { return c[0] == 'M'; }), 1);
        std::string status;
        // The reason stays pending for the host after the step has failed, and the form must be
        // initialized again before it can be used.
        EXPECT_EQ(f->GetStatusString(status), -10);
        EXPECT_EQ(status, row.text);
        EXPECT_FALSE(f->initialized());
    }
}
