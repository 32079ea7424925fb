#pragma once
// The marker test of the timing hardware: all four markers enabled, a 1 s time-tagged run
// on the open board, the marker records counted. A service tool no menu offers; the
// application's OpenMarkerTest runs it while no measurement runs.
#include "HardwareTestAnalysis.h"
#include "HardwareTestUi.h"

#include <QDialog>

#include <cstdint>
#include <vector>

class QLineEdit;
class QPushButton;

namespace vdcore
{
class BoardTest;
}

namespace vdui
{

class CMarkerTestDlg : public QDialog
{
    Q_OBJECT
  public:
    static constexpr int kReadRequest = 131072;
    static constexpr int kRunMs = 1000;
    static constexpr int kSlackMs = 2000; // the loop ends this long after the run at the latest

    explicit CMarkerTestDlg(vdcore::BoardTest& board, QWidget* parent = nullptr);

    // Sets the board up for the test; false (after one message) when the board refused.
    bool OnInitDialog();
    void OnStart();

    const MarkerCounts& Counts() const { return m_counts; }
    QLineEdit* MarkerField(int i) const { return m_field[i]; }
    QPushButton* StartButton() const { return m_start; }
    // Reads of the last run (each with records or not).
    int Reads() const { return m_reads; }

  private:
    bool Check(int rc, const char* step) { return m_failure.Check(rc, step); }

    vdcore::BoardTest& m_board;
    std::vector<std::uint32_t> m_buffer;
    MarkerCounts m_counts;
    hwtest::FailureOnce m_failure{this};
    int m_reads = 0;
    QLineEdit* m_field[4] = {};
    QPushButton* m_start;
};

} // namespace vdui
