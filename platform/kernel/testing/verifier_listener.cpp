// Fails a test that leaves requests, pool, descriptor lists, mappings, map
// registers or interrupts behind, or that misused the kernel host.
#include "vdk/verifier.h"

#include <gtest/gtest.h>

namespace
{

class VerifierListener : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo&) override { mark_ = vdk::verifier::Mark(); }
    // Runs after the fixture is destroyed and while the test is still current,
    // so a failure here counts against the test.
    void OnTestEnd(const testing::TestInfo&) override
    {
        for (const auto& p : vdk::verifier::ProblemsSince(mark_))
            ADD_FAILURE() << "kernel verifier: " << p;
    }
    std::uint64_t mark_ = 0;
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new VerifierListener);
    return true;
}();

} // namespace
