// The acquisition program Valdorix.
#include "CMainFrame.h"
#include "CValdorixApp.h"
#include "SignalClose.h"

#include "vdcore/file_access.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // A file size limit makes a write fail (and the save or run say so) instead of ending us.
    vdcore::IgnoreFileSizeSignal();
    // Without a desktop the program still runs, on the offscreen platform.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::fprintf(stderr, "Valdorix: no display found, running headless (offscreen).\n");
    }
    QApplication qapp(argc, argv);
    int rc = 1;
    {
        vdui::CValdorixApp app;
        vdui::SignalClose closeOnSignal(&app);
        QStringList args = QApplication::arguments();
        const QString program = args.isEmpty() ? QString() : args.takeFirst();
        const QString path =
            QApplication::applicationFilePath().isEmpty() ? program : QApplication::applicationFilePath();
        if (app.InitInstance(args, path)) {
            if (closeOnSignal.Requested()) {
                // Ended while starting: closed as a signal closes it.
                app.MainFrame()->close();
                rc = 0;
            } else {
                rc = qapp.exec();
            }
        }
        app.ExitInstance();
    }
    return rc;
}
