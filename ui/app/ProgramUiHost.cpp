#include "ProgramUiHost.h"

#include "CMainFrame.h"
#include "CValdorixApp.h"
#include "FileDialogs.h"
#include "services.h"
#include "CValdorixView.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

namespace vdui
{

namespace
{
CValdorixView* ViewOf(CValdorixApp* app)
{
    CMainFrame* f = app ? app->MainFrame() : nullptr;
    return f ? f->GetActiveView() : nullptr;
}
QWidget* Owner(CValdorixApp* app)
{
    QWidget* active = QApplication::activeModalWidget();
    if (active) return active;
    return app ? app->MainFrame() : nullptr;
}
} // namespace

void ProgramUiHost::SetStatusText(const std::string& text)
{
    CMainFrame* f = m_app ? m_app->MainFrame() : nullptr;
    if (f) f->SetStatusText(QString::fromStdString(text));
}

void ProgramUiHost::RepaintPlotFrame()
{
    if (CValdorixView* v = ViewOf(m_app)) {
        const QRect r = v->FrameRect();
        v->OnUpdate(&r);
    }
}

void ProgramUiHost::RefreshAfterResetOrLoad()
{
    if (CValdorixView* v = ViewOf(m_app)) {
        v->RefreshToolWindows();
        v->UpdatePeakReadouts();
        v->ApplyTraceMapping();
    }
}

void ProgramUiHost::SetCommentLine(const std::string& comment)
{
    if (CValdorixView* v = ViewOf(m_app)) v->SetCommentLine(QString::fromStdString(comment));
}

void ProgramUiHost::SetViewPath(const std::string& path)
{
    if (CValdorixView* v = ViewOf(m_app)) v->SetPath(QString::fromStdString(path));
}

int ProgramUiHost::MessageBox(const std::string& text, int buttons, int icon, unsigned helpContext)
{
    const int unanswered = buttons == vdcore::kMsgOk ? vdcore::kIdOk : vdcore::kIdCancel;
    if (!m_app) return unanswered;
    if (QThread::currentThread() != m_app->thread()) {
        // Widgets live on the GUI thread: a box asked for elsewhere (the end of a
        // time-tagged run) is queued there, and its caller, who cannot wait for a user,
        // gets the default answer now.
        CValdorixApp* app = m_app;
        QMetaObject::invokeMethod(
            app,
            [app, text, buttons, icon, helpContext] {
                app->MessageBoxWithHelp(Owner(app), QString::fromStdString(text), buttons | icon, helpContext);
            },
            Qt::QueuedConnection);
        return unanswered;
    }
    return m_app->MessageBoxWithHelp(Owner(m_app), QString::fromStdString(text), buttons | icon, helpContext);
}

bool ProgramUiHost::EditFileComment(vdcore::CommentEdit& edit)
{
    CFileCommentDlg dlg(Owner(m_app));
    dlg.m_strComment = QString::fromStdString(edit.comment);
    if (Svc().dialogs->Run(dlg) != QDialog::Accepted) return false;
    edit.comment = dlg.m_strComment.toStdString();
    edit.length = dlg.m_nLength;
    edit.changed = dlg.m_bChanged != 0;
    return true;
}

bool ProgramUiHost::ChooseRecordRange(std::uint32_t records, std::uint32_t& from, std::uint32_t& to)
{
    CLoadTTTRDlg dlg(Owner(m_app));
    dlg.m_nRecords = records;
    if (Svc().dialogs->Run(dlg) != QDialog::Accepted) return false;
    from = dlg.m_nFrom;
    to = dlg.m_nTo;
    return true;
}

int ProgramUiHost::AskOverwrite(const std::string& message, const std::string& question, bool showDiscard)
{
    COverwriteDlg dlg(Owner(m_app), QString::fromStdString(message), QString::fromStdString(question),
                      showDiscard);
    const int r = Svc().dialogs->Run(dlg);
    return r == QDialog::Rejected ? vdcore::kOverwriteCancel : r;
}

std::string ProgramUiHost::GetSaveFileName(const std::string& suggested, const std::string& filter)
{
    QString name = QString::fromStdString(suggested);
    // A bare name (the export's, an untitled document's) is offered in the
    // document's folder, not in whatever folder the program runs in.
    if (m_app && !name.contains(QLatin1Char('/'))) name = QDir(m_app->DocumentFolder()).filePath(name);
    return Svc().files->SaveFileName(Owner(m_app), name, QString::fromStdString(filter)).toStdString();
}

void ProgramUiHost::AddToRecentFileList(const std::string& path)
{
    if (!m_app) return;
    m_app->RecentFiles().Add(QString::fromStdString(path));
    if (m_app->MainFrame()) m_app->MainFrame()->UpdateRecentFileMenu();
}

void ProgramUiHost::BeginWaitCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}
void ProgramUiHost::EndWaitCursor()
{
    QApplication::restoreOverrideCursor();
}

bool ProgramUiHost::ViewRunning() const
{
    CValdorixView* v = ViewOf(m_app);
    return v && v->m_bRunning;
}

void ProgramUiHost::SetViewRunning(bool running)
{
    if (CValdorixView* v = ViewOf(m_app)) v->m_bRunning = running;
}

void ProgramUiHost::RequestKeepAwake()
{
    Svc().power->KeepAwake();
}

vdcore::UiRect ProgramUiHost::VirtualScreen() const
{
    const QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return {};
    const QRect r = s->virtualGeometry();
    return {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

vdcore::UiRect ProgramUiHost::MainWindowRect() const
{
    CMainFrame* f = m_app ? m_app->MainFrame() : nullptr;
    if (!f) return {};
    const QRect r = f->NormalRect();
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

std::string ProgramUiHost::CommandLine() const
{
    return m_app ? m_app->Arguments().join(QLatin1Char(' ')).toStdString() : std::string();
}

} // namespace vdui
