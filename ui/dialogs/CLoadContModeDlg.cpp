/*
 * Asks which bank of a continuous mode file to load, counting from 0. m_nBanks is only read here,
 * so it must be set before the show event copies it and the preselected bank into the widgets.
 * Typed text reaches m_nSelectedBank only through a spin step, which limits it, or through OK,
 * which rejects a bad entry.
 */
#include "CLoadContModeDlg.h"

#include "ContModeUi.h"
#include "RangeCheck.h"
#include "SpinButtons.h"
#include "object_names.h"
#include "services.h"
#include "vdcore/ui_host.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace vdui
{

CLoadContModeDlg::CLoadContModeDlg(QWidget* parent) : QDialog(parent)
{
    using namespace names;
    setObjectName(QString::fromLatin1(kLoadContMode));
    setWindowTitle(QStringLiteral("Load Continuous Mode File"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("The file to be loaded is a continuous mode file.\nPlease select a "
                                  "bank (32 curves) for loading.\nPress F1 for Help.")));
    auto* grid = new QGridLayout;
    m_banks = new QLabel;
    m_banks->setObjectName(QString::fromLatin1(kContBanksInFile));
    m_bank = new QLineEdit;
    m_bank->setObjectName(QString::fromLatin1(kContSelectBank));
    m_spin = new SpinButtons;
    m_spin->setObjectName(QString::fromLatin1(kContSelectBankSpin));
    grid->addWidget(new QLabel(QStringLiteral("Banks in File")), 0, 0);
    grid->addWidget(m_banks, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Select Bank")), 1, 0);
    grid->addWidget(m_bank, 1, 1);
    grid->addWidget(m_spin, 1, 2);
    layout->addLayout(grid);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CLoadContModeDlg::OnOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(m_spin, &SpinButtons::Step, this, &CLoadContModeDlg::OnDeltaposBank);
}

// Fills the fields before the base class handles the event; the hide event gives m_init the chance
// to arm itself again.
void CLoadContModeDlg::showEvent(QShowEvent* event)
{
    if (m_init.Due(event)) OnInitDialog();
    QDialog::showEvent(event);
}

void CLoadContModeDlg::hideEvent(QHideEvent* event)
{
    m_init.Rearm(event);
    QDialog::hideEvent(event);
}

void CLoadContModeDlg::OnInitDialog()
{
    m_banks->setText(QString::number(m_nBanks));
    m_bank->setText(QString::number(m_nSelectedBank));
}

void CLoadContModeDlg::OnDeltaposBank(int delta)
{
    std::int64_t bank = m_nSelectedBank;
    // The typed number is limited before the step is added, so a huge entry can neither overflow
    // the sum nor the later cast to int.
    if (ParseInteger(m_bank->text(), bank)) bank = std::clamp<std::int64_t>(bank, 0, contmode::kMaxBanks);
    bank += delta;
    const int last = m_nBanks - 1;
    bool beep = false;
    // The upper limit must come first. Without banks last is -1, so bank drops to -1 here and the
    // next check lifts it to 0. With 3 banks, 2 + 1 = 3 is cut back to 2 with a beep.
    if (bank > last) {
        bank = last;
        beep = true;
    }
    // Below 0, also for a file without banks.
    if (bank < 0) {
        bank = 0;
        beep = true;
    }
    if (beep) Svc().beeps->Beep(BeepKind::Default);
    m_nSelectedBank = static_cast<int>(bank);
    m_bank->setText(QString::number(m_nSelectedBank));
}

void CLoadContModeDlg::OnOK()
{
    if (m_nBanks < 1) {
        // There is no bank to select (a range 0 .. -1 would pass nothing).
        contmode::Message(this, QStringLiteral("The file holds no bank to load."), vdcore::kMsgOk,
                          vdcore::kMsgIconExclamation);
        return;
    }
    // The entry goes into a local first, so a rejected one leaves m_nSelectedBank unchanged and
    // the dialog open. With 3 banks, 0 to 2 pass.
    std::int64_t bank = 0;
    if (!CheckInteger(m_bank, 0, m_nBanks - 1, bank, this)) return;
    m_nSelectedBank = static_cast<int>(bank);
    done(QDialog::Accepted);
}

} // namespace vdui
