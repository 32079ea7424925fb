/*
 * Gives the module its clock, message pump, dialogs, help and timers, taking each from the host's
 * hook table when it offers one and from Qt or the system otherwise. The table is looked up once
 * and kept. A hooked clock also changes how timers work: they own no QTimer but sit in a shared
 * list, which fireDueTimers checks against the scripted time. That check runs after each
 * processMessages pass or when the host calls fire_timers.
 */
#include "services.h"

#include "hooks.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

namespace mono
{
namespace
{

std::vector<ModuleTimer*>& timers()
{
    static std::vector<ModuleTimer*> list;
    return list;
}

extern "C" void fireTimersFromHost()
{
    fireDueTimers();
}

VdMonoHostHooks* hooks()
{
    static VdMonoHostHooks* const h = [] {
        // Searches the symbols already loaded in the process, so no link dependency on the host is
        // needed. A failed lookup is remembered as null too, and later calls do not search again.
        auto fn = reinterpret_cast<VdMonoHostHooksFn>(dlsym(RTLD_DEFAULT, "vd_mono_host_hooks"));
        VdMonoHostHooks* table = fn ? fn() : nullptr;
        if (table) table->fire_timers = &fireTimersFromHost;
        return table;
    }();
    return h;
}

bool scriptedClock()
{
    return hooks() && hooks()->now_ms;
}

} // namespace

namespace services
{

std::int64_t nowMs()
{
    if (scriptedClock()) return hooks()->now_ms(hooks()->user);
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

void processMessages()
{
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (hooks() && hooks()->pump) hooks()->pump(hooks()->user);
    // Comes last, so timers see any clock change made by the host's pump. On the real clock it
    // returns at once, as the QTimers have fired in processEvents.
    fireDueTimers();
}

Answer messageBox(Icon icon, const QString& text, Buttons buttons)
{
    if (hooks() && hooks()->message_box) {
        const QByteArray utf8 = text.toUtf8();
        // The host's number is cast unchecked, so it must use the values of Answer.
        return static_cast<Answer>(hooks()->message_box(hooks()->user, static_cast<int>(icon),
                                                        utf8.constData(), static_cast<int>(buttons)));
    }
    QMessageBox::StandardButtons set = QMessageBox::Ok;
    switch (buttons) {
    case Buttons::Ok:
        set = QMessageBox::Ok;
        break;
    case Buttons::OkCancel:
        set = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    case Buttons::YesNo:
        set = QMessageBox::Yes | QMessageBox::No;
        break;
    case Buttons::YesNoCancel:
        set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
    }
    QMessageBox box(icon == Icon::Warning    ? QMessageBox::Warning
                    : icon == Icon::Question ? QMessageBox::Question
                                             : QMessageBox::Information,
                    QCoreApplication::applicationName(), text, set);
    switch (box.exec()) {
    case QMessageBox::Ok:
        return Answer::Ok;
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

QString openFileName(const QString& startPath)
{
    if (hooks() && hooks()->open_file) {
        char buf[4096] = {};
        const QByteArray start = startPath.toUtf8();
        if (hooks()->open_file(hooks()->user, start.constData(), buf, static_cast<int>(sizeof buf)) == 1) {
            // Guarantees an end to the string even if the host filled the whole buffer.
            buf[sizeof buf - 1] = 0;
            return QString::fromUtf8(buf);
        }
        return {};
    }
    return QFileDialog::getOpenFileName(nullptr, QString(), startPath,
                                        QStringLiteral("(*.cfg) (*.cfg);;*.* (*)"), nullptr,
                                        QFileDialog::ReadOnly);
}

void beep()
{
    if (hooks() && hooks()->beep)
        hooks()->beep(hooks()->user);
    else
        QApplication::beep();
}

void help(bool html, const QString& file, const QString& topic, int context)
{
    if (hooks() && hooks()->help) {
        const QByteArray f = file.toUtf8(), t = topic.toUtf8();
        // A null topic reaches the host as a null pointer, which keeps a context-number request
        // distinct from a topic that is merely empty.
        hooks()->help(hooks()->user, html ? 1 : 0, f.constData(), topic.isNull() ? nullptr : t.constData(),
                      context);
        return;
    }
    // HTML help opens in the user's browser; the old context help has no viewer here.
    if (html) {
        QUrl url = QUrl::fromLocalFile(file);
        if (!topic.isEmpty()) url.setFragment(topic);
        QDesktopServices::openUrl(url);
    }
}

void runModal(QWidget* w)
{
    if (hooks() && hooks()->run_modal) {
        hooks()->run_modal(hooks()->user, w);
        return;
    }
    if (auto* dlg = qobject_cast<QDialog*>(w)) dlg->exec();
}

QString programFolder()
{
    const QByteArray env = qgetenv("VD_MONO_DIR");
    QString dir;
    if (!env.isEmpty()) {
        dir = QString::fromLocal8Bit(env);
    } else {
        char path[4096];
        // readlink writes no terminator, so one byte is held back for it.
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        if (n > 0) {
            path[n] = 0;
            dir = QFileInfo(QString::fromLocal8Bit(path)).absolutePath();
        }
    }
    // Callers append file names directly, hence the slash. An unknown folder stays empty, since a
    // slash alone would mean the root directory.
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

} // namespace services

ModuleTimer::ModuleTimer(QObject* parent) : QObject(parent)
{
    // The kind of timer is settled here for its whole life: with a QTimer, qt_ is set and due_ is
    // unused; on the scripted clock qt_ stays null.
    if (!scriptedClock()) {
        qt_ = new QTimer(this);
        connect(qt_, &QTimer::timeout, this, [this] { tick(); });
    }
    timers().push_back(this);
}

ModuleTimer::~ModuleTimer()
{
    auto& list = timers();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void ModuleTimer::setInterval(int ms)
{
    interval_ = std::max(ms, 1);
    if (qt_)
        qt_->setInterval(interval_);
    else
        due_ = services::nowMs() + interval_;
}

void ModuleTimer::setEnabled(bool on)
{
    // Enabling a running timer again does not postpone its next tick.
    if (on == enabled_) return;
    enabled_ = on;
    if (qt_) {
        if (on)
            qt_->start(interval_);
        else
            qt_->stop();
    } else if (on) {
        due_ = services::nowMs() + interval_;
    }
}

void ModuleTimer::fireIfDue(std::int64_t now)
{
    if (qt_ || !enabled_ || now < due_) return;
    // Moved on before the handler runs, so a handler that pumps messages does not re-enter at the
    // same time. Missed periods are dropped: with interval 200 and due_ 1000, a check at 1650
    // ticks once and sets 1850.
    due_ = now + interval_;
    tick();
}

void ModuleTimer::tick()
{
    if (enabled_ && handler_) handler_();
}

// Builds the list early; statics are destroyed in reverse order, so it outlives those completed
// after this call.
void prepareTimerRegistry()
{
    timers();
}

void fireDueTimers()
{
    if (!scriptedClock()) return;
    const std::int64_t now = services::nowMs();
    // Works on a copy because a handler may create or delete timers and so change the list. A
    // deleted timer's QPointer turns null and is skipped; a new one waits for the next round.
    std::vector<QPointer<ModuleTimer>> due;
    for (ModuleTimer* t : timers())
        due.emplace_back(t);
    for (auto& t : due)
        if (t) t->fireIfDue(now);
}

} // namespace mono
