// The ST-9030 on the CAN motor against the simulated CAN library.
#include "canbus.h"
#include "device_fixture.h"
#include "st9030ov.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>

using mono::TST9030OV;

// Logging belongs to the CAN layer and not to a form, so it is switched off after each test,
// before the base class tears down the rest.
class CanForm : public DeviceTest
{
  public:
    void TearDown() override
    {
        mono::CanSetLogging(false);
        DeviceTest::TearDown();
    }
};

TEST_F(CanForm, Conversions)
{
    TST9030OV f;
    f.SetMinPosition(400);
    f.SetMaxPosition(800);
    f.setGeometry(2.5f, 50, 100);
    int s = 0;
    // (410 - 400) / 2.5 turns of 50 steps are 200 steps, plus the 100 at which the minimum
    // position lies: 300. The 390 below is under the minimum and yields that position's step, 100,
    // instead of -100. 4000 would need 72100 steps, more than the 65535 that 16 bits hold.
    ASSERT_EQ(f.PositionToSteps(410.0f, s), 0);
    EXPECT_EQ(s, 300);
    EXPECT_FLOAT_EQ(f.StepsToPosition(300), 410.0f);
    ASSERT_EQ(f.PositionToSteps(390.0f, s), 0);
    EXPECT_EQ(s, 100);
    EXPECT_EQ(f.PositionToSteps(4000.0f, s), -13) << "beyond the module's 16-bit counter";
    // A turn increment of 0 would be a divisor on the way to steps, and 0 steps per turn further
    // down would be one on the way back. Both give -13 instead.
    f.setGeometry(0, 50, 100);
    EXPECT_EQ(f.PositionToSteps(410.0f, s), -13);
    EXPECT_EQ(f.GotoPosition(410.0f), -13);
    EXPECT_EQ(f.pendingText().toStdString(),
              "Monochromator/TRES: Turn increment=0:Initialization not correct");
    f.setGeometry(2.5f, 0, 100);
    EXPECT_FLOAT_EQ(f.StepsToPosition(300), -13.0f);
}

TEST_F(CanForm, KeysOutOfRangeAreRefused)
{
    struct Case {
        const char* from;
        const char* to;
        const char* key;
    };
    // Each row swaps one setting of a valid configuration for a value just outside what is
    // accepted. The first text must occur in the configuration, otherwise replace() throws.
    const Case cases[] = {{"MBlock=1", "MBlock=128", "MBlock"},
                          {"NumModule=0", "NumModule=256", "NumModule"},
                          {"Current=40", "Current=-1", "Current"},
                          {"LowerSwitch=1", "LowerSwitch=5", "LowerSwitch"},
                          {"LowerSwitch=1", "LowerSwitch=0", "LowerSwitch"},
                          {"MinPos=100", "MinPos=4", "MinPos"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        // Each row expects exactly one box, so those of the row before are dropped.
        host().boxes.clear();
        std::string cfg = st9030ovConfig();
        cfg.replace(cfg.find(c.from), std::string(c.from).size(), c.to);
        auto f = configured<TST9030OV>(cfg);
        EXPECT_FALSE(f->cfgFound());
        ASSERT_EQ(host().boxes.size(), 1u);
        EXPECT_NE(host().boxes[0].text.find(c.key), std::string::npos) << host().boxes[0].text;
    }
}

TEST_F(CanForm, ReloadReleasesThePreviousMotorFirst)
{
    // The simulator's counters run on across forms, so the test works with differences. Loading
    // opens the motor once and three reloads open it again, which makes four. After each reload
    // there is one more open than close, and destroying the form brings the closes to four as
    // well.
    const int inits = canSim().initCount(), closes = canSim().closeCount();
    auto f = configured<TST9030OV>(st9030ovConfig());
    EXPECT_TRUE(f->cfgFound());
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(f->LoadConfiguration(), 0);
        EXPECT_EQ(canSim().initCount() - canSim().closeCount(), inits - closes + 1);
        EXPECT_TRUE(canSim().open());
    }
    f.reset();
    EXPECT_EQ(canSim().initCount() - inits, 4);
    EXPECT_EQ(canSim().closeCount() - closes, 4);
    EXPECT_FALSE(mono::CanLibraryBound());
}

TEST_F(CanForm, InterfaceThatFailsToStart)
{
    VdCanSimOptions o = CanSim::defaults();
    // The failure is set before the form is configured, because loading the configuration already
    // starts the interface.
    o.init_status = VD_CAN_NO_DRIVER;
    canSim().reset(&o);
    auto f = configured<TST9030OV>(st9030ovConfig(), -9);
    ASSERT_EQ(host().boxes.size(), 1u);
    EXPECT_EQ(host().boxes[0].text, "Motor interface initialization failed.");
}

TEST_F(CanForm, CalibrationFindsTheSwitchAndRunsToMinPos)
{
    struct Case {
        const char* name;
        int physical;
        int bounces;
    };
    for (const Case& c :
         {Case{"far above", 20000, 0}, Case{"on the switch", -3, 0}, Case{"bouncing", 20000, 3}}) {
        SCOPED_TRACE(c.name);
        VdCanSimOptions o = CanSim::defaults();
        o.physical = c.physical;
        o.bounces = c.bounces;
        canSim().reset(&o);
        host().boxes.clear();
        auto f = configured<TST9030OV>(st9030ovConfig());
        // Taken after configuring, so only the messages of the calibration are examined.
        const int before = canSim().sentCount();
        init(f.get());
        EXPECT_TRUE(host().boxes.empty()) << (host().boxes.empty() ? "" : host().boxes[0].text);
        EXPECT_TRUE(f->initialized());
        // The counter reads 1 where the switch opened: MinPos is 100 steps above it.
        host().advance(100, nullptr);
        EXPECT_EQ(canSim().counter(), 100);
        bool down = false;
        for (const std::string& s : canSim().sentSince(before)) {
            // A message starting with 16:2: carries a target, high byte first. The later run to
            // MinPos, 16:2:0 100, has the same form, so the search ends where the counter is set;
            // a target seen before that belongs to the run down to the switch.
            if (s == "17:2:0 1") break; // the counter is set at the switch
            if (s.rfind("16:2:", 0) == 0) down = true;
        }
        EXPECT_EQ(down, c.physical > 0) << "a motor on the switch steps up at once";
        std::string status;
        EXPECT_EQ(f->GetStatusString(status), 0);
        EXPECT_EQ(status, "400.00 nm");
    }
}

TEST_F(CanForm, StoppedCalibrationLogsItStopped)
{
    QTemporaryDir dir;
    // The file name must be ready before SetTestMode, which turns the logging on.
    host().openFileAnswer = dir.filePath(QStringLiteral("protocol.txt")).toStdString();
    auto f = configured<TST9030OV>(st9030ovConfig());
    f->SetTestMode(1);
    ASSERT_TRUE(mono::CanLogging());
    int pumps = 0;
    host().onPump = [&] {
        // While a calibration runs, the Init button stops it. Testing for equality makes this a
        // single click; another one could start a new calibration.
        if (++pumps == 30) f->findChild<QPushButton*>(QStringLiteral("InitButton"))->click();
    };
    init(f.get());
    host().onPump = nullptr;
    EXPECT_FALSE(f->initialized());
    EXPECT_TRUE(host().boxes.empty());
    EXPECT_EQ(f->pendingText().toStdString(), "Monochromator/TRES: Not initialized");
    QFile log(QString::fromStdString(host().openFileAnswer));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("*** CALIBRATION STOPPED ***")));
    EXPECT_FALSE(text.contains(QStringLiteral("CALIBRATION SUCCESSFUL")));
    // A new form starts without the log.
    f.reset();
    TST9030OV g;
    EXPECT_FALSE(mono::CanLogging());
}

TEST_F(CanForm, FailedCalibrationLeavesEditAndBrowseUsable)
{
    auto f = configured<TST9030OV>(st9030ovConfig());
    f->SetTestMode(1);
    // The module falls silent only after configuring, so the failure belongs to the calibration.
    canSim().silent(1);
    init(f.get());
    EXPECT_FALSE(f->initialized());
    ASSERT_FALSE(host().boxes.empty());
    EXPECT_EQ(host().boxes.back().text, "Monochromator/TRES: Error $F2: Motor hardware not responding.");
    EXPECT_TRUE(f->findChild<QPushButton*>(QStringLiteral("EditButton"))->isEnabled());
    EXPECT_TRUE(f->findChild<QPushButton*>(QStringLiteral("BrowseButton"))->isEnabled());
    EXPECT_EQ(f->findChild<QPushButton*>(QStringLiteral("InitButton"))->text(), QStringLiteral("Initialize"));
}

TEST_F(CanForm, WaitForMinPosEndsAfterTheTimeOut)
{
    VdCanSimOptions o = CanSim::defaults();
    o.steps_per_ms = 0;
    canSim().reset(&o);
    auto f = configured<TST9030OV>(st9030ovConfig());
    // The module stops answering position reads once the motor is off the switch.
    int pumps = 0;
    host().onPump = [&] {
        // Counter 1 with the motor off the switch marks the moment between setting the counter and
        // reaching MinPos. The count of pumps makes the module fall silent just once.
        if (canSim().counter() == 1 && canSim().physical() >= 1 && ++pumps == 1) canSim().silent(1);
    };
    const int before = canSim().sentCount();
    const std::int64_t t0 = host().clock;
    init(f.get());
    host().onPump = nullptr;
    EXPECT_FALSE(f->initialized());
    EXPECT_LT(host().clock - t0, 10000);
    const auto sent = canSim().sentSince(before);
    // The bytes 0 and 100 are the target 0 * 256 + 100, the step of MinPos. Finding it shows that
    // the failure came in the last run and not in the search.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "16:2:0 100"), sent.end()) << "the run to MinPos started";
    ASSERT_FALSE(host().boxes.empty());
    EXPECT_EQ(host().boxes.back().text, "Monochromator/TRES: Error $F2: Motor hardware not responding.");
}

TEST_F(CanForm, StopWithNothingSteppingSendsNoStop)
{
    auto f = configured<TST9030OV>(st9030ovConfig());
    init(f.get());
    ASSERT_TRUE(f->initialized());
    const int before = canSim().sentCount();
    // The call answers -6, and the unchanged message count shows that nothing went out to the
    // module.
    EXPECT_EQ(f->StopScan(), -6);
    EXPECT_EQ(canSim().sentCount(), before);
}

TEST_F(CanForm, CalibrationTargetsNeverWrapBelowZero)
{
    // The switch lies further below than the counter reaches from its middle.
    VdCanSimOptions o = CanSim::defaults();
    o.physical = 40000;
    canSim().reset(&o);
    auto f = configured<TST9030OV>(st9030ovConfig());
    const int before = canSim().sentCount();
    int pumps = 0;
    host().onPump = [&] {
        // The calibration is not expected to finish with the switch this far away, so the test
        // stops it after 3000 pumps, at least 30 seconds of host time.
        if (++pumps == 3000) f->findChild<QPushButton*>(QStringLiteral("InitButton"))->click();
    };
    init(f.get());
    host().onPump = nullptr;
    EXPECT_FALSE(f->initialized());
    int targets = 0;
    for (const std::string& s : canSim().sentSince(before)) {
        if (s.rfind("16:2:", 0) != 0) continue;
        ++targets;
        // The text after the five characters of the prefix is the high byte, and stoi stops at the
        // space before the low one. Below 0x80 the whole target is under 32768, the middle of the
        // counter. A target taken below zero would wrap to a large number with a high byte above
        // that.
        const int hi = std::stoi(s.substr(5));
        EXPECT_LT(hi, 0x80) << s << ": a target above the start is a wrapped one";
    }
    // Without a few targets the checks in the loop would prove nothing.
    EXPECT_GE(targets, 4);
    // From 40000 the motor may go down by 32768 at most, to 7232; anything lower means that the
    // counter passed zero.
    EXPECT_GE(canSim().physical(), 40000 - 32768) << "the motor never ran below counter 0";
}
