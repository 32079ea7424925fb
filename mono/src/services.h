#pragma once
// The module's own stand-ins for what the forms took from the platform: the
// clock, window-message pumping, message boxes, file dialogs, beeps, help,
// modal windows and timers. A host under test scripts them (hooks.h).
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

class QTimer;
class QWidget;

namespace mono
{

enum class Icon { Warning = 1, Question = 2, Information = 3 };
enum class Buttons { Ok = 0, OkCancel = 1, YesNo = 2, YesNoCancel = 3 };
enum class Answer { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

namespace services
{
std::int64_t nowMs();
// Lets pending window messages (and due module timers) run.
void processMessages();
Answer messageBox(Icon icon, const QString& text, Buttons buttons);
// Empty when the user cancelled.
QString openFileName(const QString& startPath);
void beep();
void help(bool html, const QString& file, const QString& topic, int context);
void runModal(QWidget* w);
// The folder of the host program, with a trailing '/'. VD_MONO_DIR overrides it.
QString programFolder();
} // namespace services

// A window timer: a QTimer on the real clock, or driven by the host's clock
// when a host scripts the services.
class ModuleTimer : public QObject
{
    Q_OBJECT
  public:
    explicit ModuleTimer(QObject* parent = nullptr);
    ~ModuleTimer() override;
    void setInterval(int ms);
    int interval() const { return interval_; }
    void setEnabled(bool on);
    bool isEnabled() const { return enabled_; }
    void setHandler(std::function<void()> h) { handler_ = std::move(h); }
    // Runs the handler when due on the host's clock (scripted mode only).
    void fireIfDue(std::int64_t now);

  private:
    void tick();
    int interval_ = 1000;
    bool enabled_ = false;
    std::int64_t due_ = 0;
    std::function<void()> handler_;
    QTimer* qt_ = nullptr;
};

// Fires the due scripted timers; no effect on the real clock.
void fireDueTimers();

// Sets up the timer registry now, so that it outlives whatever calls this
// while being constructed (the module's unload clean-up).
void prepareTimerRegistry();

} // namespace mono
