#pragma once
// The dead-time test of the timing hardware: a 5 s time-tagged run on the open board, the
// smallest spacing of two events of inputs 0 and 1. A service tool no menu offers; the
// application's OpenDeadtimeTest runs it while no measurement runs.
#include "HardwareTestAnalysis.h"
#include "HardwareTestUi.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <vector>

class QLineEdit;
class QPushButton;

namespace vdcore
{
class BoardTest;
}

namespace vdui
{

class TimerService;

class CDeadtimeTestDlg : public QDialog
{
    Q_OBJECT
  public:
    static constexpr int kRecordBuffer = 262144;
    static constexpr int kReadRequest = 131072;
    static constexpr int kRunMs = 5000;
    static constexpr int kRateTimerId = 123;

    explicit CDeadtimeTestDlg(vdcore::BoardTest& board, QWidget* parent = nullptr);
    ~CDeadtimeTestDlg() override;

    // Sets the board up for the test and starts the rate display; false (after one
    // message) when the board refused.
    bool OnInitDialog();
    void OnStart();
    // The rate display's tick.
    void OnTimer();

    double Spacing(int ch) const { return m_spacing[ch]; }
    const DeadTimeAnalysis& Analysis() const { return m_analysis; }
    QLineEdit* RateField(int ch) const { return m_rate[ch]; }
    QLineEdit* SpacingField(int ch) const { return m_td[ch]; }
    QPushButton* StartButton() const { return m_start; }
    // Library calls the rate display made (none while a run is going on).
    int RateCalls() const { return m_rateCalls; }

  private:
    bool Check(int rc, const char* step) { return m_failure.Check(rc, step); }
    void ShowSpacings();

    vdcore::BoardTest& m_board;
    std::unique_ptr<TimerService> m_timers;
    std::vector<std::uint32_t> m_buffer;
    DeadTimeAnalysis m_analysis;
    double m_spacing[2] = {kNoSpacingNs, kNoSpacingNs};
    bool m_running = false;
    hwtest::FailureOnce m_failure{this};
    int m_rateCalls = 0;
    QLineEdit* m_rate[2] = {};
    QLineEdit* m_td[2] = {};
    QPushButton* m_start;
};

} // namespace vdui
