#pragma once
// Loading a continuous-mode file: which of its banks (32 curves each) to load.
#include "InitOnShow.h"

#include <QDialog>

class QLabel;
class QLineEdit;

namespace vdui
{

class SpinButtons;

class CLoadContModeDlg : public QDialog
{
    Q_OBJECT
  public:
    explicit CLoadContModeDlg(QWidget* parent = nullptr);

    int m_nBanks = 0;        // banks in the file, filled by the creator
    int m_nSelectedBank = 0; // 0 .. banks - 1

    void OnInitDialog();
    void OnDeltaposBank(int delta);
    void OnOK();
    void accept() override { OnOK(); }

    QLabel* BanksLabel() const { return m_banks; }
    QLineEdit* BankEdit() const { return m_bank; }
    SpinButtons* BankSpin() const { return m_spin; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    InitOnShow m_init;
    QLabel* m_banks;
    QLineEdit* m_bank;
    SpinButtons* m_spin;
};

} // namespace vdui
