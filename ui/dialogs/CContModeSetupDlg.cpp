/*
 * Lets the user set the block time, bank count, clock source and data file of a continuous run,
 * and leaves two open files for that run. The members hold the accepted values: spin steps and
 * valid typing change them, and the derived fields are recomputed from them, while the two edits
 * may show text that is not valid yet. OK reads the edits strictly and then opens the data file
 * and the log; the dialog is accepted only when both are open. The creator must fill the public
 * members before the dialog is shown, because the show event copies them into the widgets.
 */
#include "CContModeSetupDlg.h"

#include "ContModeUi.h"
#include "FieldTexts.h"
#include "RangeCheck.h"
#include "SpinButtons.h"
#include "object_names.h"
#include "services.h"
#include "vdcore/ui_host.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

namespace vdui
{

namespace
{

// OnChange strips a doubled extension with the literal length 4, so a longer or shorter extension
// needs a change there too.
constexpr char kExtension[] = ".vdc";

// Rounds instead of truncating: 0.01f is slightly less than 0.01, so times 1000 it gives
// 9.9999998, which a plain cast would turn into 9 ms instead of 10.
int Ms(double seconds)
{
    return static_cast<int>(std::lround(seconds * 1000.0));
}

} // namespace

CContModeSetupDlg::CContModeSetupDlg(QWidget* parent) : QDialog(parent)
{
    using namespace names;
    setObjectName(QString::fromLatin1(kContModeSetup));
    setWindowTitle(QStringLiteral("Valdorix Continuous Mode Setup"));
    auto* acq = new QGroupBox(QStringLiteral(" Acquisition "));
    auto* grid = new QGridLayout(acq);
    contmode::AddField(grid, 0, 0, QStringLiteral("Hist. from"), kContHistFrom);
    contmode::AddField(grid, 1, 0, QStringLiteral("Hist. to"), kContHistTo);
    contmode::AddField(grid, 2, 0, QStringLiteral("# Channels"), kContChannels);
    m_internal = new QRadioButton(QStringLiteral("Internal Clock"));
    m_internal->setObjectName(QString::fromLatin1(kContInternalClock));
    m_external = new QRadioButton(QStringLiteral("External Clock"));
    m_external->setObjectName(QString::fromLatin1(kContExternalClock));
    grid->addWidget(m_internal, 0, 3, 1, 2);
    grid->addWidget(m_external, 1, 3, 1, 2);
    // The reference parameters put the new widgets into the members, so both calls must come
    // before the connects at the end of the constructor.
    auto spinEdit = [grid](int row, const QString& label, const char* edit, const char* spin, QLineEdit*& e,
                           SpinButtons*& s) {
        grid->addWidget(new QLabel(label), row, 0);
        e = new QLineEdit;
        e->setObjectName(QString::fromLatin1(edit));
        s = new SpinButtons;
        s->setObjectName(QString::fromLatin1(spin));
        grid->addWidget(e, row, 1);
        grid->addWidget(s, row, 2);
    };
    spinEdit(3, QStringLiteral("Time/Block"), kContTimePerBlock, kContTimePerBlockSpin, m_timePerBlock,
             m_timeSpin);
    contmode::AddField(grid, 3, 3, QStringLiteral("Time/Bank"), kContTimePerBank);
    spinEdit(4, QStringLiteral("# of Banks"), kContBanks, kContBanksSpin, m_banks, m_banksSpin);
    contmode::AddField(grid, 4, 3, QStringLiteral("Total Time"), kContTotalTime);

    auto* save = new QGroupBox(QStringLiteral(" Save Data in "));
    auto* row = new QHBoxLayout(save);
    m_path = new QLineEdit;
    m_path->setReadOnly(true);
    m_path->setObjectName(QString::fromLatin1(kContPath));
    m_change = new QPushButton(QStringLiteral("Change"));
    m_change->setObjectName(QString::fromLatin1(kContChange));
    row->addWidget(m_path, 1);
    row->addWidget(m_change);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CContModeSetupDlg::OnOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(acq);
    layout->addWidget(save);
    layout->addWidget(buttons);

    connect(m_timeSpin, &SpinButtons::Step, this, &CContModeSetupDlg::OnDeltaposTimePerBlock);
    connect(m_banksSpin, &SpinButtons::Step, this, &CContModeSetupDlg::OnDeltaposBanks);
    connect(m_change, &QPushButton::clicked, this, &CContModeSetupDlg::OnChange);
    // The clicked signal comes from the user and not from setChecked, so OnInitDialog can select a
    // button without running OnClockSource.
    connect(m_internal, &QRadioButton::clicked, this, [this] { OnClockSource(0); });
    connect(m_external, &QRadioButton::clicked, this, [this] { OnClockSource(1); });
    // The textEdited signal is emitted for typing and not for setText, so values written by a spin
    // step are not parsed again from their rounded text.
    connect(m_timePerBlock, &QLineEdit::textEdited, this, &CContModeSetupDlg::OnEditChanged);
    connect(m_banks, &QLineEdit::textEdited, this, &CContModeSetupDlg::OnEditChanged);
}

CContModeSetupDlg::~CContModeSetupDlg() = default;

// "run.vdc" gives "run.vdl". A path that already ends in "l" comes back unchanged, which OpenFiles
// detects and refuses. An empty path has no last character to replace and stays empty.
QString CContModeSetupDlg::LogPath(const QString& dataPath)
{
    if (dataPath.isEmpty()) return dataPath;
    return dataPath.left(dataPath.size() - 1) + u'l';
}

// Yields null for a name no line edit carries. RefreshDisplay uses the result unchecked, so the
// names there must be those the constructor passed to AddField.
QLineEdit* CContModeSetupDlg::Field(const char* objectName) const
{
    return findChild<QLineEdit*>(QString::fromLatin1(objectName));
}

void CContModeSetupDlg::showEvent(QShowEvent* event)
{
    if (m_init.Due(event)) OnInitDialog();
    QDialog::showEvent(event);
}

void CContModeSetupDlg::hideEvent(QHideEvent* event)
{
    m_init.Rearm(event);
    QDialog::hideEvent(event);
}

// Of the path members only m_strFolder is taken as given; the name, title and full path are set
// back to the default, so "/data" leads to "/data/default.vdc". The focus goes to the block time
// with the internal clock and otherwise to the bank count, as the time edit is then disabled.
void CContModeSetupDlg::OnInitDialog()
{
    m_strFileName = QStringLiteral("default.vdc");
    m_strFileTitle = QStringLiteral("default");
    m_strFullPath = m_strFolder + u'/' + m_strFileName;
    ShowPath();
    (m_nClockSource ? m_external : m_internal)->setChecked(true);
    WriteEdits();
    RefreshDisplay();
    (m_nClockSource == 0 ? m_timePerBlock : m_banks)->setFocus();
}

void CContModeSetupDlg::ShowPath()
{
    m_path->setText(ShortenedPath(m_strFullPath));
}

// While the flag is set OnEditChanged returns at once, so a half-filled pair of edits is not read
// back into the values.
void CContModeSetupDlg::WriteEdits()
{
    m_bFilling = true;
    m_timePerBlock->setText(contmode::Seconds(m_fTimePerBlock).trimmed());
    m_banks->setText(QString::number(m_nBanks));
    m_bFilling = false;
}

// Does not touch the text of the two edits, so it can run on each keystroke without disturbing
// what is being typed.
void CContModeSetupDlg::RefreshDisplay()
{
    using namespace names;
    Field(kContHistFrom)->setText(QString::number(m_nHistFrom));
    Field(kContHistTo)->setText(QString::number(m_nHistTo));
    // Both ends count: first channel 0 and last channel 99 make 100 channels.
    Field(kContChannels)->setText(QString::number(m_nLastChannel - m_nFirstChannel + 1));
    // With an external clock the block length is not known here, so both times read "n.a." and the
    // time edit is locked. m_fTimePerBlock keeps its value for a switch back to the internal
    // clock.
    const bool internal = m_nClockSource == 0;
    const double perBank = contmode::kBlocksPerBank * static_cast<double>(m_fTimePerBlock);
    const QString na = QStringLiteral("n.a.");
    Field(kContTimePerBank)->setText(internal ? contmode::Seconds(perBank) : na);
    Field(kContTotalTime)->setText(internal ? contmode::Seconds(m_nBanks * perBank) : na);
    m_timePerBlock->setEnabled(internal);
}

// A delta of 1 is one millisecond: 0.01 s becomes 10 + 1 = 11 ms, stored as 0.011 s. At the upper
// limit 1000 + 1 is cut back to 1000 ms with a beep. The step starts from the member, so an entry
// that was never accepted is overwritten.
void CContModeSetupDlg::OnDeltaposTimePerBlock(int delta)
{
    // In whole milliseconds, so that steps do not gather rounding errors.
    int ms = Ms(m_fTimePerBlock) + delta;
    bool beep = false;
    if (ms > Ms(kMaxTimePerBlock)) {
        ms = Ms(kMaxTimePerBlock);
        beep = true;
    } else if (ms < Ms(kMinTimePerBlock)) {
        ms = Ms(kMinTimePerBlock);
        beep = true;
    }
    if (beep) Svc().beeps->Beep(BeepKind::Default);
    m_fTimePerBlock = static_cast<float>(ms * 0.001);
    WriteEdits();
    RefreshDisplay();
}

// Also steps from the last accepted value and not from the edit's text. One bank is the least: 1 -
// 1 = 0 is raised to 1 with a beep.
void CContModeSetupDlg::OnDeltaposBanks(int delta)
{
    int banks = m_nBanks + delta;
    bool beep = false;
    if (banks >= contmode::kMaxBanks) {
        banks = contmode::kMaxBanks;
        beep = true;
    } else if (banks < 1) {
        banks = 1;
        beep = true;
    }
    if (beep) Svc().beeps->Beep(BeepKind::Default);
    m_nBanks = banks;
    WriteEdits();
    RefreshDisplay();
}

void CContModeSetupDlg::OnClockSource(int source)
{
    m_nClockSource = source ? 1 : 0;
    RefreshDisplay();
}

// Each edit is judged on its own, so a bad entry in one does not hold back the other. Typing 5 as
// the block time is above 1.0 s, so the member and the totals stay at the last good value.
void CContModeSetupDlg::OnEditChanged()
{
    if (m_bFilling) return;
    // Typing takes a value only once the edit holds one in range; OK insists on it.
    double t = 0;
    std::int64_t banks = 0;
    if (ParseNumber(m_timePerBlock->text(), t) && t >= kMinTimePerBlock && t <= kMaxTimePerBlock)
        m_fTimePerBlock = static_cast<float>(t);
    if (ParseInteger(m_banks->text(), banks) && banks >= 1 && banks <= contmode::kMaxBanks)
        m_nBanks = static_cast<int>(banks);
    RefreshDisplay();
}

// Both edits are checked before either member is written, so a failure leaves both values as they
// were.
bool CContModeSetupDlg::ReadEdits()
{
    // Starts from the member because the check is skipped with an external clock; the assignment
    // below then writes the same value back.
    double t = m_fTimePerBlock;
    std::int64_t banks = 0;
    if (m_nClockSource == 0 && !CheckNumber(m_timePerBlock, kMinTimePerBlock, kMaxTimePerBlock, t, this))
        return false;
    if (!CheckInteger(m_banks, 1, contmode::kMaxBanks, banks, this)) return false;
    m_fTimePerBlock = static_cast<float>(t);
    m_nBanks = static_cast<int>(banks);
    RefreshDisplay();
    return true;
}

void CContModeSetupDlg::OnChange()
{
    const QString filter = QStringLiteral("Valdorix Continuous Mode Files (*.vdc)");
    const QString chosen = Svc().files->SaveFileName(this, m_strFolder + QStringLiteral("/default"), filter);
    // An empty name means the user cancelled, and the path and any earlier confirmation stay as
    // they are.
    if (chosen.isEmpty()) return;
    // The save dialog asked about replacing what it returned.
    m_strConfirmed = chosen;
    // m_strConfirmed keeps the name as returned, and only this copy is altered. "run" becomes
    // "run.vdc", which no longer equals the confirmed path, so OpenFiles asks about replacing it.
    // "run.dat" keeps its suffix, and "run.vdc.vdc" loses one extension.
    QString path = chosen;
    if (QFileInfo(path).suffix().isEmpty()) path += QLatin1String(kExtension);
    // A name typed with the extension may come back with it twice.
    if (path.left(path.size() - 4).endsWith(QLatin1String(kExtension), Qt::CaseInsensitive)) path.chop(4);
    const QFileInfo info(path);
    m_strFullPath = path;
    m_strFileName = info.fileName();
    m_strFileTitle = info.completeBaseName();
    // The next save dialog and the next OnInitDialog start from this folder.
    m_strFolder = info.path();
    ShowPath();
    RefreshDisplay();
}

// Opening comes last because it empties an existing data file; a missing channel range or a bad
// edit must stop OK before that. After a failure the dialog stays open for another try.
void CContModeSetupDlg::OnOK()
{
    if (m_nLastChannel - m_nFirstChannel + 1 <= 0) {
        contmode::Message(
            this,
            QStringLiteral("The current time axis setting contains no histogram cannels!\nCancel "
                           "continuous mode and review your time axis settings."),
            vdcore::kMsgOk, vdcore::kMsgIconExclamation);
        return;
    }
    if (!ReadEdits() || !OpenFiles()) return;
    done(QDialog::Accepted);
}

bool CContModeSetupDlg::OpenFiles()
{
    const QString logPath = LogPath(m_strFullPath);
    if (logPath == m_strFullPath) {
        // The log would be opened over the data file it describes.
        contmode::Message(this,
                          QStringLiteral("The log file of '%1' would be the data file itself.\nPlease choose "
                                         "a data file name that does not end in 'l'.")
                              .arg(m_strFileName),
                          vdcore::kMsgOk, vdcore::kMsgIconExclamation);
        return false;
    }
    // The question is put only if the file exists and the save dialog has not already confirmed
    // exactly this path. An answer other than Yes returns before anything is opened.
    if (QFileInfo::exists(m_strFullPath) && m_strFullPath != m_strConfirmed &&
        contmode::Message(this,
                          QStringLiteral("%1 already exists.\nDo you want to replace it?")
                              .arg(QDir::toNativeSeparators(m_strFullPath)),
                          vdcore::kMsgYesNo, vdcore::kMsgIconExclamation) != vdcore::kIdYes)
        return false;
    m_log.reset();
    // Binary mode keeps the C library from translating newline bytes on Windows. From here on the
    // former content of the file is gone.
    m_data.reset(std::fopen(QFile::encodeName(m_strFullPath).constData(), "wb"));
    if (!m_data) {
        contmode::Message(
            this, QStringLiteral("Could not open '") + m_strFileName + QStringLiteral("' for writing."),
            vdcore::kMsgOk, vdcore::kMsgIconExclamation);
        return false;
    }
    m_log.reset(std::fopen(QFile::encodeName(logPath).constData(), "w"));
    if (!m_log) {
        // No run without its log: the data file just made goes again.
        m_data.reset();
        // The data file is closed before it is removed, since Windows does not delete a file that
        // is still open this way.
        QFile::remove(m_strFullPath);
        contmode::Message(this, QStringLiteral("Could not open logfile ") + logPath, vdcore::kMsgOk,
                          vdcore::kMsgIconExclamation);
        return false;
    }
    return true;
}

} // namespace vdui
