#pragma once
// Fixtures of the data-model tests: a simulated machine of the test's own
// description, a settings folder of its own, the scripted user interface, and
// the program-wide identity put back to "no board" around every test.
#include "scripted_ui_host.h"
#include "vd470lib.h"
#include "vdcore/histogram.h"
#include "vdmachine/machine.h"
#include "vdsim/board.h"
#include "vdsim/machine.h"
#include "vdsim/usb_unit.h"

#include <QSettings>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace modeltest
{

// A machine with no board at all.
inline const char* kNoBoards = "# nothing plugged in\n";

inline void ResetIdentity()
{
    if (g_nDevIdx >= 0) VD470_CloseDevice(g_nDevIdx);
    for (int i = 0; i < VD470_MAXDEVNUM; ++i)
        VD470_CloseDevice(i);
    g_nDevIdx = -1;
    g_nBusyDevices = 0;
    g_strSerial = kNoHardware;
    g_strHardwareID = kNoHardwareID;
    g_strWantedSerial.clear();
    g_bFirstReset = 1;
}

inline std::string MakeTempDir(const char* stem)
{
    std::string t = std::string("/tmp/") + stem + "XXXXXX";
    if (!mkdtemp(t.data())) return {};
    return t;
}

inline void SetOrUnset(const char* name, bool had, const std::string& value)
{
    if (had)
        setenv(name, value.c_str(), 1);
    else
        unsetenv(name);
}

// Machine (VD470_SIM), board locks (XDG_RUNTIME_DIR) and settings
// (XDG_CONFIG_HOME) of one test; the machine is shut down on both ends.
class Environment
{
  public:
    // config: configuration text ("" the default board); a bare profile name
    // when `profile` is set.
    explicit Environment(const std::string& config, bool profile = false)
    {
        ResetIdentity();
        vdmachine::ShutdownMachine();
        Save("VD470_SIM", sim_);
        Save("XDG_RUNTIME_DIR", runtime_);
        Save("XDG_CONFIG_HOME", config_);
        locks_ = MakeTempDir("vdmodellocks");
        settings_ = MakeTempDir("vdmodelcfg");
        setenv("XDG_RUNTIME_DIR", locks_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", settings_.c_str(), 1);
        // Qt keeps the settings folder it found first; point it at ours.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(settings_));
        if (profile) {
            setenv("VD470_SIM", config.c_str(), 1);
        } else if (config.empty()) {
            unsetenv("VD470_SIM");
        } else {
            cfgFile_ = settings_ + "/machine.cfg";
            FILE* f = std::fopen(cfgFile_.c_str(), "w");
            if (f) {
                std::fputs(config.c_str(), f);
                std::fclose(f);
            }
            setenv("VD470_SIM", cfgFile_.c_str(), 1);
        }
        cwd_ = std::filesystem::current_path();
    }
    ~Environment()
    {
        ResetIdentity();
        vdmachine::ShutdownMachine();
        std::error_code ec;
        std::filesystem::current_path(cwd_, ec);
        Restore("VD470_SIM", sim_);
        Restore("XDG_RUNTIME_DIR", runtime_);
        Restore("XDG_CONFIG_HOME", config_);
        std::filesystem::remove_all(locks_, ec);
        std::filesystem::remove_all(settings_, ec);
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    const std::string& settingsDir() const { return settings_; }
    std::string settingsFile() const { return settings_ + "/Veltrix/Valdorix470.ini"; }

    // Stores values as the program would find them: group "<serial>/<section>".
    void Store(const std::string& group, const std::string& key, const QVariant& value) const
    {
        QSettings s(QSettings::IniFormat, QSettings::UserScope, "Veltrix", "Valdorix470");
        s.setValue(QString::fromStdString(group + "/" + key), value);
        s.sync();
    }
    QVariant Stored(const std::string& group, const std::string& key) const
    {
        QSettings s(QSettings::IniFormat, QSettings::UserScope, "Veltrix", "Valdorix470");
        return s.value(QString::fromStdString(group + "/" + key));
    }

    static vdsim::Board* Board(int slot)
    {
        vdsim::SimMachine* m = vdsim::SimMachine::current();
        return m ? m->board(slot).get() : nullptr;
    }
    static vdsim::UsbUnit* Usb(int unit)
    {
        vdsim::SimMachine* m = vdsim::SimMachine::current();
        return m ? m->usbUnit(unit).get() : nullptr;
    }

  private:
    struct Saved {
        bool had = false;
        std::string value;
    };
    static void Save(const char* name, Saved& s)
    {
        if (const char* v = std::getenv(name)) s.had = true, s.value = v;
    }
    static void Restore(const char* name, const Saved& s) { SetOrUnset(name, s.had, s.value); }

    Saved sim_, runtime_, config_;
    std::string locks_, settings_, cfgFile_;
    std::filesystem::path cwd_;
};

// The whole program side: environment, scripted user interface, and the data
// model built as the document builds it.
class ModelTest : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        hist.reset();
        scope.reset();
        env.reset();
    }
    void Machine(const std::string& config, bool profile = false)
    {
        env = std::make_unique<Environment>(config, profile);
        scope = std::make_unique<vdcore::testing::ScopedUiHost>(ui);
    }
    CHistogram& Build()
    {
        hist = std::make_unique<CHistogram>();
        return *hist;
    }

    vdcore::testing::ScriptedUiHost ui;
    std::unique_ptr<Environment> env;
    std::unique_ptr<vdcore::testing::ScopedUiHost> scope;
    std::unique_ptr<CHistogram> hist;
};

} // namespace modeltest
