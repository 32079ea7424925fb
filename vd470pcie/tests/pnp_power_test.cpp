// Plug and play and power: queued before start, query and cancel of stop and
// remove, stop and surprise removal with a read on the board, removal waiting
// for references, capabilities, usage notifications, system power.
#include "driver_fixture.h"

#include <future>

namespace vd470pcie_test
{
namespace
{

using namespace vd470pcie;

// The board is added but not started, so the read must stay pending in the driver. The empty chunk
// list shows that nothing reached the board early, and starting the board is what releases the
// read.
TEST_F(DriverTest, AReadBeforeTheFirstStartWaitsAndRunsAfterIt)
{
    ASSERT_EQ(host->addBoard(0, board), STATUS_SUCCESS);
    auto f = open();
    AlignedBuffer buffer(4096);
    auto r = startRead(*f, buffer);
    EXPECT_FALSE(r->done());
    EXPECT_TRUE(board->chunks().empty());
    ASSERT_EQ(host->startBoard(0), STATUS_SUCCESS);
    ASSERT_TRUE(r->wait());
    EXPECT_EQ(r->status.load(), STATUS_SUCCESS);
    // With 32-bit words, 4096 bytes hold words 0 to 1023, so this checks the last word: the whole
    // buffer was filled, not just its beginning.
    EXPECT_EQ(buffer.word(1023), 1023u);
}

TEST_F(DriverTest, QueryStopWaitsForTheRunningReadAndCancelStopStartsTheNext)
{
    // In manual mode a transfer ends only when the test calls completeDma, so r1 stays on the
    // board for as long as the checks below need it there.
    board->dma = TestBoard::Dma::Manual;
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    auto f = open();
    AlignedBuffer b1(4096), b2(4096);
    auto r1 = startRead(*f, b1);
    ASSERT_TRUE(board->waitStarts(1));
    auto r2 = startRead(*f, b2);

    // Query-stop blocks until r1 ends, and r1 ends only through completeDma further down this
    // thread. Calling it directly here would deadlock, so it runs on a thread of its own.
    auto queryStop = std::async(std::launch::async, [&] { return host->pnp(0, IRP_MN_QUERY_STOP_DEVICE); });
    // Stalled, and waiting for the read on the board.
    ASSERT_TRUE(eventually([&] { return std::atomic_ref<LONG>(ext()->dqReadWrite.stallcount).load() == 1; }));
    // A zero wait only polls. Timeout means that the query is still blocked, although the queue is
    // already stalled.
    EXPECT_EQ(queryStop.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    board->completeDma();
    EXPECT_EQ(queryStop.get(), STATUS_SUCCESS);
    ASSERT_TRUE(r1->wait());
    EXPECT_EQ(r1->status.load(), STATUS_SUCCESS);
    EXPECT_EQ(ext()->fx.state, PENDINGSTOP);
    EXPECT_FALSE(r2->done());
    // One chunk in total means that r2 was held in the queue when r1 finished and never reached
    // the board.
    EXPECT_EQ(board->chunks().size(), 1u);

    EXPECT_EQ(host->pnp(0, IRP_MN_CANCEL_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(ext()->fx.state, WORKING);
    // The count includes r1's start, so two means that cancel-stop has put r2 on the board. It
    // still needs its own completeDma.
    ASSERT_TRUE(board->waitStarts(2));
    board->completeDma();
    ASSERT_TRUE(r2->wait());
    EXPECT_EQ(r2->status.load(), STATUS_SUCCESS);
}

// Takes the orderly route, where the query comes before the stop. The stop must give up the
// interrupt, and the second start must bring back enough for a queued read to complete.
TEST_F(DriverTest, QueryStopThenStopAndStartAgain)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    ASSERT_EQ(host->pnp(0, IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    ASSERT_EQ(host->pnp(0, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(ext()->fx.state, STOPPED);
    EXPECT_EQ(verifier::Live(verifier::Kind::Interrupt), 0u);
    // The handle is opened while the device is stopped, so opening has to work in that state too.
    auto f = open();
    AlignedBuffer buffer(256);
    auto r = startRead(*f, buffer); // waits: the queue stays stalled after a stop
    EXPECT_FALSE(r->done());
    ASSERT_EQ(host->startBoard(0), STATUS_SUCCESS);
    ASSERT_TRUE(r->wait());
    EXPECT_EQ(r->status.load(), STATUS_SUCCESS);
}

TEST_F(DriverTest, ACancelledQueryRemoveLeavesTheDeviceWorking)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    ASSERT_EQ(host->pnp(0, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(ext()->fx.state, PENDINGREMOVE);
    ASSERT_EQ(host->pnp(0, IRP_MN_CANCEL_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(ext()->fx.state, WORKING);
    // The state value alone does not prove that the queue was released, so a real read has to run
    // through to completion.
    auto f = open();
    AlignedBuffer buffer(256);
    auto r = startRead(*f, buffer);
    ASSERT_TRUE(r->wait());
    EXPECT_EQ(r->status.load(), STATUS_SUCCESS);
}

TEST_F(DriverTest, SurpriseRemovalWithAReadOnTheBoard)
{
    // The board never finishes a transfer in this mode, so r1 can end only if the driver ends it.
    // r2 waits behind it and covers the queued case.
    board->dma = TestBoard::Dma::Never;
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    auto f = open();
    AlignedBuffer b1(4096), b2(4096);
    auto r1 = startRead(*f, b1);
    ASSERT_TRUE(board->waitStarts(1));
    auto r2 = startRead(*f, b2);
    ASSERT_EQ(host->surpriseRemove(0), STATUS_SUCCESS);
    // Both end at once, without the watchdog (the clock never moves).
    ASSERT_TRUE(r1->wait());
    ASSERT_TRUE(r2->wait());
    EXPECT_EQ(r1->status.load(), STATUS_DELETE_PENDING);
    EXPECT_EQ(r2->status.load(), STATUS_DELETE_PENDING);
    EXPECT_EQ(ext()->fx.state, SURPRISEREMOVED);
    // Interrupt and map registers must already be released here, after the surprise removal and
    // before the final remove request.
    EXPECT_EQ(verifier::Live(verifier::Kind::Interrupt), 0u);
    EXPECT_EQ(verifier::Live(verifier::Kind::MapRegisters), 0u);
    // New requests fail; then the handle closes and the device goes.
    auto late = Control(*f, IOCTL_VD470_GET_VERSION, nullptr, 0, b1.data(), 4);
    EXPECT_EQ(late.status, STATUS_SUCCESS); // control requests still answer until removal
    AlignedBuffer b3(256);
    auto r3 = startRead(*f, b3);
    ASSERT_TRUE(r3->wait());
    EXPECT_EQ(r3->status.load(), STATUS_DELETE_PENDING);
    // After a surprise removal, Windows sends the final remove only once the open handles are
    // closed, and the test keeps to that order.
    f->close();
    EXPECT_EQ(host->remove(0), STATUS_SUCCESS);
    EXPECT_FALSE(host->hasDevice("\\Device\\VD470PCIE_0"));
}

// Without a preceding query nothing has drained the queue, so the stop itself must end the read
// that is still on the board.
TEST_F(DriverTest, StopWithoutQueryStopEndsTheRunningReadAndTheDeviceStartsAgain)
{
    board->dma = TestBoard::Dma::Never;
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    auto f = open();
    AlignedBuffer b1(4096);
    auto r1 = startRead(*f, b1);
    ASSERT_TRUE(board->waitStarts(1));
    ASSERT_EQ(host->pnp(0, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    ASSERT_TRUE(r1->wait());
    EXPECT_EQ(r1->status.load(), STATUS_DELETE_PENDING);

    // Switched before the restart so that the reads that follow can complete by themselves.
    board->dma = TestBoard::Dma::Complete;
    ASSERT_EQ(host->startBoard(0), STATUS_SUCCESS);
    // Stalls and releases must balance across the stop and restart. A count left at 1 would hold
    // r2 forever. If it were left at -1, the next query-stop would only raise it to 0, and r3
    // would slip through.
    EXPECT_EQ(ext()->dqReadWrite.stallcount, 0);
    AlignedBuffer b2(256);
    auto r2 = startRead(*f, b2);
    ASSERT_TRUE(r2->wait());
    EXPECT_EQ(r2->status.load(), STATUS_SUCCESS);
    // A later query-stop still holds requests back.
    ASSERT_EQ(host->pnp(0, IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    AlignedBuffer b3(256);
    auto r3 = startRead(*f, b3);
    EXPECT_FALSE(r3->done());
    ASSERT_EQ(host->pnp(0, IRP_MN_CANCEL_STOP_DEVICE), STATUS_SUCCESS);
    ASSERT_TRUE(r3->wait());
}

TEST_F(DriverTest, RemovalWaitsForReferences)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    // Fetched before the removal begins. The reference taken next keeps the extension usable while
    // the removal is pending; after removal.get() the pointer must not be used.
    DEVICE_EXTENSION* pdx = ext();
    ASSERT_EQ(AcquireRemoveCounter(&pdx->RemoveCounter), STATUS_SUCCESS);
    // The removal blocks until the reference is released below, so it needs its own thread.
    auto removal = std::async(std::launch::async, [&] { return host->remove(0); });
    ASSERT_TRUE(eventually([&] { return ReadBooleanAcquire(&pdx->RemoveCounter.removing) != 0; }));
    // Requests now fail in the dispatcher; the removal waits for our reference.
    EXPECT_EQ(AcquireRemoveCounter(&pdx->RemoveCounter), STATUS_DELETE_PENDING);
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // One release is enough: the second acquire failed and so left no reference behind.
    ReleaseRemoveCounter(&pdx->RemoveCounter);
    EXPECT_EQ(removal.get(), STATUS_SUCCESS);
    EXPECT_EQ(host->functionDevice(0), nullptr);
}

TEST_F(DriverTest, Capabilities)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    DEVICE_CAPABILITIES caps;
    ASSERT_EQ(host->queryCapabilities(0, caps, 0), STATUS_SUCCESS); // version 0: passed on untouched
    EXPECT_EQ(caps.DeviceState[PowerSystemShutdown], PowerDeviceUnspecified);
    EXPECT_EQ(caps.SurpriseRemovalOK, 0u);
    // The same query with the default version is adjusted: shutdown changes from unspecified to
    // D3.
    ASSERT_EQ(host->queryCapabilities(0, caps), STATUS_SUCCESS);
    EXPECT_EQ(caps.DeviceState[PowerSystemWorking], PowerDeviceD0);
    EXPECT_EQ(caps.DeviceState[PowerSystemShutdown], PowerDeviceD3);
    EXPECT_EQ(caps.SurpriseRemovalOK, 0u); // the board does not claim it
    EXPECT_TRUE(ext()->fx.GotCapabilities);
}

// One row of the table: the sleep mapping and the two wake fields are inputs, the rest are
// expected results.
struct AdjustCase {
    const char* name;
    DEVICE_POWER_STATE sleep[4]; // S1..S4
    SYSTEM_POWER_STATE systemWake;
    DEVICE_POWER_STATE deviceWake;
    // Expected DeviceD1 and DeviceD2 flags, true in the rows where some sleep state maps to D1 or
    // D2.
    bool d1, d2;
    DEVICE_POWER_STATE wantDeviceWake;
    SYSTEM_POWER_STATE wantSystemWake;
};

// Needs no driver fixture, because AdjustCapabilities is called directly on a structure built by
// the test.
class AdjustCapabilitiesTable : public testing::TestWithParam<AdjustCase>
{
};

TEST_P(AdjustCapabilitiesTable, Adjusts)
{
    const AdjustCase& c = GetParam();
    DEVICE_CAPABILITIES caps{};
    caps.Version = 1;
    // Deliberately not D0, to show that the entry is overwritten. It also must not count towards
    // the DeviceD1 flag, which the all-D3 row expects to be false.
    caps.DeviceState[PowerSystemWorking] = PowerDeviceD1;
    // Relies on consecutive enum values: i = 3 lands on PowerSystemHibernate, which is S4.
    for (int i = 0; i < 4; ++i)
        caps.DeviceState[PowerSystemSleeping1 + i] = c.sleep[i];
    caps.DeviceState[PowerSystemShutdown] = PowerDeviceUnspecified;
    caps.SystemWake = c.systemWake;
    caps.DeviceWake = c.deviceWake;
    AdjustCapabilities(&caps);
    EXPECT_EQ(caps.DeviceState[PowerSystemWorking], PowerDeviceD0);
    EXPECT_EQ(caps.DeviceState[PowerSystemShutdown], PowerDeviceD3);
    EXPECT_EQ(bool(caps.DeviceD1), c.d1);
    EXPECT_EQ(bool(caps.DeviceD2), c.d2);
    EXPECT_EQ(caps.DeviceWake, c.wantDeviceWake);
    EXPECT_EQ(caps.SystemWake, c.wantSystemWake);
}

// The last two rows derive one wake field from the other. Wake from D2 with S1=D1, S2=D2 and S3=D3
// gives S2 as the system wake state. System wake S3, which maps to D3, gives D3 as the device wake
// state. With neither given, both stay unspecified.
INSTANTIATE_TEST_SUITE_P(
    Generic, AdjustCapabilitiesTable,
    testing::Values(AdjustCase{"all_d3_no_wake",
                               {PowerDeviceD3, PowerDeviceD3, PowerDeviceD3, PowerDeviceD3},
                               PowerSystemUnspecified,
                               PowerDeviceUnspecified,
                               false,
                               false,
                               PowerDeviceUnspecified,
                               PowerSystemUnspecified},
                    AdjustCase{"d1_and_d2_sleep",
                               {PowerDeviceD1, PowerDeviceD2, PowerDeviceD3, PowerDeviceD3},
                               PowerSystemUnspecified,
                               PowerDeviceUnspecified,
                               true,
                               true,
                               PowerDeviceUnspecified,
                               PowerSystemUnspecified},
                    AdjustCase{"wake_from_d2_picks_system_wake",
                               {PowerDeviceD1, PowerDeviceD2, PowerDeviceD3, PowerDeviceD3},
                               PowerSystemUnspecified,
                               PowerDeviceD2,
                               true,
                               true,
                               PowerDeviceD2,
                               PowerSystemSleeping2},
                    AdjustCase{"system_wake_sets_its_flag",
                               {PowerDeviceD3, PowerDeviceD3, PowerDeviceD3, PowerDeviceD3},
                               PowerSystemSleeping3,
                               PowerDeviceUnspecified,
                               false,
                               false,
                               PowerDeviceD3,
                               PowerSystemSleeping3}),
    [](const testing::TestParamInfo<AdjustCase>& i) { return std::string(i.param.name); });

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from DriverTest.
class UsageNotifications : public DriverTest,
                           public testing::WithParamInterface<DEVICE_USAGE_NOTIFICATION_TYPE>
{
};

TEST_P(UsageNotifications, AreRefused)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    EXPECT_EQ(host->usageNotification(0, GetParam(), true), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ext()->fx.npagefiles + ext()->fx.nhibernatefiles + ext()->fx.ndumpfiles, 0);
    // A refused notification must leave nothing behind that blocks a stop, so the query still
    // succeeds. The cancel then takes the device out of the pending state.
    EXPECT_EQ(host->pnp(0, IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(host->pnp(0, IRP_MN_CANCEL_STOP_DEVICE), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Generic, UsageNotifications,
                         testing::Values(DeviceUsageTypePaging, DeviceUsageTypeHibernation,
                                         DeviceUsageTypeDumpFile));

TEST_F(DriverTest, SystemPowerBecomesDevicePower)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    // The same device object serves for all three checks, since power changes do not replace it.
    DEVICE_OBJECT* fdo = host->functionDevice(0);
    EXPECT_EQ(host->reportedPowerState(fdo), PowerDeviceD0);
    ASSERT_EQ(host->setSystemPower(0, PowerSystemSleeping3), STATUS_SUCCESS);
    // The driver's own record and the state it reported to the system are checked separately,
    // because they must agree after each change: S3 gives D3, and working gives D0.
    EXPECT_EQ(ext()->DevicePower, PowerDeviceD3);
    EXPECT_EQ(host->reportedPowerState(fdo), PowerDeviceD3);
    ASSERT_EQ(host->setSystemPower(0, PowerSystemWorking), STATUS_SUCCESS);
    EXPECT_EQ(ext()->DevicePower, PowerDeviceD0);
    EXPECT_EQ(host->reportedPowerState(fdo), PowerDeviceD0);
}

} // namespace
} // namespace vd470pcie_test
