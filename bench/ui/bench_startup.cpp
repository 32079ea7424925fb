// Time from process start to a shown main window: the program with its board
// opened, initialised and calibrated, beside a bare Qt program that shows one
// window. Each start is a fresh process (this program run as a child); the
// child reports on a pipe when its window is up.
#include "CValdorixApp.h"
#include "vdcore/document.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

const char* g_self = nullptr;

// Runs in the child: shows the window, then writes "ready <board ms>" to fd 3.
int ChildMain(int argc, char** argv, const std::string& mode)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication qapp(argc, argv);
    double boardMs = 0;
    auto report = [&] {
        char line[64];
        const int n = std::snprintf(line, sizeof line, "ready %.3f\n", boardMs);
        [[maybe_unused]] const ssize_t w = write(3, line, static_cast<size_t>(n));
    };
    if (mode == "bare") {
        QWidget w;
        w.resize(800, 600);
        w.show();
        while (!w.windowHandle() || !w.windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        report();
        return 0;
    }
    vdui::CValdorixApp app;
    QObject::connect(&app, &vdui::CValdorixApp::FirstActivationDone, &app, [&] {
        boardMs = app.BoardSetupMs();
        report();
        QCoreApplication::quit();
    });
    if (!app.InitInstance({}, QStringLiteral("/nonexistent/Valdorix"))) return 1;
    qapp.exec();
    app.ExitInstance();
    return 0;
}

// One start of the child; returns seconds to "ready" and the child's board time.
double StartChild(const char* mode, double* boardMs)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (fds[1] != 3) {
            dup2(fds[1], 3);
            close(fds[1]);
        }
        execl(g_self, g_self, "--child", mode, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buf[64] = {};
    std::size_t got = 0;
    while (got < sizeof buf - 1) {
        const ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (std::memchr(buf, '\n', got)) break;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (std::strncmp(buf, "ready", 5) != 0) return -1;
    if (boardMs) *boardMs = std::atof(buf + 6);
    return s;
}

void Run(benchmark::State& state, const char* mode)
{
    double boardMs = 0, boardSum = 0;
    for (auto _ : state) {
        const double s = StartChild(mode, &boardMs);
        if (s < 0) {
            state.SkipWithError("the child did not start");
            return;
        }
        boardSum += boardMs;
        state.SetIterationTime(s);
    }
    if (state.iterations()) state.counters["board_ms"] = boardSum / static_cast<double>(state.iterations());
}

void BM_BareQtWindow(benchmark::State& state)
{
    Run(state, "bare");
}
void BM_ProgramToInitialisedWindow(benchmark::State& state)
{
    Run(state, "program");
}

BENCHMARK(BM_BareQtWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ProgramToInitialisedWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return ChildMain(argc, argv, argv[2]);
    g_self = "/proc/self/exe";
    static char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        g_self = self;
    }
    // Settings and board locks of the children stay in a folder of this run.
    char tmpl[] = "/tmp/vd_bench_ui_XXXXXX";
    if (const char* dir = mkdtemp(tmpl)) {
        setenv("XDG_CONFIG_HOME", dir, 1);
        setenv("XDG_RUNTIME_DIR", dir, 1);
    }
    unsetenv("VD470_SIM");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
