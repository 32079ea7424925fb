/*
 * Runs the whole program inside a test process, with its settings in a temporary folder. A
 * ProgramRun shuts the machine down and resets the program-wide identity before its start and
 * again after its end, so one run hands no such state to the next. Start comes first; the tick
 * helpers then reach the view's scripted timers through the frame and let the event loop work off
 * the steps of a tick.
 */
#include "ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

namespace vdtest
{

namespace
{
struct ConfigFolder {
    QString path;
    ConfigFolder()
    {
        char tmpl[] = "/tmp/vd_ui_config_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        // If mkdtemp fails, the settings go straight into /tmp; the prefix test in the destructor
        // then keeps that folder from being removed.
        path = QString::fromLocal8Bit(dir ? dir : "/tmp");
        setenv("XDG_CONFIG_HOME", dir ? dir : "/tmp", 1);
    }
    ~ConfigFolder()
    {
        if (path.startsWith(QStringLiteral("/tmp/vd_ui_config_"))) QDir(path).removeRecursively();
    }
};
// Made while the program's statics are built, before any settings are read.
ConfigFolder g_config;
} // namespace

const QString& ConfigHome()
{
    return g_config.path;
}

void ClearProfile()
{
    // Only QSettings objects created after this call use the new path, so it comes before
    // OpenProfile.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, g_config.path);
    auto s = vdui::OpenProfile();
    s->clear();
    s->sync();
}

QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return {};
    return path;
}

void UseProfile(const char* profile)
{
    if (!profile) {
        unsetenv(vdmachine::kSimConfigVariable);
        return;
    }
    std::string p = profile;
    // A bare name such as abc becomes abc.cfg in the profiles folder, while a value with a slash
    // is used as given.
    if (p.find('/') == std::string::npos) p = std::string(VD_SIM_PROFILES) + "/" + p + ".cfg";
    setenv(vdmachine::kSimConfigVariable, p.c_str(), 1);
}

void ResetIdentity()
{
    g_nDevIdx = -1;
    g_nBusyDevices = 0;
    g_strSerial = kNoHardware;
    g_strHardwareID = kNoHardwareID;
    g_strWantedSerial.clear();
    g_bFirstReset = 1;
    vdui::CMainFrame::ResetStoppedBySuspend();
}

ProgramRun::ProgramRun(const QStringList& a, const char* profile) : args(a)
{
    vdmachine::ShutdownMachine();
    ResetIdentity();
    UseProfile(profile);
}

ProgramRun::~ProgramRun()
{
    // The program exits before the machine is shut down; the member app itself is destroyed after
    // this body.
    app.ExitInstance();
    vdmachine::ShutdownMachine();
    ResetIdentity();
    UseProfile(nullptr);
}

bool ProgramRun::Start()
{
    if (!app.InitInstance(args, QStringLiteral(VALDORIX_PATH))) return false;
    started = WaitFor([this] { return app.Started(); });
    return started;
}

vdui::ScriptedTimers* ProgramRun::Timers() const
{
    return View() ? dynamic_cast<vdui::ScriptedTimers*>(&View()->Timers()) : nullptr;
}

bool ProgramRun::Tick(int id)
{
    vdui::ScriptedTimers* timers = Timers();
    if (!timers || !timers->Tick(id)) return false;
    // The return value says that the timer ticked, even when its steps outlast the five seconds.
    WaitFor([this] { return !View()->TickPending(); }, 5000);
    return true;
}

bool ProgramRun::StartIntegration(int tacqMs)
{
    if (!View() || !Doc()) return false;
    CHistogram& h = Doc()->m_Histogram;
    h.m_nSubMode = 1;
    h.m_nTacq = tacqMs;
    h.m_nActiveCurve = 0;
    View()->OnStartMeasurement();
    return View()->m_bRunning;
}

bool ProgramRun::RunToEnd(int timeoutMs)
{
    vdui::ScriptedTimers* timers = Timers();
    if (!timers) return false;
    QElapsedTimer t;
    t.start();
    while (timers->IsActive(vdui::kMeasureTimer) && t.elapsed() < timeoutMs) {
        Tick(vdui::kMeasureTimer);
        QThread::msleep(20);
    }
    return !timers->IsActive(vdui::kMeasureTimer);
}

QStringList ProgramRun::MessageTexts() const
{
    QStringList out;
    for (const auto& s : services.messages.shown)
        out << s.request.text;
    return out;
}

} // namespace vdtest
