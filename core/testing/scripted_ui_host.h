/*
 * A recording call from the core takes the mutex, stores its arguments and, where a reply is
 * needed, pops the front of the matching answer deque, so answers are used in the order they were
 * pushed. The record is made before the queue is looked at, so a question that got the default
 * reply still shows up in messages or dialogs. The public fields are reached without the mutex, so
 * a test fills and reads them while no other thread calls the host. ScopedUiHost registers the
 * host without owning it.
 */
#pragma once
// A UiHost for tests: it records everything the core asks of the user
// interface and answers message boxes and dialogs from queues that the test
// fills beforehand. An empty queue answers as the null host does.
//
// Install it for the lifetime of a test with ScopedUiHost.
#include "vdcore/ui_host.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vdcore::testing
{

// The members stand in the order of MessageBox's parameters because the record is built from a
// braced list; swapping two ints here would still compile and mix up their values.
struct RecordedMessage {
    std::string text;
    int buttons = kMsgOk;
    int icon = kMsgIconNone;
    unsigned helpContext = 0;
};

// One shape serves all four dialogs. Fields that a kind does not use stay empty or 0.
struct RecordedDialog {
    std::string kind;          // "comment", "range", "overwrite", "savefile"
    std::string text;          // comment text, overwrite message, suggested file name
    std::string extra;         // overwrite question, save filter
    // For an overwrite dialog this is 1 if the Discard button was offered and 0 if not.
    std::uint32_t records = 0; // range: records in the file
};

// With ok false the dialog counts as cancelled and the caller's from and to stay untouched.
struct RangeAnswer {
    bool ok = false;
    std::uint32_t from = 0, to = 0;
};

struct CommentAnswer {
    bool ok = false;
    std::string comment;
};

class ScriptedUiHost : public UiHost
{
  public:
    // --- what was asked (read by the test) ---
    std::vector<std::string> statusTexts;
    std::vector<RecordedMessage> messages;
    std::vector<RecordedDialog> dialogs;
    std::vector<std::string> commentLines;
    std::vector<std::string> viewPaths;
    std::vector<std::string> recentFiles;
    int plotRepaints = 0;
    int refreshes = 0;
    // Begin calls minus End calls, so 0 means they are balanced. Clear leaves it alone, since a
    // wait may still be open.
    int waitCursorDepth = 0;
    int waitCursorCalls = 0;
    int keepAwakeRequests = 0;

    // --- answers (filled by the test) ---
    std::deque<int> messageAnswers;
    std::deque<CommentAnswer> commentAnswers;
    std::deque<RangeAnswer> rangeAnswers;
    std::deque<int> overwriteAnswers;
    std::deque<std::string> saveFileAnswers;
    bool running = false;
    std::string commandLine;
    UiRect virtualScreen{0, 0, 1920, 1080};
    UiRect mainWindow{};

    // Texts of all message boxes, for quick checks.
    std::vector<std::string> MessageTexts() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& m : messages)
            out.push_back(m.text);
        return out;
    }
    std::string LastMessage() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return messages.empty() ? std::string() : messages.back().text;
    }
    // Empties the records only. Queued answers, running and waitCursorDepth survive, so an answer
    // left unused goes to the next question of its kind.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        statusTexts.clear();
        messages.clear();
        dialogs.clear();
        commentLines.clear();
        viewPaths.clear();
        recentFiles.clear();
        plotRepaints = refreshes = waitCursorCalls = keepAwakeRequests = 0;
    }

    // --- UiHost ---
    void SetStatusText(const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        statusTexts.push_back(text);
    }
    void RepaintPlotFrame() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++plotRepaints;
    }
    void RefreshAfterResetOrLoad() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++refreshes;
        // Ends the running state here too, so ViewRunning turns false without a call of
        // SetViewRunning.
        running = false;
    }
    void SetCommentLine(const std::string& comment) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        commentLines.push_back(comment);
    }
    void SetViewPath(const std::string& path) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        viewPaths.push_back(path);
    }
    int MessageBox(const std::string& text, int buttons = kMsgOk, int icon = kMsgIconNone,
                   unsigned helpContext = 0) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        messages.push_back({text, buttons, icon, helpContext});
        if (!messageAnswers.empty()) {
            int a = messageAnswers.front();
            messageAnswers.pop_front();
            return a;
        }
        // A box with only an OK button can only be confirmed; with other button sets the
        // unscripted reply is Cancel.
        return (buttons == kMsgOk) ? kIdOk : kIdCancel;
    }
    bool EditFileComment(CommentEdit& edit) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dialogs.push_back({"comment", edit.comment, {}, 0});
        if (commentAnswers.empty()) return false;
        CommentAnswer a = commentAnswers.front();
        commentAnswers.pop_front();
        if (a.ok) {
            // Compared before the assignment below, after which both would be equal. Answering
            // "first" with "first" returns true but leaves changed false.
            edit.changed = (a.comment != edit.comment);
            edit.comment = a.comment;
            edit.length = static_cast<int>(a.comment.size());
        }
        return a.ok;
    }
    bool ChooseRecordRange(std::uint32_t records, std::uint32_t& from, std::uint32_t& to) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dialogs.push_back({"range", {}, {}, records});
        if (rangeAnswers.empty()) return false;
        RangeAnswer a = rangeAnswers.front();
        rangeAnswers.pop_front();
        if (a.ok) {
            from = a.from;
            to = a.to;
        }
        return a.ok;
    }
    int AskOverwrite(const std::string& message, const std::string& question, bool showDiscard) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dialogs.push_back({"overwrite", message, question, showDiscard ? 1u : 0u});
        // Without a scripted answer the question is cancelled, so a test must ask for an overwrite
        // explicitly.
        if (overwriteAnswers.empty()) return kOverwriteCancel;
        int a = overwriteAnswers.front();
        overwriteAnswers.pop_front();
        return a;
    }
    std::string GetSaveFileName(const std::string& suggested, const std::string& filter) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dialogs.push_back({"savefile", suggested, filter, 0});
        if (saveFileAnswers.empty()) return {};
        std::string a = saveFileAnswers.front();
        saveFileAnswers.pop_front();
        return a;
    }
    void AddToRecentFileList(const std::string& path) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        recentFiles.push_back(path);
    }
    void BeginWaitCursor() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++waitCursorDepth;
        ++waitCursorCalls;
    }
    void EndWaitCursor() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --waitCursorDepth;
    }
    bool ViewRunning() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return running;
    }
    void SetViewRunning(bool r) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        running = r;
    }
    void RequestKeepAwake() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++keepAwakeRequests;
    }
    // These three getters return values that the host itself does not change, and take no lock.
    UiRect VirtualScreen() const override { return virtualScreen; }
    UiRect MainWindowRect() const override { return mainWindow; }
    std::string CommandLine() const override { return commandLine; }

  private:
    // Mutable because const readers lock it too. It is not recursive, so a method holding it must
    // not call another that locks, such as LastMessage.
    mutable std::mutex m_mutex;
};

// Installs a host for the lifetime of a scope and restores the null host after.
class ScopedUiHost
{
  public:
    explicit ScopedUiHost(UiHost& host) { SetUiHost(&host); }
    // Nested scopes do not stack: when the inner one ends the null host is installed, not the
    // outer scope's host.
    ~ScopedUiHost() { SetUiHost(nullptr); }
    // A copy's destructor would unregister the host while the first scope is still alive.
    ScopedUiHost(const ScopedUiHost&) = delete;
    ScopedUiHost& operator=(const ScopedUiHost&) = delete;
};

} // namespace vdcore::testing
