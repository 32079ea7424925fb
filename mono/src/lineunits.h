#pragma once
// The serial line units: one port each, a command line out, reply lines in.
// The grating dialect answers every command with lines ending in "ok"; the
// stepper-controller dialect echoes commands and answers with short codes.
#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>

namespace mono
{

// Longest reply line kept; a longer run of bytes without CR LF is no reply.
constexpr std::size_t kMaxLineBytes = 4096;
// A read gives up on a line when no byte came for this long.
constexpr int kByteWaitMs = 20;
// A read outside any wait is bounded by this.
constexpr int kDefaultReadMs = 1000;

// Waits a little for the port without spinning: on the real clock it sleeps on
// the descriptor (or alone) for at most a few milliseconds. Lets no host event
// through: a host event handled inside a read could stop the device and read a
// reply meant for the read it interrupted.
void portWait(int fd, std::int64_t remainingMs);
// portWait, then the host's events: for the pauses between commands.
void idleWait(int fd, std::int64_t remainingMs);
// Pumps for ms on the module's clock; ends early when done() says so.
void pumpFor(int ms, const std::function<bool()>& done = {});

// A save-file dialog (asks before overwriting); the host answers it when it
// scripts the module's services. Empty when cancelled.
QString saveFileName(const QString& title, const QString& name, const QString& filter, const QString& ext);

// A serial port through termios: raw, 9600 8N1, exclusive.
class SerialLine
{
  public:
    ~SerialLine() { Close(); }
    // "/..." is a path, "COMn" is /dev/ttyS(n-1); anything else is refused.
    static std::string DevicePath(const std::string& name);
    bool Open(const std::string& name);
    void Close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool Write(const std::string& bytes);
    // One raw line up to CR LF, the first pause of kByteWaitMs, the deadline or
    // kMaxLineBytes. got is false when no byte at all arrived or the line overran.
    std::string ReadLine(std::int64_t deadline, bool& got);

  private:
    int fd_ = -1;
};

// Shows reply lines in a form's memo while it is visible.
using EchoTarget = QPointer<QPlainTextEdit>;

// What both dialects share: the port, the memo that echoes reply lines, and
// the read of one reply, shown and then classified in the unit's own dialect.
class LineUnit
{
  public:
    virtual ~LineUnit() = default;
    void ComOpen(const std::string& port);
    void ComClose();
    // Reads one reply line up to the deadline (kDefaultReadMs from now when
    // negative) and classifies it; -1 when the port is not open.
    int ComReadReply(std::int64_t deadline = -1);
    // Classifies and parses one reply text as it came off the line.
    virtual int Classify(const std::string& raw) = 0;

    bool open() const { return line_.isOpen(); }
    int fd() const { return line_.fd(); }
    void setEcho(QPlainTextEdit* memo) { echo_ = memo; }
    QPlainTextEdit* echo() const { return echo_.data(); }

  protected:
    virtual void show(const std::string& text) = 0;
    SerialLine line_;
    EchoTarget echo_;
};

class GratingUnit : public LineUnit
{
  public:
    GratingUnit(bool firstPause) : firstPause_(firstPause) {}
    void ComSend(const std::string& command);
    bool ComSendAndWait(const std::string& command, int timeoutMs);
    // -1 nothing, 1 a line with "ok", 0 another line.
    int Classify(const std::string& raw) override;

    const QStringList& echoList() const { return echoList_; }
    bool listMode() const { return listMode_; }
    const std::string& gratingName(int n) const { return names_[n - 1]; }
    int currentGrating() const { return current_; }
    float wavelength() const { return wavelength_; }
    void setWavelength(float w) { wavelength_ = w; }
    // Back to the state at load (tests).
    void reset();

  private:
    void show(const std::string& text) override;
    bool firstPause_;
    QStringList echoList_;
    bool listMode_ = false;
    std::string names_[8];
    int current_ = 0;
    float wavelength_ = 0;
};

class StepperUnit : public LineUnit
{
  public:
    void ComSend(const std::string& command);
    int ComSendAndWait(const std::string& command, int timeoutMs);
    // 0 nothing, 1 echo, 2 "L" position, 3 "-E", 4 "+E", -2 other.
    int Classify(const std::string& raw) override;

    const std::string& lastCommand() const { return last_; }
    int position() const { return position_; }
    void reset();

  private:
    void show(const std::string& text) override;
    std::string last_;
    int position_ = 0;
};

GratingUnit& COMn_SP275U();
GratingUnit& COMn_SP2155U();
StepperUnit& COMnU();

// A reply is classified when the stepper unit read a line (not 0, not -1).
inline bool classified(int reply)
{
    return reply != 0 && reply != -1;
}

} // namespace mono
