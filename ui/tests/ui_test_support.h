#pragma once
// Shared set-up of the program's tests: settings in a temporary folder, the
// scripted services, and the real start-up on the simulated machine.
#include "CMainFrame.h"
#include "CValdorixApp.h"
#include "profile.h"
#include "scripted_services.h"
#include "vdcore/document.h"
#include "vdmachine/machine.h"
#include "CValdorixView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace vdtest
{

// The settings folder of this test program, made before the first QSettings.
const QString& ConfigHome();

// Empties the settings file.
void ClearProfile();

// Runs the event loop until pred holds or the time is over; returns pred().
template <class Pred> bool WaitFor(Pred pred, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

// The least-squares slope of y over x.
class LineFit
{
  public:
    void Add(double x, double y)
    {
        m_sx += x;
        m_sy += y;
        m_sxx += x * x;
        m_sxy += x * y;
        ++m_n;
    }
    int Points() const { return m_n; }
    double Slope() const { return (m_n * m_sxy - m_sx * m_sy) / (m_n * m_sxx - m_sx * m_sx); }

  private:
    double m_sx = 0, m_sy = 0, m_sxx = 0, m_sxy = 0;
    int m_n = 0;
};

// Sets or clears the simulated machine's configuration (a profile name of sim/profiles, or a path).
void UseProfile(const char* profile);

// One start of the program in this process, torn down in the destructor
// (frame and document destroyed, device closed, machine shut down).
class ProgramRun
{
  public:
    explicit ProgramRun(const QStringList& args = {}, const char* profile = nullptr);
    ~ProgramRun();
    bool Start(); // InitInstance, then the first activation
    vdui::ScriptedServices services;
    vdui::CValdorixApp app;
    QStringList args;
    bool started = false;

    vdui::CMainFrame* Frame() const { return app.MainFrame(); }
    vdui::CValdorixView* View() const { return app.MainFrame() ? app.MainFrame()->GetActiveView() : nullptr; }
    CValdorixDoc* Doc() const { return app.Document(); }
    QStringList MessageTexts() const;
    // The view's timers, which tick when the test says so.
    vdui::ScriptedTimers* Timers() const;
    // One tick of a view timer with all its steps; false when the timer is not running.
    bool Tick(int id);
    // Starts an integration of tacqMs into block 0 on the board (the run goes on
    // until the test ticks it to its end).
    bool StartIntegration(int tacqMs);
    // Ticks the measurement timer until the run ended; false when it did not end in time.
    bool RunToEnd(int timeoutMs = 10000);
};

// Writes text into a new file of the folder; returns its path (empty on failure).
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text);

// Tests that start the program: an empty settings file for each.
class ProgramTest : public ::testing::Test
{
  protected:
    void SetUp() override { ClearProfile(); }
};

// Tests on the started program: the run, its view with the view's scripted timers, and
// the data model.
class StartedProgramTest : public ProgramTest
{
  protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        run = std::make_unique<ProgramRun>();
        ASSERT_TRUE(run->Start());
        view = run->View();
        ASSERT_NE(view, nullptr);
        timers = dynamic_cast<vdui::ScriptedTimers*>(&view->Timers());
        ASSERT_NE(timers, nullptr);
        h = &run->Doc()->m_Histogram;
    }
    void TearDown() override { run.reset(); }
    std::unique_ptr<ProgramRun> run;
    vdui::CValdorixView* view = nullptr;
    vdui::ScriptedTimers* timers = nullptr;
    CHistogram* h = nullptr;
};

// Resets the program-wide identity so that the next start searches again.
void ResetIdentity();

} // namespace vdtest

// Failure messages show a QString as its text.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
