/*
 * Turns a kernel file's control call, which may finish later, into one that a test can wait for.
 * MakeRequest fills a request, the file takes it, and complete() stores the outcome under a mutex
 * and wakes the waiter, on whichever thread it arrives. Control joins these steps and returns the
 * driver's status with the byte count; a test that wants to look at a pending request sends its
 * own. A separate buffer class supplies aligned memory with a known fill for transfers.
 */
#pragma once
// Requests for tests: sent through a kernel file, waited for, with both the
// driver's status and the caller's Win32 error.
#include "vdk/host.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace vdk_testing
{

class TestRequest : public vdk::KernelIoRequest
{
  public:
    void complete(vdwin::DWORD error, std::size_t bytes) override
    {
        std::lock_guard lock(m_);
        // Counted, not flagged, so that a test can notice a request completed twice.
        ++completions_;
        error_ = error;
        bytes_ = bytes;
        cv_.notify_all();
    }
    // Waits for completion (false on a generous time-out, so a hang fails instead of blocking).
    bool wait(std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::unique_lock lock(m_);
        // The count is tested before sleeping, so a completion that came before the wait is not
        // missed.
        return cv_.wait_for(lock, limit, [&] { return completions_ > 0; });
    }
    bool done()
    {
        std::lock_guard lock(m_);
        return completions_ > 0;
    }
    int completions()
    {
        std::lock_guard lock(m_);
        return completions_;
    }
    vdwin::DWORD error()
    {
        std::lock_guard lock(m_);
        return error_;
    }
    std::size_t bytes()
    {
        std::lock_guard lock(m_);
        return bytes_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int completions_ = 0;
    vdwin::DWORD error_ = 0;
    std::size_t bytes_ = 0;
};

struct Result {
    vdk::NTSTATUS status;
    std::size_t bytes;
};

inline std::shared_ptr<TestRequest> MakeRequest(vdwin::DWORD code, void* in, vdwin::DWORD inSize, void* out,
                                                vdwin::DWORD outSize)
{
    // The request only points at the caller's buffers; they must stay valid until it completes.
    auto r = std::make_shared<TestRequest>();
    r->code = code;
    r->inBuffer = in;
    r->inSize = inSize;
    r->outBuffer = out;
    r->outSize = outSize;
    return r;
}

// A control request, waited for.
inline Result Control(vdk::KernelFile& file, vdwin::DWORD code, void* in, vdwin::DWORD inSize, void* out,
                      vdwin::DWORD outSize)
{
    auto r = MakeRequest(code, in, inSize, out, outSize);
    file.control(r);
    // A time-out shows up as STATUS_PENDING with no bytes, so a status check in the test fails.
    if (!r->wait()) return {vdk::STATUS_PENDING, 0};
    return {r->status.load(), r->bytes()};
}

// Page-aligned memory for DMA buffers.
class AlignedBuffer
{
  public:
    // Rounds up to whole pages and adds one: 10000 bytes at offset 0 take 3 pages plus 1, or 16384
    // bytes. The offset moves data() off the page boundary on purpose.
    explicit AlignedBuffer(std::size_t bytes, std::size_t offset = 0)
        : base_(static_cast<std::uint8_t*>(
              std::aligned_alloc(4096, (bytes + offset + 4095) / 4096 * 4096 + 4096))),
          offset_(offset), size_(bytes)
    {
        // Fills the slack too, so a word nobody wrote reads 0xEEEEEEEE.
        std::memset(base_, 0xEE, (bytes + offset + 4095) / 4096 * 4096 + 4096);
    }
    ~AlignedBuffer() { std::free(base_); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    std::uint8_t* data() { return base_ + offset_; }
    std::uint32_t word(std::size_t i) const
    {
        std::uint32_t w;
        // Copied bytewise because the offset need not be a multiple of 4.
        std::memcpy(&w, base_ + offset_ + 4 * i, 4);
        return w;
    }
    std::size_t size() const { return size_; }

  private:
    std::uint8_t* base_;
    std::size_t offset_, size_;
};

} // namespace vdk_testing
