/*
 * Turns the monochromator with a stepper motor reached through TMotor. ReadConfig creates the
 * motor and fills in its parameters, Initialize calibrates it against the lower switch, and
 * GotoPosition then converts a position into a step target and returns 1 until the counter matches
 * it. The scale rests on the counter that Calibrate sets: step minPos_ stands for the position
 * lower_. Waiting is done by pumping messages, so a button click can arrive in the middle of a
 * calibration; it clears stepping_, which the search loops test. Error texts are left in pending_.
 */
#include "st9030ov.h"

#include "canbus.h"
#include "cfgfile.h"
#include "devicecfg.h"
#include "lineunits.h"
#include "services.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <climits>
#include <cmath>

namespace mono
{

TST9030OV::TST9030OV(QWidget* parent) : TStpMonoBase(parent)
{
    setObjectName(QStringLiteral("TST9030OV"));
    setDeviceTabText(1, QStringLiteral("TRES"));
    setDeviceTabText(2, QStringLiteral("Initialization"));
    if (auto* bar = findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))) bar->hide();
    // Earlier connections from this button to the form are dropped first; otherwise one click
    // would run them as well as the handler connected next.
    disconnect(initButton_, &QPushButton::clicked, this, nullptr);
    connect(initButton_, &QPushButton::clicked, this, [this] { InitButtonClick(); });
    // A new form starts without a frame log.
    CanSetLogging(false);
}

// Defaulted here and not in the header, because unique_ptr needs the complete TMotor to delete it
// and the header only declares that class.
TST9030OV::~TST9030OV() = default;

int TST9030OV::GetName(std::string& buffer)
{
    buffer = "Mono ST-9030";
    return 0;
}

// Stores the values unchecked. Each conversion tests its own divisor: PositionToSteps refuses a
// turnIncrement_ that is not positive, StepsToPosition a stepsPerTurn_ that is not.
void TST9030OV::setGeometry(float turnIncrement, int stepsPerTurn, int minPos)
{
    turnIncrement_ = turnIncrement;
    stepsPerTurn_ = stepsPerTurn;
    minPos_ = minPos;
}

// Counts steps from lower_ and adds minPos_. With lower_ 0, turnIncrement_ 10, stepsPerTurn_ 400
// and minPos_ 5, position 20 gives 20 / 10 * 400 + 5 = 805. On -13 the caller's steps keeps its
// old value.
int TST9030OV::PositionToSteps(float position, int& steps)
{
    // Written as a negated comparison so that NaN is refused too.
    if (!(turnIncrement_ > 0)) return -13;
    const long double v = (static_cast<long double>(position) - lower_) / turnIncrement_ * stepsPerTurn_;
    if (!std::isfinite(v)) return -13;
    long double s = std::nearbyint(v) + minPos_;
    // A position below lower_ is not an error: it lands on minPos_, which keeps targets clear of
    // the switch.
    if (s < minPos_) s = minPos_;
    // The module's counter is 16 bits wide; a target beyond it would wrap.
    if (s > 65535) return -13;
    steps = static_cast<int>(s);
    return 0;
}

// The inverse of PositionToSteps: with the same numbers, step 805 gives (805 - 5) * 10 / 400 + 0 =
// 20.
float TST9030OV::StepsToPosition(int steps)
{
    if (stepsPerTurn_ <= 0) return -13.0f;
    return static_cast<float>(static_cast<long double>(turnIncrement_) / stepsPerTurn_ *
                                  (static_cast<long double>(steps) - minPos_) +
                              lower_);
}

// Returns the code of checkDevice when that is not 0, -9 when the port is missing or the interface
// fails, and -1 when the motor library is not loaded. A later key that is missing or out of range
// shows a message and still returns 0, but ApplyConfigRules is then not reached.
int TST9030OV::ReadConfig(const QString& path)
{
    SetCfgFound(false);
    TCFGFile cfg(path.toStdString());
    auto box = [&](const QString& text) {
        services::messageBox(Icon::Warning, namePrefix_ + text, Buttons::Ok);
    };
    auto warn = [&] { warnConfig(*this, cfg); };
    if (const int r = checkDevice(*this, cfg, "Mono ST-9030")) return r;
    const std::string sec = "Mono ST-9030";
    std::string port;
    if (!cfg.ReadString(sec, "Port", port)) {
        warn();
        return -9;
    }
    // The previous motor lets its interface go before a new one takes it.
    motor_.reset();
    motor_ = std::make_unique<TMotor>(port);
    if (motor_->libraryLoaded && motor_->canStatus != 0) {
        services::messageBox(Icon::Warning, QStringLiteral("Motor interface initialization failed."),
                             Buttons::Ok);
        return -9;
    }
    // motor_ stays set here although it cannot be used, so Initialize has to test libraryLoaded as
    // well as the pointer.
    if (!motor_->libraryLoaded) return -1;
    struct Key {
        const char* name;
        int* value;
        int min, max;
    };
    TMotor& m = *motor_;
    // Both bounds are inclusive. INT_MIN to INT_MAX accepts whatever integer the file holds.
    const Key motorKeys[] = {{"NumModule", &m.NumModule, 0, 255},
                             {"MBlock", &m.MBlock, 0, 127},
                             {"RampStart", &m.RampStart, 0, 255},
                             {"RampEnd", &m.RampEnd, 0, 255},
                             {"Current", &m.Current, 0, 255},
                             {"LowerSwitch", &m.LowerSwitch, 1, 4},
                             {"UpperSwitch", &m.UpperSwitch, INT_MIN, INT_MAX},
                             {"TimeOut", &m.TimeOut, INT_MIN, INT_MAX}};
    auto readInt = [&](const Key& k) {
        int v = 0;
        if (!cfg.ReadInteger(sec, k.name, v)) {
            warn();
            return false;
        }
        // The motor's field is written only after this test: NumModule = 256 brings up "integer
        // from 0 to 255 expected" and leaves the field as it was.
        if (v < k.min || v > k.max) {
            box(QStringLiteral("Configuration file: %1: integer from %2 to %3 expected")
                    .arg(QString::fromLatin1(k.name))
                    .arg(k.min)
                    .arg(k.max));
            return false;
        }
        *k.value = v;
        return true;
    };
    for (const Key& k : motorKeys)
        if (!readInt(k)) return 0;
    std::string unitText;
    if (!cfg.ReadString(sec, "Unit", unitText)) {
        warn();
        return 0;
    }
    SetUnit(QString::fromStdString(unitText));
    int minPos = 0, spt = 0;
    float ti = 0, minWl = 0, maxWl = 0;
    // MinPos must be at least 5 because the last wait in Calibrate ends when the counter reads 5
    // or more; with a smaller target it would run into its time-out.
    if (!readInt({"MinPos", &minPos, 5, 65535})) return 0;
    if (!cfg.ReadFloat(sec, "TurnIncrement", ti) || !cfg.ReadFloat(sec, "MinWl", minWl)) {
        warn();
        return 0;
    }
    SetMinPosition(minWl);
    if (!cfg.ReadFloat(sec, "MaxWl", maxWl)) {
        warn();
        return 0;
    }
    SetMaxPosition(maxWl);
    if (!cfg.ReadInteger(sec, "StepsPerTurn", spt)) {
        warn();
        return 0;
    }
    setGeometry(ti, spt, minPos);
    ApplyConfigRules();
    return 0;
}

bool TST9030OV::wait(int ms)
{
    pumpFor(ms);
    return stepping_;
}

// Filters switch bounce. It polls up to four times, 200 ms apart, while the switch reads as asked,
// and returns the number of polls: 0 when it did not read so at the start, 4 when it did at four
// tests in a row, 1 to 3 when it changed in between. The state after the fourth poll is not
// considered.
int TST9030OV::pressedCheck(bool pressed)
{
    TMotor& m = *motor_;
    int k = 0;
    while (m.switchPressed(m.LowerSwitch) == pressed && k < 4) {
        ++k;
        m.RequestSwitches();
        pumpFor(200);
        m.Poll();
    }
    return k;
}

// Puts the form back as it was before the calibration and hands the code through, so that
// Calibrate can leave with a single return. The message to the user comes from Initialize, which
// reads the motor's lastError.
int TST9030OV::failEnd(int code)
{
    stepping_ = false;
    LedOff();
    // The user can mend the configuration and try again.
    editButton_->setEnabled(true);
    browseButton_->setEnabled(true);
    initButton_->setText(QStringLiteral("Initialize"));
    CanLogLine("CALIBRATION FAILED");
    ClearStopRequest();
    return code;
}

// Drives down until the lower switch holds, climbs off it step by step, sets the counter there and
// goes to minPos_. Returns 0 on success, 2 when the user stopped it and a negative code on
// failure. motor_ must exist.
int TST9030OV::Calibrate()
{
    TMotor& m = *motor_;
    const int LS = m.LowerSwitch;
    CanLogLine("START CALIBRATION");
    if (int r = m.Initialize()) return failEnd(r);
    if (int r = m.CheckResponding()) return failEnd(r);
    if (int r = m.Reinit()) return failEnd(r);
    // The caption is also state: InitButtonClick takes "Stop" as the sign that a click has to end
    // the run.
    initButton_->setText(QStringLiteral("Stop"));
    browseButton_->setEnabled(false);
    editButton_->setEnabled(false);
    stepping_ = true;
    lampTime_ = 0;
    if (int r = m.RequestSwitches()) return failEnd(r);
    pumpFor(100);
    if (int r = m.Poll(); r < 0) return failEnd(r);
    std::int64_t t0 = services::nowMs();
    int last = 0;
    auto down = [](int pos, int by) { return std::max(pos - by, 0); };
    // Down to the switch.
    while (!m.switchPressed(LS) && stepping_) {
        PumpMessages();
        BlinkLed(Qt::red);
        const int p = m.Poll();
        if (p < 0) return failEnd(p);
        // Progress is judged once per time-out by comparing the position with the one read at the
        // time-out before. With TimeOut 5000, reading 1200 after 5 s and again after 10 s counts
        // as a stall. The first comparison is against 0.
        if (services::nowMs() - t0 > m.TimeOut) {
            const int prev = last;
            t0 = services::nowMs();
            last = m.ReadPosition();
            if (last < 0) return failEnd(last);
            if (last == prev) {
                // Stalled for a whole time-out: creep down a step at a time.
                int k = 0;
                do {
                    k = pressedCheck(true);
                    if (k < 4) {
                        pumpFor(500);
                        const int pos = m.ReadPosition();
                        if (pos < 0) return failEnd(pos);
                        pumpFor(500);
                        m.Goto(down(pos, 1));
                        pumpFor(500);
                        m.RequestSwitches();
                        m.Poll();
                    }
                } while (k != 4 && stepping_);
            }
        }
        // Sends the next stretch downwards, limited at 0: from 12000 the target is 2000, from 3000
        // it is 0.
        if (p == 0) {
            const int pos = m.ReadPosition();
            if (pos < 0) return failEnd(pos);
            pumpFor(100);
            // The pause above may have let a click on Stop through, so the flag is tested again
            // before new motion is sent.
            if (stepping_)
                if (int r = m.Goto(down(pos, 10000))) return failEnd(r);
        }
        int k = 0;
        // 0 returns to the long strokes and 4 accepts the switch. A count between them means the
        // contact bounced, so the motor goes one step further down and the switch is tested again.
        do {
            k = pressedCheck(true);
            if (k > 0 && k < 4) {
                m.Poll();
                const int pos = m.ReadPosition();
                if (pos < 0) return failEnd(pos);
                pumpFor(500);
                m.Goto(down(pos, 1));
            }
        } while (k != 0 && k != 4 && stepping_);
    }
    // Off the switch.
    pumpFor(100);
    // Gives the counter a small positive value, so that the climb below can count up with pos + 1.
    if (int r = m.SetPosition(1)) return failEnd(r);
    if (int r = m.Poll(); r < 0) return failEnd(r);
    while (m.switchPressed(LS) && stepping_) {
        PumpMessages();
        BlinkLed(Qt::red);
        pumpFor(100);
        if (int r = m.Poll(); r < 0) return failEnd(r);
        const int pos = m.ReadPosition();
        if (pos < 0) return failEnd(pos);
        if (int r = m.Goto(pos + 1)) return failEnd(r);
    }
    int k = 0;
    // The same filter the other way round: the switch must read released at four tests in a row,
    // otherwise the motor climbs one more step.
    do {
        k = pressedCheck(false);
        if (k < 4) {
            m.Poll();
            const int pos = m.ReadPosition();
            if (pos < 0) return failEnd(pos);
            pumpFor(500);
            m.Goto(pos + 1);
        }
    } while (k != 4 && stepping_);
    if (stepping_) {
        pumpFor(100);
        // This sets the final origin, at the place where the switch stays released. With minPos_ 5
        // the next Goto then moves 4 steps up.
        if (int r = m.SetPosition(1)) return failEnd(r);
        pumpFor(100);
        if (int r = m.Goto(minPos_)) return failEnd(r);
        stepping_ = true;
        const std::int64_t began = services::nowMs();
        for (;;) {
            PumpMessages();
            pumpFor(100);
            const int pos = m.ReadPosition();
            if (pos >= 5 || pos < 0 || !stepping_) break;
            if (services::nowMs() - began > m.TimeOut) {
                m.lastError = "Error $F2: Motor hardware not responding.";
                return failEnd(-242);
            }
        }
    }
    if (int r = m.Reinit()) return failEnd(r);
    // Must be taken before stepping_ is cleared, since that flag alone tells a finished run from a
    // stopped one.
    const int result = stepping_ ? 0 : 2;
    stepping_ = false;
    LedOff();
    editButton_->setEnabled(true);
    browseButton_->setEnabled(true);
    initButton_->setText(QStringLiteral("Initialize"));
    curveCounter_ = 0;
    ShowPosition(lower_);
    SetManualTarget(lower_);
    // GotoPosition refuses to move while this flag is set, so a restart seen before or during the
    // calibration is forgotten here.
    m.resetSeen = false;
    CanLogLine(result == 0 ? "CALIBRATION SUCCESSFUL" : "CALIBRATION STOPPED");
    ClearStopRequest();
    return result;
}

bool TST9030OV::Initialize()
{
    ClearStopRequest();
    initStatus_->setText(QStringLiteral("Initializing..."));
    if (auto* panel = findChild<QLabel*>(QStringLiteral("PosPanel"))) panel->setText(QStringLiteral("???"));
    // A stopped calibration returns 2, which shows no message box, so this text has to be in place
    // beforehand.
    pending_ = namePrefix_ + QStringLiteral("Not initialized");
    if (!motor_ || !motor_->libraryLoaded) {
        pending_ = namePrefix_ + QStringLiteral("Unable to load motor library.");
        services::messageBox(Icon::Warning, pending_, Buttons::Ok);
        return false;
    }
    motor_->memo = findChild<QPlainTextEdit*>(QStringLiteral("DiagnosisMemo"));
    auto fail = [&] {
        pending_ = namePrefix_ + QString::fromStdString(motor_->lastError);
        services::messageBox(Icon::Warning, pending_, Buttons::Ok);
        return false;
    };
    if (motor_->Initialize() != 0) return fail();
    const int r = Calibrate();
    if (r < 0) return fail();
    return r == 0;
}

void TST9030OV::InitButtonClick()
{
    if (initButton_->text() == QStringLiteral("Stop")) {
        // Calibrate is still running further down the call stack and pumped the message that led
        // here. It sees the cleared flag, leaves its loops and restores the buttons itself.
        stepping_ = false;
        if (motor_) motor_->Stop();
        pending_ = namePrefix_ + QStringLiteral("Not initialized");
        return;
    }
    if (motor_) {
        motor_->position = 0;
        // Polled before resetSeen is cleared, so that a restart noticed by this very call does not
        // count against the new run.
        motor_->Poll();
        motor_->resetSeen = false;
    }
    TScanMode::InitButtonClick();
}

// Does one round of a move and returns 1 while it is under way, 0 on the target, -13 for a
// position that cannot be converted, -4 for a motor fault and -3 when calibration is lost. Each
// negative result also drops the initialized state.
int TST9030OV::GotoPosition(float x)
{
    int t = 0;
    if (PositionToSteps(x, t) < 0) {
        notePositionFault();
        SetInitialized(false);
        return -13;
    }
    pumpFor(100);
    PumpMessages();
    if (!motor_) return -4;
    TMotor& m = *motor_;
    auto motorFault = [&] {
        pending_ = namePrefix_ + QString::fromStdString(m.lastError);
        SetInitialized(false);
        ClearStopRequest();
        return -4;
    };
    const int pos = m.ReadPosition();
    if (pos < 0) return motorFault();
    ShowPosition(StepsToPosition(pos));
    if (pos == t) {
        ClearStopRequest();
        return 0;
    }
    // A module that restarted refuses every move: the check below tells the user to initialize again.
    if (m.Poll() == 0 && !stopRequested() && !m.resetSeen)
        if (m.Goto(t) < 0) return motorFault();
    // Targets are never below minPos_, which lies above the switch. A pressed switch therefore
    // means that the counter no longer matches the mechanics.
    if (m.switchPressed(m.LowerSwitch) || m.resetSeen) {
        pending_ = namePrefix_ + QStringLiteral("Initialization position passed. Restart initialization.");
        SetInitialized(false);
        ClearStopRequest();
        return -3;
    }
    ClearStopRequest();
    return 1;
}

// The base class decides first. On -6 the last known position is shown without a stop command;
// otherwise the motor is stopped. A failing stop shows in pending_ and the initialized state, not
// in the return value.
int TST9030OV::StopScan()
{
    const int a = TStpMonoBase::StopScan();
    if (!motor_) return a;
    if (a == -6) {
        ShowPosition(StepsToPosition(motor_->position));
    } else if (motor_->Stop() == 0) {
        ShowPosition(StepsToPosition(motor_->position));
    } else {
        pending_ = namePrefix_ + QString::fromStdString(motor_->lastError);
        SetInitialized(false);
    }
    return a;
}

int TST9030OV::MoveToNext()
{
    CanLogLine("NEXT POSITION...");
    const int r = TStpMonoBase::MoveToNext();
    CanLogLine("NEXT POSITION... STOP.");
    return r;
}

void TST9030OV::SetTestMode(int mode)
{
    TStpMonoBase::SetTestMode(mode);
    if (!IsTestMode()) {
        CanSetLogging(false);
        return;
    }
    const QString chosen = saveFileName(QStringLiteral("Specify log file..."), QStringLiteral("protocol"),
                                        QStringLiteral("ASCII File (*.txt)"), QStringLiteral("txt"));
    // Cancelling the dialog keeps test mode on and leaves logging as it was.
    if (chosen.isEmpty()) return;
    CanLogCreate(chosen.toStdString());
    CanSetLogging(true);
}

void TST9030OV::TabsChange()
{
    // The user turning the page stops a move; the program turning it does not.
    if (!quietTabChange_) ManStopButtonClick();
    TStpMonoBase::TabsChange();
}

} // namespace mono
