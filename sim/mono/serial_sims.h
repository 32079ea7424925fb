#pragma once
// Serial devices on the far end of a pseudo-terminal: a grating
// monochromator ("ok" dialect) and a stepper-motor controller (echo dialect).
// The device's port is a symlink to the terminal's slave, so a test can
// unplug it and plug it back. Time is the caller's: service(now) reads what
// the module sent and writes what is due; start() runs that on a thread on
// the real clock instead.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vdsim
{

class PtyDevice
{
  public:
    explicit PtyDevice(std::string linkPath);
    virtual ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    const std::string& link() const { return link_; }
    // The slave's own path (what the link points at).
    std::string slavePath() const;
    void unplug();
    void plug();
    bool plugged() const { return master_ >= 0; }

    void service(std::int64_t nowMs);
    // Runs service() on a thread of its own, on the real clock.
    void start();
    void stop();
    static std::int64_t realNowMs();

    // Commands as they arrived, without the CR.
    std::vector<std::string> transcript() const;
    void clearTranscript();
    // Raw bytes received (for checking the line's settings).
    std::string received() const;

    // Faults.
    void setSilent(bool on) { silent_ = on; }
    void setSilentFor(const std::string& command) { silentFor_.insert(command); }
    void clearSilentFor() { silentFor_.clear(); }
    void setGarbled(bool on) { garbled_ = on; }
    void setEndless(bool on) { endless_ = on; }
    void setLatency(int ms) { latencyMs_ = ms; }
    // Answers to this command (including the end of a run it starts) come that much later.
    void setLatencyFor(const std::string& command, int ms) { latencyFor_[command] = ms; }
    // Every answer to this command is the given line instead.
    void setAnswerFor(const std::string& command, const std::string& line) { answerFor_[command] = line; }
    // Sends bytes as they are (tests of the line reader).
    void sendRaw(const std::string& bytes);

  protected:
    virtual void onCommand(const std::string& command, std::int64_t now) = 0;
    virtual void onTick(std::int64_t) {}
    // Queues a reply line (CR LF appended) due after the latency plus extraMs.
    void reply(const std::string& line, std::int64_t now, std::int64_t extraMs = 0);
    std::string lastCommand_;

  private:
    void openPty();
    void flush(std::int64_t now);
    std::string link_;
    int master_ = -1;
    // The device's own view of the terminal: what waits there for the reader.
    int watch_ = -1;
    std::string input_;
    std::string received_;
    std::vector<std::string> transcript_;
    std::deque<std::pair<std::int64_t, std::string>> out_;
    std::string pendingWrite_;
    bool silent_ = false;
    std::set<std::string> silentFor_;
    bool garbled_ = false;
    bool endless_ = false;
    int latencyMs_ = 0;
    std::map<std::string, int> latencyFor_;
    std::map<std::string, std::string> answerFor_;
    std::int64_t lastEndless_ = -1;
    mutable std::recursive_mutex mutex_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

class GratingMonoSim : public PtyDevice
{
  public:
    struct Options {
        std::vector<std::string> gratings{"1200 g/mm BLZ= 500NM", "600 g/mm BLZ= 1000NM",
                                          "300 g/mm BLZ= 2000NM"};
        int current = 1;
        double wavelength = 0;
        double nmPerMs = 0; // 0: a move takes no time
        int gratingChangeMs = 0;
    };
    GratingMonoSim(std::string linkPath, Options o);
    double wavelength() const;
    int grating() const;
    // Makes "?NM" report this instead of the wavelength (e.g. -1 while turning).
    void setReportedOverride(const std::string& text) { nmOverride_ = text; }

  protected:
    void onCommand(const std::string& command, std::int64_t now) override;

  private:
    Options o_;
    std::string nmOverride_;
};

class StepperControllerSim : public PtyDevice
{
  public:
    struct Options {
        int physical = 5000;    // where the motor stands at power-up
        int maxSteps = 1000000; // upper end switch
        int reference = 1000;   // reference mark an armed upward move stops at
        double stepsPerMs = 0;  // 0: a move takes no time
    };
    StepperControllerSim(std::string linkPath, Options o);
    int physical() const;
    int counter() const;

  protected:
    void onCommand(const std::string& command, std::int64_t now) override;
    void onTick(std::int64_t now) override;

  private:
    void startMove(long long to, const std::string& done, std::int64_t now);
    Options o_;
    long long phys_ = 0;
    long long zero_ = 0; // counter = phys - zero
    int unit_ = 1;
    bool armed_ = false;
    bool moving_ = false;
    long long target_ = 0;
    double frac_ = 0;
    std::int64_t lastTick_ = 0;
    std::string doneReply_;
    std::string doneCommand_;
};

} // namespace vdsim
