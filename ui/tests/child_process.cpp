/*
 * Starts a program with fork and exec, sends its output to two files and follows it until it ends.
 * Start reports a failed exec to the caller through a pipe. After that the state is learned by
 * polling: Running calls Reap, which collects the exit status once and keeps it. The waiting,
 * terminating and destroying code all goes through Running.
 */
#include "child_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vdtest
{

namespace
{
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// The wait after the kill collects the child, so no zombie stays behind.
ChildProcess::~ChildProcess()
{
    if (!Running()) return;
    ::kill(m_pid, SIGKILL);
    WaitForFinished(-1);
}

bool ChildProcess::Start(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    // m_pid is kept after the child ends, so one object runs one child at most.
    if (m_pid > 0 || !m_outputs.isValid()) return false;
    // Everything the child needs is made before the fork: between fork and exec
    // the child of a threaded process may only make system calls.
    std::vector<QByteArray> argText{QFile::encodeName(program)};
    for (const QString& a : args)
        argText.push_back(a.toLocal8Bit());
    std::vector<QByteArray> envText;
    for (const QString& e : env.toStringList())
        envText.push_back(e.toLocal8Bit());
    // The pointers lead into the byte arrays above, which must stay unchanged until the exec. Both
    // lists end with a null, as execve requires.
    std::vector<char*> argv, envp;
    for (QByteArray& a : argText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const int out = ::open(QFile::encodeName(m_outputs.filePath(QStringLiteral("stdout"))).constData(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(QFile::encodeName(m_outputs.filePath(QStringLiteral("stderr"))).constData(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Both ends close on exec. A successful exec thus gives the parent an end of file, and a
    // failed one sends the error number.
    int report[2] = {-1, -1}; // the exec's errno, when it fails
    if (out < 0 || err < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        for (int fd : {out, err, report[0], report[1]})
            if (fd >= 0) ::close(fd);
        return false;
    }
    // Read before the fork: if the parent dies before the child has asked for its death signal,
    // that signal never comes, and only the changed parent id shows it.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127); // the test process is gone already
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        const int e = errno;
        [[maybe_unused]] const ssize_t n = ::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return false;
    }
    m_pid = pid;
    int e = 0;
    ssize_t n;
    // Waits until the exec has succeeded (0 bytes) or failed (a whole int). The parent's own write
    // end must be closed by now, or the end of file would never come.
    while ((n = ::read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof e)) { // the exec failed: the child ends by itself
        WaitForFinished(-1);
        return false;
    }
    return true;
}

bool ChildProcess::Reap()
{
    // The status can be collected only once, and the system may then reuse the id, so it isn't
    // asked for again.
    if (m_ended) return true;
    if (m_pid <= 0) return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r != m_pid) return false;
    m_ended = true;
    m_signalled = WIFSIGNALED(status);
    // The exit code is -1 for a child ended by a signal.
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

bool ChildProcess::Running()
{
    return m_pid > 0 && !Reap();
}

void ChildProcess::Terminate()
{
    if (Running()) ::kill(m_pid, SIGTERM);
}

// A negative timeout waits without limit, and 0 tests once. The result is false when the time runs
// out or no child was started.
bool ChildProcess::WaitForFinished(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (Running()) {
        if (timeoutMs >= 0 && t.elapsed() >= timeoutMs) return false;
        QThread::msleep(10);
    }
    return m_ended;
}

// While the child runs, this gives what it has written so far.
QByteArray ChildProcess::StandardOutput() const
{
    return ReadAll(m_outputs.filePath(QStringLiteral("stdout")));
}

QByteArray ChildProcess::StandardError() const
{
    return ReadAll(m_outputs.filePath(QStringLiteral("stderr")));
}

QProcessEnvironment HeadlessEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

} // namespace vdtest
