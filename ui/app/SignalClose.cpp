#include "SignalClose.h"

#include "CMainFrame.h"
#include "CValdorixApp.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vdui
{

namespace
{
int g_pipe[2] = {-1, -1};

void OnSignalHandler(int)
{
    const char c = 1;
    // Only async-signal-safe work here; the GUI thread does the rest.
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &c, 1);
}
} // namespace

SignalClose::SignalClose(CValdorixApp* app) : m_app(app)
{
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalClose::OnSignal);
    struct sigaction sa = {};
    sa.sa_handler = OnSignalHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

SignalClose::~SignalClose()
{
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (g_pipe[0] >= 0) {
        close(g_pipe[0]);
        close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
}

void SignalClose::OnSignal()
{
    char buf[16];
    while (read(g_pipe[0], buf, sizeof buf) > 0) {
    }
    m_app->SetUnattended(true);
    m_requested = true;
    // A modal window (a message box, a dialog) is closed first so the main window can close.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        if (QApplication::activeModalWidget() == modal) break;
    }
    // Before the main window exists the start-up goes on and closes it when it is there.
    if (CMainFrame* f = m_app->MainFrame(); f && f->isVisible()) f->close();
}

} // namespace vdui
