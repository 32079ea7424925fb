// A test-only program that starts Valdorix on the simulated board and opens one named window
// over it, for screenshots: `vd_window_launcher <name>`; without a name it lists them. Never installed.
#include "CContModeDlg.h"
#include "CCurveCtrl.h"
#include "CLoadContModeDlg.h"
#include "CMainFrame.h"
#include "CValdorixApp.h"
#include "CViewerDlg.h"
#include "CommandTable.h"
#include "services.h"

#include "vdcore/document.h"

#include <QApplication>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

using namespace vdui;

namespace
{

// A curve control with three curves, the last selected so that its points show.
void OpenCurves(CValdorixApp&)
{
    // Static because show() returns at once: a local control would be destroyed, and its window
    // with it, as soon as this function ends.
    static std::unique_ptr<CCurveCtrl> ctrl;
    ctrl = std::make_unique<CCurveCtrl>();
    ctrl->setWindowTitle(QStringLiteral("Curve control"));
    ctrl->Create(QRect(60, 60, 640, 420), nullptr, 1);
    ctrl->SetTitle(QStringLiteral("Three curves"));
    ctrl->SetXLabel(QStringLiteral("time / ns"));
    ctrl->SetYLabel(QStringLiteral("counts"));
    ctrl->AddCurve(QStringLiteral("decay"), QColor(0, 0, 255));
    ctrl->AddCurve(QStringLiteral("wave"), QColor(0, 160, 0), Qt::DashLine);
    ctrl->AddCurve(QStringLiteral("steps"), QColor(200, 0, 0), Qt::SolidLine, 2);
    // Over x = 0 to 100 the decay falls from 950 to about 66, while the wave stays between 200 and
    // 800.
    for (int i = 0; i <= 100; ++i) {
        const float x = static_cast<float>(i);
        ctrl->AddData(QStringLiteral("decay"), x, static_cast<float>(900 * std::exp(-i / 25.0) + 50));
        ctrl->AddData(QStringLiteral("wave"), x, static_cast<float>(500 + 300 * std::sin(i / 8.0)));
    }
    // Eleven points 10 apart, whose heights cycle through 100, 160, 220 and 280: i = 3 gives 280
    // at x = 30, i = 4 drops back to 100 at x = 40.
    for (int i = 0; i <= 10; ++i)
        ctrl->AddData(QStringLiteral("steps"), i * 10.0f, static_cast<float>(100 + 60 * (i % 4)));
    ctrl->GetCurve(2)->Select(true);
    ctrl->show();
}

void OpenContSetup(CValdorixApp& app)
{
    app.MainFrame()->Commands().Run(kIdContMode);
}

void OpenContRun(CValdorixApp& app)
{
    CHistogram& h = app.Document()->m_Histogram;
    // Set before the dialog is built on the same histogram, so it finds these values however early
    // it reads them.
    h.m_nContTacq = 100;
    h.m_nContBlocks = 40;
    CContModeDlg dlg(h, app.MainFrame());
    Svc().dialogs->Run(dlg);
}

void OpenContLoad(CValdorixApp& app)
{
    CLoadContModeDlg dlg(app.MainFrame());
    // No file is opened here; the count is simply filled in before the dialog runs.
    dlg.m_nBanks = 12;
    Svc().dialogs->Run(dlg);
}

void OpenViewer(CValdorixApp& app)
{
    CViewerDlg dlg(520, 300, QStringLiteral("Debug Report"), app.MainFrame());
    dlg.m_strText = QStringLiteral("Valdorix 470 on the simulated board\n\nA read-only text, as the program's\n"
                                   "reports and notes are shown.");
    Svc().dialogs->Run(dlg);
}

// The name is matched exactly against the command line and must be unique, since the search in
// main keeps the last match. The description appears only in the usage list.
struct Window {
    const char* name;
    const char* what;
    std::function<void(CValdorixApp&)> open;
};

// One line per window.
const Window kWindows[] = {
    {"contsetup", "continuous-mode setup (the command)", OpenContSetup},
    {"contrun", "continuous-mode run", OpenContRun},
    {"contload", "bank of a continuous-mode file", OpenContLoad},
    {"curves", "curve control with three curves", OpenCurves},
    {"deadtime", "dead-time test", [](CValdorixApp& app) { app.OpenDeadtimeTest(); }},
    {"markertest", "marker test", [](CValdorixApp& app) { app.OpenMarkerTest(); }},
    {"viewer", "text viewer", OpenViewer},
};

// Returns 2, so a bad call can be told from a failed start, which gives 1.
int Usage()
{
    std::fprintf(stderr, "usage: vd_window_launcher <window>\nwindows:\n");
    for (const Window& w : kWindows)
        std::fprintf(stderr, "  %-12s %s\n", w.name, w.what);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Built before the arguments are read, because Qt takes out the options it knows, such as
    // -platform. What remains must be the program and one window name.
    QApplication qapp(argc, argv);
    QStringList args = QApplication::arguments();
    if (args.size() != 2) return Usage();
    const Window* chosen = nullptr;
    for (const Window& w : kWindows)
        if (args[1] == QLatin1String(w.name)) chosen = &w;
    if (!chosen) return Usage();
    // Stays 1 when InitInstance fails; otherwise the event loop's result replaces it.
    int rc = 1;
    {
        CValdorixApp app;
        if (app.InitInstance({}, QApplication::applicationFilePath())) {
            // The zero timer fires only once exec() is running, so the window opens over a started
            // program with events being handled. With app as context, the call is dropped if app
            // is gone.
            QTimer::singleShot(0, &app, [&app, chosen] { chosen->open(app); });
            rc = qapp.exec();
        }
        // Reached after a failed InitInstance too, not just after a normal run.
        app.ExitInstance();
    }
    return rc;
}
