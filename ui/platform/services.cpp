/*
 * Puts Qt's message boxes, file dialogs, beep, URL opening and timers, and the login manager's
 * sleep signals, behind the service interfaces. Callers reach them through Svc(), which fills
 * every null pointer in one process-wide table with a real object and leaves entries set by
 * InstallServices() alone. The table holds plain pointers: the real objects belong to a static
 * set, and whoever installs others must keep those alive. Timers are handed out as a factory
 * instead, because each owner needs its own ids.
 */
#include "services.h"

#include "vdcore/ui_host.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <map>

namespace vdui
{
namespace
{

// A message box whose Help button asks for help without closing the box; the
// button texts stay English whatever the desktop's language.
class RealMessageBoxes final : public MessageBoxService
{
  public:
    // Builds a fresh box on the stack, runs it modally and returns the id of the pressed button,
    // or the Escape answer. helpContext only decides whether there is a Help button; its number is
    // not passed to onHelp.
    int Show(const MessageRequest& r, const std::function<void()>& onHelp) override
    {
        QDialog box(r.owner);
        box.setWindowTitle(r.caption);
        auto* layout = new QVBoxLayout(&box);
        auto* row = new QHBoxLayout;
        // SP_CustomBase stands for "no icon" here: an icon number outside the switch leaves it in
        // place, and the row then holds the text alone.
        QStyle::StandardPixmap pixmap = QStyle::SP_CustomBase;
        switch (r.icon) {
        case vdcore::kMsgIconError:
            pixmap = QStyle::SP_MessageBoxCritical;
            break;
        case vdcore::kMsgIconQuestion:
            pixmap = QStyle::SP_MessageBoxQuestion;
            break;
        case vdcore::kMsgIconExclamation:
            pixmap = QStyle::SP_MessageBoxWarning;
            break;
        case vdcore::kMsgIconInformation:
            pixmap = QStyle::SP_MessageBoxInformation;
            break;
        default:
            break;
        }
        if (pixmap != QStyle::SP_CustomBase) {
            auto* icon = new QLabel;
            icon->setPixmap(box.style()->standardIcon(pixmap).pixmap(32, 32));
            row->addWidget(icon, 0, Qt::AlignTop);
        }
        auto* text = new QLabel(r.text);
        // Left to itself a QLabel guesses the format, and a message containing tags would be shown
        // as rich text.
        text->setTextFormat(Qt::PlainText);
        row->addWidget(text, 1);
        layout->addLayout(row);
        auto* buttons = new QDialogButtonBox;
        auto add = [&](const char* label, int id, bool isDefault) {
            QPushButton* b = buttons->addButton(QString::fromLatin1(label), QDialogButtonBox::ActionRole);
            b->setDefault(isDefault);
            // The id is copied because add() has returned long before the click; the box can be
            // taken by reference since it outlives its own exec().
            QObject::connect(b, &QPushButton::clicked, &box, [&box, id] { box.done(id); });
        };
        switch (r.buttons) {
        case vdcore::kMsgOkCancel:
            add("OK", vdcore::kIdOk, true);
            add("Cancel", vdcore::kIdCancel, false);
            break;
        case vdcore::kMsgYesNoCancel:
            add("Yes", vdcore::kIdYes, true);
            add("No", vdcore::kIdNo, false);
            add("Cancel", vdcore::kIdCancel, false);
            break;
        case vdcore::kMsgYesNo:
            add("Yes", vdcore::kIdYes, true);
            add("No", vdcore::kIdNo, false);
            break;
        default:
            add("OK", vdcore::kIdOk, true);
            break;
        }
        if (r.helpContext != 0) {
            QPushButton* help = buttons->addButton(QStringLiteral("Help"), QDialogButtonBox::HelpRole);
            // Buttons in a QDialog are auto-default, so Enter would press Help while it has the
            // focus. Without that, Enter goes to the default button.
            help->setAutoDefault(false);
            QObject::connect(help, &QPushButton::clicked, &box, [onHelp] {
                if (onHelp) onHelp();
            });
        }
        layout->addWidget(buttons);
        // Escape (or closing the window) answers Cancel where there is one, No
        // in a Yes/No box, and OK in a box with OK alone.
        int escapeResult = vdcore::kIdCancel;
        if (r.buttons == vdcore::kMsgOk) escapeResult = vdcore::kIdOk;
        if (r.buttons == vdcore::kMsgYesNo) {
            escapeResult = vdcore::kIdNo;
            box.setWindowFlag(Qt::WindowCloseButtonHint, false);
        }
        // Headless nobody sees the box: what it says goes to stderr as well.
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
            // The temporary byte arrays live until the whole call ends, so both constData()
            // pointers stay valid while fprintf reads them.
            std::fprintf(stderr, "%s: %s\n", r.caption.toLocal8Bit().constData(),
                         r.text.toLocal8Bit().constData());
            std::fflush(stderr);
        }
        const int code = box.exec(); // a button ends the box with its own number
        // Escape and closing end exec() with Rejected, which is 0. This tells them apart from a
        // button only as long as no button id is 0.
        return code == QDialog::Rejected ? escapeResult : code;
    }
};

class RealFileDialogs final : public FileDialogService
{
  public:
    QString OpenFileName(QWidget* owner, const QString& folder, const QString& filter) override
    {
        // ReadOnly asks Qt's dialog not to let the user change the folder's contents while
        // choosing a file.
        return QFileDialog::getOpenFileName(owner, QStringLiteral("Open"), folder, filter, nullptr,
                                            QFileDialog::ReadOnly);
    }
    QString SaveFileName(QWidget* owner, const QString& suggested, const QString& filter) override
    {
        // The suggestion may be a folder with a file name, which is then preselected. Qt asks
        // before an existing file is chosen, so the caller gets a name already confirmed.
        return QFileDialog::getSaveFileName(owner, QStringLiteral("Save As"), suggested, filter);
    }
};

class RealBeeps final : public BeepService
{
  public:
    // Qt has a single alert sound, so the kind makes no difference here.
    void Beep(BeepKind) override { QApplication::beep(); }
};

class RealUrls final : public UrlService
{
  public:
    // True means that the desktop accepted the request, not that the page has loaded.
    bool Open(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

// Keeps one QTimer per id, made at the first Set() and reused afterwards. The map owns them, so
// destroying the set ends all its ticks.
class RealTimers final : public TimerService
{
  public:
    void Set(int id, int intervalMs, std::function<void()> tick) override
    {
        auto& t = m_timers[id];
        if (!t) t = std::make_unique<QTimer>();
        // Drops the earlier tick. Without this, a second Set(0, ...) would add a connection and
        // each timeout would run both the old and the new function.
        t->disconnect();
        QObject::connect(t.get(), &QTimer::timeout, t.get(), std::move(tick));
        // Starting a running timer restarts it: Set(0, 1000) followed by Set(0, 200) ticks every
        // 200 ms from the second call on.
        t->start(intervalMs);
    }
    void Kill(int id) override
    {
        auto it = m_timers.find(id);
        // Stopped but not erased, so a tick may kill its own timer without destroying it in the
        // middle of its signal. An unknown id is ignored.
        if (it != m_timers.end()) it->second->stop();
    }
    bool IsActive(int id) const override
    {
        auto it = m_timers.find(id);
        return it != m_timers.end() && it->second->isActive();
    }

  private:
    std::map<int, std::unique_ptr<QTimer>> m_timers;
};

// Sleep and wake through the login manager on the system bus. Without a system
// bus (containers, headless machines) there are no events and keep-awake is a
// no-op; the program runs the same.
class RealPower final : public QObject, public PowerService
{
    Q_OBJECT
  public:
    // The string-based SLOT() is looked up at run time, which needs Q_OBJECT and the services.moc
    // include at the end.
    RealPower()
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (bus.isConnected())
            bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                        this, SLOT(onPrepareForSleep(bool)));
    }
    void SetHandler(Handler handler) override { m_handler = std::move(handler); }
    void KeepAwake() override
    {
        // One inhibitor is enough, so further calls do nothing once it is held.
        if (m_keepAwake.isValid()) return;
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) return;
        QDBusInterface manager(QStringLiteral("org.freedesktop.login1"),
                               QStringLiteral("/org/freedesktop/login1"),
                               QStringLiteral("org.freedesktop.login1.Manager"), bus);
        // The call waits for the reply. The login manager keeps the inhibitor for as long as the
        // returned descriptor is open, so m_keepAwake must hold on to it.
        QDBusReply<QDBusUnixFileDescriptor> reply =
            manager.call(QStringLiteral("Inhibit"), QStringLiteral("sleep:idle"), QStringLiteral("Valdorix"),
                         QStringLiteral("A measurement device is open"), QStringLiteral("block"));
        // An error reply leaves m_keepAwake invalid: KeepingAwake() stays false and a later
        // KeepAwake() tries again.
        if (reply.isValid()) m_keepAwake = reply.value();
    }
    bool KeepingAwake() const override { return m_keepAwake.isValid(); }

  private slots:
    // True becomes event 4, false becomes 18 and then 7. The handler's answer is ignored, since
    // this signal only announces what is happening.
    void onPrepareForSleep(bool goingDown)
    {
        if (!m_handler) return;
        if (goingDown) {
            m_handler(kPowerSuspend);
        } else {
            // The order the frame expects: automatic resume first, then the resume after suspend.
            m_handler(kPowerResumeAutomatic);
            m_handler(kPowerResumeSuspend);
        }
    }

  private:
    Handler m_handler;
    QDBusUnixFileDescriptor m_keepAwake;
};

class RealDialogRunner final : public DialogRunner
{
  public:
    int Run(QDialog& dialog) override { return dialog.exec(); }
};

// Owns the real objects behind the table's plain pointers. Power starts null, because building it
// already connects to the bus.
struct RealSet {
    std::unique_ptr<MessageBoxService> messages = MakeRealMessageBoxes();
    std::unique_ptr<FileDialogService> files = MakeRealFileDialogs();
    std::unique_ptr<BeepService> beeps = MakeRealBeeps();
    std::unique_ptr<UrlService> urls = MakeRealUrls();
    std::unique_ptr<DialogRunner> dialogs = MakeRealDialogRunner();
    std::unique_ptr<PowerService> power;
};

RealSet& Real()
{
    static RealSet set;
    return set;
}

// Starts with every member empty. It is kept apart from Real(), so that installing other services
// never destroys a real one.
Services& Current()
{
    static Services s;
    return s;
}

} // namespace

std::unique_ptr<MessageBoxService> MakeRealMessageBoxes()
{
    return std::make_unique<RealMessageBoxes>();
}
std::unique_ptr<FileDialogService> MakeRealFileDialogs()
{
    return std::make_unique<RealFileDialogs>();
}
std::unique_ptr<BeepService> MakeRealBeeps()
{
    return std::make_unique<RealBeeps>();
}
std::unique_ptr<UrlService> MakeRealUrls()
{
    return std::make_unique<RealUrls>();
}
std::unique_ptr<TimerService> MakeRealTimers()
{
    return std::make_unique<RealTimers>();
}
std::unique_ptr<PowerService> MakeRealPower()
{
    return std::make_unique<RealPower>();
}
std::unique_ptr<DialogRunner> MakeRealDialogRunner()
{
    return std::make_unique<RealDialogRunner>();
}

// Fills the gaps at each call, so a table installed with only some members is complete before
// anyone uses it. The pointers found are stored, and later calls keep them.
Services& Svc()
{
    Services& s = Current();
    if (!s.messages) s.messages = Real().messages.get();
    if (!s.files) s.files = Real().files.get();
    if (!s.beeps) s.beeps = Real().beeps.get();
    if (!s.urls) s.urls = Real().urls.get();
    if (!s.dialogs) s.dialogs = Real().dialogs.get();
    if (!s.power) {
        // The bus connection is made only when the program first needs power events.
        if (!Real().power) Real().power = MakeRealPower();
        s.power = Real().power.get();
    }
    if (!s.makeTimers) s.makeTimers = [] { return MakeRealTimers(); };
    return s;
}

// Replaces the whole table and does not merge: after installing only messages, the next Svc()
// takes the real ones for the rest, not the previous ones. Passing the returned set back in
// restores the earlier state.
Services InstallServices(const Services& services)
{
    Services previous = Current();
    Current() = services;
    return previous;
}

} // namespace vdui

#include "services.moc"
