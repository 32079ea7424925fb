/*
 * Implements a simulated monochromator on the common stepper base, with no hardware behind it.
 * ReadConfig takes limits and step data from the configuration file, Initialize puts the position
 * at the lower limit, and each GotoPosition call then moves by one unit at most, so the caller
 * repeats it until it returns 0.
 */
#include "demo.h"

#include "cfgfile.h"
#include "services.h"

#include <QLabel>
#include <cmath>

namespace mono
{

TDemo::TDemo(QWidget* parent) : TStpMonoBase(parent)
{
    setObjectName(QStringLiteral("TDemo"));
    setWindowTitle(QStringLiteral("Simulation"));
    setDeviceTabText(1, QStringLiteral("TRES"));
    setDeviceTabText(2, QStringLiteral("Initialization"));
    notFoundPanel_->setText(QStringLiteral("damaged or missing CFG file!"));
}

// Returns 0, -8 for a missing file or -9 for unusable contents. Values are applied as they are
// read, so a failure midway leaves the earlier ones in place.
int TDemo::ReadConfig(const QString& path)
{
    SetCfgFound(false);
    TCFGFile cfg(path.toStdString());
    auto warn = [&] {
        services::messageBox(Icon::Warning, namePrefix_ + QString::fromStdString(cfg.ErrorMessage()),
                             Buttons::Ok);
    };
    if (!cfg.Exists()) {
        warn();
        return -8;
    }
    std::string device;
    if (!cfg.ReadString("Hardware", "Monochromator1", device)) {
        warn();
        return -9;
    }
    // Another device name is no fault in the file, so no message appears.
    if (upperAscii(trimBlanks(device)) != "SIMULATION") return -9;

    const std::string section = "Simulation";
    std::string initSuccess, unitText;
    int minPos = 0, maxPos = 0, stepsPerTurn = 0;
    float turnIncrement = 0;
    if (!cfg.ReadString(section, "InitSuccess", initSuccess)) {
        warn();
        return -9;
    }
    // Any text other than ALWAYS makes Initialize ask the user.
    ask_ = upperAscii(trimBlanks(initSuccess)) != "ALWAYS";
    if (!cfg.ReadString(section, "Unit", unitText)) {
        warn();
        return -9;
    }
    SetUnit(QString::fromStdString(unitText));
    if (!cfg.ReadInteger(section, "MinPos", minPos)) {
        warn();
        return -9;
    }
    SetMinPosition(static_cast<float>(minPos));
    if (!cfg.ReadInteger(section, "MaxPos", maxPos)) {
        warn();
        return -9;
    }
    SetMaxPosition(static_cast<float>(maxPos));
    if (!cfg.ReadFloat(section, "TurnIncrement", turnIncrement)) {
        warn();
        return -9;
    }
    turnIncrement_ = turnIncrement;
    if (!cfg.ReadInteger(section, "StepsPerTurn", stepsPerTurn)) {
        warn();
        return -9;
    }
    stepsPerTurn_ = stepsPerTurn;
    ApplyConfigRules();
    return 0;
}

// The answer only decides the result; the position goes to the lower limit either way.
bool TDemo::Initialize()
{
    bool ok = true;
    if (ask_)
        ok = services::messageBox(Icon::Question, QStringLiteral("Simulation: Initialization successful?"),
                                  Buttons::YesNo) == Answer::Yes;
    curveCounter_ = 0;
    ShowPosition(lower_);
    GotoManual(lower_);
    return ok;
}

int TDemo::GetName(std::string& buffer)
{
    buffer = "Simulation";
    return 0;
}

int TDemo::GotoPosition(float target)
{
    const std::int64_t began = services::nowMs();
    // Paces the steps at about 50 ms while messages are still handled; one of them may clear
    // stepping_, which ends the wait early.
    while (services::nowMs() - began <= 50 && stepping_)
        PumpMessages();
    if (!stepping_) {
        ClearStopRequest();
        return 0;
    }
    // With position_ at 10 and a target of 12.4, r is 12, so this call shows 11 and a further one
    // is needed.
    const long double r = std::nearbyint(static_cast<long double>(target));
    if (r < position_)
        ShowPosition(static_cast<float>(static_cast<long double>(position_) - 1));
    else if (r > position_)
        ShowPosition(static_cast<float>(static_cast<long double>(position_) + 1));
    ClearStopRequest();
    return r != position_ ? 1 : 0;
}

} // namespace mono
