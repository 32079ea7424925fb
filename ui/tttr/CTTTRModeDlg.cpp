/*
 * Runs a time-tagged acquisition from a dialog: the user picks T2 or T3, a time and a file, and a
 * 500 ms timer then drives the display. While no run is active, each tick polls the device's state
 * and rates; during a run it reads snapshots of the run object instead and ends the run when a
 * snapshot reports it over. OnStart opens the file, writes the header and starts the run, in that
 * order. STOP, CANCEL and the run's own end meet in StopRun, which waits for the run to finish
 * before it closes it and frees the controls. Subclasses add their part through the On... hooks
 * and PrepareStart.
 */
#include "CTTTRModeDlg.h"

#include "RangeCheck.h"
#include "SpinButtons.h"

#include "vdcore/device_status.h"
#include "vdcore/histogram.h"
#include "vdcore/tttr_run.h"
#include "vdcore/tttr_session.h"
#include "vdcore/ui_host.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vdui
{

namespace
{

// Limits of the acquisition time in seconds. The upper one is 360,000,000 ms, which still fits the
// int that OnStart converts to.
constexpr float kMinAcq = 1.0f;
constexpr float kMaxAcq = 360000.0f;
// Milliseconds that WaitForRunEnd waits before it warns that the run has not finished.
int g_exitWaitWarnMs = 20000;

// Three significant digits with an exponent: 12345 gives "1.23e+04".
QString Rate(double r)
{
    return QString::asprintf("%3.2e", r);
}

int Msg(const QString& text, int buttons = vdcore::kMsgOk, int icon = vdcore::kMsgIconNone)
{
    return vdcore::Ui().MessageBox(text.toStdString(), buttons, icon);
}

} // namespace

// Counts up a trailing "_" plus three digits, or appends "_000" when the title has none: "run"
// becomes "run_000" and "run_007" becomes "run_008". For "run_999" the count reaches 1000, so the
// title is put back as "run_999" and the result is false.
bool NextNumberedTitle(QString& title)
{
    int n = 0;
    const qsizetype len = title.size();
    if (len >= 4 && title[len - 4] == u'_' && title[len - 3].isDigit() && title[len - 2].isDigit() &&
        title[len - 1].isDigit()) {
        n = title.right(3).toInt() + 1;
        title.chop(4);
    }
    if (n > 999) {
        title += QStringLiteral("_999");
        return false;
    }
    title += QString::asprintf("_%03d", n);
    return true;
}

// Returns the previous limit, so that a caller can put it back afterwards.
int SetThreadExitWarnMs(int ms)
{
    return std::exchange(g_exitWaitWarnMs, ms);
}

CTTTRModeDlg::CTTTRModeDlg(QWidget* parent)
    : CTTTRModeDlg(QString::fromStdString(g_strSerial) + QStringLiteral("\\TTTRMode"), kTTTRModeTemplate, parent)
{
}

// A subclass passes its own settings section and template through this constructor. Build has made
// every widget by the time it returns, but their values are filled in only by OnInitDialog.
CTTTRModeDlg::CTTTRModeDlg(const QString& section, int templateId, QWidget* parent)
    : CPosDialog(section, templateId, parent), m_pParent(parent)
{
    setObjectName(QStringLiteral("CTTTRModeDlg"));
    setWindowTitle(QStringLiteral("Valdorix TTTR Mode"));
    Build();
    // Closing the main window ends this dialog first, as CANCEL does.
    if (m_pParent && m_pParent->window()) m_pParent->window()->installEventFilter(this);
}

// The timer callback captures this, so it has to be killed before the object goes. The filter was
// put on the parent's top-level window and is taken off the same one.
CTTTRModeDlg::~CTTTRModeDlg()
{
    if (m_timers) m_timers->Kill(kTTTRTimer);
    if (m_pParent && m_pParent->window()) m_pParent->window()->removeEventFilter(this);
}

// Object names given here are the keys that FieldText searches by, so renaming one changes what
// that lookup finds.
void CTTTRModeDlg::Build()
{
    auto* top = new QVBoxLayout(this);
    auto* settings = new QGroupBox(QStringLiteral(" Acquisition Settings "), this);
    auto* sg = new QGridLayout(settings);
    m_t2 = new QRadioButton(QStringLiteral("T2 Mode"), settings);
    m_t3 = new QRadioButton(QStringLiteral("T3 Mode"), settings);
    sg->addWidget(m_t2, 0, 0);
    sg->addWidget(m_t3, 0, 1);
    sg->addWidget(new QLabel(QStringLiteral("Acq. Time"), settings), 1, 0);
    m_acqTime = new QLineEdit(settings);
    m_acqTime->setObjectName(QStringLiteral("AcqTime"));
    sg->addWidget(m_acqTime, 1, 1);
    m_spin = new SpinButtons(settings);
    sg->addWidget(m_spin, 1, 2);
    m_warnOverwrite = new QCheckBox(QStringLiteral("Warn overwrite"), settings);
    m_appendNumbers = new QCheckBox(QStringLiteral("Append numbers"), settings);
    sg->addWidget(m_warnOverwrite, 2, 0);
    sg->addWidget(m_appendNumbers, 2, 1);
    m_file = new QLineEdit(settings);
    m_file->setObjectName(QStringLiteral("FileName"));
    m_file->setReadOnly(true);
    sg->addWidget(m_file, 3, 0, 1, 2);
    m_browse = new QPushButton(QStringLiteral("Browse"), settings);
    sg->addWidget(m_browse, 3, 2);
    m_apply = new QPushButton(QStringLiteral("Apply"), settings);
    sg->addWidget(m_apply, 4, 2);
    top->addWidget(settings);

    auto* status = new QGroupBox(QStringLiteral("  Acquisition Status  "), this);
    auto* tg = new QGridLayout(status);
    auto field = [&](const char* label, const char* name, int row) {
        tg->addWidget(new QLabel(QString::fromLatin1(label), status), row, 0);
        auto* e = new QLineEdit(status);
        e->setObjectName(QString::fromLatin1(name));
        e->setReadOnly(true);
        tg->addWidget(e, row, 1);
        return e;
    };
    tg->addWidget(new QLabel(QStringLiteral("Input Rates /s"), status), 0, 0);
    m_inputRates = new QLabel(status);
    m_inputRates->setObjectName(QStringLiteral("InputRates"));
    tg->addWidget(m_inputRates, 0, 1);
    m_syncRate = field("Sync Rate /s", "SyncRate", 1);
    m_elapsed = field("Elapsed Time", "Elapsed", 2);
    m_records = field("Records", "Records", 3);
    m_status = field("Status", "Status", 4);
    m_w = new QLabel(QStringLiteral("W"), status);
    // A QLabel has no clicked signal; eventFilter turns a mouse press on the icon into
    // OnWarningsClick.
    m_w->installEventFilter(this);
    tg->addWidget(m_w, 4, 2);
    tg->addWidget(new QLabel(QStringLiteral("This mode performs real-time data collection.\n"
                                            "Do not run other programs to avoid loss of data."),
                             status),
                  5, 0, 1, 3);
    top->addWidget(status);

    auto* buttons = new QHBoxLayout;
    m_start = new QPushButton(QStringLiteral("START"), this);
    m_stop = new QPushButton(QStringLiteral("STOP"), this);
    m_cancel = new QPushButton(QStringLiteral("CANCEL"), this);
    // With autoDefault off, a button does not become the default merely by getting the focus.
    // Enter stays with the one set explicitly: Apply at first, CANCEL after a run has ended by
    // itself.
    for (QPushButton* b : {m_start, m_stop, m_cancel, m_browse, m_apply})
        b->setAutoDefault(false);
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_cancel);
    top->addLayout(buttons);

    connect(m_start, &QPushButton::clicked, this, [this] { OnStart(); });
    connect(m_stop, &QPushButton::clicked, this, [this] { OnStop(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { OnOK(); });
    // clicked fires for the user's clicks but not for setChecked, so OnInitDialog can preset a
    // radio button without preparing the board a second time.
    connect(m_t2, &QRadioButton::clicked, this, [this] { OnT2Mode(); });
    connect(m_t3, &QRadioButton::clicked, this, [this] { OnT3Mode(); });
    connect(m_spin, &SpinButtons::Step, this, [this](int d) { OnDeltaposAcqTime(d); });
}

// Fills the controls and sets up the board for the stored mode. The timer is started last, when
// the controls and flags that its ticks use are in place.
bool CTTTRModeDlg::OnInitDialog()
{
    // Arguments after the key are the minimum, the maximum and the default: numbering is off and
    // the overwrite question on unless the profile says otherwise.
    m_nAppendNumbers = GetProfileIntRange(nullptr, "AppendNumbers", 0, 1, 0);
    m_nWarnOverwrite = GetProfileIntRange(nullptr, "WarnOverwrite", 0, 1, 1);
    CPosDialog::OnInitDialog();
    m_warnOverwrite->setChecked(m_nWarnOverwrite != 0);
    m_appendNumbers->setChecked(m_nAppendNumbers != 0);
    m_fAcqTime = std::clamp(m_fAcqTime, kMinAcq, kMaxAcq);
    m_acqTime->setText(QString::number(m_fAcqTime));

    InitExtraControls();
    m_w->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    m_w->hide();
    InitMode();
    (m_nMode == 3 ? m_t3 : m_t2)->setChecked(true);
    // This must follow InitMode, which can set m_bStartBlocked when the board refuses the mode.
    m_start->setEnabled(!m_bStartBlocked);
    m_stop->setEnabled(false);
    m_apply->setDefault(true);
    m_apply->setFocus();
    if (!m_bStartBlocked) SetStatus(QStringLiteral("ready to start"));
    m_elapsed->setText(ElapsedText(0));
    m_browse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    UpdateFileName(true);

    m_bRunActive = false;
    m_bOpen = true;
    m_nIdleTicks = 0;
    m_timers = Svc().makeTimers();
    m_timers->Set(kTTTRTimer, 500, [this] { OnTimer(kTTTRTimer); });
    return true;
}

// Sets the board to m_nMode, so callers must store the new mode first. Without a run object it
// does nothing, and OnStart then refuses as well.
void CTTTRModeDlg::InitMode()
{
    if (!m_pRun) return;
    int rc = 0;
    {
        // The inner block ends the wait cursor before DisableStart can open its message box.
        vdcore::WaitCursor wait;
        rc = m_pRun->Prepare(m_nMode);
    }
    if (rc < 0)
        DisableStart(QStringLiteral("Error setting/starting TTTR mode.\nThe board could not be set to T%1 mode "
                                    "(error %2). START is disabled.")
                         .arg(m_nMode)
                         .arg(rc));
}

// Blocks START and shows the first line of the reason in the status field. The full text appears
// in a box only on the first call; later calls just refresh the status. A mode change that
// succeeds afterwards does not lift the block.
void CTTTRModeDlg::DisableStart(const QString& why)
{
    m_start->setEnabled(false);
    SetStatus(why.section(u'\n', 0, 0));
    // The flag is set before the box opens, so a further call made while it is open brings up no
    // second one.
    if (m_bStartBlocked) return;
    m_bStartBlocked = true;
    Msg(why, vdcore::kMsgOk, vdcore::kMsgIconError);
}

// Takes the controls' values into the members. If the time fails its check, the function returns
// before any member has changed.
bool CTTTRModeDlg::DoDataExchange()
{
    double t = 0;
    if (!CheckNumber(m_acqTime, kMinAcq, kMaxAcq, t, this)) return false;
    m_fAcqTime = static_cast<float>(t);
    m_nWarnOverwrite = m_warnOverwrite->isChecked() ? 1 : 0;
    m_nAppendNumbers = m_appendNumbers->isChecked() ? 1 : 0;
    return true;
}

void CTTTRModeDlg::SetStatus(const QString& text)
{
    m_status->setText(text);
}

QString CTTTRModeDlg::StatusText() const
{
    return m_status->text();
}

// Text of the line edit with that object name, else of the label with it, else an empty string.
QString CTTTRModeDlg::FieldText(const char* objectName) const
{
    const QString name = QString::fromLatin1(objectName);
    if (auto* e = findChild<QLineEdit*>(name)) return e->text();
    if (auto* l = findChild<QLabel*>(name)) return l->text();
    return {};
}

// Rebuilds the path with the extension "vtu" and, on reset, the title "default". It also refreshes
// m_bFileExists, which decides both the field's colour and the overwrite question in OnStart.
void CTTTRModeDlg::UpdateFileName(bool reset)
{
    if (reset) m_strTitle = QStringLiteral("default");
    m_strExt = QStringLiteral("vtu");
    m_strFilter = QStringLiteral("Veltrix TTTR Mode Files (*.vtu)");
    m_strFullPath = m_strFolder + u'/' + m_strTitle + u'.' + m_strExt;
    m_bFileExists = FileExists(m_strFullPath);
    m_file->setText(ShortenedPath(m_strFullPath));
    PaintFileField();
}

bool CTTTRModeDlg::FileExists(const QString& path)
{
    // Any entry counts, also one that cannot be read: it would be overwritten.
    const QFileInfo fi(path);
    // exists() follows a symbolic link and is false when the target is missing; isSymLink()
    // catches that dangling link too.
    return fi.exists() || fi.isSymLink();
}

// Shows the name in red when the file already exists. The subclass hook comes last, so it can
// change the colour set here.
void CTTTRModeDlg::PaintFileField()
{
    QPalette p = m_file->palette();
    p.setColor(QPalette::Text, m_bFileExists ? QColor(230, 0, 0) : QColor(0, 0, 0));
    m_file->setPalette(p);
    m_file->update();
    OnCtlColorHook(m_file, 0);
}

// Locks what must not change during a run. Apply and the two check boxes are left out and stay
// usable.
void CTTTRModeDlg::EnableSettings(bool on)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_t2, m_t3, m_acqTime, m_spin, m_browse})
        w->setEnabled(on);
}

void CTTTRModeDlg::OnBrowse()
{
    const QString chosen =
        Svc().files->SaveFileName(this, m_strFolder + QStringLiteral("/default.vtu"), m_strFilter);
    if (chosen.isEmpty()) return;
    const QFileInfo fi(chosen);
    m_strFolder = fi.absolutePath();
    QString title = fi.fileName();
    // A name without a suffix gets "vtu". "scan.dat" splits into title "scan" and extension "dat";
    // "a.b.vtu" gives "a.b" and "vtu", as only the last suffix counts.
    const QString ext = fi.suffix().isEmpty() ? QStringLiteral("vtu") : fi.suffix();
    if (title.endsWith(QStringLiteral(".") + ext)) title.chop(ext.size() + 1);
    m_strTitle = title;
    UseExtension(ext);
}

// ext is taken by value on purpose: OnStart passes m_strExt itself, and UpdateFileName overwrites
// that member with "vtu" before it is set again here. A reference would lose the chosen extension.
void CTTTRModeDlg::UseExtension(QString ext)
{
    UpdateFileName(false);
    m_strExt = ext;
    m_strFullPath = m_strFolder + u'/' + m_strTitle + u'.' + m_strExt;
    m_bFileExists = FileExists(m_strFullPath);
    m_file->setText(ShortenedPath(m_strFullPath));
    PaintFileField();
}

// Steps from the number in the box, so a typed value counts before Apply is pressed. A step past a
// limit stops there with a beep: 360000 plus 1 stays 360000, and 1 minus 1 stays 1. Landing
// exactly on a limit makes no sound.
void CTTTRModeDlg::OnDeltaposAcqTime(int delta)
{
    double t = m_fAcqTime;
    ParseNumber(m_acqTime->text(), t);
    t += delta;
    if (t > kMaxAcq) {
        t = kMaxAcq;
        Svc().beeps->Beep(BeepKind::Default);
    } else if (t < kMinAcq) {
        t = kMinAcq;
        Svc().beeps->Beep(BeepKind::Default);
    }
    m_fAcqTime = static_cast<float>(t);
    m_acqTime->setText(QString::number(m_fAcqTime));
}

// Apply only takes over the values; the dialog stays open.
void CTTTRModeDlg::OnOK()
{
    DoDataExchange();
}

void CTTTRModeDlg::OnT2Mode()
{
    ModeClicked(m_t2, 2);
}

void CTTTRModeDlg::OnT3Mode()
{
    ModeClicked(m_t3, 3);
}

// Also runs when the button that is already checked is clicked again: the board is prepared anew
// and the file name goes back to "default". OnModeChanged is told in either case.
void CTTTRModeDlg::ModeClicked(QRadioButton* button, int mode)
{
    if (button->isChecked()) {
        m_nMode = mode;
        InitMode();
        UpdateFileName(true);
    }
    OnModeChanged();
}

// Hook called just before the file is opened. A nonzero result lets the start go on, 0 refuses it;
// m_bOnTheFly is handed to the run's Start.
int CTTTRModeDlg::PrepareStart()
{
    m_bOnTheFly = false;
    return 1;
}

// Checks and questions come first, then the settings are locked, and only then are the file and
// the board touched. Every exit after the lock has to unlock the settings again.
void CTTTRModeDlg::OnStart()
{
    // Covers a second start during a run or while one is being wound up, a blocked board, and a
    // dialog without run or histogram.
    if (m_bWaiting || m_bRunActive || m_bStartBlocked || !m_pRun || !m_pHistogram) return;
    if (!DoDataExchange()) return;
    if (m_nAppendNumbers) {
        if (m_strExt.toLower() != QStringLiteral("vtu")) {
            Msg(QStringLiteral("Invalid file name extension!"));
            return;
        }
        // Works on a copy, so that m_strTitle changes only when a number was free.
        QString title = m_strTitle;
        if (!NextNumberedTitle(title)) {
            Msg(QStringLiteral("Max. number appendix _999 exceeded."));
            return;
        }
        m_strTitle = title;
    }
    UseExtension(m_strExt); // a name chosen in Browse keeps its extension
    // m_bFileExists is fresh here, since UseExtension has just looked at the final path.
    if (m_nWarnOverwrite && m_bFileExists &&
        Msg(QStringLiteral("The file ") + m_strFullPath + QStringLiteral(" already exists.\nOverwite?"),
            vdcore::kMsgOkCancel, vdcore::kMsgIconQuestion) != vdcore::kIdOk)
        return;

    EnableSettings(false);
    // Rounds to the nearest millisecond: 2.0006 s is 2000.6 ms and becomes 2001.
    const int tacqMs = static_cast<int>(std::floor(m_fAcqTime * 1000.0 + 0.5));
    CHistogram& h = *m_pHistogram;
    h.m_Reg.nTTTRTacq = tacqMs;
    h.m_Reg.nTTTRMeasMode = m_nMode;
    h.m_Reg.strLastPathTTTRMode = m_strFolder.toStdString();
    if (!PrepareStart()) {
        EnableSettings(true); // refused: nothing has changed
        return;
    }

    std::string why;
    if (!m_pRun->OpenFile(m_strFullPath.toStdString(), why)) {
        EnableSettings(true);
        Msg(QStringLiteral("Could not open '") + m_strFullPath + QStringLiteral("' for writing."));
        return;
    }
    // From here on a failure has two things to undo: End closes the file, and the trigger output
    // goes back to 0. Both failing branches below do so before they return.
    m_pRun->SetTriggerOutput(1);
    if (!m_pRun->WriteHeader()) {
        m_pRun->End(); // closes the file
        m_pRun->SetTriggerOutput(0);
        EnableSettings(true);
        Msg(QStringLiteral("Error writing to data file!\nDisk full?"));
        return;
    }
    SetStatus(QStringLiteral("collecting data"));
    m_stop->setEnabled(true);
    m_start->setEnabled(false);
    m_startTime.start();
    // Whole seconds, rounded down: 1500 ms gives 1.
    m_nAcqTime = tacqMs / 1000;
    if (!m_pRun->Start(tacqMs, m_bOnTheFly)) {
        // The run has said why; nothing runs, the file is closed.
        m_pRun->End();
        m_pRun->SetTriggerOutput(0);
        m_stop->setEnabled(false);
        m_start->setEnabled(true);
        EnableSettings(true);
        SetStatus(QStringLiteral("ready to start"));
        return;
    }
    // Two flags with different jobs: m_bRunStarted means that a run still has to be waited for and
    // ended, and WaitForRunEnd clears it; m_bRunActive sends the timer to RunTick, and StopRun
    // clears it. The latter is set last, when OnStarted is through and the tick count is 0.
    m_bRunStarted = true;
    OnStarted();
    m_nTicks = 0;
    m_bRunActive = true;
}

void CTTTRModeDlg::OnTimer(int id)
{
    // WaitForRunEnd keeps the event loop going, so ticks still arrive there; they are dropped
    // while the run is being ended.
    if (id != kTTTRTimer || m_bWaiting) return;
    if (m_bRunActive)
        RunTick();
    else
        IdleTick();
}

// Shows the device's state and rates between runs. A failed status read leaves the timer running,
// so the next tick tries again; a lost device or a system error stops the timer for good.
void CTTTRModeDlg::IdleTick()
{
    if (!m_pDevice || !m_pHistogram) return;
    if (m_pDevice->DeviceIndex() < 0 || !m_pHistogram->m_bHardwareActive) {
        // The timer goes before the message box, so that no tick repeats the report while the box
        // is open.
        m_timers->Kill(kTTTRTimer);
        DisableStart(QStringLiteral("The device is no longer available. START is disabled."));
        return;
    }
    int flags = 0;
    const int rc = m_pDevice->Flags(flags);
    if (rc < 0) {
        SetStatus(QStringLiteral("Error %1 reading the device status.").arg(rc));
        m_syncRate->setText(QStringLiteral("-"));
        m_inputRates->setText(QStringLiteral("-"));
        return;
    }
    if (flags & vdcore::kDeviceFlagSysError) {
        m_timers->Kill(kTTTRTimer);
        m_pHistogram->m_bHardwareActive = 0;
        DisableStart(QString::asprintf("System Error in TTTR Mode (not running).\n\n%s\n\nPlease copy this message "
                                       "for support.",
                                       m_pDevice->DebugReport().c_str()));
        return;
    }
    if (!m_bStartBlocked)
        SetStatus(flags & 0x4 ? QStringLiteral("SYNC MISSING OR TOO SLOW!") : QStringLiteral("ready to start"));
    const int sync = m_pDevice->Rate(0);
    // The first two complete idle ticks, with m_nIdleTicks at 0 and 1, store 0; from the third on
    // the measured rate counts. RunTick sets the counter back to 0 when a run has ended by itself.
    m_dIdleSyncRate = m_nIdleTicks >= 2 ? sync : 0;
    m_syncRate->setText(Rate(sync));
    QString lines;
    for (int c = 0; c < m_pHistogram->m_nNumChannels && c < 2; ++c) {
        int r = 0;
        const int crc = m_pDevice->InputRate(c, r);
        if (crc < 0) {
            SetStatus(QStringLiteral("Error %1 reading the count rate of input %2.").arg(crc).arg(c + 1));
            lines += QStringLiteral("-\n");
        } else {
            lines += QString::asprintf("%3.2e\n", static_cast<double>(r));
        }
    }
    m_inputRates->setText(lines);
    ++m_nIdleTicks;
    // Comes last because a pending warning replaces the status text set above.
    UpdateWarnings();
}

// Refreshes the display from one snapshot, so that the counts, rates, error and state shown by a
// tick belong together.
void CTTTRModeDlg::RunTick()
{
    const vdcore::TTTRSnapshot s = m_pRun->Snapshot();
    m_elapsed->setText(ElapsedText(m_startTime.elapsed()));
    // Counted up before the hook, so OnTick sees 1 on the first tick, and each count stands for
    // about half a second.
    ++m_nTicks;
    OnTick(m_nTicks);
    // Up to ten digits are written out; 10000000000 becomes "1.000e+10".
    m_records->setText(s.records > 9999999999ULL ? QString::asprintf("%4.3e", static_cast<double>(s.records))
                                                 : QString::number(s.records));
    // The run averages the rates into the file itself.
    m_syncRate->setText(Rate(s.syncRate));
    QString lines;
    const int channels = std::min(m_pHistogram->m_nNumChannels, 2);
    for (int c = 0; c < channels; ++c) {
        // A negative rate leaves its line empty but keeps the line break, so the second channel's
        // value stays on the second line.
        lines += s.inputRates[c] < 0 ? QStringLiteral("\n") : QString::asprintf("%3.2e\n", double(s.inputRates[c]));
    }
    m_inputRates->setText(lines);

    UpdateWarnings();
    if (s.error != 0) {
        // The run's end shows the whole message; here only its first line.
        m_pRun->RequestStop(kStopError);
        SetStatus(QString::fromStdString(::TTTRErrorMessage(s.error)).section(u'\n', 0, 0));
    }
    // The state ends the run here, not the error: after RequestStop, ticks go on until a snapshot
    // shows a state above 1. With an error, the status keeps its message instead of "done".
    if (s.state > 1) {
        if (s.error == 0) SetStatus(QStringLiteral("done"));
        StopRun();
        // Done after StopRun, which gives Apply the focus. The dialog stays open with the results,
        // and its button now reads EXIT.
        m_cancel->setText(QStringLiteral("EXIT"));
        m_cancel->setDefault(true);
        m_stop->setEnabled(false);
        m_nIdleTicks = 0;
    }
}

// Returns 1 and shows the icon while the device reports warnings, else 0. During a run or with
// START blocked the status text is left alone, so it cannot hide the run's state or the reason for
// the block.
int CTTTRModeDlg::UpdateWarnings()
{
    const std::string text =
        !m_pDevice ? std::string() : (m_bRunActive ? m_pDevice->RunWarningsText() : m_pDevice->WarningsText());
    if (text.empty()) {
        m_strWarnings.clear();
        // Only this function's own text is replaced. The prefix, with its five spaces, must match
        // the text set below, or the notice would stay after the warnings have gone.
        if (!m_bRunActive && !m_bStartBlocked && StatusText().startsWith(QStringLiteral("     CHECK")))
            SetStatus(QStringLiteral("ready to start"));
        m_w->hide();
        return 0;
    }
    m_strWarnings = QString::fromStdString(text);
    if (!m_bRunActive && !m_bStartBlocked) SetStatus(QStringLiteral("     CHECK WARNINGS    -->"));
    m_w->show();
    return 1;
}

void CTTTRModeDlg::OnWarningsClick()
{
    if (m_strWarnings.isEmpty()) return;
    MessageRequest r;
    r.owner = this;
    r.caption = QStringLiteral("Valdorix");
    r.text = m_strWarnings;
    r.buttons = vdcore::kMsgOk;
    r.icon = vdcore::kMsgIconExclamation;
    r.helpContext = kTTTRWarningsHelp;
    Svc().messages->Show(r, [this] {
        if (m_onHelp) m_onHelp(kTTTRWarningsHelp);
    });
}

// The stop has to be requested before StopRun, which otherwise would wait until the acquisition
// ended by itself.
void CTTTRModeDlg::OnStop()
{
    if (!m_bRunActive || m_bWaiting) return;
    m_pRun->RequestStop(kStopByUser);
    SetStatus(QStringLiteral("stopped"));
    StopRun();
}

// Blocks its caller until the run has finished, then calls End. Without a started run it returns
// at once. While m_bWaiting is set, OnStart, OnStop, OnCancel and OnTimer turn back, so nothing
// reached from the nested event loop can end the run twice.
void CTTTRModeDlg::WaitForRunEnd()
{
    if (!m_bRunStarted || !m_pRun) return;
    m_bWaiting = true;
    m_start->setEnabled(false);
    m_cancel->setEnabled(false);
    vdcore::WaitCursor wait;
    QElapsedTimer t;
    t.start();
    bool warned = false;
    // The GUI stays live while the threads finish; the tick and the buttons see m_bWaiting.
    while (!m_pRun->Finished()) {
        // Handles events in slices of 20 ms and looks at the run again after each one.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
        // A box open in that loop may have outlasted the threads: warn only while they live.
        if (!warned && !m_pRun->Finished() && t.elapsed() > g_exitWaitWarnMs) {
            // One warning per wait; the loop then goes on, as End is not called before the run has
            // finished.
            warned = true;
            Msg(QStringLiteral("T3R Thread Exit Timeout"));
        }
    }
    m_pRun->End();
    m_bRunStarted = false;
    m_bWaiting = false;
    m_cancel->setEnabled(true);
}

// Common end for the timer, STOP and CANCEL, which also works when no run was started: CANCEL in
// an idle dialog passes through here and calls OnStopped as well.
void CTTTRModeDlg::StopRun()
{
    // A started run turns the trigger output off at its own end.
    if (!m_bRunStarted && m_pRun) m_pRun->SetTriggerOutput(0);
    WaitForRunEnd();
    m_stop->setEnabled(false);
    m_start->setEnabled(!m_bStartBlocked);
    EnableSettings(true);
    m_apply->setFocus();
    m_bRunActive = false;
    // The run may have created the file meanwhile, so the name can turn red now.
    m_bFileExists = FileExists(m_strFullPath);
    PaintFileField();
    OnStopped();
}

// The one way out of the dialog; Esc, the title bar and the main window's closing lead here too.
// It does nothing while a run is being ended, and m_bClosing stops a second call from inside the
// first.
void CTTTRModeDlg::OnCancel()
{
    if (m_bWaiting || m_bClosing) return;
    m_bClosing = true;
    if (m_pRun) m_pRun->RequestStop(kStopByUser);
    StopRun();
    // Read from the check boxes and not from the members, so a change is kept even if Apply was
    // not pressed.
    WriteProfileInt(nullptr, "WarnOverwrite", m_warnOverwrite->isChecked() ? 1 : 0);
    WriteProfileInt(nullptr, "AppendNumbers", m_appendNumbers->isChecked() ? 1 : 0);
    SavePosition();
    if (m_timers) m_timers->Kill(kTTTRTimer);
    m_bOpen = false;
    QDialog::done(QDialog::Rejected);
    m_bClosing = false;
}

// QDialog calls this for Esc; going through OnCancel makes sure that the run is ended first.
void CTTTRModeDlg::reject()
{
    OnCancel();
}

void CTTTRModeDlg::closeEvent(QCloseEvent* event)
{
    // The event is refused because OnCancel closes the dialog itself, or leaves it open while a
    // run is still ending.
    event->ignore();
    OnCancel();
}

bool CTTTRModeDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_w && event->type() == QEvent::MouseButtonPress) {
        OnWarningsClick();
        return true;
    }
    // The close event is not consumed here but handed on to the base class. m_bOpen keeps a dialog
    // that has already ended from being cancelled again.
    if (m_pParent && watched == m_pParent->window() && event->type() == QEvent::Close && m_bOpen) OnCancel();
    return CPosDialog::eventFilter(watched, event);
}

} // namespace vdui
