// The time-tagged session as the program's dialogs drive it, on the simulated board.
#include "fault_outputs.h"
#include "tttr_fixture.h"
#include "vdcore/tttr_session.h"

#include <gtest/gtest.h>

namespace
{

using namespace tttrtest;

// A stop request ends a running run with the requester's reason, in the run and in the file.
TEST(TTTRSession, StopRequestEndsARunningRunWithItsReason)
{
    const int reasons[] = {kStopByUser, kStopPowerDown};
    for (int reason : reasons) {
        SCOPED_TRACE(reason);
        TempDir dir;
        TTTRRun run("[board 0]\nsync_rate = 1e6\ncount_rate = 1e5\nseed = 3\n", 2);
        ASSERT_TRUE(run.ready()) << run.openRc();
        vdcore::TTTRSession session(run.h);
        std::string why;
        ASSERT_TRUE(session.OpenFile(dir.File("stop.vtu"), why)) << why;
        ASSERT_TRUE(session.WriteHeader());
        ASSERT_TRUE(session.Start(600000, false));
        EXPECT_TRUE(session.Active());
        // Really running: records arrive before the stop.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (session.Snapshot().records == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(session.Snapshot().records, 0u);
        EXPECT_TRUE(session.RequestStop(reason));
        EXPECT_FALSE(session.RequestStop(kStopByUser)); // only the first request counts
        session.End();
        const vdcore::TTTRSnapshot s = session.Snapshot();
        EXPECT_FALSE(s.active);
        EXPECT_TRUE(s.finished);
        EXPECT_EQ(s.error, 0);
        EXPECT_EQ(s.stopReason, reason);
        const TTTRFile file = ReadTTTRFile(dir.File("stop.vtu"));
        ASSERT_TRUE(file.ok);
        EXPECT_EQ(file.Int("TTResult_StopReason"), reason);
        EXPECT_EQ(file.records.size(), s.recordsWritten);
    }
}

TEST(TTTRSession, AFileThatCannotBeOpenedSaysWhy)
{
    TTTRRun run("[board 0]\n", 2);
    ASSERT_TRUE(run.ready());
    vdcore::TTTRSession session(run.h);
    std::string why;
    EXPECT_FALSE(session.OpenFile("/nonexistent-folder/x.vtu", why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(session.WriteHeader());
    EXPECT_FALSE(session.Active());
}

// The reader ends before a stalled writer has emptied the ring: the run is finished, and
// End() near, only once the writer is done too, with every record read in the file.
TEST(TTTRSession, FinishedWaitsForTheWriterToEmptyTheRing)
{
    TempDir dir;
    TTTRRun run("[board 0]\nsync_rate = 1e6\ncount_rate = 1e5\nseed = 5\n", 3);
    ASSERT_TRUE(run.ready()) << run.openRc();
    HeldBack held;
    ScopedOutput output(&held);
    vdcore::TTTRSession session(run.h);
    std::string why;
    ASSERT_TRUE(session.OpenFile(dir.File("held.vtu"), why)) << why;
    ASSERT_TRUE(session.WriteHeader());
    ASSERT_TRUE(session.Start(600000, false));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (session.Snapshot().records == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(session.Snapshot().records, 0u);
    EXPECT_TRUE(session.RequestStop(kStopByUser));
    while (!session.Snapshot().finished && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(session.Snapshot().finished); // the reader is done
    EXPECT_FALSE(session.Finished());         // the writer is not
    EXPECT_EQ(session.Snapshot().recordsWritten, 0u);
    held.Release();
    while (!session.Finished() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(session.Finished());
    session.End();
    const vdcore::TTTRSnapshot s = session.Snapshot();
    EXPECT_EQ(s.error, 0);
    EXPECT_EQ(s.recordsWritten, s.records);
    const TTTRFile file = ReadTTTRFile(dir.File("held.vtu"), false);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.recordCount, s.records);
    EXPECT_EQ(file.Int("TTResult_StopReason"), kStopByUser);
}

} // namespace
