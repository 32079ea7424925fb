#pragma once
// The serial and CAN device forms on a scripted host, with their simulators
// answering whenever the module reads the host's clock.
#include "cansim_control.h"
#include "scripted_host.h"
#include "serial_sims.h"

#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// The simulated CAN library's control entry points (the same library the module loads).
struct CanSim {
    void* handle = nullptr;
    void (*reset)(const VdCanSimOptions*) = nullptr;
    void (*setClock)(std::int64_t (*)(void*), void*) = nullptr;
    int (*initCount)() = nullptr;
    int (*closeCount)() = nullptr;
    int (*open)() = nullptr;
    int (*physical)() = nullptr;
    int (*counter)() = nullptr;
    void (*failWrites)(std::uint32_t, int) = nullptr;
    void (*failReads)(std::uint32_t, int) = nullptr;
    void (*flood)(int, std::uint32_t, std::uint8_t) = nullptr;
    void (*modOn)() = nullptr;
    void (*loseStop)(int) = nullptr;
    void (*silent)(int) = nullptr;
    int (*sentCount)() = nullptr;
    int (*sent)(int, TCanMessage*) = nullptr;
    int (*queued)() = nullptr;
    void (*inject)(const TCanMessage*) = nullptr;

    // Frames the module sent since index from, as "id:len:b0 b1..." texts.
    std::vector<std::string> sentSince(int from) const;
    static VdCanSimOptions defaults();
};

CanSim& canSim();

// Reads the host's clock without moving it.
std::int64_t hostNow(void*);

class DeviceTest : public ::testing::Test
{
  public:
    void SetUp() override;
    void TearDown() override;

    std::string link(const std::string& name) const { return folder.path(name); }
    vdsim::GratingMonoSim& gratingSim(vdsim::GratingMonoSim::Options o = {});
    vdsim::StepperControllerSim& stepperSim(vdsim::StepperControllerSim::Options o = {});
    // Advances the host clock with the simulators answering, until done or ms passed.
    void runFor(int ms);

    // A form of this class read from cfg; Configure's result must be expect.
    template <typename Form> std::unique_ptr<Form> configured(const std::string& cfg, int expect = 0)
    {
        folder.write(cfg);
        auto f = std::make_unique<Form>();
        EXPECT_EQ(f->SetConfigurationName("monochromator.cfg"), expect);
        return f;
    }
    // Presses the form's Init button.
    static void init(QWidget* f);

    static std::string sp275Config(const std::string& port, int timeOut = 1000,
                                   const std::string& extra = "");
    static std::string sp2155Config(const std::string& port, int timeOut = 1000);
    static std::string st9055Config(const std::string& port, int timeOut = 500, bool grating3 = false);
    static std::string st9030comConfig(const std::string& port, int timeOut = 500);
    static std::string st9030ovConfig(const std::string& extra = "", int minPos = 100);

    // Commands without the position queries the waits repeat.
    static std::vector<std::string> withoutL(const std::vector<std::string>& t);

    ConfigFolder folder;
    std::vector<std::unique_ptr<vdsim::PtyDevice>> sims;
};
