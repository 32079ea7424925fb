#include "ArchiveWriter.h"

#include <QMetaObject>
#include <QSaveFile>

namespace vdui
{

ArchiveWriter::ArchiveWriter(std::unique_ptr<QSaveFile> file, QObject* context, std::function<void()> drained)
    : m_file(std::move(file)), m_context(context), m_drained(std::move(drained))
{
    m_thread = std::thread([this] { Run(); });
}

ArchiveWriter::~ArchiveWriter()
{
    Cancel();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ArchiveWriter::Post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

template <class F> void ArchiveWriter::Reply(F f)
{
    // The context's thread runs it; a context deleted first drops it with its events.
    QMetaObject::invokeMethod(m_context, std::move(f), Qt::QueuedConnection);
}

void ArchiveWriter::Run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

bool ArchiveWriter::Write(QByteArray chunk)
{
    if (m_failed) return false;
    const qint64 n = chunk.size();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pending += n;
    }
    Post([this, chunk = std::move(chunk), n] {
        if (!m_failed && m_file->write(chunk) != n) m_failed = true;
        if (!m_failed) m_hash.addData(chunk);
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_pending -= n;
            if (m_waiting && m_pending <= kLowMark) {
                m_waiting = false;
                wake = true;
            }
        }
        if (wake && m_drained) Reply(m_drained);
    });
    return true;
}

bool ArchiveWriter::Full()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_waiting = m_pending > kHighMark;
    return m_waiting;
}

void ArchiveWriter::Finish(std::function<void(bool ok, QByteArray sha256, qint64 size)> done)
{
    Post([this, done = std::move(done)] {
        const bool ok = !m_failed;
        const qint64 size = m_file->size();
        Reply([done, ok, size, sha = m_hash.result()] { done(ok, sha, size); });
    });
}

void ArchiveWriter::Commit(std::function<void(bool ok)> done)
{
    Post([this, done = std::move(done)] {
        const bool ok = !m_failed && m_file->commit();
        m_committed = ok;
        Reply([done, ok] { done(ok); });
    });
}

void ArchiveWriter::Cancel()
{
    Post([this] {
        if (!m_committed) m_file->cancelWriting();
    });
}

} // namespace vdui
