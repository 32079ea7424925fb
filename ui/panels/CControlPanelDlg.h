#pragma once
// The modeless tool window "Acquisition": the triggers and offsets of the sync and the
// inputs, sync divider, resolution, offset, acquisition time, memory block, mode, stop-at
// count, restart, stop on overflow, timing mode and the trigger output. Every click, combo
// choice and arrow applies at once to the data model and the board; the view stops and
// starts a running measurement around the steps that need it.
#include "CToolWindow.h"
#include "ViewWindows.h"

#include <cstdint>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vdui
{

class CValdorixView;
class SpinButtons;

class CControlPanelDlg : public CToolWindow, public ControlPanelLink
{
    Q_OBJECT
  public:
    CControlPanelDlg(CValdorixView* view, QWidget* owner);
    ~CControlPanelDlg() override;

  protected:
    // A click on the block indicator opens the trace mapping.
    bool eventFilter(QObject* watched, QEvent* event) override;

  public:

    // ControlPanelLink
    void SetValues(const ControlPanelValues& values) override;
    void UpdateResolutionDisplay() override;
    void EnableChannelGroups(bool enable) override;
    bool ApplyForStart() override { return OnApply(); }
    void EnableIdleControls(bool idle, bool modelF) override;
    void ShowBlock(int block) override;

    // Apply: reads every field (a refused one shows its message and nothing is applied),
    // then applies what differs from the data model. False when a field was refused.
    bool OnApply();
    const ControlPanelValues& Values() const { return m_v; }

    // The arrows (delta +1 up, -1 down).
    void OnResolutionSpin(int delta);
    void OnOffsetSpin(int delta);
    void OnBlockSpin(int delta);
    void OnZeroCrossSpin(int channel, int delta);
    void OnLevelSpin(int channel, int delta);
    void OnChannelOffsetSpin(int channel, int delta);
    void OnTacqSpin(int delta);
    void OnStopAtSpin(int delta);
    void OnTrigPeriodSpin(int delta);

    double GetResolutionForBinning(int code) const;

  protected:
    bool OnInitDialog() override;
    void accept() override { OnApply(); }

  private:
    struct ChannelRow {
        QGroupBox* group = nullptr;
        QLabel* zeroCrossLabel = nullptr;
        QLabel* zeroCrossUnit = nullptr;
        QLineEdit* zeroCross = nullptr;
        QLineEdit* level = nullptr;
        QLineEdit* offset = nullptr;
    };
    QLineEdit* AddField(QGridLayout* grid, int row, const QString& label, const char* name,
                        const char* spinName, const QString& unit, QLabel** unitLabel = nullptr);
    QGroupBox* BuildChannelGroup(int channel, const QString& title);
    void WriteControls();
    // The fields into `v`; false after the message of the first refused one.
    bool ReadControls(ControlPanelValues& v, double& resolution);
    // Reads one number field without a check (a decade step clamps what it finds).
    double FieldNumber(QLineEdit* edit) const;
    // A decade arrow: steps the field's own text, then applies all fields.
    void DecadeArrow(QLineEdit* edit, int delta, double origin, double lo, double hi, bool whole);
    void StepDone(bool corrected);
    int Channels() const;
    bool ModelC() const;
    double BaseResolution() const;

    CValdorixView* m_view;
    ControlPanelValues m_v;
    int m_zeroCrossLo = -40, m_zeroCrossHi = 0;
    int m_levelLo = -1200, m_levelHi = 0;
    ChannelRow m_rows[3];
    QComboBox* m_divider;
    QComboBox* m_mode;
    QLineEdit* m_resolution = nullptr;
    QLabel* m_resolutionUnit = nullptr;
    QLineEdit* m_offset = nullptr;
    QLineEdit* m_tacq = nullptr;
    QLineEdit* m_block = nullptr;
    QLabel* m_blockLabel = nullptr; // the block row's own label
    QLabel* m_blockIndicator;
    QLineEdit* m_stopAt = nullptr;
    QCheckBox* m_restart;
    QCheckBox* m_stopOverflow;
    QCheckBox* m_lowres;
    QLineEdit* m_trigPeriod = nullptr;
    QCheckBox* m_trigForced;
    QCheckBox* m_trigAuto;
    QPushButton* m_apply;
};

} // namespace vdui
