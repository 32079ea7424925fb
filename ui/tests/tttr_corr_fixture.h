#pragma once
// The TTTR correlator dialog run from the view's command on a simulated board of the
// test's own description, with the scripted services answering it.
// The simulator's headers come before Qt's, whose emit macro they would meet.
#include "vdsim/board.h"
#include "vdsim/machine.h"

#include "tttr_fixture.h"

#include "CTTTRCorrDlg.h"
#include "CommandTable.h"
#include "ui_test_support.h"
#include "vdcore/tttr_session.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace corrtest
{

// Two input channels unless told; a modest count rate unless `extra` names one.
inline std::string Board(const char* syncRate, const char* extra = "count_rate = 1e5\n", int channels = 2)
{
    return std::string("[board 0]\nmodel = Valdorix 470 F\nserial = 1000001\nrevision = 1\nfirmware = 2.05\n"
                       "base_resolution_ps = 25\ndecay = 1:2.5\n") +
           "channels = " + std::to_string(channels) + "\nsync_rate = " + syncRate + "\n" + extra;
}

class CorrDialogTest : public vdtest::ProgramTest
{
  protected:
    void Start(const std::string& config)
    {
        ASSERT_TRUE(dir.isValid());
        const QString cfg = vdtest::WriteFile(dir, QStringLiteral("board.cfg"), QByteArray::fromStdString(config));
        cfgPath = cfg.toStdString();
        run = std::make_unique<vdtest::ProgramRun>(QStringList{}, cfgPath.c_str());
        ASSERT_TRUE(run->Start());
        h = &run->Doc()->m_Histogram;
        ASSERT_TRUE(h->m_bHardwareActive) << run->MessageTexts().join(QLatin1Char('|')).toStdString();
        h->m_Reg.strLastPathTTTRMode = dir.path().toStdString();
    }
    void TearDown() override { run.reset(); }

    // Runs the view's correlator command in T2 or T3; `body` works the open dialog, which
    // then closes as CANCEL closes it (answering No to the question) unless the body closed it.
    void RunCommand(int mode, const std::function<void(vdui::CTTTRCorrDlg&)>& body)
    {
        h->m_nTTTRMeasMode = mode;
        bool ran = false;
        run->services.dialogs.Push([&](QDialog& d) {
            auto& dlg = dynamic_cast<vdui::CTTTRCorrDlg&>(d);
            dlg.show();
            timers = run->services.timers.back();
            body(dlg);
            if (dlg.isVisible()) {
                if (dlg.NotSaved()) run->services.messages.Push(vdcore::kIdNo);
                dlg.CancelButton()->click();
            }
            ran = true;
            return dlg.result();
        });
        ASSERT_TRUE(run->Frame()->Commands().Run(vdui::kIdTTTRCorrelation));
        EXPECT_TRUE(ran);
    }
    // Ticks the dialog's timer every `spacingMs` or so (the desktop's 500 ms, or faster to
    // save time) until pred holds.
    bool TickUntil(const std::function<bool()>& pred, int timeoutMs = 90000, int spacingMs = 50)
    {
        QElapsedTimer t;
        t.start();
        while (!pred() && t.elapsed() < timeoutMs) {
            timers->Tick(vdui::kTTTRTimer);
            vdtest::WaitFor([] { return false; }, spacingMs);
        }
        return pred();
    }
    // Starts a run; false when START was refused.
    bool StartRun(vdui::CTTTRCorrDlg& dlg, int seconds, const char* title = "corr")
    {
        dlg.SetTitle(QString::fromLatin1(title));
        // The sync rate as the idle ticks read it (T3 works out its resolution from it).
        TickUntil([&] { return dlg.IdleSyncRate() > 0; }, 5000);
        dlg.AcqTimeEdit()->setText(QString::number(seconds));
        dlg.StartButton()->click();
        return dlg.RunActive();
    }
    // A whole run; false when it did not start or end.
    bool WholeRun(vdui::CTTTRCorrDlg& dlg, int seconds, const char* title = "corr", int spacingMs = 50)
    {
        return StartRun(dlg, seconds, title) && TickUntil([&] { return !dlg.RunActive(); }, 90000, spacingMs);
    }
    // Ticks the route boxes so that the masks become a and b.
    void SetRoutes(vdui::CTTTRCorrDlg& dlg, int a, int b)
    {
        for (int r = 0; r < 3; ++r) {
            if (dlg.RouteBox(0, r)->isChecked() != (((a >> r) & 1) != 0)) dlg.RouteBox(0, r)->click();
            if (dlg.RouteBox(1, r)->isChecked() != (((b >> r) & 1) != 0)) dlg.RouteBox(1, r)->click();
        }
    }
    int Shown(const QString& part) const
    {
        int n = 0;
        for (const QString& t : run->MessageTexts())
            n += t.contains(part) ? 1 : 0;
        return n;
    }
    QString Path(const QString& name) const { return dir.path() + u'/' + name; }

    QTemporaryDir dir;
    std::string cfgPath;
    std::unique_ptr<vdtest::ProgramRun> run;
    CHistogram* h = nullptr;
    vdui::ScriptedTimers* timers = nullptr;
};

} // namespace corrtest
