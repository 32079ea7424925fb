/*
 * Exchanges text lines with the monochromators over a serial port and turns the replies into small
 * result codes. SerialLine owns the descriptor and moves the bytes; LineUnit hands each line to
 * show and then to Classify, where GratingUnit and StepperUnit each read their own dialect and
 * store the values found. Their ComSendAndWait repeats this until a reply settles the matter or
 * the time is up. Time is measured with services::nowMs, which a host may script, so waiting goes
 * through portWait. The units are static objects and keep their state until reset.
 */
#include "lineunits.h"

#include "cfgfile.h"
#include "hooks.h"
#include "scanmode.h"
#include "services.h"

#include <QFileDialog>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace mono
{
namespace
{

// A host that drives the clock also gives the time that passes while the
// module waits; sleeping on the real clock would only slow it down.
bool hostClock()
{
    // Looked up once and kept for the life of the process, unlike in saveFileName, which asks for
    // the table on each call.
    static const bool scripted = [] {
        auto fn = reinterpret_cast<VdMonoHostHooksFn>(dlsym(RTLD_DEFAULT, "vd_mono_host_hooks"));
        const VdMonoHostHooks* table = fn ? fn() : nullptr;
        return table && table->now_ms;
    }();
    return scripted;
}

bool visibleMemo(const QPlainTextEdit* memo)
{
    // isVisibleTo leaves the window's own state out: a memo on the page in front counts as visible
    // even while the form is hidden.
    return memo && memo->isVisibleTo(memo->window());
}

bool hungUp(int fd)
{
    pollfd p{fd, POLLIN, 0};
    // With a timeout of 0 poll returns at once, and it reports these three conditions without
    // being asked for them.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void scrollToEnd(QPlainTextEdit* memo)
{
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
}

} // namespace

QString saveFileName(const QString& title, const QString& name, const QString& filter, const QString& ext)
{
    auto fn = reinterpret_cast<VdMonoHostHooksFn>(dlsym(RTLD_DEFAULT, "vd_mono_host_hooks"));
    const VdMonoHostHooks* table = fn ? fn() : nullptr;
    if (table && table->open_file) {
        char buf[4096] = {};
        const QByteArray start = name.toUtf8();
        if (table->open_file(table->user, start.constData(), buf, static_cast<int>(sizeof buf)) != 1)
            return {};
        // Ends the text even when the host has filled the whole buffer.
        buf[sizeof buf - 1] = 0;
        return QString::fromUtf8(buf);
    }
    QFileDialog dlg(nullptr, title, QString(), filter);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(ext);
    dlg.selectFile(name);
    dlg.setOption(QFileDialog::ReadOnly, false);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return dlg.selectedFiles().first();
}

void portWait(int fd, std::int64_t remainingMs)
{
    if (hostClock()) {
        // The host gives the time; the port only gets a moment to deliver what
        // is already on its way (a terminal passes bytes on asynchronously).
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            const timespec moment{0, 200000};
            ::ppoll(&p, 1, &moment, nullptr);
        }
    } else {
        // Waits at most 10 ms at a time, so that callers soon get back to their own checks: 250
        // becomes 10, and a deadline already passed becomes 0.
        const int ms = static_cast<int>(std::clamp<std::int64_t>(remainingMs, 0, 10));
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, ms);
        } else if (ms > 0) {
            const timespec ts{0, ms * 1000000L};
            ::nanosleep(&ts, nullptr);
        }
    }
}

// Letting messages through can bring the host back into the module. SerialLine therefore uses
// portWait alone, which keeps a line from being split between two readers.
void idleWait(int fd, std::int64_t remainingMs)
{
    portWait(fd, remainingMs);
    TScanMode::PumpMessages();
}

void pumpFor(int ms, const std::function<bool()>& done)
{
    const std::int64_t began = services::nowMs();
    for (;;) {
        // done may be empty, in which case time alone ends the loop.
        if (done && done()) return;
        const std::int64_t passed = services::nowMs() - began;
        if (passed > ms) return;
        idleWait(-1, ms - passed);
    }
}

// A path is taken as it is and "COM3" or "com3" becomes /dev/ttyS2, as the ports count from 0
// there. "COM0", "COM3x" and a number too large for an int give an empty path, which Open refuses.
std::string SerialLine::DevicePath(const std::string& name)
{
    if (!name.empty() && name[0] == '/') return name;
    if (name.size() > 3 && upperAscii(name.substr(0, 3)) == "COM") {
        int n = 0;
        const char* b = name.data() + 3;
        const char* e = name.data() + name.size();
        const auto r = std::from_chars(b, e, n);
        if (r.ec == std::errc() && r.ptr == e && n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
    }
    return {};
}

bool SerialLine::Open(const std::string& name)
{
    // An open line is kept whatever the name, so changing the port needs Close first.
    if (fd_ >= 0) return true;
    const std::string path = DevicePath(name);
    if (path.empty()) return false;
    // O_NOCTTY keeps the port from becoming the process's controlling terminal; O_NONBLOCK keeps
    // open from waiting for a carrier and reads from blocking.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    auto refuse = [fd] {
        ::close(fd);
        return false;
    };
    if (!::isatty(fd)) return refuse();
    // The lock keeps out a second user even where the exclusive flag does not
    // (a privileged one).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse();
    if (::ioctl(fd, TIOCEXCL) != 0) return refuse();
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return refuse();
    // Raw: no echo, no line editing, no CR/LF translation, no signals.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Eight data bits, no parity and one stop bit; CLOCAL ignores the modem control lines.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // With both at 0 a read returns at once even when nothing has come, which ReadLine relies on.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, B9600) != 0 || ::cfsetospeed(&t, B9600) != 0) return refuse();
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return refuse();
    // Set only after every step has succeeded, so isOpen never reports a half-configured port.
    fd_ = fd;
    return true;
}

// Exclusive mode belongs to the terminal and not to the descriptor, so it is lifted before the
// close.
void SerialLine::Close()
{
    if (fd_ < 0) return;
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

bool SerialLine::Write(const std::string& bytes)
{
    std::size_t done = 0;
    const std::int64_t began = services::nowMs();
    while (fd_ >= 0 && done < bytes.size()) {
        // May take only part of the bytes: if 4 of 10 go out, the next round starts at the fifth.
        // A full output buffer is retried until kDefaultReadMs has passed since the start.
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && services::nowMs() - began <= kDefaultReadMs) {
            portWait(-1, 1);
            continue;
        }
        // A port that hung up or failed is closed, so that the next start opens it again.
        Close();
    }
    return fd_ >= 0;
}

// Collects control bytes apart from the text, so "ok\r\n" ends at its fourth byte and returns
// "ok". Without the line end, silence longer than kByteWaitMs or the deadline ends the read with
// what has come so far. got tells whether bytes arrived, even if the text is empty.
std::string SerialLine::ReadLine(std::int64_t deadline, bool& got)
{
    std::string text, control;
    std::size_t total = 0;
    got = false;
    std::int64_t last = services::nowMs();
    while (fd_ >= 0) {
        unsigned char c = 0;
        const ssize_t n = ::read(fd_, &c, 1);
        if (n == 1) {
            got = true;
            if (c <= 13)
                control += static_cast<char>(c);
            else
                text += static_cast<char>(c);
            if (control == "\r\n") break;
            if (++total >= kMaxLineBytes) {
                // An endless line is no reply; whatever follows is read as a new one.
                got = false;
                return {};
            }
            // Each byte restarts the silence limit, but the deadline stays fixed.
            last = services::nowMs();
            // A stream that never ends its line ends the read at the wait's deadline.
            if (last > deadline) return {};
            continue;
        }
        // In raw mode without a minimum count "nothing yet" reads as 0 bytes, and
        // so does the end of file of a port that hung up: only poll tells them
        // apart. Other errors are hang-ups too.
        if ((n == 0 && !hungUp(fd_)) || (n < 0 && (errno == EAGAIN || errno == EINTR))) {
            const std::int64_t now = services::nowMs();
            if (now - last > kByteWaitMs || now > deadline) break;
            // The comparisons above are strict, so the extra millisecond carries the wait past the
            // limit.
            portWait(fd_, std::min<std::int64_t>(kByteWaitMs - (now - last), deadline - now) + 1);
            continue;
        }
        // Closing also ends the loop; text received before the hang-up is still returned.
        Close();
    }
    return text;
}

void LineUnit::ComOpen(const std::string& port)
{
    // The result is not passed on; users of the unit notice a failed open by isOpen.
    line_.Open(port);
}

void LineUnit::ComClose()
{
    line_.Close();
}

// A negative deadline stands for kDefaultReadMs from now. -1 means a closed port, but the grating
// dialect also returns it for a blank line.
int LineUnit::ComReadReply(std::int64_t deadline)
{
    if (!line_.isOpen()) return -1;
    if (deadline < 0) deadline = services::nowMs() + kDefaultReadMs;
    bool got = false;
    const std::string raw = line_.ReadLine(deadline, got);
    show(raw);
    return Classify(raw);
}

void GratingUnit::ComSend(const std::string& command)
{
    if (line_.isOpen()) line_.Write(command + '\r');
}

void GratingUnit::show(const std::string& text)
{
    QPlainTextEdit* memo = echo_.data();
    if (text.empty() || !visibleMemo(memo)) return;
    echoList_ << QString::fromLatin1(text.data(), static_cast<int>(text.size()));
    while (echoList_.size() > 50)
        echoList_.removeFirst();
    memo->setPlainText(echoList_.join(QLatin1Char('\n')));
    scrollToEnd(memo);
}

int GratingUnit::Classify(const std::string& raw)
{
    // Searched in the whole line, since "ok" may follow a value; the list, in contrast, ends only
    // at a line that is nothing but "ok".
    const int result = raw.find("ok") != std::string::npos ? 1 : 0;
    const std::string t = trimBlanks(raw);
    if (t.empty()) return -1;
    if (t == "ok") listMode_ = false;
    if (listMode_) {
        const std::size_t blank = t.find(' ');
        const std::string word = t.substr(0, blank);
        // In list mode "2 600 BLZ" has the word "2", so names_[1] becomes "600 BLZ"; a number
        // without text clears its name.
        const char digit = word.back();
        if (digit >= '1' && digit <= '8')
            names_[digit - '1'] =
                blank == std::string::npos ? std::string() : trimBlanks(t.substr(blank + 1));
    }
    // The echoed command starts the list, so entries are taken from the next line on.
    if (t == "?GRATINGS") listMode_ = true;
    // The blank at the end keeps "?GRATINGS" from matching; "?GRATING 2 ok" sets current_ to 2.
    static const std::string kGrating = "?GRATING ";
    const std::size_t g = t.find(kGrating);
    if (g != std::string::npos && g + kGrating.size() < t.size()) {
        const char d = t[g + kGrating.size()];
        if (d >= '0' && d <= '9') current_ = d - '0';
    }
    static const std::string kNm = "?NM ";
    const std::size_t w = t.find(kNm);
    if (w != std::string::npos) {
        // From "?NM 546.07 nm ok" only "546.07", up to the next blank, is parsed.
        const std::string rest = t.substr(w + kNm.size());
        long double v = 0;
        // An unreadable value keeps the last wavelength.
        if (parseDecimal(rest.substr(0, rest.find(' ')), v)) wavelength_ = static_cast<float>(v);
    }
    return result;
}

bool GratingUnit::ComSendAndWait(const std::string& command, int timeoutMs)
{
    ComSend(command);
    // A timeout of 1000 gives a pause of 100 ms, which comes on top of the timeout because began
    // is taken after it.
    if (firstPause_) pumpFor(timeoutMs / 10);
    const std::int64_t began = services::nowMs();
    int r = -1;
    do {
        // Checked on each pass because a read that meets a hang-up closes the port.
        if (!line_.isOpen()) return false;
        r = ComReadReply(began + timeoutMs);
    } while (r != 1 && services::nowMs() - began <= timeoutMs);
    return r == 1;
}

void GratingUnit::reset()
{
    line_.Close();
    echo_ = nullptr;
    echoList_.clear();
    listMode_ = false;
    for (auto& n : names_)
        n.clear();
    current_ = 0;
    wavelength_ = 0;
}

void StepperUnit::ComSend(const std::string& command)
{
    // Remembered so that Classify can tell the device's echo from an answer.
    last_ = command;
    if (line_.isOpen()) line_.Write(command + '\r');
}

void StepperUnit::show(const std::string& text)
{
    QPlainTextEdit* memo = echo_.data();
    if (text.empty() || !visibleMemo(memo)) return;
    memo->appendPlainText(QString::fromLatin1(text.data(), static_cast<int>(text.size())));
    scrollToEnd(memo);
}

// Returns 0 for a blank line, 1 for the echo and -2 for an unknown text. The echo is tested first,
// so a sent command that begins with L is not taken for a position. "L1234" stores 1234 and "L-20"
// stores -20, both with result 2.
int StepperUnit::Classify(const std::string& raw)
{
    const std::string t = trimBlanks(raw);
    if (t.empty()) return 0;
    if (!last_.empty() && t == last_) return 1;
    if (t[0] == 'L') {
        int v = 0;
        const char* b = t.data() + 1;
        const char* e = t.data() + t.size();
        const auto r = std::from_chars(b, e, v);
        // An empty, partial or out-of-range number is another text.
        if (b == e || r.ec != std::errc() || r.ptr != e) return -2;
        position_ = v;
        return 2;
    }
    if (t == "-E") return 3;
    if (t == "+E") return 4;
    return -2;
}

int StepperUnit::ComSendAndWait(const std::string& command, int timeoutMs)
{
    ComSend(command);
    const std::int64_t began = services::nowMs();
    int r = 0;
    do {
        r = ComReadReply(began + timeoutMs);
    } while (r == 0 && services::nowMs() - began <= timeoutMs);
    return r;
}

void StepperUnit::reset()
{
    line_.Close();
    echo_ = nullptr;
    last_.clear();
    position_ = 0;
}

// Created at the first call and shared by every form that asks for it.
GratingUnit& COMn_SP275U()
{
    static GratingUnit unit(true);
    return unit;
}

GratingUnit& COMn_SP2155U()
{
    static GratingUnit unit(false);
    return unit;
}

// All users share last_, so only the echo of the latest command is recognised.
StepperUnit& COMnU()
{
    static StepperUnit unit;
    return unit;
}

} // namespace mono
