#include "device_fixture.h"

#include "lineunits.h"
#include "scanmode.h"

#include <QPushButton>
#include <cstdio>
#include <dlfcn.h>

std::int64_t hostNow(void*)
{
    return host().clock;
}

template <typename F> static void bindSim(void* h, const char* name, F& f)
{
    f = reinterpret_cast<F>(dlsym(h, name));
    if (!f) ADD_FAILURE() << "simulated CAN library lacks " << name;
}

CanSim& canSim()
{
    static CanSim s = [] {
        CanSim c;
        c.handle = dlopen(CANSIM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!c.handle) {
            ADD_FAILURE() << dlerror();
            return c;
        }
        bindSim(c.handle, "vdcansim_reset", c.reset);
        bindSim(c.handle, "vdcansim_set_clock", c.setClock);
        bindSim(c.handle, "vdcansim_init_count", c.initCount);
        bindSim(c.handle, "vdcansim_close_count", c.closeCount);
        bindSim(c.handle, "vdcansim_open", c.open);
        bindSim(c.handle, "vdcansim_physical", c.physical);
        bindSim(c.handle, "vdcansim_counter", c.counter);
        bindSim(c.handle, "vdcansim_fail_writes", c.failWrites);
        bindSim(c.handle, "vdcansim_fail_reads", c.failReads);
        bindSim(c.handle, "vdcansim_flood", c.flood);
        bindSim(c.handle, "vdcansim_mod_on", c.modOn);
        bindSim(c.handle, "vdcansim_lose_stop_replies", c.loseStop);
        bindSim(c.handle, "vdcansim_silent", c.silent);
        bindSim(c.handle, "vdcansim_sent_count", c.sentCount);
        bindSim(c.handle, "vdcansim_sent", c.sent);
        bindSim(c.handle, "vdcansim_queued", c.queued);
        bindSim(c.handle, "vdcansim_inject", c.inject);
        return c;
    }();
    return s;
}

VdCanSimOptions CanSim::defaults()
{
    VdCanSimOptions o{};
    o.module_number = 0;
    o.physical = 20000;
    o.steps_per_ms = 100;
    o.latency_ms = 2;
    o.bounces = 0;
    o.init_status = 0;
    o.lower_input = 1;
    return o;
}

std::vector<std::string> CanSim::sentSince(int from) const
{
    std::vector<std::string> out;
    for (int i = from; i < sentCount(); ++i) {
        TCanMessage f{};
        sent(i, &f);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%u:%u:", static_cast<unsigned>(f.ID), static_cast<unsigned>(f.LEN));
        std::string t = buf;
        for (int j = 0; j < f.LEN && j < 8; ++j) {
            std::snprintf(buf, sizeof buf, "%s%u", j ? " " : "", static_cast<unsigned>(f.DATA[j]));
            t += buf;
        }
        out.push_back(t);
    }
    return out;
}

void DeviceTest::init(QWidget* f)
{
    f->findChild<QPushButton*>(QStringLiteral("InitButton"))->click();
}

void DeviceTest::SetUp()
{
    host().reset();
    host().onClock = [this] {
        for (auto& s : sims)
            s->service(host().clock);
    };
    CanSim& c = canSim();
    ASSERT_NE(c.handle, nullptr);
    c.setClock(&hostNow, nullptr);
    const VdCanSimOptions o = CanSim::defaults();
    c.reset(&o);
    mono::COMn_SP275U().reset();
    mono::COMn_SP2155U().reset();
    mono::COMnU().reset();
}

void DeviceTest::TearDown()
{
    host().onClock = nullptr;
    host().onPump = nullptr;
    mono::COMn_SP275U().reset();
    mono::COMn_SP2155U().reset();
    mono::COMnU().reset();
    sims.clear();
    mono::TScanMode::ClearStopRequest();
}

vdsim::GratingMonoSim& DeviceTest::gratingSim(vdsim::GratingMonoSim::Options o)
{
    auto s = std::make_unique<vdsim::GratingMonoSim>(link("mono" + std::to_string(sims.size())), o);
    auto& ref = *s;
    sims.push_back(std::move(s));
    return ref;
}

vdsim::StepperControllerSim& DeviceTest::stepperSim(vdsim::StepperControllerSim::Options o)
{
    auto s = std::make_unique<vdsim::StepperControllerSim>(link("motor" + std::to_string(sims.size())), o);
    auto& ref = *s;
    sims.push_back(std::move(s));
    return ref;
}

void DeviceTest::runFor(int ms)
{
    const std::int64_t end = host().clock + ms;
    while (host().clock < end)
        host().advance(10, nullptr), host().onClock();
}

std::vector<std::string> DeviceTest::withoutL(const std::vector<std::string>& t)
{
    std::vector<std::string> out;
    for (const auto& c : t)
        if (c != "L") out.push_back(c);
    return out;
}

std::string DeviceTest::sp275Config(const std::string& port, int timeOut, const std::string& extra)
{
    return "[Hardware]\nMonochromator1=\"Mono SP-275\"\n\n[Mono SP-275]\nPort=\"" + port +
           "\"\nUnit=\"nm\"\nTimeOut=" + std::to_string(timeOut) +
           "\nMinWl1=200\nMaxWl1=900\nMinWl2=400\nMaxWl2=1400\nMinWl3=800\nMaxWl3=2000\n" + extra;
}

std::string DeviceTest::sp2155Config(const std::string& port, int timeOut)
{
    return "[Hardware]\nMonochromator1=\"Mono SP-2155\"\n\n[Mono SP-2155]\nPort=\"" + port +
           "\"\nUnit=\"nm\"\nTimeOut=" + std::to_string(timeOut) + "\nMinWl=200\nMaxWl=900\n";
}

std::string DeviceTest::st9055Config(const std::string& port, int timeOut, bool grating3)
{
    std::string s = "[Hardware]\nMonochromator1=\"Mono ST-9055\"\n\n[Mono ST-9055]\nPort=\"" + port +
                    "\"\nUnit=\"nm\"\nTimeOut=" + std::to_string(timeOut) +
                    "\nTurnIncrement=10\nStepsPerTurn=2000\nV=100\nT=50\nInputAngle=0\nOutputAngle=0\n"
                    "MinWl=200\nMaxWl=900\n\n[ST-9055 Grating1]\nPitch=1200\nBlaze=500\nMinEffWave=200\n"
                    "MaxEffWave=600\nZeroPos=100\nPhaseErr=0\nLocation=0\nFromStep=0\nToStep=5000\n\n"
                    "[ST-9055 Grating2]\nPitch=600\nBlaze=1000\nMinEffWave=600\nMaxEffWave=900\nZeroPos=100\n"
                    "Location=10000\nFromStep=9000\nToStep=20000\n";
    if (grating3)
        s += "\n[ST-9055 Grating3]\nPitch=300\nBlaze=2000\nMinEffWave=900\nMaxEffWave=2000\nZeroPos=0\n"
             "Location=30000\nFromStep=29000\nToStep=40000\n";
    return s;
}

std::string DeviceTest::st9030comConfig(const std::string& port, int timeOut)
{
    return "[Hardware]\nMonochromator1=\"Mono ST-9030 via QM250\"\n\n[Mono ST-9030 via QM250]\nPort=\"" +
           port + "\"\nUnit=\"nm\"\nTimeOut=" + std::to_string(timeOut) +
           "\nTurnIncrement=2.5\nStepsPerTurn=50\nMinPos=10\nV=100\nT=50\nMinWl=0\nMaxWl=800\n";
}

std::string DeviceTest::st9030ovConfig(const std::string& extra, int minPos)
{
    return "[Hardware]\nMonochromator1=\"Mono ST-9030\"\n\n[Mono ST-9030]\nPort=\"vdcansim\"\nNumModule=0\n"
           "MBlock=1\nRampStart=10\nRampEnd=20\nCurrent=40\nLowerSwitch=1\nUpperSwitch=2\nTimeOut=500\n"
           "Unit=\"nm\"\nMinPos=" +
           std::to_string(minPos) + "\nTurnIncrement=2.5\nMinWl=400\nMaxWl=800\nStepsPerTurn=50\n" + extra;
}
