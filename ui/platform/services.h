#pragma once
// The program's reach into the desktop: message boxes, file dialogs, beeps,
// opening addresses in the browser, timers and power events. Each is a small
// interface with a real implementation (services.cpp) and a scripted one for
// tests (scripted_services.h). Everything else in ui/ calls these, never the
// desktop directly, so that a test can run the real start-up and answer what
// the program asks.
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QDialog;
class QWidget;

namespace vdui
{

// Buttons and icons use the numbers of vdcore::MsgButtons and vdcore::MsgIcon;
// results those of vdcore::MsgResult.
struct MessageRequest {
    QWidget* owner = nullptr;
    QString caption;
    QString text;
    int buttons = 0;
    int icon = 0;
    unsigned helpContext = 0; // 0: no Help button
};

class MessageBoxService
{
  public:
    virtual ~MessageBoxService() = default;
    // Modal; onHelp runs each time Help is pressed and the box stays open.
    virtual int Show(const MessageRequest& request, const std::function<void()>& onHelp) = 0;
};

class FileDialogService
{
  public:
    virtual ~FileDialogService() = default;
    // Empty when cancelled.
    virtual QString OpenFileName(QWidget* owner, const QString& folder, const QString& filter) = 0;
    virtual QString SaveFileName(QWidget* owner, const QString& suggested, const QString& filter) = 0;
};

enum class BeepKind { Default, Asterisk, Exclamation };

class BeepService
{
  public:
    virtual ~BeepService() = default;
    virtual void Beep(BeepKind kind) = 0;
};

class UrlService
{
  public:
    virtual ~UrlService() = default;
    // Opens the address in the desktop's browser; false when nothing could open it.
    virtual bool Open(const QUrl& url) = 0;
};

// Runs the program's modal dialogs, so that a test can answer any of them.
class DialogRunner
{
  public:
    virtual ~DialogRunner() = default;
    // Shows the dialog modally and returns its result (QDialog::Accepted, Rejected or
    // the code it ended with).
    virtual int Run(QDialog& dialog) = 0;
};

// Numbered timers of one owner, as the view uses them (0 and 1).
class TimerService
{
  public:
    virtual ~TimerService() = default;
    virtual void Set(int id, int intervalMs, std::function<void()> tick) = 0;
    virtual void Kill(int id) = 0;
    virtual bool IsActive(int id) const = 0;
};

// Power events with the classic numbers the frame's handler switches on.
enum PowerEvent : int {
    kPowerQuerySuspend = 0,
    kPowerSuspend = 4,
    kPowerResumeSuspend = 7,
    kPowerResumeAutomatic = 18,
};

class PowerService
{
  public:
    virtual ~PowerService() = default;
    // The handler answers false to refuse a query.
    using Handler = std::function<bool(int event)>;
    virtual void SetHandler(Handler handler) = 0;
    // Keep the computer from sleeping from now on (until the process ends).
    virtual void KeepAwake() = 0;
    virtual bool KeepingAwake() const = 0;
};

struct Services {
    MessageBoxService* messages = nullptr;
    FileDialogService* files = nullptr;
    BeepService* beeps = nullptr;
    UrlService* urls = nullptr;
    PowerService* power = nullptr;
    DialogRunner* dialogs = nullptr;
    // Each owner of timers makes its own set.
    std::function<std::unique_ptr<TimerService>()> makeTimers;
};

// The installed services; the real ones unless a test installed others.
Services& Svc();
// Installs services (members left null keep the real ones); returns the previous set.
Services InstallServices(const Services& services);

// The real implementations, for the program and for tests that want one of them.
std::unique_ptr<MessageBoxService> MakeRealMessageBoxes();
std::unique_ptr<FileDialogService> MakeRealFileDialogs();
std::unique_ptr<BeepService> MakeRealBeeps();
std::unique_ptr<UrlService> MakeRealUrls();
std::unique_ptr<TimerService> MakeRealTimers();
std::unique_ptr<PowerService> MakeRealPower();
std::unique_ptr<DialogRunner> MakeRealDialogRunner();

} // namespace vdui
