#include "serial_sims.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <stdexcept>
#include <unistd.h>

namespace vdsim
{

PtyDevice::PtyDevice(std::string linkPath) : link_(std::move(linkPath))
{
    openPty();
}

PtyDevice::~PtyDevice()
{
    stop();
    unplug();
}

void PtyDevice::openPty()
{
    const int m = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) {
        if (m >= 0) ::close(m);
        throw std::runtime_error("no pseudo-terminal");
    }
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    ::fcntl(m, F_SETFD, FD_CLOEXEC);
    master_ = m;
    const char* slave = ::ptsname(m);
    watch_ = slave ? ::open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    ::unlink(link_.c_str());
    if (!slave || ::symlink(slave, link_.c_str()) != 0) throw std::runtime_error("cannot link the port");
}

std::string PtyDevice::slavePath() const
{
    std::lock_guard lock(mutex_);
    const char* s = master_ >= 0 ? ::ptsname(master_) : nullptr;
    return s ? s : "";
}

void PtyDevice::unplug()
{
    std::lock_guard lock(mutex_);
    if (master_ < 0) return;
    ::close(master_);
    master_ = -1;
    if (watch_ >= 0) ::close(watch_);
    watch_ = -1;
    ::unlink(link_.c_str());
    out_.clear();
    pendingWrite_.clear();
    input_.clear();
}

void PtyDevice::plug()
{
    std::lock_guard lock(mutex_);
    if (master_ < 0) openPty();
}

std::int64_t PtyDevice::realNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PtyDevice::start()
{
    if (running_) return;
    running_ = true;
    thread_ = std::thread([this] {
        while (running_) {
            int fd = -1;
            {
                std::lock_guard lock(mutex_);
                fd = master_;
            }
            service(realNowMs());
            if (fd >= 0) {
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, 1);
            } else {
                ::usleep(1000);
            }
        }
    });
}

void PtyDevice::stop()
{
    if (!running_) return;
    running_ = false;
    thread_.join();
}

std::vector<std::string> PtyDevice::transcript() const
{
    std::lock_guard lock(mutex_);
    return transcript_;
}

void PtyDevice::clearTranscript()
{
    std::lock_guard lock(mutex_);
    transcript_.clear();
    received_.clear();
}

std::string PtyDevice::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

void PtyDevice::sendRaw(const std::string& bytes)
{
    std::lock_guard lock(mutex_);
    pendingWrite_ += bytes;
}

void PtyDevice::reply(const std::string& line, std::int64_t now, std::int64_t extraMs)
{
    if (silent_ || silentFor_.count(lastCommand_)) return;
    const auto instead = answerFor_.find(lastCommand_);
    std::string text = instead == answerFor_.end() ? line : instead->second;
    if (garbled_)
        for (char& c : text)
            c = c == ' ' ? ' ' : '#';
    const auto own = latencyFor_.find(lastCommand_);
    const int latency = latencyMs_ + (own == latencyFor_.end() ? 0 : own->second);
    out_.emplace_back(now + latency + extraMs, text + "\r\n");
}

void PtyDevice::flush(std::int64_t now)
{
    // A device stuck sending one endless line says nothing else.
    if (endless_) out_.clear();
    while (!out_.empty() && out_.front().first <= now) {
        pendingWrite_ += out_.front().second;
        out_.pop_front();
    }
    if (endless_) {
        if (lastEndless_ < 0) lastEndless_ = now;
        const std::int64_t n = std::min<std::int64_t>(now - lastEndless_, 512);
        pendingWrite_.append(static_cast<std::size_t>(n), 'x');
        lastEndless_ = now;
    } else {
        lastEndless_ = -1;
    }
    int before = 0;
    if (watch_ >= 0) ::ioctl(watch_, FIONREAD, &before);
    std::size_t written = 0;
    while (!pendingWrite_.empty()) {
        const ssize_t n = ::write(master_, pendingWrite_.data(), pendingWrite_.size());
        if (n <= 0) break;
        pendingWrite_.erase(0, static_cast<std::size_t>(n));
        written += static_cast<std::size_t>(n);
    }
    // The terminal passes bytes on asynchronously; what was written is readable
    // before the caller's clock moves on (bounded, the terminal holds 4 KiB).
    if (written == 0 || watch_ < 0) return;
    const int want = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(before) + written, 4000));
    const std::int64_t until = realNowMs() + 100;
    for (int avail = before; avail < want && realNowMs() < until;) {
        ::sched_yield();
        if (::ioctl(watch_, FIONREAD, &avail) != 0) break;
    }
}

void PtyDevice::service(std::int64_t now)
{
    std::lock_guard lock(mutex_);
    if (master_ < 0) return;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        input_.append(buf, static_cast<std::size_t>(n));
        received_.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t cr;
    while ((cr = input_.find('\r')) != std::string::npos) {
        std::string command = input_.substr(0, cr);
        input_.erase(0, cr + 1);
        transcript_.push_back(command);
        lastCommand_ = command;
        onCommand(command, now);
    }
    // Bytes without an end are dropped once there are too many of them.
    if (input_.size() > 4096) input_.clear();
    lastCommand_.clear();
    onTick(now);
    flush(now);
}

// ---------------------------------------------------------------------------

GratingMonoSim::GratingMonoSim(std::string linkPath, Options o)
    : PtyDevice(std::move(linkPath)), o_(std::move(o))
{
}

double GratingMonoSim::wavelength() const
{
    return o_.wavelength;
}

int GratingMonoSim::grating() const
{
    return o_.current;
}

namespace
{

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool wholeNumber(const std::string& t, long long& v)
{
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size();
}

} // namespace

void GratingMonoSim::onCommand(const std::string& c, std::int64_t now)
{
    if (c == "?GRATINGS") {
        reply(c, now);
        for (std::size_t i = 0; i < o_.gratings.size(); ++i)
            reply((static_cast<int>(i) + 1 == o_.current ? "\x1a" : " ") + std::to_string(i + 1) + "  " +
                      o_.gratings[i],
                  now);
        reply("ok", now);
    } else if (c == "?GRATING") {
        reply("?GRATING " + std::to_string(o_.current) + "  ok", now);
    } else if (c == "?NM") {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.3f", o_.wavelength);
        reply("?NM " + (nmOverride_.empty() ? std::string(buf) : nmOverride_) + " nm  ok", now);
    } else if (endsWith(c, " GOTO")) {
        const std::string num = c.substr(0, c.size() - 5);
        double x = 0;
        const auto r = std::from_chars(num.data(), num.data() + num.size(), x);
        if (num.empty() || r.ec != std::errc() || r.ptr != num.data() + num.size()) {
            reply(c + "  ?", now);
            return;
        }
        const double ms = o_.nmPerMs > 0 ? std::fabs(x - o_.wavelength) / o_.nmPerMs : 0;
        o_.wavelength = x;
        reply(c + "  ok", now, static_cast<std::int64_t>(std::ceil(ms)));
    } else if (endsWith(c, " GRATING")) {
        long long n = 0;
        if (!wholeNumber(c.substr(0, c.size() - 8), n) || n < 1 ||
            n > static_cast<long long>(o_.gratings.size())) {
            reply(c + "  ?", now);
            return;
        }
        o_.current = static_cast<int>(n);
        reply(c + "  ok", now, o_.gratingChangeMs);
    } else {
        reply(c + "  ?", now);
    }
}

// ---------------------------------------------------------------------------

StepperControllerSim::StepperControllerSim(std::string linkPath, Options o)
    : PtyDevice(std::move(linkPath)), o_(o), phys_(o.physical)
{
}

int StepperControllerSim::physical() const
{
    return static_cast<int>(phys_);
}

int StepperControllerSim::counter() const
{
    return static_cast<int>(phys_ - zero_);
}

void StepperControllerSim::startMove(long long to, const std::string& done, std::int64_t now)
{
    target_ = to;
    doneReply_ = done;
    doneCommand_ = lastCommand_;
    moving_ = true;
    lastTick_ = now;
    frac_ = 0;
    onTick(now);
}

void StepperControllerSim::onTick(std::int64_t now)
{
    if (!moving_) return;
    long long limit = target_;
    std::string reason = doneReply_;
    bool reference = false;
    if (limit < 0) {
        limit = 0;
        reason = "-E";
    } else if (limit > o_.maxSteps) {
        limit = o_.maxSteps;
        reason = "+E";
    }
    if (armed_ && phys_ < o_.reference && limit >= o_.reference) {
        limit = o_.reference;
        reason = "+E";
        reference = true;
    }
    const long long dist = std::llabs(limit - phys_);
    double budget = 1e300;
    if (o_.stepsPerMs > 0) {
        budget = static_cast<double>(now - lastTick_) * o_.stepsPerMs + frac_;
        lastTick_ = now;
    }
    if (budget >= static_cast<double>(dist)) {
        phys_ = limit;
        moving_ = false;
        if (reference) armed_ = false;
        // The end of a run is the answer to the command that started it.
        const std::string was = lastCommand_;
        lastCommand_ = doneCommand_;
        reply(reason, now);
        lastCommand_ = was;
        return;
    }
    const long long step = static_cast<long long>(budget);
    frac_ = budget - static_cast<double>(step);
    phys_ += limit > phys_ ? step : -step;
}

void StepperControllerSim::onCommand(const std::string& c, std::int64_t now)
{
    long long n = 0;
    if (c.empty()) {
        reply("?", now);
        return;
    }
    if (c == "A" || c == "R") {
        moving_ = false;
        if (c == "R") unit_ = 1;
        reply(c, now);
    } else if (c == "U0" || c == "U1") {
        unit_ = c == "U0" ? 5 : 1;
        reply(c, now);
    } else if (c == "K0" || c == "K1") {
        armed_ = c == "K0";
        reply(c, now);
    } else if ((c[0] == 'V' || c[0] == 'T') && wholeNumber(c.substr(1), n)) {
        reply(c, now);
    } else if (c == "F-") {
        startMove(-1, "-E", now);
    } else if (c == "F+") {
        startMove(static_cast<long long>(o_.maxSteps) + 1, "+E", now);
    } else if (c[0] == 'M' && wholeNumber(c.substr(1), n) && std::llabs(n) < (1LL << 40)) {
        startMove(phys_ + n * unit_, c, now);
    } else if (c == "L") {
        reply("L" + std::to_string(phys_ - zero_), now);
    } else if (c[0] == 'L' && wholeNumber(c.substr(1), n)) {
        zero_ = phys_ - n;
        reply(c, now);
    } else {
        reply("?", now);
    }
}

} // namespace vdsim
