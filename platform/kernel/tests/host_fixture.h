#pragma once
// A kernel host with a minimal function driver of the tests' own: one named
// device per board ("\Device\HostTestN") whose requests the tests script.
#include "vdk/host.h"
#include "vdk/verifier.h"
#include "vdk_testing/requests.h"
#include "vdk_testing/test_board.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vdk_test
{

using namespace vdk;

// What the test driver does with a request; set per test.
struct Script {
    std::mutex m;
    std::vector<UCHAR> majors;
    std::vector<ULONG> processes; // the process context each request came in
    std::function<NTSTATUS(DEVICE_OBJECT*, IRP*)> control;
    void record(UCHAR major)
    {
        std::lock_guard lock(m);
        majors.push_back(major);
        processes.push_back(CurrentProcessId());
    }
    std::size_t count()
    {
        std::lock_guard lock(m);
        return majors.size();
    }
};
Script& script();

struct TestExtension {
    DEVICE_OBJECT* lower;
};

NTSTATUS TestDriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING*);

class HostTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        script().majors.clear();
        script().processes.clear();
        script().control = nullptr;
        KernelHost::Options options;
        options.clock = clock;
        host = std::make_unique<KernelHost>(options);
        ASSERT_EQ(host->loadDriver(TestDriverEntry, "hosttest"), STATUS_SUCCESS);
    }
    void TearDown() override { host.reset(); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<KernelHost> host;
};

} // namespace vdk_test
