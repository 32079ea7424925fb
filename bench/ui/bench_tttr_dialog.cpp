// The time-tagged dialog at the board's top rate, offscreen.
//
// Headless: the core's time-tagged run of 30 s in T2 (the yardstick, in this process
// before the program starts). Dialog: the same run started with START in the dialog that
// the view's command opens, ending by time, while a 1 ms probe timer measures the longest
// gap of the user-interface thread. Drain: the writer held until the ring is nearly full,
// then STOP, and the probe while the dialog waits for the writer to empty the ring.
// Nothing may be lost: no records dropped on the board, none left out of the file.
// The simulator's headers come before Qt's, whose emit macro they would meet.
#include "vdsim/board.h"
#include "vdsim/machine.h"

#include "tttr_fixture.h"

#include "CMainFrame.h"
#include "CTTTRModeDlg.h"
#include "CValdorixApp.h"
#include "CommandTable.h"
#include "services.h"
#include "vdcore/document.h"
#include "vdcore/tttr_session.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace
{

constexpr int kRunMs = 30000;
// About 4.6e7 records per second: T2 carries every sync pulse as a record.
const char* kTopRateT2 = "[board 0]\nsync_rate = 2e7\ncount_rate = 2.6e7\ndead_time_ns = 1\n";

QTemporaryDir* g_dir = nullptr;

std::string Folder()
{
    const char* d = std::getenv("VD_BENCH_DIR");
    return d && *d ? d : g_dir->path().toStdString();
}

// The longest gap between the ticks of a 1 ms timer while `running` holds, the event loop
// turning in between.
class Probe
{
  public:
    Probe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_timer.start(1);
    }
    double LongestMs() const { return static_cast<double>(m_longest) / 1e6; }
    // Restarts the measure (the gap of a click that starts a run is not the run's).
    void Reset()
    {
        m_last = m_clock.nsecsElapsed();
        m_longest = 0;
    }

  private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

void Spin(const std::function<bool()>& until)
{
    while (!until())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the body on the dialog the view's command opens, with the program's own timers.
class BodyRunner final : public vdui::DialogRunner
{
  public:
    std::function<void(vdui::CTTTRModeDlg&)> body;
    int Run(QDialog& dialog) override
    {
        auto* dlg = dynamic_cast<vdui::CTTTRModeDlg*>(&dialog);
        if (!dlg || !body) return QDialog::Rejected;
        dlg->show();
        body(*dlg);
        if (dlg->isVisible()) dlg->CancelButton()->click();
        return dlg->result();
    }
};

// Holds the writer until told, then writes as the plain output does.
class Gate final : public TTTROutput
{
  public:
    std::size_t Append(int fd, const void* data, std::size_t bytes) override
    {
        while (m_held.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return TTTROutput::Append(fd, data, bytes);
    }
    void Hold(bool on) { m_held.store(on); }

  private:
    std::atomic<bool> m_held{false};
};

struct Program {
    std::unique_ptr<vdui::CValdorixApp> app;
    BodyRunner runner;
    vdui::Services previous;
    std::string config;
};
Program* g_program = nullptr;

Program& TheProgram()
{
    if (g_program) return *g_program;
    g_program = new Program;
    g_program->config = g_dir->filePath(QStringLiteral("top.cfg")).toStdString();
    if (std::FILE* f = std::fopen(g_program->config.c_str(), "w")) {
        std::fputs(kTopRateT2, f);
        std::fclose(f);
    }
    setenv("VD470_SIM", g_program->config.c_str(), 1);
    g_program->app = std::make_unique<vdui::CValdorixApp>();
    g_program->app->SetUnattended(true);
    vdui::Services s;
    s.dialogs = &g_program->runner;
    g_program->previous = vdui::InstallServices(s);
    if (g_program->app->InitInstance({}, QCoreApplication::applicationFilePath()))
        Spin([] { return g_program->app->Started(); });
    return *g_program;
}

struct DialogRun {
    bool ok = false;
    std::uint64_t records = 0, written = 0, produced = 0, dropped = 0, inFile = 0;
    int error = 0, stopReason = 0, peakFill = 0;
    double seconds = 0, longestGapMs = 0;
};

// One T2 run from the dialog; `drain`: the writer held until the ring is nearly full, then STOP.
DialogRun RunFromDialog(bool drain)
{
    Program& p = TheProgram();
    DialogRun out;
    CHistogram& h = p.app->Document()->m_Histogram;
    h.m_Reg.strLastPathTTTRMode = Folder();
    Gate gate;
    TTTRSetOutput(&gate);
    auto board = vdsim::SimMachine::current() ? vdsim::SimMachine::current()->board(0) : nullptr;
    const std::uint64_t producedBefore = board ? board->recordsProduced() : 0;
    const std::uint64_t droppedBefore = board ? board->recordsDropped() : 0;
    p.runner.body = [&](vdui::CTTTRModeDlg& dlg) {
        dlg.ModeButton(2)->click();
        dlg.AcqTimeEdit()->setText(QString::number(drain ? 100 : kRunMs / 1000));
        dlg.WarnOverwriteBox()->setChecked(false);
        gate.Hold(drain);
        Probe probe;
        QElapsedTimer t;
        t.start();
        dlg.StartButton()->click();
        if (!dlg.RunActive()) return;
        probe.Reset();
        std::thread releaser;
        std::atomic<bool> released{false};
        if (drain) {
            // Released once the ring is nearly full or the reader has ended (a FIFO overrun
            // ends it early): from a thread, as the dialog may be waiting in its own loop.
            const int nearlyFull = TTTRRingBlocks() - TTTRRingBlocks() / 16;
            vdcore::TTTRSession* session = p.app->TTTR();
            releaser = std::thread([&, session, nearlyFull] {
                while (TTTRRingPeakFill() < nearlyFull && !session->Snapshot().finished)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                out.peakFill = TTTRRingPeakFill();
                gate.Hold(false);
                released.store(true);
            });
            Spin([&] { return released.load() || !dlg.RunActive(); });
            if (dlg.RunActive()) dlg.StopButton()->click(); // waits, the GUI live, while the ring drains
        }
        Spin([&] { return !dlg.RunActive(); });
        if (releaser.joinable()) releaser.join();
        out.seconds = t.elapsed() / 1000.0;
        out.longestGapMs = probe.LongestMs();
        const vdcore::TTTRSnapshot s = p.app->TTTR()->Snapshot();
        out.records = s.records;
        out.written = s.recordsWritten;
        out.error = s.error;
        out.stopReason = s.stopReason;
        out.ok = true;
    };
    p.app->MainFrame()->Commands().Run(vdui::kIdTTTRMode);
    gate.Hold(false);
    TTTRSetOutput(nullptr);
    if (board) {
        out.produced = board->recordsProduced() - producedBefore;
        out.dropped = board->recordsDropped() - droppedBefore;
    }
    const tttrtest::TTTRFile file = tttrtest::ReadTTTRFile(Folder() + "/default.vtu", false);
    out.inFile = file.ok ? file.recordCount : 0;
    return out;
}

void Report(benchmark::State& state, double records, double seconds, double produced, double dropped,
            double inFile)
{
    state.SetIterationTime(seconds);
    state.counters["records_per_s"] = records / std::min(seconds, kRunMs / 1000.0);
    state.counters["records"] = records;
    state.counters["produced"] = produced;
    state.counters["dropped"] = dropped;
    state.counters["lost"] = produced - inFile;
}

void BM_HeadlessT2TopRate(benchmark::State& state)
{
    const std::string path = Folder() + "/headless.vtu";
    for (auto _ : state) {
        tttrtest::TTTRRun run(kTopRateT2, 2);
        if (!run.ready()) {
            state.SkipWithError("device not ready");
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        if (!run.Start(path, kRunMs) || !run.WaitEnd(std::chrono::seconds(kRunMs / 1000 + 120))) {
            state.SkipWithError("run did not start or end");
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        auto board = vdsim::SimMachine::current()->board(0);
        const tttrtest::TTTRFile file = tttrtest::ReadTTTRFile(path, false);
        Report(state, static_cast<double>(run.h.m_nTTTRRecords.load()), seconds,
               static_cast<double>(board->recordsProduced()), static_cast<double>(board->recordsDropped()),
               static_cast<double>(file.recordCount));
        state.counters["error"] = run.h.m_nTTTRError.load();
    }
    std::remove(path.c_str());
}

// The run from the dialog; `drain`: the writer held until the ring is nearly full, then STOP.
void DialogBench(benchmark::State& state, bool drain)
{
    for (auto _ : state) {
        const DialogRun r = RunFromDialog(drain);
        if (!r.ok) {
            state.SkipWithError("the dialog did not start the run");
            return;
        }
        Report(state, static_cast<double>(r.records), r.seconds, static_cast<double>(r.produced),
               static_cast<double>(r.dropped), static_cast<double>(r.inFile));
        if (drain) {
            state.counters["ring_blocks"] = TTTRRingBlocks();
            state.counters["ring_peak_fill"] = r.peakFill;
        }
        state.counters["error"] = r.error;
        state.counters["stop_reason"] = r.stopReason;
        state.counters["longest_gap_ms"] = r.longestGapMs;
    }
}
void BM_DialogT2TopRate(benchmark::State& state)
{
    DialogBench(state, false);
}
void BM_DialogDrainOfAFullRing(benchmark::State& state)
{
    DialogBench(state, true);
}

BENCHMARK(BM_HeadlessT2TopRate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DialogT2TopRate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DialogDrainOfAFullRing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    QTemporaryDir dir;
    g_dir = &dir;
    // The program's settings go to a folder of their own, not the user's.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_program) {
        g_program->app->ExitInstance();
        vdui::InstallServices(g_program->previous);
        g_program->app.reset();
        delete g_program;
    }
    return 0;
}
