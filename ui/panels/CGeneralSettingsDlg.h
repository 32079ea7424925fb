#pragma once
// The modal dialog "General Settings": display rate, draw mode, grid and overwrite prompt,
// which library warnings are reported, the four marker inputs of time-tagged runs and the
// input dead time. The view fills it from the settings and applies its OK values.
#include "CValdorixView.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QRadioButton;

namespace vdui
{

class SpinButtons;

// The feature bit of a board whose input dead time can be set.
inline constexpr int kFeatureDeadTime = 0x20;
inline constexpr int kWarningBoxes = 11;

// The values as the dialog may show them: each one outside its range becomes its default.
GeneralSettingsValues SanitizeGeneralSettings(const GeneralSettingsValues& values);

class CGeneralSettingsDlg : public QDialog
{
    Q_OBJECT
  public:
    explicit CGeneralSettingsDlg(QWidget* parent);
    ~CGeneralSettingsDlg() override;

    // The settings to edit and the open board's feature word; the controls show them.
    void SetValues(const GeneralSettingsValues& values, int features);
    const GeneralSettingsValues& Values() const { return m_v; }

    // save: controls to values, the first refused field gives the one message and gets
    // the focus (false then); otherwise values to controls.
    bool UpdateData(bool save);
    // The display-rate arrow: whole tenths within 0.1..1.0, a beep at either end.
    void OnDeltaposRate(int delta);

    // OK ends the dialog only with valid fields.
    void done(int r) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    GeneralSettingsValues m_v;
    bool m_checking = false;
    QCheckBox* m_prompt;
    QCheckBox* m_grid;
    QLineEdit* m_rate;
    SpinButtons* m_rateSpin;
    QComboBox* m_drawMode;
    QRadioButton* m_falling[4] = {};
    QRadioButton* m_rising[4] = {};
    QCheckBox* m_enable[4] = {};
    QLineEdit* m_holdoff;
    QCheckBox* m_warnings[kWarningBoxes] = {};
    QComboBox* m_deadTime;
    QDialogButtonBox* m_buttons;
};

} // namespace vdui
