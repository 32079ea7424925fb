#pragma once
// The continuous mode's run: the settings of the continuous-mode block, START, and on a
// 500 ms tick the banks done, lost blocks, elapsed time and time to go that the run's worker
// leaves in the block. The button that ends it waits for the worker without blocking.
#include "InitOnShow.h"
#include "services.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class CHistogram;
class QLineEdit;
class QPushButton;

namespace vdui
{

inline constexpr int kContModeTimer = 2;
inline constexpr int kContExitTimer = 3;

class CContModeDlg : public QDialog
{
    Q_OBJECT
  public:
    // How often, and how far apart, the end button checks whether the worker has ended
    // before it says so.
    int m_nExitChecks = 100;
    int m_nExitCheckMs = 100;
    // Milliseconds of a steady clock; a test sets its own.
    std::function<std::int64_t()> m_clock;

    CContModeDlg(CHistogram& histogram, QWidget* parent = nullptr);
    ~CContModeDlg() override;

    void OnInitDialog();
    void OnStart();
    void OnTimer();
    // CANCEL, STOP or EXIT.
    void OnCancel();
    void reject() override { OnCancel(); }

    int ClockSource() const { return m_nClockSource; }
    double TimePerBank() const { return m_fTimePerBank; }
    double TotalTime() const { return m_fTotalTime; }
    bool WaitingForWorker() const { return m_nChecks >= 0; }
    QString FieldText(const char* objectName) const;
    QPushButton* StartButton() const { return m_start; }
    QPushButton* CancelButton() const { return m_cancel; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QLineEdit* Field(const char* objectName) const;
    void SetField(const char* objectName, const QString& text);
    // The time left after that many banks, rounded up to whole seconds.
    QString TimeToGo(std::int64_t banksDone) const;
    void CheckWorker();
    void Close();

    CHistogram& m_h;
    int m_nClockSource = 0;
    double m_fTimePerBank = 0; // s
    double m_fTotalTime = 0;   // s
    std::int64_t m_tStart = 0; // ms of m_clock
    int m_nChecks = -1;        // checks of the worker's end so far; -1 while not waiting
    InitOnShow m_init;
    std::unique_ptr<TimerService> m_timers;
    QPushButton* m_start;
    QPushButton* m_cancel;
};

} // namespace vdui
