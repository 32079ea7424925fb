// IRPs: completion routines by outcome, MORE_PROCESSING_REQUIRED, cancel
// routines, and the I/O manager's buffers, pending requests and close.
#include "host_fixture.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace vdk_test
{
namespace
{

using vdk_testing::Control;
using vdk_testing::MakeRequest;
using vdk_testing::TestBoard;

// A one-location device whose dispatch completes with the status the test sets.
struct LowerDriver {
    // Static because a dispatch routine is a plain function without a context; the test sets it
    // before each call.
    static NTSTATUS status;
    static NTSTATUS dispatch(DEVICE_OBJECT*, IRP* irp)
    {
        irp->IoStatus.Status = status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        // Returns the static and not irp->IoStatus.Status, since the IRP may be gone once
        // IoCompleteRequest has returned.
        return status;
    }
};
NTSTATUS LowerDriver::status = STATUS_SUCCESS;

struct Seen {
    int calls = 0;
    // Starts as a non-null dummy that is never dereferenced, so finding null later proves that the
    // routine stored it.
    DEVICE_OBJECT* device = reinterpret_cast<DEVICE_OBJECT*>(1);
};

NTSTATUS keep(DEVICE_OBJECT* d, IRP*, PVOID ctx)
{
    auto* s = static_cast<Seen*>(ctx);
    ++s->calls;
    s->device = d;
    // Stops the completion here and leaves the IRP to the test, which then has to free it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

struct CompletionCase {
    const char* name;
    NTSTATUS status;
    bool cancelled;
    // The three flags go straight to IoSetCompletionRoutine; `invoked` is whether the routine
    // should run for this status and cancel state.
    bool onSuccess, onError, onCancel;
    bool invoked;
};

class CompletionRoutines : public HostTest, public testing::WithParamInterface<CompletionCase>
{
};

TEST_P(CompletionRoutines, RunByOutcome)
{
    const CompletionCase& c = GetParam();
    DRIVER_OBJECT driver{};
    for (auto& f : driver.MajorFunction)
        f = LowerDriver::dispatch;
    DEVICE_OBJECT* lower;
    ASSERT_EQ(IoCreateDevice(&driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &lower), STATUS_SUCCESS);
    LowerDriver::status = c.status;
    // One stack location, used by the lower device. The test itself owns none, which is why its
    // routine is called without a device.
    IRP* irp = IoAllocateIrp(1, FALSE);
    // Set by hand instead of through IoCancelIrp: the request only has to look cancelled when it
    // completes.
    irp->Cancel = c.cancelled;
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    Seen seen;
    // `seen` can live on the stack because the dispatch completes the IRP before IoCallDriver
    // returns.
    IoSetCompletionRoutine(irp, keep, &seen, c.onSuccess, c.onError, c.onCancel);
    IoCallDriver(lower, irp);
    EXPECT_EQ(seen.calls, c.invoked ? 1 : 0);
    // If the routine did not run, completion went through to the end and released the IRP, so it
    // may be touched only in this branch.
    if (c.invoked) {
        EXPECT_EQ(seen.device, nullptr); // the routine of the top location has no device
        EXPECT_EQ(irp->IoStatus.Status, c.status);
        IoFreeIrp(irp); // kept by MORE_PROCESSING_REQUIRED
    }
    IoDeleteDevice(lower);
}

// Most outcomes appear once with the matching flag and once without it. An unsuccessful status
// with only onSuccess set, for example, must give no call, and a cancelled request needs onCancel
// even when onSuccess is set.
INSTANTIATE_TEST_SUITE_P(
    Host, CompletionRoutines,
    testing::Values(CompletionCase{"success_on_success", STATUS_SUCCESS, false, true, false, false, true},
                    CompletionCase{"success_on_error_only", STATUS_SUCCESS, false, false, true, false, false},
                    CompletionCase{"error_on_error", STATUS_UNSUCCESSFUL, false, false, true, false, true},
                    CompletionCase{"error_on_success_only", STATUS_UNSUCCESSFUL, false, true, false, false,
                                   false},
                    CompletionCase{"cancel_on_cancel", STATUS_CANCELLED, true, false, false, true, true},
                    CompletionCase{"cancel_not_asked", STATUS_CANCELLED, true, true, false, false, false}),
    [](const testing::TestParamInfo<CompletionCase>& i) { return std::string(i.param.name); });

int g_cancelCalls = 0;
// Entered with the cancel spin lock held. It must be released, at the IRQL saved in the IRP,
// before the request is completed, because completion can run other code and ends the use of the
// IRP.
void cancelRoutine(DEVICE_OBJECT*, IRP* irp)
{
    ++g_cancelCalls;
    IoReleaseCancelSpinLock(irp->CancelIrql);
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

TEST_F(HostTest, CancelRunsTheCancelRoutineOnce)
{
    // The counter is global and other tests use the same routine, so it starts from zero here.
    g_cancelCalls = 0;
    IRP* a = IoAllocateIrp(1, FALSE);
    IoSetCancelRoutine(a, cancelRoutine);
    EXPECT_TRUE(IoCancelIrp(a)); // completes and frees it
    EXPECT_EQ(g_cancelCalls, 1);

    IRP* b = IoAllocateIrp(1, FALSE);
    IoSetCancelRoutine(b, cancelRoutine);
    // Setting null hands back the old routine. Getting a non-null one means that the owner won
    // against a cancel and must finish the request itself.
    EXPECT_EQ(IoSetCancelRoutine(b, nullptr), cancelRoutine); // taken back by its owner
    // With no routine to call, cancelling returns false and only sets the flag. The count stays at
    // 1 and `b` still belongs to the test.
    EXPECT_FALSE(IoCancelIrp(b));
    EXPECT_TRUE(b->Cancel);
    EXPECT_EQ(g_cancelCalls, 1);
    IoFreeIrp(b);
}

class IoManagerTest : public HostTest
{
  protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // The board comes first, since plugging it in creates the device that the next line opens.
        // The 7 is the process id that shows up in the script's record.
        ASSERT_EQ(host->plugBoard(0, board), STATUS_SUCCESS);
        file = host->open("\\Device\\HostTest0", 7);
        ASSERT_TRUE(file);
    }
    void TearDown() override
    {
        // The file was opened on the host, so it goes before the base class destroys the host.
        file.reset();
        HostTest::TearDown();
    }
    static constexpr ULONG kPend = 0x222008;
    // Sends a request that the test driver marks pending and keeps in `held`.
    std::shared_ptr<vdk_testing::TestRequest> sendHeld(IRP*& held)
    {
        // The lambda writes through a reference, so the caller's variable must outlive every
        // control request sent with this script. The caller also has to complete the IRP it gets.
        script().control = [&held](DEVICE_OBJECT*, IRP* irp) {
            IoMarkIrpPending(irp);
            held = irp;
            return STATUS_PENDING;
        };
        auto r = MakeRequest(kPend, nullptr, 0, nullptr, 0);
        file->control(r);
        return r;
    }
    // The test driver keeps requests pending with a cancel routine.
    static void keepCancellable()
    {
        script().control = [](DEVICE_OBJECT*, IRP* irp) {
            IoMarkIrpPending(irp);
            // Whoever cancels the request completes it through this routine, so the test needs no
            // pointer to the IRP.
            IoSetCancelRoutine(irp, cancelRoutine);
            return STATUS_PENDING;
        };
    }
    std::shared_ptr<TestBoard> board = std::make_shared<TestBoard>();
    std::unique_ptr<KernelFile> file;
};

constexpr ULONG kBuffered = 0x222000, kDirect = 0x226002;

TEST_F(IoManagerTest, BufferedRequestsCopyBackOnlyWhatTheDriverReturns)
{
    script().control = [](DEVICE_OBJECT*, IRP* irp) {
        auto* sys = static_cast<char*>(irp->AssociatedIrp.SystemBuffer);
        // Compared by length, as the request passes 5 bytes and no terminator.
        EXPECT_EQ(std::string(sys, 5), "hello");
        std::memcpy(sys, "HI", 2);
        irp->IoStatus.Status = STATUS_SUCCESS;
        // This count limits the copy back. The system buffer now holds "HIllo", but only "HI" may
        // reach the caller, and the x's behind it must survive.
        irp->IoStatus.Information = 2;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    };
    char in[] = "hello";
    // Seven x's and the terminator fill all 8 bytes, so the result can be read as a string
    // afterwards.
    char out[8] = "xxxxxxx";
    auto r = Control(*file, kBuffered, in, 5, out, 8);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.bytes, 2u);
    EXPECT_EQ(std::string(out), "HIxxxxx");
}

TEST_F(IoManagerTest, DirectRequestsDescribeTheCallersBuffer)
{
    // 10000 bytes are more than two 4096-byte pages, so the descriptor has to cover several. The
    // zero fill makes the driver's writes visible.
    std::vector<std::uint8_t> out(10000, 0);
    script().control = [&](DEVICE_OBJECT*, IRP* irp) {
        MDL* mdl = irp->MdlAddress;
        EXPECT_EQ(MmGetMdlVirtualAddress(mdl), out.data());
        EXPECT_EQ(MmGetMdlByteCount(mdl), 10000u);
        // Writes through the system address must land in the caller's own memory; the last byte is
        // checked below to show that the mapping reaches the end.
        std::memset(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), 0x5A, 10000);
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 10000;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    };
    auto r = Control(*file, kDirect, nullptr, 0, out.data(), 10000);
    EXPECT_EQ(r.bytes, 10000u);
    EXPECT_EQ(out[9999], 0x5A);
}

TEST_F(IoManagerTest, PendingRequestsCompleteLaterAndCloseSendsCleanupThenClose)
{
    IRP* held = nullptr;
    auto r = sendHeld(held);
    EXPECT_FALSE(r->done());
    ASSERT_NE(held, nullptr);
    // A failure status, so the test also sees how it is translated into the caller's Win32 error.
    held->IoStatus.Status = STATUS_IO_TIMEOUT;
    held->IoStatus.Information = 0;
    IoCompleteRequest(held, IO_NO_INCREMENT);
    ASSERT_TRUE(r->wait());
    EXPECT_EQ(r->error(), vdwin::ERROR_SEM_TIMEOUT);

    file->close();
    // The create comes from the open in SetUp, which clears the record before it loads the driver.
    std::vector<UCHAR> want{IRP_MJ_CREATE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_CLEANUP, IRP_MJ_CLOSE};
    EXPECT_EQ(script().majors, want);
    // Cleanup in the closing process, close from the system.
    std::vector<ULONG> contexts{7, 7, 7, 0};
    EXPECT_EQ(script().processes, contexts);
}

TEST_F(IoManagerTest, CleanupThatLeavesCancellableRequestsQueuedIsAFinding)
{
    keepCancellable();
    auto r = MakeRequest(kPend, nullptr, 0, nullptr, 0);
    file->control(r);
    EXPECT_FALSE(r->done());
    // Taken once the request is pending, so only findings made by the close are counted.
    std::uint64_t mark = verifier::Mark();
    file->close(); // the test driver's cleanup cancels nothing
    // Takes the expected finding out of the ledger; left there, it would fail the test when the
    // listener checks at the end.
    auto findings = verifier::TakeFindingsSince(mark);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_NE(findings[0].find("cleanup left 1 cancellable request"), std::string::npos);
    ASSERT_TRUE(r->done()); // cancelled after the finding, so that close ends
    EXPECT_EQ(r->status.load(), STATUS_CANCELLED);
}

TEST_F(IoManagerTest, ARequestWithoutCancelRoutineOutlivesCleanupAndDelaysClose)
{
    IRP* held = nullptr;
    auto r = sendHeld(held);
    std::atomic<bool> closed{false};
    // close() blocks until the held request is finished, so it needs a thread of its own while
    // this one completes the request.
    std::thread closer([&] {
        file->close();
        closed = true;
    });
    // Cleanup went by; close waits for the running request, which the host does not cancel.
    for (int i = 0; i < 2000 && script().count() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(script().count(), 3u);
    // Gives a close that wrongly does not wait time to show itself. A slow machine cannot make
    // this check fail falsely.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(closed.load());
    EXPECT_FALSE(r->done());
    held->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(held, IO_NO_INCREMENT);
    // Joined before the record is read, because `majors` is read below without its mutex.
    closer.join();
    EXPECT_EQ(r->status.load(), STATUS_SUCCESS);
    EXPECT_EQ(script().majors.back(), IRP_MJ_CLOSE);
}

TEST_F(IoManagerTest, CancelIoTakesBackOnlyTheCallingThreadsRequests)
{
    keepCancellable();
    auto mine = MakeRequest(kPend, nullptr, 0, nullptr, 0);
    auto theirs = MakeRequest(kPend, nullptr, 0, nullptr, 0);
    file->control(mine);
    // The other thread stays alive throughout, so that no later thread takes its identity.
    std::mutex m;
    std::condition_variable cv;
    // Step 1 means the other thread has sent its request, 2 that this thread has cancelled, and 3
    // that the other thread has cancelled too.
    int step = 0;
    std::thread other([&] {
        file->control(theirs);
        std::unique_lock lock(m);
        step = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return step == 2; });
        file->cancel();
        step = 3;
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return step == 1; });
    }
    file->cancel();
    // No wait is needed: the cancel routine completes the request inside cancel().
    ASSERT_TRUE(mine->done());
    EXPECT_EQ(mine->status.load(), STATUS_CANCELLED);
    EXPECT_FALSE(theirs->done());
    {
        std::unique_lock lock(m);
        step = 2;
        cv.notify_all();
        // Waiting gives up the mutex, which lets the other thread see step 2 and go on.
        cv.wait(lock, [&] { return step == 3; });
    }
    other.join();
    ASSERT_TRUE(theirs->done());
    EXPECT_EQ(theirs->status.load(), STATUS_CANCELLED);
}

// A dispatch routine's return value tells its caller whether to wait: it
// must say STATUS_PENDING exactly when the routine marked the request pending.
struct PendingCase {
    const char* name;
    // What the dispatch does before it returns: mark the request pending, complete it, both or
    // neither.
    bool mark, complete;
    NTSTATUS returned;
    const char* finding; // null: consistent
};

class PendingReturns : public IoManagerTest, public testing::WithParamInterface<PendingCase>
{
};

TEST_P(PendingReturns, AreChecked)
{
    const PendingCase& c = GetParam();
    script().control = [&](DEVICE_OBJECT*, IRP* irp) {
        // Marking must come before completion, after which the IRP may no longer exist.
        if (c.mark) IoMarkIrpPending(irp);
        if (c.complete) {
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        } else {
            // A request left open gets a cancel routine so that the test can end it with
            // file->cancel(); otherwise closing the file would wait for it.
            IoSetCancelRoutine(irp, cancelRoutine);
        }
        return c.returned;
    };
    std::uint64_t mark = verifier::Mark();
    auto r = MakeRequest(kPend, nullptr, 0, nullptr, 0);
    file->control(r);
    if (!c.complete) file->cancel();
    ASSERT_TRUE(r->wait());
    // Collected after completion, and removed so that provoked findings do not fail the test at
    // its end.
    auto findings = verifier::TakeFindingsSince(mark);
    if (c.finding) {
        ASSERT_EQ(findings.size(), 1u);
        // Matches a part of the text, so the wording around it can change.
        EXPECT_NE(findings[0].find(c.finding), std::string::npos) << findings[0];
    } else {
        // The message is built only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(findings.empty()) << findings.front();
    }
}

// Consistency depends on the mark and not on whether the request is already complete: marked,
// completed and STATUS_PENDING is fine. Unmarked with STATUS_PENDING is a finding even when
// completed, and so is marked with STATUS_SUCCESS.
INSTANTIATE_TEST_SUITE_P(
    Host, PendingReturns,
    testing::Values(PendingCase{"marked_and_pending", true, false, STATUS_PENDING, nullptr},
                    PendingCase{"completed_and_success", false, true, STATUS_SUCCESS, nullptr},
                    PendingCase{"marked_completed_and_pending", true, true, STATUS_PENDING, nullptr},
                    PendingCase{"pending_unmarked", false, false, STATUS_PENDING, "without marking"},
                    PendingCase{"pending_unmarked_completed", false, true, STATUS_PENDING, "without marking"},
                    PendingCase{"marked_but_success", true, true, STATUS_SUCCESS, "returned another status"}),
    [](const testing::TestParamInfo<PendingCase>& i) { return std::string(i.param.name); });

TEST_F(IoManagerTest, UnknownNamesAndStatusesForUsers)
{
    NTSTATUS st;
    // A failed open returns null and gives its reason through the last argument.
    EXPECT_EQ(host->open("\\Device\\Nothing", 1, &st), nullptr);
    EXPECT_EQ(st, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Win32ErrorOf(STATUS_DELETE_PENDING), vdwin::ERROR_DELETE_PENDING);
    // The Win32 error does not keep which parameter was wrong.
    EXPECT_EQ(Win32ErrorOf(STATUS_INVALID_PARAMETER_2), vdwin::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Win32ErrorOf(STATUS_DEVICE_NOT_READY), vdwin::ERROR_NOT_READY);
}

} // namespace
} // namespace vdk_test
