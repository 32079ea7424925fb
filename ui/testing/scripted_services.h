#pragma once
// Scripted services for tests: they record what the program asks and answer
// from queues the test fills. A scripted message box can keep the event loop
// running while it is "open", as a real modal box does.
#include "services.h"

#include "vdcore/ui_host.h"

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace vdui
{

class ScriptedMessageBoxes final : public MessageBoxService
{
  public:
    struct Answer {
        int result = vdcore::kIdOk;
        int pressHelp = 0;               // Help presses before the answer
        int runEventsMs = 0;             // event loop time while open
        std::function<void()> whileOpen; // runs while the box is open
    };
    struct Shown {
        MessageRequest request;
        int result = 0;
        QThread* thread = nullptr; // the thread that showed the box
    };

    void Push(int result) { m_answers.push_back(Answer{result, 0, 0, {}}); }
    void Push(Answer a) { m_answers.push_back(std::move(a)); }

    int Show(const MessageRequest& r, const std::function<void()>& onHelp) override
    {
        Answer a;
        if (!m_answers.empty()) {
            a = std::move(m_answers.front());
            m_answers.pop_front();
        } else {
            // Unscripted: the default button, as a user pressing Enter would.
            a.result = (r.buttons == vdcore::kMsgYesNo || r.buttons == vdcore::kMsgYesNoCancel)
                           ? vdcore::kIdYes
                           : vdcore::kIdOk;
        }
        for (int i = 0; i < a.pressHelp; ++i)
            if (onHelp) onHelp();
        if (a.runEventsMs > 0) {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < a.runEventsMs)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        if (a.whileOpen) a.whileOpen();
        shown.push_back({r, a.result, QThread::currentThread()});
        return a.result;
    }

    std::vector<QString> Texts() const
    {
        std::vector<QString> out;
        for (const auto& s : shown)
            out.push_back(s.request.text);
        return out;
    }

    std::vector<Shown> shown;

  private:
    std::deque<Answer> m_answers;
};

class ScriptedFileDialogs final : public FileDialogService
{
  public:
    QString OpenFileName(QWidget*, const QString& folder, const QString&) override
    {
        openFolders.push_back(folder);
        return Next();
    }
    QString SaveFileName(QWidget*, const QString& suggested, const QString& filter) override
    {
        saveSuggestions.push_back(suggested);
        saveFilters.push_back(filter);
        return Next();
    }
    std::deque<QString> answers;
    std::vector<QString> openFolders, saveSuggestions, saveFilters;

  private:
    QString Next()
    {
        if (answers.empty()) return {};
        QString s = answers.front();
        answers.pop_front();
        return s;
    }
};

class ScriptedBeeps final : public BeepService
{
  public:
    void Beep(BeepKind kind) override { beeps.push_back(kind); }
    std::vector<BeepKind> beeps;
};

class ScriptedUrls final : public UrlService
{
  public:
    bool Open(const QUrl& url) override
    {
        opened.push_back(url);
        return browser;
    }
    std::vector<QUrl> opened;
    bool browser = true; // false: no browser opens anything
};

// Timers that tick only when the test says so.
class ScriptedTimers final : public TimerService
{
  public:
    void Set(int id, int intervalMs, std::function<void()> tick) override
    {
        m_timers[id] = {intervalMs, std::move(tick), true};
    }
    void Kill(int id) override
    {
        auto it = m_timers.find(id);
        if (it != m_timers.end()) it->second.active = false;
    }
    bool IsActive(int id) const override
    {
        auto it = m_timers.find(id);
        return it != m_timers.end() && it->second.active;
    }
    int Interval(int id) const
    {
        auto it = m_timers.find(id);
        return it == m_timers.end() ? -1 : it->second.interval;
    }
    // Runs one tick of an active timer; false when it is not running.
    bool Tick(int id)
    {
        auto it = m_timers.find(id);
        if (it == m_timers.end() || !it->second.active) return false;
        auto tick = it->second.tick;
        tick();
        return true;
    }

  private:
    struct Entry {
        int interval = 0;
        std::function<void()> tick;
        bool active = false;
    };
    std::map<int, Entry> m_timers;
};

class ScriptedPower final : public PowerService
{
  public:
    void SetHandler(Handler handler) override { m_handler = std::move(handler); }
    void KeepAwake() override { m_keepAwake = true; }
    bool KeepingAwake() const override { return m_keepAwake; }
    // Delivers an event as the system would; returns the handler's answer.
    bool Send(int event) { return m_handler ? m_handler(event) : true; }
    bool HasHandler() const { return static_cast<bool>(m_handler); }

  private:
    Handler m_handler;
    bool m_keepAwake = false;
};

// Modal dialogs answered by the test: each Run takes the next answer, a function that
// may fill the dialog's fields and returns its result. Unscripted, a dialog ends as
// Escape ends it (Rejected). The dialog's object name (or class name) is recorded.
class ScriptedDialogs final : public DialogRunner
{
  public:
    using Answer = std::function<int(QDialog&)>;
    void Push(Answer a) { m_answers.push_back(std::move(a)); }
    void Push(int result)
    {
        m_answers.push_back([result](QDialog&) { return result; });
    }

    int Run(QDialog& dialog) override
    {
        const QString name = dialog.objectName().isEmpty() ? QString::fromLatin1(dialog.metaObject()->className())
                                                           : dialog.objectName();
        shown.push_back(name);
        if (m_answers.empty()) return QDialog::Rejected;
        Answer a = std::move(m_answers.front());
        m_answers.pop_front();
        return a(dialog);
    }

    std::vector<QString> shown;

  private:
    std::deque<Answer> m_answers;
};

// Every service scripted, installed for the lifetime of the object.
struct ScriptedServices {
    ScriptedMessageBoxes messages;
    ScriptedFileDialogs files;
    ScriptedBeeps beeps;
    ScriptedUrls urls;
    ScriptedPower power;
    ScriptedDialogs dialogs;
    std::vector<ScriptedTimers*> timers; // every timer set made, in order

    ScriptedServices()
    {
        Services s;
        s.messages = &messages;
        s.files = &files;
        s.beeps = &beeps;
        s.urls = &urls;
        s.power = &power;
        s.dialogs = &dialogs;
        s.makeTimers = [this] {
            auto t = std::make_unique<ScriptedTimers>();
            timers.push_back(t.get());
            return std::unique_ptr<TimerService>(std::move(t));
        };
        m_previous = InstallServices(s);
    }
    ~ScriptedServices() { InstallServices(m_previous); }
    ScriptedServices(const ScriptedServices&) = delete;
    ScriptedServices& operator=(const ScriptedServices&) = delete;

  private:
    Services m_previous;
};

} // namespace vdui
