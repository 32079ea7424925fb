/*
 * Runs monochromators whose stepper controller takes short text commands over a port.
 * TComStepperForm holds the shared part: checked sending, reading common settings, the opening of
 * an initialization, and moves. Its two subclasses, one with up to three gratings and one without,
 * convert a target into steps and pass it to stepTowards, which carries out one short piece of the
 * move per call. ReadConfig has to come before Initialize, which needs the port, V_ and T_.
 * Messages are pumped during waits, so a click can clear stepping_ or set userStopped_ while a
 * method runs; the loops and their callers test these flags.
 */
#include "stcom.h"

#include "cfgfile.h"
#include "devicecfg.h"
#include "lineunits.h"
#include "services.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <climits>
#include <cmath>

namespace mono
{
namespace
{

constexpr long double kPi = 3.14159265358979323846264338327950288L;

long double radians(long double degrees)
{
    return degrees * kPi / 180.0L;
}

// Nearest whole number, halves to even; false when it leaves int.
bool roundToInt(long double v, int& out)
{
    if (!std::isfinite(v)) return false;
    const long double r = std::nearbyint(v);
    // Tested before the cast, because converting a value outside the range of int is undefined
    // behaviour. On false, out is left untouched.
    if (r < INT_MIN || r > INT_MAX) return false;
    out = static_cast<int>(r);
    return true;
}

} // namespace

TComStepperForm::TComStepperForm(QWidget* parent) : TStpMonoBase(parent), unit_(COMnU())
{
    setDeviceTabText(1, QStringLiteral("TRES"));
    setDeviceTabText(2, QStringLiteral("Initialization"));
    // The Init button runs this form's own handling (it also stops a run).
    disconnect(initButton_, &QPushButton::clicked, this, nullptr);
    connect(initButton_, &QPushButton::clicked, this, [this] { InitButtonClick(); });
    unit_.setEcho(findChild<QPlainTextEdit*>(QStringLiteral("DiagnosisMemo")));
}

TComStepperForm::~TComStepperForm()
{
    unit_.ComClose();
}

// Stores the raw result in *reply even when it counts as a failure. A failure also sets pending_
// and drops the initialized state, so callers add only their own clean-up.
bool TComStepperForm::SendChecked(const std::string& command, int* reply)
{
    const int r = unit_.ComSendAndWait(command, timeOut_);
    if (reply) *reply = r;
    if (classified(r)) return true;
    pending_ = namePrefix_ + QStringLiteral("Hardware not responding");
    SetInitialized(false);
    return false;
}

// Port is stored as soon as it is read, so a missing Unit returns false with the new port already
// in place.
bool TComStepperForm::readPortAndUnit(TCFGFile& cfg, const std::string& section)
{
    std::string unitText;
    if (!cfg.ReadString(section, "Port", port_) || !cfg.ReadString(section, "Unit", unitText)) {
        warnConfig(*this, cfg);
        return false;
    }
    SetUnit(QString::fromStdString(unitText));
    return true;
}

bool TComStepperForm::readLimits(TCFGFile& cfg, const std::string& section)
{
    float minWl = 0, maxWl = 0;
    if (!cfg.ReadFloat(section, "MinWl", minWl)) {
        warnConfig(*this, cfg);
        return false;
    }
    // Takes effect at once; a missing MaxWl further down does not undo it.
    SetMinPosition(minWl);
    if (!cfg.ReadFloat(section, "MaxWl", maxWl)) {
        warnConfig(*this, cfg);
        return false;
    }
    SetMaxPosition(maxWl);
    return true;
}

// The start both forms share: reset the flags, open the port, send the opening commands, then run
// the first search. On false the buttons, lamp and messages are already dealt with, so the caller
// just returns. On true stepping_ is still set.
bool TComStepperForm::beginInitialization(std::span<const char* const> opening)
{
    SetInitialized(false);
    ClearStopRequest();
    userStopped_ = false;
    pending_ = namePrefix_ + QStringLiteral("Not initialized");
    unit_.ComOpen(port_);
    for (std::size_t i = 0; i < opening.size(); ++i) {
        // Positions in the table matter: entry 4 is a placeholder replaced by the configured
        // value, so T_ 1200 sends "T1200", and entries 3 and 4 have their own error texts. A new
        // opening table must keep its V command at index 3 and its T command at index 4.
        const std::string c = i == 4 ? "T" + std::to_string(T_) : opening[i];
        if (SendChecked(c)) continue;
        return failureEnd(i == 3   ? QStringLiteral("\"V\" invalid")
                          : i == 4 ? QStringLiteral("\"T\" invalid")
                                   : QStringLiteral("Hardware not responding"));
    }
    initButton_->setText(QStringLiteral("Stop"));
    unit_.ComSend("F-");
    stepping_ = true;
    lampTime_ = 0;
    if (!searchRun(QStringLiteral("Initialization"))) return false;
    // searchRun returns true for a stopped run as well; userStopped_ tells the two apart.
    if (userStopped_) return stoppedEnd();
    return true;
}

// Sends the configured V and T in place of the values used while searching. It clears stepping_,
// so it has to come after the last motion of an initialization.
bool TComStepperForm::sendSpeeds()
{
    stepping_ = false;
    if (!SendChecked("V" + std::to_string(V_))) return failureEnd(QStringLiteral("\"V\" invalid"));
    // Removes the "Not initialized" text that beginInitialization left; a failing T below writes
    // its own.
    pending_.clear();
    if (!SendChecked("T" + std::to_string(T_))) return failureEnd(QStringLiteral("\"T\" invalid"));
    return true;
}

bool TComStepperForm::initializedAt(float position)
{
    ShowPosition(position);
    SetDelta(1.0f);
    SetManualDelta(static_cast<float>(findChild<QSpinBox*>(QStringLiteral("UpDDelta2"))->value()));
    SetStart(0.0f);
    SetStop(0.0f);
    SetIRF(0.0f);
    ClearStopRequest();
    return true;
}

// Common exit for failed initializations. It returns false so that callers can return its result
// directly.
bool TComStepperForm::failureEnd(const QString& text, const QString& caption)
{
    pending_ = namePrefix_ + text;
    SetInitialized(false);
    services::messageBox(Icon::Warning, pending_, Buttons::Ok);
    stepping_ = false;
    LedOff();
    // A failure before the search began finds the button still unchanged, and the caption is then
    // left alone.
    if (initButton_->text() == QStringLiteral("Stop")) initButton_->setText(caption);
    ClearStopRequest();
    return false;
}

// Like failureEnd but without a message box, since the user asked for the stop.
bool TComStepperForm::stoppedEnd()
{
    pending_ = namePrefix_ + QStringLiteral("Not initialized");
    SetInitialized(false);
    stepping_ = false;
    LedOff();
    initButton_->setText(QStringLiteral("Initialize"));
    ClearStopRequest();
    return false;
}

// Reads replies until one is not classified. The time limit keeps a controller that goes on
// sending from holding the loop. The result tells whether an end-switch reply was among those
// dropped, which movePiece must not lose.
bool TComStepperForm::dropReplies()
{
    const std::int64_t began = services::nowMs();
    bool endSwitch = false;
    for (int r = 0; classified(r = unit_.ComReadReply()) && services::nowMs() - began <= timeOut_;)
        endSwitch = endSwitch || isEndSwitch(r);
    return endSwitch;
}

// Asks with "L" again and again while the motor runs. Each question must be answered in time; a
// further classified reply beyond that answer marks the end of the run. It also returns true when
// stepping_ was cleared, so the caller has to check for a stop.
bool TComStepperForm::searchRun(const QString& caption)
{
    do {
        PumpMessages();
        BlinkLed(Qt::red);
        unit_.ComSend("L");
        int r = 0;
        do {
            // The deadline counts from lampTime_, not from the moment "L" was sent.
            r = unit_.ComReadReply(lampTime_ + timeOut_);
        } while (!classified(r) && unit_.open() && services::nowMs() - lampTime_ <= timeOut_);
        if (!classified(r)) return failureEnd(QStringLiteral("Hardware not responding"), caption);
    } while (!classified(unit_.ComReadReply()) && stepping_);
    return true;
}

// Waits at most timeOut_ for the controller to answer and reports nothing: a silent controller or
// a closed port simply ends the wait.
void TComStepperForm::stopController()
{
    unit_.ComSend("A");
    const std::int64_t began = services::nowMs();
    while (unit_.open() && !classified(unit_.ComReadReply(began + timeOut_)) &&
           services::nowMs() - began <= timeOut_) {
    }
}

int TComStepperForm::StopScan()
{
    const int a = TStpMonoBase::StopScan();
    // A negative result from the base class is passed on and the controller gets no stop command.
    if (a < 0) return a;
    stopController();
    return 0;
}

void TComStepperForm::InitButtonClick()
{
    if (initButton_->text() == QStringLiteral("Stop")) {
        stopController();
        stepping_ = false;
        // Clearing stepping_ ends the search loop; this flag then keeps Initialize from taking the
        // ended loop for a completed search.
        userStopped_ = true;
        pending_ = namePrefix_ + QStringLiteral("Not initialized");
        return;
    }
    TScanMode::InitButtonClick();
}

// Called repeatedly with the same target: 1 asks for another call, 0 means arrived or stopped, and
// a negative value is a fault. The progress in move_ lives from call to call; another target, or a
// move that has ended, starts a new record with a new stall clock.
int TComStepperForm::stepTowards(int target)
{
    if (!move_.active || move_.target != target) move_ = MoveProgress{true, target, services::nowMs()};
    const int r = movePiece();
    // Without this, a later move to the same target would inherit the old position and stall
    // count.
    if (r <= 0) move_.active = false;
    return r;
}

int TComStepperForm::moveFault(const char* text)
{
    pending_ = namePrefix_ + QString::fromLatin1(text);
    SetInitialized(false);
    ClearStopRequest();
    return -4;
}

// One piece: pause, read the position, judge the progress, then send at most one motion command.
// The next call measures the distance anew, so whatever a piece leaves over is corrected by a
// later one.
int TComStepperForm::movePiece()
{
    // Host events run only in this pause; a stop that came in sends no further motion.
    auto stopped = [this] {
        if (stepping_) return false;
        ClearStopRequest();
        return true;
    };
    pumpFor(50, [this] { return !stepping_; });
    if (stopped()) return 0;
    // Old replies go before "L" is sent, so that none of them is taken for its answer. An
    // end-switch report among them is remembered.
    bool endSwitch = dropReplies();
    int reply = 0;
    if (!SendChecked("L", &reply)) {
        ClearStopRequest();
        return -4;
    }
    // The end of a run this move commanded: the target lies beyond the travel.
    endSwitch = endSwitch || isEndSwitch(reply);
    // Before the first motion command of this move, an end-switch reply may stem from earlier
    // motion, so it is not held against this one.
    if (endSwitch && move_.commanded) return moveFault("Motor stopped at an end switch");
    // A controller that answers but reports no new position would be sent the same
    // move for ever: a piece moves only on a fresh position, and the move gives up
    // once the position has not changed for a while.
    const bool fresh = reply == 2 && (!move_.havePosition || unit_.position() != move_.lastPosition);
    if (!fresh) {
        // Both limits must be passed: enough pieces without news and more than timeOut_ since the
        // last change. Neither a few quick pieces nor one long delay is enough alone.
        if (++move_.stalls >= kStallPieces && services::nowMs() - move_.since > timeOut_)
            return moveFault(move_.havePosition ? "Motor position does not change"
                                                : "No position from the motor controller");
        ClearStopRequest();
        return 1;
    }
    const int s = unit_.position();
    move_.havePosition = true;
    move_.lastPosition = s;
    move_.since = services::nowMs();
    move_.stalls = 0;
    // Widened first, because the difference of two ints can exceed int. The distance is then
    // capped at INT_MAX to fit the progress bar.
    const long long d = static_cast<long long>(move_.target) - s;
    const long long dist = std::min<long long>(d < 0 ? -d : d, INT_MAX);
    if (auto* bar = findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))) {
        // A maximum of 0 marks the first piece, whose distance becomes the range. Starting 400
        // steps away sets 0 to 400; with 150 steps left the bar shows 250.
        if (bar->maximum() == 0) {
            bar->setRange(0, static_cast<int>(dist));
            bar->setValue(0);
        } else {
            bar->setValue(static_cast<int>(std::max<long long>(bar->maximum() - dist, 0)));
        }
    }
    ShowPosition(StepsToValue(s));
    if (d == 0) {
        ClearStopRequest();
        return 0;
    }
    // Far away the controller moves in units of five steps, near in single steps;
    // a unit it did not confirm would make the distance wrong by five.
    const bool near = dist <= 50;
    if (stopped()) return 0;
    if (!SendChecked(near ? "U1" : "U0")) {
        ClearStopRequest();
        return -4;
    }
    if (stopped()) return 0;
    // A distance of 1234 sends "U0" and "M246", which covers 1230 steps; the piece that then finds
    // 4 left sends "U1" and "M4". Negative distances keep their sign. Beyond 50 steps d / 5 cannot
    // become 0.
    unit_.ComSend("M" + std::to_string(near ? d : d / 5));
    move_.commanded = true;
    ClearStopRequest();
    return 1;
}

// ---------------------------------------------------------------------------

TST9055::TST9055(QWidget* parent) : TComStepperForm(parent)
{
    setObjectName(QStringLiteral("TST9055"));
    // This becomes tab index 3, whose page belongs to this class; TabsChanging and TabsChange test
    // for that index.
    tabs_->addTab(QStringLiteral("Gratings"));
    page3_ = new QWidget(this);
    page3_->setObjectName(QStringLiteral("Gratings"));
    page3_->setGeometry(0, kTabHeight, kWidth, kPageHeight);
    page3_->hide();
    auto* bevel = new QFrame(page3_);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setFrameShape(QFrame::Box);
    bevel->setGeometry(4, 4, kWidth - 8, 130);
    RBGrA_ = new QRadioButton(QStringLiteral("select automatically"), page3_);
    RBGrA_->setObjectName(QStringLiteral("RBGrA"));
    RBGrA_->setGeometry(10, 10, 270, 24);
    connect(RBGrA_, &QRadioButton::clicked, this, [this] { RadioButtonClick(); });
    for (int i = 0; i < 3; ++i) {
        UG_[i] = new QRadioButton(QStringLiteral("use grating %1").arg(i + 1), page3_);
        UG_[i]->setObjectName(QStringLiteral("UG%1").arg(i + 1));
        UG_[i]->setGeometry(10, 40 + 30 * i, 270, 24);
        connect(UG_[i], &QRadioButton::clicked, this, [this] { RadioButtonClick(); });
    }
    UG_[0]->setChecked(true);
    SeekButton_ = new QPushButton(QStringLiteral("Seek"), page3_);
    SeekButton_->setObjectName(QStringLiteral("SeekButton"));
    SeekButton_->setGeometry(100, 150, 90, 26);
    connect(SeekButton_, &QPushButton::clicked, this, [this] { SeekButtonClick(); });
    // setChecked does not emit clicked, so RadioButtonClick has not run and the choice is set by
    // hand to match.
    choice_ = 1;
}

int TST9055::GetName(std::string& buffer)
{
    buffer = "Mono ST-9055";
    return 0;
}

void TST9055::setGeometry(float turnIncrement, int stepsPerTurn, float inAngle, float outAngle)
{
    turnIncrement_ = turnIncrement;
    stepsPerTurn_ = stepsPerTurn;
    inAngle_ = inAngle;
    outAngle_ = outAngle;
}

// Takes the steps from the zero position as an angle and applies the grating equation. With a
// Pitch of 1200, a combined angle of 0 and a turn of 30 degrees this gives 2 / 1200 * 0.5 * 1e6 =
// 833.3. -14 stands for a step with no valid wavelength, including results outside lower_ to
// upper_.
float TST9055::StepsToWavelength(int s)
{
    int g = 0;
    if (choice_ == 0) {
        // Where step ranges overlap, the grating with the lowest number wins.
        for (int n = 1; n <= 3 && g == 0; ++n)
            if (gratings_[n - 1].present && gratings_[n - 1].FromStep <= s && s <= gratings_[n - 1].ToStep)
                g = n;
        // A position in no grating's range reads on the last grating, below its range too.
        if (g == 0) g = 3;
        if (!gratings_[g - 1].present || s > gratings_[g - 1].ToStep) return -14.0f;
    } else if (choice_ >= 1 && choice_ <= 3) {
        g = choice_;
    } else {
        return -14.0f;
    }
    const GratingRecord& gr = gratings_[g - 1];
    if (!gr.present || gr.Pitch <= 0 || stepsPerTurn_ <= 0) return -14.0f;
    const long double a = static_cast<long double>(inAngle_) + outAngle_ - gr.PhaseErr;
    const long double turn =
        (static_cast<long double>(s) - gr.ZeroPos - gr.Location) * turnIncrement_ / stepsPerTurn_;
    const long double wl = std::cos(radians(a)) * (2.0L / gr.Pitch) * std::sin(radians(turn)) * 1e6L;
    if (!std::isfinite(wl) || wl > upper_ || wl < lower_) return -14.0f;
    return static_cast<float>(wl);
}

// Picks a grating, inverts the formula of StepsToWavelength and adds the grating's offsets. On a
// negative result pending_ holds the reason and steps is unchanged.
int TST9055::WavelengthToSteps(float wavelength, int& steps)
{
    auto invalid = [&](int code) {
        pending_ = namePrefix_ + QStringLiteral("Invalid grating properties");
        return code;
    };
    int g = 0;
    if (choice_ >= 1 && choice_ <= 3) {
        g = choice_;
    } else if (choice_ == 0) {
        g = 1;
        // Walks up until a range holds the wavelength, a grating is missing or the third is
        // reached. With 200 to 600 on grating 1, 500 to 1000 on grating 2 and no grating 3, 550
        // takes grating 1, while 1100 runs on to 3 and is set back to 2 below.
        while (true) {
            const GratingRecord& gr = gratings_[g - 1];
            if (!gr.present || (gr.MinEffWave <= wavelength && wavelength <= gr.MaxEffWave) || g == 3) break;
            ++g;
        }
        if (!gratings_[g - 1].present) --g;
        // A wavelength short of every range has walked up as well and is brought back here: 150 in
        // the same example ends on grating 1.
        if (gratings_[0].present && wavelength < gratings_[0].MinEffWave) g = 1;
        // Without grating 1 the search can end on no grating at all.
        if (g == 0) return invalid(-15);
    } else {
        return invalid(-12);
    }
    const GratingRecord& gr = gratings_[g - 1];
    if (!gr.present || gr.Pitch <= 0 || turnIncrement_ <= 0 || stepsPerTurn_ <= 0) return invalid(-15);
    const long double a = static_cast<long double>(inAngle_) + outAngle_ - gr.PhaseErr;
    // The sine of the turning angle. For 833.33, a Pitch of 1200 and a combined angle of 0 it is
    // 0.5, so 30 degrees; with turnIncrement_ 1 and stepsPerTurn_ 100 that makes 3000 steps before
    // the offsets. asin has no result beyond 1, hence the test on x below.
    const long double x =
        static_cast<long double>(wavelength) * 1e-6L / 2.0L * gr.Pitch / std::cos(radians(a));
    int s = 0;
    const bool ok =
        std::fabs(x) < 1.0L && roundToInt(std::asin(x) * 180.0L / kPi * stepsPerTurn_ / turnIncrement_ +
                                              static_cast<long double>(gr.ZeroPos) + gr.Location,
                                          s);
    if (!ok) {
        if (choice_ == 0) return invalid(-15);
        pending_ = namePrefix_ + QStringLiteral("Grating: ") + QString::number(g) +
                   QStringLiteral("Wavelength out of range.");
        return -15;
    }
    steps = s;
    return 0;
}

// A missing key shows a warning and returns 0 as well; only a complete file gets as far as
// ApplyConfigRules.
int TST9055::ReadConfig(const QString& path)
{
    SetCfgFound(false);
    TCFGFile cfg(path.toStdString());
    auto warn = [&] { warnConfig(*this, cfg); };
    if (const int r = checkDevice(*this, cfg, "Mono ST-9055")) return r;
    const std::string sec = "Mono ST-9055";
    float ti = 0, in = 0, out = 0;
    int spt = 0;
    if (!readPortAndUnit(cfg, sec)) return 0;
    if (!cfg.ReadInteger(sec, "TimeOut", timeOut_) || !cfg.ReadFloat(sec, "TurnIncrement", ti) ||
        !cfg.ReadInteger(sec, "StepsPerTurn", spt) || !cfg.ReadInteger(sec, "V", V_) ||
        !cfg.ReadInteger(sec, "T", T_) || !cfg.ReadFloat(sec, "InputAngle", in) ||
        !cfg.ReadFloat(sec, "OutputAngle", out)) {
        warn();
        return 0;
    }
    setGeometry(ti, spt, in, out);
    if (!readLimits(cfg, sec)) return 0;
    for (int n = 1; n <= 3; ++n) {
        GratingRecord& g = gratings_[n - 1];
        // Cleared first, so that a grating from an earlier configuration does not survive when its
        // section is gone.
        g = GratingRecord{};
        const std::string gs = "ST-9055 Grating" + std::to_string(n);
        if (!cfg.SectionExists(gs)) continue;
        g.present = true;
        if (!cfg.ReadInteger(gs, "Pitch", g.Pitch) || !cfg.ReadInteger(gs, "Blaze", g.Blaze) ||
            !cfg.ReadInteger(gs, "MinEffWave", g.MinEffWave) ||
            !cfg.ReadInteger(gs, "MaxEffWave", g.MaxEffWave) || !cfg.ReadInteger(gs, "ZeroPos", g.ZeroPos)) {
            warn();
            return 0;
        }
        // The one optional key of a grating: without it the phase error counts as 0.
        if (!cfg.ReadFloat(gs, "PhaseErr", g.PhaseErr)) g.PhaseErr = 0.0f;
        if (!cfg.ReadInteger(gs, "Location", g.Location) || !cfg.ReadInteger(gs, "FromStep", g.FromStep) ||
            !cfg.ReadInteger(gs, "ToStep", g.ToStep)) {
            warn();
            return 0;
        }
    }
    for (int n = 1; n <= 3; ++n) {
        const GratingRecord& g = gratings_[n - 1];
        UG_[n - 1]->setEnabled(g.present);
        UG_[n - 1]->setText(
            g.present ? QStringLiteral("use #%1 [%2...%3] nm").arg(n).arg(g.MinEffWave).arg(g.MaxEffWave)
                      : QStringLiteral("#%1: not present").arg(n));
    }
    ApplyConfigRules();
    return 0;
}

// After the shared opening it makes a second search with a very long move, then sends "L0",
// restores the configured speeds and switches to automatic grating choice.
bool TST9055::Initialize()
{
    static const char* const opening[] = {"A", "R", "U1", "V1", "T*", "K1", "K0", "V1", "T500"};
    if (!beginInitialization(opening)) return false;
    for (const char* c : {"V1", "T2000", "K0"})
        if (!SendChecked(c)) return failureEnd(QStringLiteral("Hardware not responding"));
    // Sent without waiting for a reply, because searchRun has to see the one that ends the motion.
    unit_.ComSend("M9999999");
    stepping_ = true;
    if (!searchRun(QStringLiteral("Initialize"))) return false;
    if (userStopped_) return stoppedEnd();
    LedOff();
    initButton_->setText(QStringLiteral("Initialize"));
    for (const char* c : {"K1", "L0"})
        if (!SendChecked(c)) return failureEnd(QStringLiteral("Hardware not responding"));
    if (!sendSpeeds()) return false;
    RBGrA_->setChecked(true);
    // Called directly, since setChecked above does not emit clicked and choice_ would keep its old
    // value.
    RadioButtonClick();
    return initializedAt(0.0f);
}

int TST9055::GotoPosition(float target)
{
    int steps = 0;
    // Each conversion error becomes -13; WavelengthToSteps has already put the text into pending_.
    if (WavelengthToSteps(target, steps) < 0) return -13;
    return stepTowards(steps);
}

// Has no time-out: it ends on a classified reply, a closed port or a cleared stepping_. True means
// that a reply came.
bool TST9055::waitClassified()
{
    while (stepping_) {
        PumpMessages();
        BlinkLed(Qt::red);
        if (!unit_.open()) return false;
        if (classified(unit_.ComReadReply())) return true;
    }
    return false;
}

// Can be entered twice. The first click stays in waitClassified, which pumps messages; a second
// click then lands in the branch below, clears stepping_ and returns, and the first call restores
// the button.
void TST9055::SeekButtonClick()
{
    if (stepping_) {
        stepping_ = false;
        if (!SendChecked("A")) services::messageBox(Icon::Warning, pending_, Buttons::Ok);
        return;
    }
    dropReplies();
    // "L" refreshes the position that the distance below is computed from.
    if (!SendChecked("U0") || !SendChecked("L")) {
        services::messageBox(Icon::Warning, pending_, Buttons::Ok);
        return;
    }
    if (choice_ < 1 || choice_ > 3) return;
    const GratingRecord& g = gratings_[choice_ - 1];
    const long long d = static_cast<long long>(g.Location) + g.ZeroPos - unit_.position();
    SeekButton_->setText(QStringLiteral("Stop"));
    // The distance goes out in two parts: 1234 steps are 246 units of five, then 4 single steps
    // after "U1". C++ division rounds towards zero, so -1234 gives -246 and -4 and both parts run
    // the same way.
    unit_.ComSend("M" + std::to_string(d / 5));
    stepping_ = true;
    waitClassified();
    // Late replies to the long part must go before "U1", or one could pass for its answer.
    dropReplies();
    if (SendChecked("U1")) {
        unit_.ComSend("M" + std::to_string(d % 5));
        waitClassified();
        LedOff();
        SeekButton_->setText(QStringLiteral("Seek"));
        stepping_ = false;
        SendChecked("L");
        ShowPosition(StepsToWavelength(unit_.position()));
    } else {
        services::messageBox(Icon::Warning, pending_, Buttons::Ok);
        SeekButton_->setText(QStringLiteral("Seek"));
        stepping_ = false;
        LedOff();
    }
    ClearStopRequest();
}

// Sets choice_ to 0 for automatic or to 1 to 3 for a fixed grating. Seeking needs one definite
// grating, so the button is off in automatic mode.
void TST9055::RadioButtonClick()
{
    SeekButton_->setEnabled(!RBGrA_->isChecked());
    if (RBGrA_->isChecked())
        choice_ = 0;
    else
        for (int i = 0; i < 3; ++i)
            if (UG_[i]->isChecked()) {
                choice_ = i + 1;
                break;
            }
}

int TST9055::GetStatusString(std::string& buffer)
{
    // The -14 that StepsToWavelength gives for a step without a valid wavelength falls under this
    // test and is reported as a grating change.
    if (position_ < -0.1f && initialized_) {
        buffer = "[changing grating...]";
        return stepping_ ? 1 : 0;
    }
    return TStpMonoBase::GetStatusString(buffer);
}

bool TST9055::TabsChanging()
{
    // The caption serves as the sign of a running seek; false keeps the user on the Gratings page
    // until it is over.
    if (SeekButton_->text() == QStringLiteral("Stop") && tabs_->currentIndex() == 3) return false;
    return TStpMonoBase::TabsChanging();
}

void TST9055::TabsChange()
{
    if (tabs_->currentIndex() == 3) {
        // The base class is not called for this tab, so its three pages have to be hidden here.
        for (int i = 0; i < 3; ++i)
            page(i)->hide();
        page3_->show();
        return;
    }
    if (page3_) page3_->hide();
    TStpMonoBase::TabsChange();
}

// ---------------------------------------------------------------------------

TST9030COM::TST9030COM(QWidget* parent) : TComStepperForm(parent)
{
    setObjectName(QStringLiteral("TST9030COM"));
}

int TST9030COM::GetName(std::string& buffer)
{
    buffer = "Mono ST-9030 via QM250";
    return 0;
}

void TST9030COM::setGeometry(float turnIncrement, int stepsPerTurn, int minPos)
{
    turnIncrement_ = turnIncrement;
    stepsPerTurn_ = stepsPerTurn;
    minPos_ = minPos;
}

// Adds minPos_ before scaling. With turnIncrement_ 10, stepsPerTurn_ 400 and minPos_ 100, step 300
// gives (300 + 100) * 10 / 400 = 10.
float TST9030COM::StepsToPosition(int steps)
{
    if (stepsPerTurn_ <= 0) return -13.0f;
    return static_cast<float>((static_cast<long double>(steps) + minPos_) * turnIncrement_ / stepsPerTurn_);
}

// The inverse: position 10 gives 400 - 100 = 300 steps. Position 1 would give 40 - 100 = -60 and
// is set to 0, so a position that is too low is not refused.
int TST9030COM::PositionToSteps(float position, int& steps)
{
    if (!(turnIncrement_ > 0)) return -13;
    int s = 0;
    if (!roundToInt(static_cast<long double>(stepsPerTurn_) * position / turnIncrement_, s)) return -13;
    // Widened because subtracting a negative minPos_ could leave the range of int. The lower side
    // needs no test, as negative values become 0.
    const long long v = static_cast<long long>(s) - minPos_;
    if (v > INT_MAX) return -13;
    steps = v < 0 ? 0 : static_cast<int>(v);
    return 0;
}

int TST9030COM::ReadConfig(const QString& path)
{
    SetCfgFound(false);
    TCFGFile cfg(path.toStdString());
    auto warn = [&] { warnConfig(*this, cfg); };
    if (const int r = checkDevice(*this, cfg, "Mono ST-9030 via QM250")) return r;
    const std::string sec = "Mono ST-9030 via QM250";
    float ti = 0;
    int spt = 0, minPos = 0;
    if (!readPortAndUnit(cfg, sec)) return 0;
    if (!cfg.ReadInteger(sec, "TimeOut", timeOut_) || !cfg.ReadFloat(sec, "TurnIncrement", ti) ||
        !cfg.ReadInteger(sec, "StepsPerTurn", spt) || !cfg.ReadInteger(sec, "MinPos", minPos) ||
        !cfg.ReadInteger(sec, "V", V_) || !cfg.ReadInteger(sec, "T", T_)) {
        warn();
        return 0;
    }
    setGeometry(ti, spt, minPos);
    if (!readLimits(cfg, sec)) return 0;
    ApplyConfigRules();
    return 0;
}

// After the shared search it moves 100 steps away and comes back in single steps, so that the
// place where the motor stops moving is found to one step before the final "L0".
bool TST9030COM::Initialize()
{
    static const char* const opening[] = {"A", "R", "U1", "V1", "T*", "K0", "V1", "T500"};
    if (!beginInitialization(opening)) return false;
    SendChecked("L0");
    for (const char* c : {"V1", "T1500", "K0"})
        if (!SendChecked(c)) return failureEnd(QStringLiteral("Hardware not responding"));
    dropReplies();
    if (!SendChecked("M100")) return failureEnd(QStringLiteral("\"M100\" failed"));
    pumpFor(800);
    unit_.ComReadReply();
    if (!SendChecked("L")) return failureEnd(QStringLiteral("\"L\" failed"));
    pumpFor(200);
    unit_.ComReadReply();
    // Single steps down until one leaves the position where it was: the switch.
    int last = unit_.position();
    // 125 tries cover the 100 steps of "M100" with 25 to spare.
    for (int counter = 1; counter <= 125; ++counter) {
        PumpMessages();
        BlinkLed(Qt::red);
        AddDiagnosis(QStringLiteral("M-1 : ") + QString::number(unit_.position()));
        if (!SendChecked("M-1")) return failureEnd(QStringLiteral("\"M-1\" failed"));
        pumpFor(100);
        unit_.ComReadReply();
        PumpMessages();
        BlinkLed(Qt::red);
        if (!SendChecked("L")) return failureEnd(QStringLiteral("\"L\" failed"));
        pumpFor(50);
        unit_.ComReadReply();
        // A stop here leaves the counter where it is: nothing is set at an arbitrary place.
        if (userStopped_) return stoppedEnd();
        // Readings of 37, 36, 35 and 35 end the loop at the second 35.
        if (unit_.position() == last) break;
        last = unit_.position();
    }
    if (!SendChecked("L0")) return failureEnd(QStringLiteral("\"L0\" failed"));
    const float p = static_cast<float>(500.0L * turnIncrement_ / 100.0L);
    // stepping_ is still set from beginInitialization, and it has to be: movePiece takes a cleared
    // flag for a stop and would send nothing. That is why sendSpeeds, which clears it, comes
    // later.
    GotoPosition(p);
    SetManualTarget(p);
    if (auto* panel = findChild<QLabel*>(QStringLiteral("PosPanel"))) panel->setText(FormatValue(p));
    if (!SendChecked("L")) return failureEnd(QStringLiteral("\"L\" failed"));
    pumpFor(50);
    unit_.ComReadReply();
    LedOff();
    initButton_->setText(QStringLiteral("Initialize"));
    if (!sendSpeeds()) return false;
    return initializedAt(p);
}

int TST9030COM::GotoPosition(float target)
{
    int steps = 0;
    if (PositionToSteps(target, steps) < 0) {
        notePositionFault();
        return -13;
    }
    return stepTowards(steps);
}

// Once initialized the text is the same whether or not the motor runs; the return value makes the
// difference, 1 while stepping and 0 at rest.
int TST9030COM::GetStatusString(std::string& buffer)
{
    if (!initialized_) return TStpMonoBase::GetStatusString(buffer);
    buffer = "[running...]";
    return stepping_ ? 1 : 0;
}

void TST9030COM::TabsChange()
{
    // The user turning the page stops a move; the program turning it does not.
    if (!quietTabChange_) ManStopButtonClick();
    TStpMonoBase::TabsChange();
}

} // namespace mono
