/*
 * Runs one piece of work on a thread of its own, clears m_running when it returns, and joins on
 * destruction.
 */
#include "vdcore/cont_worker.h"

namespace vdcore
{

ContWorker::ContWorker(std::function<void()> work)
    : m_thread([this, work = std::move(work)] {
          if (work) work();
          m_running.store(false, std::memory_order_release);
      })
{
}

ContWorker::~ContWorker()
{
    Join();
}

void ContWorker::Join()
{
    if (m_thread.joinable()) m_thread.join();
}

} // namespace vdcore
