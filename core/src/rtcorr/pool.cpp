/*
 * Keeps helper threads asleep between jobs: Run publishes a job under a new generation number, and
 * each Loop that wakes takes its numbered share or goes back to waiting.
 */
#include "engine.h"

#include <system_error>

namespace rtcorr::engine
{

Pool::~Pool()
{
    {
        std::lock_guard<std::mutex> lk(m_m);
        m_stop = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads)
        t.join();
}

void Pool::Run(int helpers, const std::function<void(int)>& job)
{
    std::unique_lock<std::mutex> lk(m_m);
    while (static_cast<int>(m_threads.size()) < helpers) {
        try {
            const int slot = static_cast<int>(m_threads.size()) + 1;
            m_threads.emplace_back([this, slot] { Loop(slot); });
        } catch (const std::system_error&) {
            helpers = static_cast<int>(m_threads.size());
        }
    }
    // Only a pointer is stored, so the wait below for m_pending to reach zero keeps the job alive
    // while helpers use it.
    m_job = &job;
    m_helpers = helpers;
    m_pending = helpers;
    ++m_generation;
    lk.unlock();
    m_wake.notify_all();
    job(0);
    lk.lock();
    m_done.wait(lk, [this] { return m_pending == 0; });
    m_job = nullptr;
}

void Pool::Loop(int slot)
{
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lk(m_m);
    for (;;) {
        m_wake.wait(lk, [&] { return m_stop || m_generation != seen; });
        if (m_stop) return;
        seen = m_generation;
        // With five threads and m_helpers 2, slots 3 to 5 skip this generation and leave m_pending
        // alone.
        if (slot > m_helpers) continue;
        const std::function<void(int)>* job = m_job;
        lk.unlock();
        (*job)(slot);
        lk.lock();
        if (--m_pending == 0) m_done.notify_one();
    }
}

} // namespace rtcorr::engine
