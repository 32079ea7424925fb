#pragma once
// Outputs that fail the way disks do, for the run's writer.
#include "vdcore/tttr_run.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace tttrtest
{

// The disk takes `limit` bytes of records, then reports no space.
class NoSpaceAfter : public TTTROutput
{
  public:
    explicit NoSpaceAfter(std::size_t limit) : m_left(limit) {}
    std::size_t Append(int fd, const void* data, std::size_t bytes) override
    {
        const std::size_t take = bytes < m_left ? bytes : m_left;
        const std::size_t wrote = take ? TTTROutput::Append(fd, data, take) : 0;
        m_left -= wrote;
        if (wrote < bytes) errno = ENOSPC;
        return wrote;
    }

  private:
    std::size_t m_left;
};

// The k-th write (from 1) fails with an I/O error and writes nothing.
class FailOnWrite : public TTTROutput
{
  public:
    explicit FailOnWrite(int k) : m_k(k) {}
    std::size_t Append(int fd, const void* data, std::size_t bytes) override
    {
        if (++m_calls == m_k) {
            errno = EIO;
            return 0;
        }
        return TTTROutput::Append(fd, data, bytes);
    }

  private:
    int m_k;
    int m_calls = 0;
};

// Writes nothing until released: a disk that has stalled.
class HeldBack : public TTTROutput
{
  public:
    std::size_t Append(int fd, const void* data, std::size_t bytes) override
    {
        while (!m_released.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return TTTROutput::Append(fd, data, bytes);
    }
    void Release() { m_released.store(true); }

  private:
    std::atomic<bool> m_released{false};
};

// Installs an output for the life of the object.
class ScopedOutput
{
  public:
    explicit ScopedOutput(TTTROutput* out) : m_previous(TTTRSetOutput(out)) {}
    ~ScopedOutput() { TTTRSetOutput(m_previous); }
    ScopedOutput(const ScopedOutput&) = delete;
    ScopedOutput& operator=(const ScopedOutput&) = delete;

  private:
    TTTROutput* m_previous;
};

} // namespace tttrtest
