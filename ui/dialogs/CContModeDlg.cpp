#include "CContModeDlg.h"

#include "ContModeUi.h"
#include "FieldTexts.h"
#include "object_names.h"
#include "vdcore/histogram.h"
#include "vdcore/ui_host.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace vdui
{

namespace
{

QString ErrorText(int code, int state, bool stopped)
{
    switch (code) {
    case 1:
        return stopped ? QStringLiteral("Error writing to data file. Stopped")
                       : QStringLiteral("Error writing to data file!\nDrive full?");
    case 2:
        return stopped ? QStringLiteral("Timeout in continuous mode. Stopped")
                       : QStringLiteral("Timeout in continuous mode.");
    case 3:
        return QStringLiteral("Error setting/starting continuous mode.");
    default:
        return QString::asprintf("Error %1d state %1d", code, state);
    }
}

} // namespace

CContModeDlg::CContModeDlg(CHistogram& histogram, QWidget* parent) : QDialog(parent), m_h(histogram)
{
    using namespace names;
    m_clock = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    setObjectName(QString::fromLatin1(kContMode));
    setWindowTitle(QStringLiteral("Valdorix Continuous Mode"));
    auto* note = new QGroupBox(QStringLiteral("  Note  "));
    (new QVBoxLayout(note))
        ->addWidget(new QLabel(QStringLiteral(
            "This mode performs real-time data collection.\nDo not run other programs to avoid loss "
            "of data.")));
    auto* settings = new QGroupBox(QStringLiteral("  Settings  "));
    auto* sg = new QGridLayout(settings);
    contmode::AddField(sg, 0, 0, QStringLiteral("Hist. from"), kContHistFrom);
    contmode::AddField(sg, 1, 0, QStringLiteral("Hist. to"), kContHistTo);
    contmode::AddField(sg, 2, 0, QStringLiteral("# Channels"), kContChannels);
    contmode::AddField(sg, 0, 2, QStringLiteral("Time/Block"), kContTimePerBlock);
    contmode::AddField(sg, 1, 2, QStringLiteral("Time/Bank"), kContTimePerBank);
    contmode::AddField(sg, 2, 2, QStringLiteral("# of Banks"), kContBanks);
    contmode::AddField(sg, 3, 2, QStringLiteral("Total Time"), kContTotalTime);
    auto* status = new QGroupBox(QStringLiteral("  Status  "));
    auto* tg = new QGridLayout(status);
    contmode::AddField(tg, 0, 0, QStringLiteral("Banks Done"), kContBanksDone);
    contmode::AddField(tg, 1, 0, QStringLiteral("Lost Blocks"), kContLostBlocks);
    contmode::AddField(tg, 0, 2, QStringLiteral("Elapsed Time"), kContElapsed);
    contmode::AddField(tg, 1, 2, QStringLiteral("Time To Go"), kContTimeToGo);
    auto* line = new QLineEdit;
    line->setReadOnly(true);
    line->setObjectName(QString::fromLatin1(kContStatus));
    tg->addWidget(line, 2, 0, 1, 4);

    m_start = new QPushButton(QStringLiteral("START"));
    m_start->setObjectName(QString::fromLatin1(kContStart));
    m_start->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("CANCEL"));
    m_cancel->setObjectName(QString::fromLatin1(kContCancel));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_start);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addWidget(settings);
    layout->addWidget(status);
    layout->addLayout(buttons);
    connect(m_start, &QPushButton::clicked, this, &CContModeDlg::OnStart);
    connect(m_cancel, &QPushButton::clicked, this, &CContModeDlg::OnCancel);
}

CContModeDlg::~CContModeDlg() = default;

QLineEdit* CContModeDlg::Field(const char* objectName) const
{
    return findChild<QLineEdit*>(QString::fromLatin1(objectName));
}

QString CContModeDlg::FieldText(const char* objectName) const
{
    QLineEdit* f = Field(objectName);
    return f ? f->text() : QString();
}

void CContModeDlg::SetField(const char* objectName, const QString& text)
{
    if (QLineEdit* f = Field(objectName)) f->setText(text);
}

QString CContModeDlg::TimeToGo(std::int64_t banksDone) const
{
    // In milliseconds of the block, so that whole seconds stay whole.
    const std::int64_t bankMs = std::int64_t{contmode::kBlocksPerBank} * m_h.m_nContTacq;
    const std::int64_t left = std::max<std::int64_t>(0, (m_h.m_nContBlocks - banksDone) * bankMs);
    return ElapsedText((left + 999) / 1000 * 1000);
}

void CContModeDlg::showEvent(QShowEvent* event)
{
    if (m_init.Due(event)) OnInitDialog();
    QDialog::showEvent(event);
}

void CContModeDlg::hideEvent(QHideEvent* event)
{
    m_init.Rearm(event);
    QDialog::hideEvent(event);
}

void CContModeDlg::OnInitDialog()
{
    using namespace names;
    if (!m_timers) m_timers = Svc().makeTimers();
    m_nClockSource = m_h.m_nContClockSource;
    const double perBlock = m_h.m_nContTacq / 1000.0;
    m_fTimePerBank = contmode::kBlocksPerBank * perBlock;
    m_fTotalTime = m_h.m_nContBlocks * m_fTimePerBank;
    SetField(kContHistFrom, QString::number(m_h.m_nTimeAxisFrom));
    SetField(kContHistTo, QString::number(m_h.m_nTimeAxisTo));
    SetField(kContChannels, QString::number(m_h.m_nLastBin - m_h.m_nFirstBin + 1));
    SetField(kContBanks, QString::number(m_h.m_nContBlocks));
    SetField(kContElapsed, ElapsedText(0));
    SetField(kContBanksDone, QStringLiteral("0"));
    SetField(kContLostBlocks, QStringLiteral("0"));
    if (m_nClockSource == 0) {
        SetField(kContTimePerBlock, contmode::Seconds(perBlock));
        SetField(kContTimePerBank, contmode::Seconds(m_fTimePerBank));
        SetField(kContTotalTime, contmode::Seconds(m_fTotalTime));
        SetField(kContTimeToGo, TimeToGo(0));
    } else {
        const QString na = QStringLiteral("n.a.");
        SetField(kContTimePerBlock, QStringLiteral("external"));
        SetField(kContTimePerBank, na);
        SetField(kContTotalTime, na);
        SetField(kContTimeToGo, na);
    }
    m_start->setFocus();
}

void CContModeDlg::OnStart()
{
    if (!m_timers) m_timers = Svc().makeTimers();
    m_h.m_nContState = 0;
    m_h.m_nContError = 0;
    m_h.m_nContLostBlocks = 0;
    m_h.m_nContBanksDone = 0;
    SetField(names::kContStatus, QStringLiteral("collecting data"));
    m_cancel->setText(QStringLiteral("STOP"));
    m_cancel->setFocus();
    m_cancel->setDefault(true);
    m_start->setDefault(false);
    m_start->setEnabled(false);
    m_timers->Set(kContModeTimer, 500, [this] { OnTimer(); });
    m_tStart = m_clock();
    // The block's start hook; the worker has no work of its own yet.
    m_h.IgnoreValue(0);
}

void CContModeDlg::OnTimer()
{
    using namespace names;
    const int state = m_h.m_nContState;
    if (state == 0) {
        const int done = m_h.m_nContBanksDone;
        const int lost = m_h.m_nContLostBlocks;
        SetField(kContElapsed, ElapsedText(m_clock() - m_tStart));
        SetField(kContBanksDone, QString::number(done));
        if (m_nClockSource == 0) SetField(kContTimeToGo, TimeToGo(done));
        SetField(kContLostBlocks, lost >= 255 ? QStringLiteral(">255") : QString::number(lost));
        if (done >= m_h.m_nContBlocks) m_h.m_nContState = 2;
        if (const int error = m_h.m_nContError; error != 0) {
            m_h.m_nContState = 2;
            contmode::Message(this, ErrorText(error, m_h.m_nContState, false), vdcore::kMsgOk,
                              vdcore::kMsgIconExclamation);
        }
    } else if (state == 2) {
        const int error = m_h.m_nContError;
        SetField(kContStatus, error == 0 ? QStringLiteral("done") : ErrorText(error, state, true));
        m_cancel->setText(QStringLiteral("EXIT"));
        if (m_timers) m_timers->Kill(kContModeTimer);
    }
}

void CContModeDlg::OnCancel()
{
    if (WaitingForWorker()) return;
    m_h.m_nContState = 2;
    if (!m_h.m_pContThread) {
        Close();
        return;
    }
    // Waits on a timer, so the window and the rest of the program stay alive meanwhile.
    if (!m_timers) m_timers = Svc().makeTimers();
    m_nChecks = 0;
    m_cancel->setEnabled(false);
    m_timers->Set(kContExitTimer, m_nExitCheckMs, [this] { CheckWorker(); });
}

void CContModeDlg::CheckWorker()
{
    if (!m_h.m_pContThread || !m_h.m_pContThread->Running()) {
        m_h.m_pContThread.reset();
        Close();
        return;
    }
    if (++m_nChecks != m_nExitChecks) return;
    // Said once; the dialog stays until the worker has really ended.
    m_timers->Kill(kContExitTimer);
    contmode::Message(this, QStringLiteral("MM1 Thread Exit Timeout"), vdcore::kMsgOk,
                      vdcore::kMsgIconExclamation);
    m_timers->Set(kContExitTimer, m_nExitCheckMs, [this] { CheckWorker(); });
}

void CContModeDlg::Close()
{
    if (m_timers) {
        m_timers->Kill(kContModeTimer);
        m_timers->Kill(kContExitTimer);
    }
    m_nChecks = -1;
    m_cancel->setEnabled(true);
    QDialog::done(QDialog::Rejected);
}

} // namespace vdui
