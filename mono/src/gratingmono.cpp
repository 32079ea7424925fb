/*
 * Drives grating monochromators that take text commands and answer "ok" when a move is over.
 * ReadConfig has to run first, as it supplies the port, timeouts and limits; Initialize then opens
 * the port, asks for the gratings and makes the first move. Later moves and grating changes send a
 * command through the shared GratingUnit, wait in WaitOk and read the wavelength back. The wait
 * lets the host's messages through, so calls can arrive in the middle of it, and GotoPosition,
 * Init and Seek look at moving_ before they send.
 */
#include "gratingmono.h"

#include "cfgfile.h"
#include "devicecfg.h"
#include "lineunits.h"
#include "services.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <charconv>
#include <cmath>

namespace mono
{
namespace
{

// Hundredths, halves to even, in the shortest fixed form with a point.
std::string hundredthsText(float wavelength)
{
    // 500.125 becomes 50012.5, rounds to the even 50012 and is written as 500.12.
    const double rounded =
        static_cast<double>(std::nearbyint(static_cast<long double>(wavelength) * 100.0L) / 100.0L);
    char buf[512];
    const auto r = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed);
    return std::string(buf, r.ec == std::errc() ? r.ptr : buf);
}

} // namespace

TSP275::TSP275(QWidget* parent) : TSP275(Variant{"Mono SP-275", 3, true}, COMn_SP275U(), parent)
{
    setObjectName(QStringLiteral("TSP275"));
}

TSP275::TSP275(const Variant& v, GratingUnit& unit, QWidget* parent)
    : TStpMonoBase(parent), variant_(v), unit_(unit)
{
    build();
}

void TSP275::build()
{
    setDeviceTabText(1, QStringLiteral("TRES"));
    setDeviceTabText(2, QStringLiteral("Initialization"));
    // TabsChange expects this page at index 3, behind the three pages of the base form.
    tabs_->addTab(QStringLiteral("Gratings"));
    gratings_ = new QWidget(this);
    gratings_->setObjectName(QStringLiteral("Gratings"));
    gratings_->setGeometry(0, kTabHeight, kWidth, kPageHeight);
    gratings_->hide();
    for (int i = 0; i < variant_.gratings; ++i) {
        UG_[i] = new QRadioButton(QStringLiteral("use grating %1").arg(i + 1), gratings_);
        UG_[i]->setObjectName(QStringLiteral("UG%1").arg(i + 1));
        UG_[i]->setGeometry(10, 10 + 30 * i, 270, 24);
        connect(UG_[i], &QRadioButton::clicked, this, [this] { RadioButtonClick(); });
    }
    UG_[0]->setChecked(true);
    Button3_ = new QPushButton(QStringLiteral("Seek"), gratings_);
    Button3_->setObjectName(QStringLiteral("Button3"));
    Button3_->setGeometry(100, 130, 90, 26);
    connect(Button3_, &QPushButton::clicked, this, [this] { Button3Click(); });
    if (auto* stop = findChild<QPushButton*>(QStringLiteral("ManStopButton"))) stop->hide();
    if (auto* bar = findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))) bar->hide();
    // The Init button runs this form's own handling.
    disconnect(initButton_, &QPushButton::clicked, this, nullptr);
    // The disconnect above drops every clicked connection to this form, so this one has to be made
    // after it.
    connect(initButton_, &QPushButton::clicked, this, [this] { InitButtonClick(); });
    unit_.setEcho(findChild<QPlainTextEdit*>(QStringLiteral("DiagnosisMemo")));
}

TSP275::~TSP275()
{
    // The unit is a static object that outlives the form, so the port must be released here for
    // the next device object.
    unit_.ComClose();
}

TSP2155::TSP2155(QWidget* parent) : TSP275(Variant{"Mono SP-2155", 2, false}, COMn_SP2155U(), parent)
{
    setObjectName(QStringLiteral("TSP2155"));
}

std::string TSP275::MoveText(float wavelength) const
{
    std::string t = hundredthsText(wavelength);
    // A whole number arrives without a point: 300 is sent as "300.0" here but as "300" by TSP2155,
    // while 546.07 is the same in both.
    if (t.find('.') == std::string::npos) t += ".0";
    return t;
}

std::string TSP2155::MoveText(float wavelength) const
{
    return hundredthsText(wavelength);
}

int TSP275::GetName(std::string& buffer)
{
    buffer = variant_.name;
    return 0;
}

int TSP275::ReadConfig(const QString& path)
{
    SetCfgFound(false);
    TCFGFile cfg(path.toStdString());
    auto warn = [&] { warnConfig(*this, cfg); };
    // A non-zero code turns the file down for this class. A key that fails further down only warns
    // and returns 0: the device is accepted, but the keys after it are not read and
    // ApplyConfigRules is not run.
    if (const int r = checkDevice(*this, cfg, variant_.name)) return r;
    const std::string section = variant_.name;
    std::string unitText;
    if (!cfg.ReadString(section, "Port", port_) || !cfg.ReadString(section, "Unit", unitText)) {
        warn();
        return 0;
    }
    SetUnit(QString::fromStdString(unitText));
    if (!cfg.ReadInteger(section, "TimeOut", timeOut_)) {
        warn();
        return 0;
    }
    if (variant_.rangePerGrating) {
        for (int n = 0; n < 3; ++n) {
            const std::string k = std::to_string(n + 1);
            if (!cfg.ReadFloat(section, "MinWl" + k, minWl_[n])) {
                warn();
                return 0;
            }
            // The first grating's range serves as the limits until Initialize learns which grating
            // is in place.
            if (n == 0) SetMinPosition(minWl_[0]);
            if (!cfg.ReadFloat(section, "MaxWl" + k, maxWl_[n])) {
                warn();
                return 0;
            }
            if (n == 0) SetMaxPosition(maxWl_[0]);
        }
    } else {
        if (!cfg.ReadFloat(section, "MinWl", minWl_[0])) {
            warn();
            return 0;
        }
        SetMinPosition(minWl_[0]);
        if (!cfg.ReadFloat(section, "MaxWl", maxWl_[0])) {
            warn();
            return 0;
        }
        SetMaxPosition(maxWl_[0]);
    }
    // How long a move may take before the device counts as not responding.
    int moveTimeOut = 0;
    // The key is optional, so FindKey is asked before ReadInteger; an absent, unreadable, zero or
    // negative value gives 60000 ms.
    moveTimeOut_ = cfg.FindKey(section, "MoveTimeOut") >= 0 &&
                           cfg.ReadInteger(section, "MoveTimeOut", moveTimeOut) && moveTimeOut > 0
                       ? moveTimeOut
                       : 60000;
    ApplyConfigRules();
    return 0;
}

// Shows no box itself; it leaves the text in pending_ for callers that do.
void TSP275::notResponding()
{
    pending_ = namePrefix_ + QStringLiteral("Hardware not responding");
    SetInitialized(false);
}

// Gives true only for a reply containing "ok"; other lines, such as an echo, just keep the loop
// going. Callers must set moving_ first, because with it cleared the first read without an "ok"
// ends the wait.
bool TSP275::WaitOk()
{
    const bool wasStepping = stepping_;
    stepping_ = true;
    const std::int64_t began = services::nowMs();
    bool ok = false;
    for (;;) {
        BlinkLed(QColor(0, 255, 0));
        services::processMessages();
        // The reply is tested before the time, so an "ok" read on the last pass still counts.
        if (unit_.ComReadReply(began + moveTimeOut_) == 1) {
            ok = true;
            break;
        }
        if (!moving_ || services::nowMs() - began > moveTimeOut_) break;
        // A port that hung up answers nothing more.
        if (!unit_.open()) break;
    }
    // A stop that came in during the wait stays.
    if (stepping_) stepping_ = wasStepping;
    LedOff();
    return ok;
}

bool TSP275::ReadWavelength()
{
    // Classify has stored the number from the reply in the unit by the time this returns true.
    if (unit_.ComSendAndWait("?NM", timeOut_)) {
        ShowPosition(unit_.wavelength());
        return true;
    }
    notResponding();
    services::messageBox(Icon::Warning, pending_, Buttons::Ok);
    return false;
}

TSP275::MoveResult TSP275::Move(float wavelength)
{
    unit_.ComSend(MoveText(wavelength) + " GOTO");
    // Stays set through the read-back as well, so a target that arrives during its pause or its
    // error box is parked by GotoPosition and not sent in between.
    moving_ = true;
    MoveResult r = MoveResult::Arrived;
    if (!WaitOk()) {
        notResponding();
        r = MoveResult::NoOk;
    } else if (!ReadWavelength()) {
        r = MoveResult::NoReadBack;
    }
    moving_ = false;
    // GotoPosition turns both kinds of failure into -4; Initialize looks here to learn whether
    // ReadWavelength has already shown its box.
    lastMove_ = r;
    // A stop the host asked for during the move ends with it.
    ClearStopRequest();
    return r;
}

int TSP275::GotoPosition(float target)
{
    if (moving_) {
        // Asked again from inside the wait: the newest target waits its turn.
        pendingTarget_ = target;
        targetPending_ = true;
        // The nested caller gets 0 before its target is reached; a failure of that later move is
        // reported to the outer call.
        return 0;
    }
    float next = target;
    do {
        // Cleared before the move, so that a request made during it is seen afterwards. If 510 and
        // then 520 are asked for on the way to 500, only 520 is kept and the loop makes two moves.
        targetPending_ = false;
        if (Move(next) != MoveResult::Arrived) {
            targetPending_ = false;
            return -4;
        }
        if (targetPending_) next = pendingTarget_;
    } while (targetPending_);
    ShowPosition(next);
    return 0;
}

void TSP275::GotoManual(float value)
{
    manualMove(value);
}

// Clamps before moving: with limits of 200 and 800, a value of 900 goes to 800.
int TSP275::manualMove(float value)
{
    if (value > upper_) value = upper_;
    if (value < lower_) value = lower_;
    SetManualTarget(value);
    timer1()->setEnabled(false);
    return GotoPosition(value);
}

float TSP275::CurrentPosition()
{
    return unit_.wavelength();
}

int TSP275::GetStatusString(std::string& buffer)
{
    // Readings of 0 or -0.05 still get the base form's text; only those below -0.1 count as a
    // grating change.
    if (unit_.wavelength() < -0.1f && initialized_) {
        buffer = "[changing grating...]";
        return stepping_ ? 1 : 0;
    }
    return TStpMonoBase::GetStatusString(buffer);
}

void TSP275::InitButtonClick()
{
    // Not while a move waits for its "ok".
    if (moving_) return;
    TScanMode::InitButtonClick();
}

// Success is told by the return value alone: initialized_ is cleared at the start and not raised
// here.
bool TSP275::Initialize()
{
    pending_ = namePrefix_ + QStringLiteral("Not initialized");
    SetInitialized(false);
    // A port that does not open is noticed by the first ComSendAndWait, which then returns false.
    unit_.ComOpen(port_);
    auto fail = [&](bool boxShown) {
        notResponding();
        if (!boxShown) services::messageBox(Icon::Warning, pending_, Buttons::Ok);
        return false;
    };
    if (!unit_.ComSendAndWait("?GRATINGS", timeOut_)) return fail(false);
    for (int i = 0; i < variant_.gratings; ++i)
        UG_[i]->setText(QString::fromStdString(unit_.gratingName(i + 1)));
    if (!unit_.ComSendAndWait("?GRATING", timeOut_)) return fail(false);
    const int g = unit_.currentGrating();
    // A grating number this form does not have selects nothing and keeps the limits.
    if (g >= 1 && g <= variant_.gratings) {
        // Grating 2 checks UG_[1] and, with a range per grating, takes its limits from minWl_[1]
        // and maxWl_[1].
        for (int i = 0; i < variant_.gratings; ++i)
            UG_[i]->setChecked(i == g - 1);
        if (variant_.rangePerGrating) {
            SetMinPosition(minWl_[g - 1]);
            SetMaxPosition(maxWl_[g - 1]);
        }
    }
    const MoveResult r = Move(300.0f);
    if (r != MoveResult::Arrived) return fail(r == MoveResult::NoReadBack);
    // Moving to the wavelength just read sets the manual target and brings a reading outside the
    // limits back to the nearest one.
    if (manualMove(unit_.wavelength()) < 0) return fail(lastMove_ == MoveResult::NoReadBack);
    pending_.clear();
    return true;
}

void TSP275::Button3Click()
{
    if (moving_) return;
    // The last grating is the default, so the loop tests only the ones before it: with three
    // buttons and neither of the first two checked, n stays 3.
    int n = variant_.gratings;
    for (int i = 0; i < variant_.gratings - 1; ++i)
        if (UG_[i]->isChecked()) {
            n = i + 1;
            break;
        }
    if (variant_.rangePerGrating) {
        SetMinPosition(minWl_[n - 1]);
        SetMaxPosition(maxWl_[n - 1]);
    }
    unit_.ComSend(std::to_string(n) + " GRATING");
    moving_ = true;
    const bool ok = WaitOk();
    moving_ = false;
    if (!ok) {
        notResponding();
        services::messageBox(Icon::Warning, pending_, Buttons::Ok);
        return;
    }
    ReadWavelength();
}

bool TSP275::TabsChanging()
{
    return TStpMonoBase::TabsChanging() && !moving_;
}

void TSP275::TabsChange()
{
    if (tabs_->currentIndex() == 3) {
        // The base TabsChange is skipped for this tab, so its pages have to be hidden by hand.
        for (int i = 0; i < 3; ++i)
            page(i)->hide();
        gratings_->show();
        return;
    }
    // gratings_ is null until build() has created the page, which happens after its tab is added.
    if (gratings_) gratings_->hide();
    TStpMonoBase::TabsChange();
}

} // namespace mono
