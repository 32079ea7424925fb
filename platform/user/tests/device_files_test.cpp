// The device namespace with a provider of the test's own.
#include "vdwin/device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

using namespace vdwin;

namespace
{

// Drives the device calls against a provider and a file defined here, so that a test decides when
// and how a request ends. The control code picks the ending: completed at once, kept in a queue,
// or refused. The fixture registers one provider under two names; the provider makes a file for
// each successful open and remembers the newest, through which a test finishes kept requests, at
// times from a second thread. Closes and destructions are counted in the provider's log, not in
// the file, so they can still be read once the file is gone.
constexpr DWORD kEcho = CTL_CODE(0x22, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);    // completes at once
constexpr DWORD kKeep = CTL_CODE(0x22, 0x801, METHOD_OUT_DIRECT, FILE_READ_ACCESS); // kept for later
constexpr DWORD kRefuse = CTL_CODE(0x22, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);  // fails at once

struct FileLog {
    std::atomic<int> closes{0};
    std::atomic<int> destroyed{0};
};

// A kept request sits in kept_ until completeOldest, cancel or a cancelling close ends it. mutex_
// guards the queue only; requests are completed with it released.
class TestFile : public DeviceFile
{
  public:
    TestFile(FileLog& log, bool cancelOnClose) : log_(log), cancelOnClose_(cancelOnClose) {}
    ~TestFile() override { ++log_.destroyed; }

    // Every branch either completes the request or stores its shared pointer, so that it can be
    // completed after this call has returned.
    void control(std::shared_ptr<IoRequest> r) override
    {
        if (r->code == kEcho) {
            // The smaller size bounds the copy to both buffers, and the same n is reported as the
            // byte count: 8 bytes in and 8 out give 8.
            std::size_t n = std::min(r->inSize, r->outSize);
            std::memcpy(r->outBuffer, r->inBuffer, n);
            r->complete(ERROR_SUCCESS, n);
        } else if (r->code == kKeep) {
            // Some tests call completeOldest and keptCount from a second thread, so the queue is
            // touched only under the lock.
            std::lock_guard lock(mutex_);
            kept_.push_back(std::move(r));
        } else {
            r->complete(ERROR_INVALID_PARAMETER, 0);
        }
    }
    // Ends each kept request with zero bytes transferred; with an empty queue it does nothing.
    void cancel() override { finishAll(ERROR_OPERATION_ABORTED); }
    void close() override
    {
        ++log_.closes;
        // When cancelOnClose_ is false, kept requests stay queued after the close, the state
        // RequestInFlightKeepsTheFileAlive needs.
        if (cancelOnClose_) cancel();
    }

    // Fills the oldest kept request's buffer with `fill` and completes it.
    bool completeOldest(std::uint8_t fill, std::size_t bytes)
    {
        // Held in a local so that the request leaves the queue under the lock but is completed
        // after the lock is released. Returns false when nothing is kept.
        std::shared_ptr<IoRequest> r;
        {
            std::lock_guard lock(mutex_);
            if (kept_.empty()) return false;
            r = std::move(kept_.front());
            kept_.pop_front();
        }
        // The count is not compared with outSize, so callers must stay within the request's
        // buffer: the tests fill 1024 of 4096 bytes, 48 of 64 and 8 of 64.
        std::memset(r->outBuffer, fill, bytes);
        // If the handle is already closed, ending this request can destroy the file itself, so no
        // member may be used from here on.
        r->complete(ERROR_SUCCESS, bytes);
        return true;
    }
    std::size_t keptCount()
    {
        std::lock_guard lock(mutex_);
        return kept_.size();
    }

  private:
    void finishAll(DWORD error)
    {
        std::deque<std::shared_ptr<IoRequest>> all;
        {
            std::lock_guard lock(mutex_);
            // Swapping takes the whole queue in one step and leaves it empty, so no request is
            // completed twice and none is completed with mutex_ held.
            all.swap(kept_);
        }
        for (auto& r : all)
            r->complete(error, 0);
    }

    // Refers to the provider's log, so the provider has to outlive its files.
    FileLog& log_;
    bool cancelOnClose_;
    std::mutex mutex_;
    std::deque<std::shared_ptr<IoRequest>> kept_;
};

// One exclusive device; remembers its current file so the test can complete requests.
class TestProvider : public DeviceProvider
{
  public:
    std::unique_ptr<DeviceFile> open(const std::string& name, DWORD, DWORD share, DWORD& error) override
    {
        lastName = name;
        // opens counts successful opens and closes counts closed files, so fewer closes than opens
        // means a file is still open. After one open the check is 0 < 1 and a second exclusive
        // open is refused; after its close, 1 < 1 is false and the open goes through.
        if (share == 0 && log.closes.load() < opens) { // still open: exclusive access refused
            error = ERROR_SHARING_VIOLATION;
            return nullptr;
        }
        ++opens;
        auto file = std::make_unique<TestFile>(log, cancelOnClose);
        // A plain pointer that owns nothing and is not cleared when the file dies. Use it only
        // while an open handle or a pending request keeps the file alive.
        current = file.get();
        return file;
    }
    FileLog log;
    int opens = 0;
    bool cancelOnClose = true;
    TestFile* current = nullptr;
    std::string lastName;
};

class DeviceFiles : public testing::Test
{
  protected:
    void SetUp() override
    {
        // A new provider for each test starts the open and close counts at zero.
        provider = std::make_shared<TestProvider>();
        ASSERT_TRUE(RegisterDeviceName(kernelName, provider));
        ASSERT_TRUE(RegisterDeviceName(userName, provider));
        event = CreateEventA(nullptr, TRUE, TRUE, nullptr); // set: issuing a request must reset it
        ov.hEvent = event;
    }
    void TearDown() override
    {
        // The next test registers the same two names, and a name that is still taken is refused.
        UnregisterDeviceName(kernelName);
        UnregisterDeviceName(userName);
        CloseHandle(event);
    }
    // Share mode 0 asks for exclusive access, which is what the provider's sharing check looks at.
    HANDLE openOverlapped()
    {
        return CreateFileA("\\\\?\\GLOBALROOT\\Device\\VDTEST_0", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    }

    const std::string kernelName = "\\Device\\VDTEST_0";
    const std::string userName = "\\\\.\\vdtest-0";
    std::shared_ptr<TestProvider> provider;
    HANDLE event = nullptr;
    OVERLAPPED ov{};
};

TEST_F(DeviceFiles, NamesReachTheirProvider)
{
    HANDLE h = openOverlapped();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The provider sees the name without its GLOBALROOT prefix, whereas the user name below
    // arrives with its leading "\\.\" in place.
    EXPECT_EQ(provider->lastName, kernelName);
    CloseHandle(h);
    h = CreateFileA("\\\\.\\vdtest-0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(provider->lastName, userName);
    CloseHandle(h);
    EXPECT_FALSE(RegisterDeviceName(kernelName, provider)); // taken
}

TEST_F(DeviceFiles, UnknownNamesAreNotFound)
{
    for (const char* name :
         {"\\\\?\\GLOBALROOT\\Device\\VDTEST_1", "\\\\.\\vdtest-1", "\\Device\\NOPE", ""}) {
        // Cleared for each name, so an error code left by the previous name cannot satisfy the
        // check.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE)
            << name;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
    }
    // The name worked until now, so this shows that unregistering alone makes it unknown.
    UnregisterDeviceName(userName);
    EXPECT_EQ(CreateFileA("\\\\.\\vdtest-0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(DeviceFiles, ExclusiveOpenIsRefusedWhileOpen)
{
    HANDLE first = openOverlapped();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(openOverlapped(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(CloseHandle(first));
    HANDLE again = openOverlapped();
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST_F(DeviceFiles, PendingRequestCompletesLaterWithEventAndByteCount)
{
    HANDLE h = openOverlapped();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    alignas(4096) static std::uint8_t buffer[4096];
    std::memset(buffer, 0, sizeof buffer);
    DWORD returned = 12345;
    EXPECT_FALSE(DeviceIoControl(h, kKeep, nullptr, 0, buffer, sizeof buffer, &returned, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(ov.Internal, STATUS_PENDING_VALUE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT); // reset when issued
    DWORD bytes = 0;
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    std::thread completer([&] {
        // The pause makes it likely that the main thread is already waiting in
        // GetOverlappedResult; the results are the same if completion comes first.
        Sleep(10);
        provider->current->completeOldest(0xA5, 1024);
    });
    EXPECT_TRUE(GetOverlappedResult(h, &ov, &bytes, TRUE));
    completer.join();
    EXPECT_EQ(bytes, 1024u);
    EXPECT_EQ(ov.Internal, ERROR_SUCCESS);
    EXPECT_EQ(ov.InternalHigh, 1024u);
    EXPECT_EQ(buffer[0], 0xA5);
    EXPECT_EQ(buffer[1023], 0xA5);
    // The fill covers bytes 0 to 1023, so byte 1024 still holds the zero from the memset.
    EXPECT_EQ(buffer[1024], 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(h);
}

TEST_F(DeviceFiles, RequestCompletedAtOnceReturnsItsResultAndSignals)
{
    HANDLE h = openOverlapped();
    char in[8] = "serial!";
    char out[8] = {};
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(h, kEcho, in, sizeof in, out, sizeof out, &returned, &ov));
    // Seven letters and the terminating zero make 8 bytes.
    EXPECT_EQ(returned, 8u);
    EXPECT_STREQ(out, "serial!");
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    DWORD bytes = 0;
    EXPECT_TRUE(GetOverlappedResult(h, &ov, &bytes, TRUE));
    EXPECT_EQ(bytes, 8u);

    // A refusal passes its error through, with and without an OVERLAPPED.
    EXPECT_FALSE(DeviceIoControl(h, kRefuse, nullptr, 0, nullptr, 0, &returned, &ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The failure stays recorded in the OVERLAPPED, so asking for the result reports the same
    // error again.
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(DeviceIoControl(h, kRefuse, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(h);
}

TEST_F(DeviceFiles, RequestsWithoutOverlappedWaitForCompletion)
{
    // Not opened overlapped: even with an OVERLAPPED the call waits.
    HANDLE h = CreateFileA("\\\\.\\vdtest-0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // One round without an OVERLAPPED and one with it; both must return only when the request is
    // complete.
    for (OVERLAPPED* with : {static_cast<OVERLAPPED*>(nullptr), &ov}) {
        std::uint8_t buffer[64] = {};
        std::thread completer([&] {
            // DeviceIoControl blocks the main thread, so this thread has to be started first and
            // poll until the request is queued. Completing too early would find an empty queue,
            // return false and leave the main thread waiting for good.
            while (provider->current->keptCount() == 0)
                Sleep(1);
            provider->current->completeOldest(0x3C, 48);
        });
        DWORD returned = 0;
        EXPECT_TRUE(DeviceIoControl(h, kKeep, nullptr, 0, buffer, sizeof buffer, &returned, with));
        completer.join();
        EXPECT_EQ(returned, 48u);
        EXPECT_EQ(buffer[47], 0x3C);
    }
    CloseHandle(h);
}

TEST_F(DeviceFiles, CancelIoAbortsOutstandingRequests)
{
    HANDLE h = openOverlapped();
    std::uint8_t buffer[64];
    EXPECT_FALSE(DeviceIoControl(h, kKeep, nullptr, 0, buffer, sizeof buffer, nullptr, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_TRUE(CancelIo(h));
    // A nonzero start value shows that the count is set to 0 even though the call fails.
    DWORD bytes = 99;
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(bytes, 0u);
    CloseHandle(h);
}

TEST_F(DeviceFiles, CloseWithAPendingRequestClosesOnceAndAbortsIt)
{
    HANDLE h = openOverlapped();
    std::uint8_t buffer[64];
    EXPECT_FALSE(DeviceIoControl(h, kKeep, nullptr, 0, buffer, sizeof buffer, nullptr, &ov));
    // cancelOnClose is true by default, so the close itself aborts the kept request.
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(provider->log.closes.load(), 1);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(ov.Internal, ERROR_OPERATION_ABORTED);
    // With the handle closed and the request ended, nothing holds the file any more.
    EXPECT_EQ(provider->log.destroyed.load(), 1);
    EXPECT_FALSE(DeviceIoControl(h, kEcho, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceFiles, RequestInFlightKeepsTheFileAlive)
{
    provider->cancelOnClose = false; // a file that finishes its requests after close
    HANDLE h = openOverlapped();
    // Taken while the handle is open; after the close only the pending request keeps this pointer
    // valid.
    TestFile* file = provider->current;
    std::uint8_t buffer[64];
    EXPECT_FALSE(DeviceIoControl(h, kKeep, nullptr, 0, buffer, sizeof buffer, nullptr, &ov));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(provider->log.closes.load(), 1);
    EXPECT_EQ(provider->log.destroyed.load(), 0);
    EXPECT_TRUE(file->completeOldest(0x11, 8));
    // Completing the last request lets go of the file, which is destroyed before the next check.
    EXPECT_EQ(provider->log.destroyed.load(), 1);
    EXPECT_EQ(ov.InternalHigh, 8u);
}

} // namespace
