#pragma once
// Fixtures of the settings, run and rate tests: a simulated machine of the
// test's own description, and one device opened and initialised on it.
#include "devrecord.h"
#include "regio.h"
#include "vd470lib.h"
#include "vdmachine/machine.h"
#include "vdsim/board.h"
#include "vdsim/machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

// Replaces the running machine with one described by `config` (empty: the
// default single board) for the life of the object, and puts the default
// back afterwards.
class MachineScope
{
  public:
    explicit MachineScope(const std::string& config)
    {
        CloseAll();
        vdmachine::ShutdownMachine();
        if (const char* old = std::getenv("VD470_SIM")) saved_ = old, hadSaved_ = true;
        // Board locks of our own, so that test programs running beside this
        // one never find our boards busy, nor we theirs.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) savedRuntime_ = old, hadRuntime_ = true;
        char dir[] = "/tmp/vd470locksXXXXXX";
        if (mkdtemp(dir)) {
            lockDir_ = dir;
            setenv("XDG_RUNTIME_DIR", dir, 1);
        }
        if (config.empty()) {
            unsetenv("VD470_SIM");
            return;
        }
        char tmpl[] = "/tmp/vd470cfgXXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0) {
            path_ = tmpl;
            if (write(fd, config.data(), config.size()) != static_cast<ssize_t>(config.size())) path_.clear();
            close(fd);
        }
        setenv("VD470_SIM", path_.c_str(), 1);
    }
    ~MachineScope()
    {
        CloseAll();
        vdmachine::ShutdownMachine();
        if (hadSaved_)
            setenv("VD470_SIM", saved_.c_str(), 1);
        else
            unsetenv("VD470_SIM");
        if (!path_.empty()) std::remove(path_.c_str());
        if (hadRuntime_)
            setenv("XDG_RUNTIME_DIR", savedRuntime_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        if (!lockDir_.empty()) std::filesystem::remove_all(lockDir_, ec);
    }
    MachineScope(const MachineScope&) = delete;
    MachineScope& operator=(const MachineScope&) = delete;

  private:
    static void CloseAll()
    {
        for (int i = 0; i < VD470_MAXDEVNUM; ++i)
            VD470_CloseDevice(i);
    }
    std::string path_, saved_, savedRuntime_, lockDir_;
    bool hadSaved_ = false, hadRuntime_ = false;
};

// A device opened and initialised in `mode` on a machine of its own.
class DeviceFixture
{
  public:
    DeviceFixture(const std::string& config, int mode, int dev = 0) : machine_(config), dev_(dev)
    {
        char serial[8] = {};
        openRc_ = VD470_OpenDevice(dev_, serial);
        if (openRc_ == 0) initRc_ = VD470_Initialize(dev_, mode);
    }
    ~DeviceFixture() { VD470_CloseDevice(dev_); }
    bool ready() const { return openRc_ == 0 && initRc_ == 0; }
    int openRc() const { return openRc_; }
    int initRc() const { return initRc_; }
    int dev() const { return dev_; }
    vd470::DevRecord& rec() const { return vd470::g_dev[dev_]; }

    // Reads a board register through the library's own register access.
    std::uint32_t reg(std::uint16_t offset, unsigned bytes = 4) const
    {
        std::uint32_t v = 0;
        EXPECT_EQ(vd470::RdReg(dev_, offset, static_cast<std::uint16_t>(bytes), &v), 0);
        return v;
    }

  private:
    MachineScope machine_;
    int dev_;
    int openRc_ = -999, initRc_ = -999;
};

#define ASSERT_DEVICE_READY(fx)                                                                              \
    ASSERT_TRUE((fx).ready()) << "open " << (fx).openRc() << " init " << (fx).initRc()

// The simulated board in a slot of the running machine.
inline std::shared_ptr<vdsim::Board> SimBoard(int slot = 0)
{
    return vdsim::SimMachine::current()->board(slot);
}
