/*
 * Implements the host side of the module's hooks for tests: one global ScriptedHost supplies the
 * clock, answers dialogs from a script and records what the module shows. The hook table's lambdas
 * capture nothing and work on that global. Time moves only through clock reads, pumps and
 * advance(), so waits take no real time.
 */
#include "scripted_host.h"

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <cstring>

namespace
{

ScriptedHost g_host;
VdMonoHostHooks g_hooks;

// Scripted answers are used up first, one per box; after that a box with an OK button gets OK and
// the others get Yes.
int answerFor(int buttons)
{
    if (!g_host.answers.empty()) {
        const int a = g_host.answers.front();
        g_host.answers.pop_front();
        return a;
    }
    return buttons == VD_MONO_BTN_OK || buttons == VD_MONO_BTN_OKCANCEL ? VD_MONO_ANS_OK : VD_MONO_ANS_YES;
}

} // namespace

ScriptedHost& host()
{
    return g_host;
}

// The clock is left running, so times taken before a reset never lie ahead of it.
void ScriptedHost::reset()
{
    boxes.clear();
    answers.clear();
    helps.clear();
    beeps = 0;
    pumps = 0;
    pumpStepMs = 10;
    readStepMs = 1;
    openFileAnswer.clear();
    onPump = nullptr;
    onClock = nullptr;
    onModal = nullptr;
}

void ScriptedHost::advance(int ms, void (*fire)())
{
    clock += ms;
    // A null fire moves the clock without running any timers.
    if (fire) fire();
}

extern "C" __attribute__((visibility("default"))) VdMonoHostHooks* vd_mono_host_hooks()
{
    g_hooks.user = &g_host;
    g_hooks.now_ms = [](void*) {
        // Each read costs time, so a loop that only polls the clock still reaches its timeout.
        // onClock runs before the return, so time it adds is included.
        g_host.clock += g_host.readStepMs;
        if (g_host.onClock) g_host.onClock();
        return g_host.clock;
    };
    g_hooks.pump = [](void*) {
        ++g_host.pumps;
        g_host.clock += g_host.pumpStepMs;
        if (g_host.onPump) g_host.onPump();
    };
    g_hooks.message_box = [](void*, int icon, const char* text, int buttons) {
        g_host.boxes.push_back({icon, text, buttons});
        return answerFor(buttons);
    };
    g_hooks.open_file = [](void*, const char*, char* out, int cap) {
        // An empty answer acts as a cancelled dialog and leaves out untouched.
        if (g_host.openFileAnswer.empty()) return 0;
        std::strncpy(out, g_host.openFileAnswer.c_str(), static_cast<std::size_t>(cap) - 1);
        return 1;
    };
    g_hooks.beep = [](void*) { ++g_host.beeps; };
    g_hooks.help = [](void*, int html, const char* file, const char* topic, int context) {
        g_host.helps.push_back({html, file, topic ? topic : "", context});
    };
    g_hooks.run_modal = [](void*, void* w) {
        // There is no event loop: onModal acts on the dialog, then the call returns.
        if (g_host.onModal) g_host.onModal(static_cast<QWidget*>(w));
    };
    return &g_hooks;
}

ConfigFolder::ConfigFolder()
{
    qputenv("VD_MONO_DIR", dir_.path().toLocal8Bit());
}

ConfigFolder::~ConfigFolder()
{
    // The body runs before dir_ is destroyed, so the variable is gone before the folder is.
    qunsetenv("VD_MONO_DIR");
}

void ConfigFolder::write(const std::string& text, const std::string& name)
{
    QFile f(QString::fromStdString(path(name)));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The file is closed as f leaves scope, so a form can read it right after write().
    f.write(text.data(), static_cast<qint64>(text.size()));
}

std::string ConfigFolder::path(const std::string& name) const
{
    return QDir(dir_.path()).filePath(QString::fromStdString(name)).toStdString();
}

std::string simulationConfig(int minPos, int maxPos, const char* initSuccess, const char* unit)
{
    return "[Hardware]\nMonochromator1=\"Simulation\"\n\n[Simulation]\nInitSuccess=\"" +
           std::string(initSuccess) + "\"\nUnit=\"" + unit + "\"\nMinPos=" + std::to_string(minPos) +
           "\nMaxPos=" + std::to_string(maxPos) + "\nTurnIncrement=1.0\nStepsPerTurn=400\n";
}
