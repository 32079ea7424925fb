/*
 * Builds a fresh kernel host for each test, with the driver loaded and time that moves only when
 * the test advances the clock. A test first adjusts or replaces the board, then plugs it in, opens
 * a handle and sends requests. Host, board and clock are shared with the test body, which can act
 * on the hardware side while a request runs.
 */
#pragma once
// A kernel host on a manual clock with the driver loaded and a test board.
#include "board.h"
#include "vd470pcie/driver.h"
#include "vdk/host.h"
#include "vdk/verifier.h"
#include "vdk_testing/requests.h"
#include "vdk_testing/test_board.h"

#include <gtest/gtest.h>

#include <thread>

namespace vd470pcie_test
{

using namespace vdk;
using vdk_testing::AlignedBuffer;
using vdk_testing::Control;
using vdk_testing::MakeRequest;
using vdk_testing::Result;
using vdk_testing::TestBoard;
using vdk_testing::TestRequest;

class DriverTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        KernelHost::Options options;
        options.clock = clock;
        host = std::make_unique<KernelHost>(options);
        ASSERT_EQ(host->loadDriver(vd470pcie::DriverEntry, vd470pcie::kServiceName), STATUS_SUCCESS);
    }
    // Takes the host down while the board and the clock still exist.
    void TearDown() override { host.reset(); }

    NTSTATUS plug(const SlotConfig& config = {}) { return host->plugBoard(0, board, config); }
    std::unique_ptr<KernelFile> open(int n = 0, ULONG pid = 1)
    {
        NTSTATUS st;
        auto f = host->open("\\Device\\VD470PCIE_" + std::to_string(n), pid, &st);
        EXPECT_EQ(st, STATUS_SUCCESS);
        return f;
    }
    vd470pcie::DEVICE_EXTENSION* ext(int slot = 0)
    {
        return static_cast<vd470pcie::DEVICE_EXTENSION*>(host->functionDevice(slot)->DeviceExtension);
    }
    // Returns without waiting, so the buffer must outlive the request.
    std::shared_ptr<TestRequest> startRead(KernelFile& f, AlignedBuffer& buffer)
    {
        auto r = MakeRequest(vd470pcie::IOCTL_VD470_DMA_READ, nullptr, 0, buffer.data(),
                             vdwin::DWORD(buffer.size()));
        f.control(r);
        return r;
    }
    // Polls a condition that another thread makes true (no timing in it: a hang fails after long).
    template <class F> static bool eventually(F f)
    {
        // The first 1001 tries only yield; the rest also sleep 100 microseconds each, so giving up
        // takes about 20 seconds or more.
        for (int i = 0; i < 200000; ++i) {
            if (f()) return true;
            std::this_thread::yield();
            if (i > 1000) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<KernelHost> host;
    std::shared_ptr<TestBoard> board = std::make_shared<TestBoard>();
};

} // namespace vd470pcie_test
