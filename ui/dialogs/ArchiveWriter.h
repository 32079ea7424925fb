#pragma once
// Writes a download into its file on a thread of its own, hashing it as it goes, and
// commits or drops the file there: neither the disk nor the hash nor the final sync of a
// large archive holds the user-interface thread.
#include <QByteArray>
#include <QCryptographicHash>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QSaveFile;

namespace vdui
{

class ArchiveWriter
{
  public:
    // file: opened for writing. drained runs on context's thread each time the queue
    // falls to the low mark after the writer was asked to wait.
    ArchiveWriter(std::unique_ptr<QSaveFile> file, QObject* context, std::function<void()> drained);
    // Drops the file unless it was committed.
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Queues a chunk; false once a write has failed.
    bool Write(QByteArray chunk);
    // True while the queue holds more than the high mark: the reader waits for drained.
    bool Full();
    bool Failed() const { return m_failed; }
    // After the last chunk: done(ok, sha256, size written) on the context's thread.
    void Finish(std::function<void(bool ok, QByteArray sha256, qint64 size)> done);
    // Syncs and renames the file into place: done(ok) on the context's thread.
    void Commit(std::function<void(bool ok)> done);
    // Drops what was written; an existing file stays untouched.
    void Cancel();

    static constexpr qint64 kHighMark = 8 << 20;
    static constexpr qint64 kLowMark = 2 << 20;

  private:
    void Post(std::function<void()> job);
    void Run();
    template <class F> void Reply(F f);

    std::unique_ptr<QSaveFile> m_file;
    QObject* m_context; // outlives the writer, which its owner holds
    std::function<void()> m_drained;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    qint64 m_pending = 0;   // bytes queued, under m_lock
    bool m_waiting = false; // the reader waits for drained, under m_lock
    bool m_stop = false;
    bool m_committed = false;                              // worker only
    QCryptographicHash m_hash{QCryptographicHash::Sha256}; // worker only
    std::atomic<bool> m_failed{false};
    std::thread m_thread;
};

} // namespace vdui
