#pragma once
// The test program as a scripted host: its clock, message boxes, dialogs,
// beeps and help requests are what the module's services see.
#include "hooks.h"

#include <QTemporaryDir>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class QWidget;

struct ScriptedHost {
    std::int64_t clock = 1000;
    // Time that passes per message pump and per clock read.
    int pumpStepMs = 10;
    int readStepMs = 1;
    struct Box {
        int icon;
        std::string text;
        int buttons;
    };
    std::vector<Box> boxes;
    // Answers given in order; when empty, OK or Yes.
    std::deque<int> answers;
    int beeps = 0;
    int pumps = 0;
    struct Help {
        int html;
        std::string file;
        std::string topic;
        int context;
    };
    std::vector<Help> helps;
    std::string openFileAnswer;
    std::function<void()> onPump;
    // Called at every clock read (a simulator on the far end of a port answers there).
    std::function<void()> onClock;
    std::function<void(QWidget*)> onModal;

    // Clears everything the previous test left.
    void reset();
    // Moves the clock on and lets the module's timers that are due run.
    void advance(int ms, void (*fire)());
};

ScriptedHost& host();

extern "C" VdMonoHostHooks* vd_mono_host_hooks();

// A folder with a configuration file for the module (VD_MONO_DIR points at it).
class ConfigFolder
{
  public:
    ConfigFolder();
    ~ConfigFolder();
    void write(const std::string& text, const std::string& name = "monochromator.cfg");
    std::string path(const std::string& name = "monochromator.cfg") const;

  private:
    QTemporaryDir dir_;
};

// A configuration of the simulation with the given limits.
std::string simulationConfig(int minPos, int maxPos, const char* initSuccess = "ALWAYS",
                             const char* unit = "nm");
