// A host outside the module: loads libmono.so from this program's folder by
// absolute path, configures the simulation, initialises it through the form's
// Init button and steps a full TRES scan the way the acquisition program does.
#include "mono/mono_api.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <dlfcn.h>

namespace
{

template <typename F> F bind(void* lib, const char* name)
{
    auto f = reinterpret_cast<F>(dlsym(lib, name));
    if (!f) std::fprintf(stderr, "missing export %s\n", name);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (qEnvironmentVariableIsEmpty("VD_MONO_DIR")) {
        QFile cfg(dir.filePath(QStringLiteral("monochromator.cfg")));
        cfg.open(QIODevice::WriteOnly);
        cfg.write(
            "[Hardware]\nMonochromator1=\"Simulation\"\n\n[Simulation]\nInitSuccess=\"ALWAYS\"\nUnit=\"nm\"\n"
            "MinPos=500\nMaxPos=800\nTurnIncrement=1.0\nStepsPerTurn=400\n");
        cfg.close();
        qputenv("VD_MONO_DIR", dir.path().toLocal8Bit());
    }
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/libmono.so");
    void* lib = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s: %s\n", qPrintable(path), dlerror());
        return 1;
    }
    auto getVersion = bind<MonoGetVersionFn>(lib, "GetVersion");
    auto configure = bind<MonoConfigureFn>(lib, "Configure");
    auto showDlg = bind<MonoShowDlgFn>(lib, "ShowDlg");
    auto getStatus = bind<MonoGetStatusStringFn>(lib, "GetStatusString");
    auto getCurves = bind<MonoGetCurveNumberFn>(lib, "GetCurveNumber");
    auto getSSS = bind<MonoGetStartStepStopFn>(lib, "GetStartStepStop");
    auto getName = bind<MonoGetNameFn>(lib, "GetName");
    auto rewind = bind<MonoRewindFn>(lib, "Rewind");
    auto nextPos = bind<MonoNextPosFn>(lib, "NextPos");
    auto stopScan = bind<MonoStopScanFn>(lib, "StopScan");
    if (!getVersion || !configure || !showDlg || !getStatus || !getCurves || !getSSS || !getName || !rewind ||
        !nextPos || !stopScan)
        return 1;

    char name[MONO_NAME_BUFFER] = {};
    char status[MONO_STATUS_BUFFER] = {};
    getVersion(name);
    std::printf("module version %s\n", name);
    const int rc = configure("monochromator.cfg", 511);
    std::printf("Configure: %d\n", rc);
    if (rc < 0) return 1;
    showDlg(0, 0);
    std::printf("before Init: GetStatusString %d \"%s\"\n", getStatus(status), status);

    // Initialise the way a user does: the form's Init button.
    QPushButton* init = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!init && w->isVisible()) init = w->findChild<QPushButton*>(QStringLiteral("InitButton"));
    if (!init) {
        std::fprintf(stderr, "no Init button\n");
        return 1;
    }
    init->click();
    // The scan a user would type on the TRES page: 500 to 520 nm in steps of 5, IRF at 500.
    QWidget* form = init->window();
    const std::pair<const char*, const char*> scan[] = {
        {"EdStart", "500"}, {"EdStop", "520"}, {"EdDelta", "5"}, {"EdIRF", "500"}};
    for (const auto& [edit, text] : scan)
        if (auto* ed = form->findChild<QLineEdit*>(QString::fromLatin1(edit)))
            ed->setText(QString::fromLatin1(text));

    int count = 0;
    const int curves = getCurves(&count);
    float start = 0, step = 0, stop = 0;
    getSSS(0, &start, &step, &stop);
    getName(name);
    std::printf("device %s: start %.2f step %.2f stop %.2f, GetCurveNumber %d (count %d)\n", name, start,
                step, stop, curves, count);
    rewind();

    // The host's measurement tick: poll until idle, then step to the next curve.
    int steps = 0;
    int polls = 0;
    for (;;) {
        const int s = getStatus(status);
        if (s < 0) {
            std::printf("status error %d: %s\n", s, status);
            return 1;
        }
        if (s == 1) {
            // The simulation never moves for long; a module that hangs ends the demo.
            if (++polls > 3000) {
                std::fprintf(stderr, "still moving after %d polls\n", polls);
                return 1;
            }
            QCoreApplication::processEvents();
            QThread::msleep(10);
            continue;
        }
        int curve = -1;
        float pos = 0, p2 = 0, p3 = 0;
        const int r = nextPos(&curve, &pos, &p2, &p3);
        if (r == 1) {
            getStatus(status);
            std::printf("curve %3d at %.2f (%s)\n", curve, pos, status);
            ++steps;
            continue;
        }
        std::printf("NextPos %d: curve %d, position %.2f\n", r, curve, pos);
        break;
    }
    std::printf("scan done: %d curves stepped; StopScan afterwards %d\n", steps, stopScan());
    // Unload the way the program does: without FreeDLL, the form still in place.
    dlclose(lib);
    std::printf("module unloaded; %d top-level windows left\n", int(QApplication::topLevelWidgets().size()));
    return steps == curves ? 0 : 1;
}
