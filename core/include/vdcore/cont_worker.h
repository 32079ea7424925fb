#pragma once
// The continuous mode's worker thread. Unlike a bare std::thread it says whether its work
// still runs, so the run dialog can wait for its end on a timer instead of blocking in a join.
#include <atomic>
#include <functional>
#include <thread>

namespace vdcore
{

class ContWorker
{
  public:
    explicit ContWorker(std::function<void()> work);
    // Waits for the work to end.
    ~ContWorker();
    ContWorker(const ContWorker&) = delete;
    ContWorker& operator=(const ContWorker&) = delete;

    // False once the work has returned; its effects are visible to the caller then.
    bool Running() const { return m_running.load(std::memory_order_acquire); }
    void Join();

  private:
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

} // namespace vdcore
