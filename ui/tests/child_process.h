#pragma once
// Another process a test starts (a copy of the program, this test program).
//
// Started by fork and exec. QProcess starts its children by a clone that shares
// this process's memory until the exec; under ThreadSanitizer that clone marks
// the test process itself as a child of a threaded fork, and the next thread it
// starts kills it, leaving the child running. A real fork keeps the test process
// as it was.
//
// The child never outlives the test: the guard kills it and waits for it when it
// goes (also when an assertion left the test early), and the system kills it when
// the test process dies first. Its output goes to files, so no broken pipe ends it.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

namespace vdtest
{

class ChildProcess
{
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when the program could not be started.
    bool Start(const QString& program, const QStringList& args, const QProcessEnvironment& env);
    pid_t Pid() const { return m_pid; }
    bool Running();
    // SIGTERM, as the desktop ends a program.
    void Terminate();
    // False when it still runs after timeoutMs.
    bool WaitForFinished(int timeoutMs);
    // How it ended: by exit with ExitCode(), or by a signal.
    bool Signalled() const { return m_signalled; }
    int ExitCode() const { return m_exitCode; }
    // What it wrote so far.
    QByteArray StandardOutput() const;
    QByteArray StandardError() const;

  private:
    // Collects the child's end without waiting; true once it ended.
    bool Reap();

    QTemporaryDir m_outputs;
    pid_t m_pid = -1;
    bool m_ended = false;
    bool m_signalled = false;
    int m_exitCode = -1;
};

// The environment of another copy of the program: this one's, headless.
QProcessEnvironment HeadlessEnvironment();

} // namespace vdtest
