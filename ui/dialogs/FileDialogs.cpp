#include "FileDialogs.h"
#include "object_names.h"

#include "services.h"
#include "vdcore/ui_host.h"
#include "RangeCheck.h"
#include "SpinButtons.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlock>
#include <QVBoxLayout>

namespace vdui
{

// ---------------------------------------------------------------------------
// Title and comment

int CommentBytes(const QString& text)
{
    return static_cast<int>(text.toUtf8().size());
}

QString FitComment(const QString& text)
{
    QString out;
    int bytes = 0;
    for (int i = 0; i < text.size();) {
        const int len = (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const int add = static_cast<int>(text.mid(i, len).toUtf8().size());
        if (bytes + add > kCommentMaxBytes) break;
        out += text.mid(i, len);
        bytes += add;
        i += len;
    }
    return out;
}

namespace
{
bool CommentFits(const QString& text)
{
    return CommentBytes(text) <= kCommentMaxBytes && text.count(QLatin1Char('\n')) < kCommentMaxLines;
}
} // namespace

CFileCommentDlg::CFileCommentDlg(QWidget* parent) : QDialog(parent), m_edit(new QPlainTextEdit)
{
    setWindowTitle(QStringLiteral("File Title/Comment"));
    m_edit->setObjectName(QLatin1String(names::kCommentEdit));
    m_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_edit->setTabChangesFocus(true);
    const int line = m_edit->fontMetrics().lineSpacing();
    m_edit->setFixedHeight(line * kCommentMaxLines + 2 * m_edit->frameWidth() +
                           static_cast<int>(m_edit->document()->documentMargin() * 2) +
                           m_edit->horizontalScrollBar()->sizeHint().height());
    m_edit->setMinimumWidth(360);
    m_edit->installEventFilter(this);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_edit);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("Max 4 Lines and 255 characters")));
    bottom->addStretch();
    bottom->addWidget(buttons);
    layout->addLayout(bottom);

    connect(m_edit, &QPlainTextEdit::textChanged, this, &CFileCommentDlg::OnTextChanged);
    connect(m_edit, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (!m_reverting && m_edit->toPlainText() == m_lastGood)
            m_lastCursor = m_edit->textCursor().position();
    });
}

void CFileCommentDlg::showEvent(QShowEvent* event)
{
    if (!event->spontaneous()) {
        QString text = m_strComment;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // A longer text than the field holds is cut between characters, and to four lines.
        const QStringList lines = text.split(QLatin1Char('\n'));
        if (lines.size() > kCommentMaxLines) text = lines.mid(0, kCommentMaxLines).join(QLatin1Char('\n'));
        text = FitComment(text);
        m_lastGood = text;
        m_reverting = true;
        m_edit->setPlainText(text);
        m_reverting = false;
        m_strComment = text;
        m_nLength = CommentBytes(text);
        m_lastCursor = m_edit->textCursor().position();
    }
    QDialog::showEvent(event);
}

bool CFileCommentDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && event->type() == QEvent::FocusIn) ReadControl();
    return QDialog::eventFilter(watched, event);
}

void CFileCommentDlg::ReadControl()
{
    m_strComment = m_edit->toPlainText();
    m_nLength = CommentBytes(m_strComment);
}

void CFileCommentDlg::OnTextChanged()
{
    if (m_reverting) return;
    const QString text = m_edit->toPlainText();
    if (!CommentFits(text)) {
        // Refused as the field's limit refuses it: the text stays as it was.
        m_reverting = true;
        m_edit->setPlainText(m_lastGood);
        QTextCursor c = m_edit->textCursor();
        c.setPosition(std::min(m_lastCursor, static_cast<int>(m_lastGood.size())));
        m_edit->setTextCursor(c);
        m_reverting = false;
        Svc().beeps->Beep(BeepKind::Asterisk);
        return;
    }
    m_lastGood = text;
    m_lastCursor = m_edit->textCursor().position();
    m_bChanged = 1;
    ReadControl();
}

void CFileCommentDlg::done(int r)
{
    if (r == QDialog::Accepted) ReadControl();
    QDialog::done(r);
}

// ---------------------------------------------------------------------------
// Record range

CLoadTTTRDlg::CLoadTTTRDlg(QWidget* parent)
    : QDialog(parent), m_from(new QLineEdit), m_to(new QLineEdit), m_records(new QLabel),
      m_fromSpin(new SpinButtons), m_toSpin(new SpinButtons)
{
    setWindowTitle(QStringLiteral("Load TTTR Mode File"));
    m_from->setObjectName(QLatin1String(names::kRecordFrom));
    m_to->setObjectName(QLatin1String(names::kRecordTo));
    m_records->setObjectName(QLatin1String(names::kRecordCount));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral(
        "The file to be loaded is a T3 mode file.\nPlease select a range of count records if you wish\nto "
        "form a "
        "histogram for display in standard interactive style.\nNote: Loading too many records can lead to "
        "histogram overflow.")));
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Records in file:")), 0, 0);
    grid->addWidget(m_records, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("From record:")), 1, 0);
    grid->addWidget(m_from, 1, 1);
    grid->addWidget(m_fromSpin, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("To record:")), 2, 0);
    grid->addWidget(m_to, 2, 1);
    grid->addWidget(m_toSpin, 2, 2);
    layout->addLayout(grid);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(m_fromSpin, &SpinButtons::Step, this, &CLoadTTTRDlg::OnDeltaposFrom);
    connect(m_toSpin, &SpinButtons::Step, this, &CLoadTTTRDlg::OnDeltaposTo);
}

void CLoadTTTRDlg::showEvent(QShowEvent* event)
{
    if (m_init.Due(event)) OnInitDialog();
    QDialog::showEvent(event);
}

void CLoadTTTRDlg::OnInitDialog()
{
    m_records->setText(QString::number(m_nRecords));
    m_nFrom = 0;
    m_nTo = m_nRecords ? m_nRecords - 1 : 0;
    UpdateData(false);
}

namespace
{
bool ParseRecord(const QString& text, std::uint32_t& out)
{
    bool ok = false;
    const qulonglong v = text.trimmed().toULongLong(&ok);
    if (!ok || v > 0xFFFFFFFFull) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}
} // namespace

bool CLoadTTTRDlg::ReadControls()
{
    std::uint32_t from = 0, to = 0;
    if (!ParseRecord(m_from->text(), from) || !ParseRecord(m_to->text(), to)) return false;
    m_nFrom = from;
    m_nTo = to;
    return true;
}

bool CLoadTTTRDlg::UpdateData(bool save)
{
    if (!save) {
        m_from->setText(QString::number(m_nFrom));
        m_to->setText(QString::number(m_nTo));
        return true;
    }
    // With no records only 0..0 is a range (records - 1 would wrap to the largest value).
    const std::uint32_t last = m_nRecords ? m_nRecords - 1 : 0;
    auto fail = [this](QLineEdit* edit, std::uint32_t lo, std::uint32_t hi) {
        RefuseField(edit, IntegerRangeText(lo, hi), this);
        return false;
    };
    std::uint32_t from = 0, to = 0;
    if (!ParseRecord(m_from->text(), from) || from > last) return fail(m_from, 0, last);
    m_nFrom = from;
    if (!ParseRecord(m_to->text(), to) || to < from || to > last) return fail(m_to, from, last);
    m_nTo = to;
    return true;
}

void CLoadTTTRDlg::OnDeltaposFrom(int d)
{
    if (!ReadControls()) return;
    auto beep = [] { Svc().beeps->Beep(BeepKind::Default); };
    if (d < 0) {
        if (m_nFrom != 0)
            m_nFrom += d;
        else
            beep();
    } else if (d > 0) {
        if (m_nFrom == 0 && m_nTo == 0) {
            beep();
        } else if (m_nFrom < m_nTo - 1) {
            m_nFrom += d;
        } else {
            m_nFrom = m_nTo - 1;
            beep();
        }
    }
    UpdateData(false);
}

void CLoadTTTRDlg::OnDeltaposTo(int d)
{
    if (!ReadControls()) return;
    auto beep = [] { Svc().beeps->Beep(BeepKind::Default); };
    if (d < 0) {
        if (m_nRecords == 0) {
            m_nTo = 0;
            beep();
        } else if (m_nTo < m_nFrom + 1) {
            m_nTo = m_nFrom + 1;
            beep();
        } else {
            m_nTo += d;
        }
    } else if (d > 0) {
        if ((m_nFrom != 0 || m_nTo != 0) && m_nRecords != 0) {
            if (m_nTo < m_nRecords - 1) {
                m_nTo += d;
            } else {
                m_nTo = m_nRecords - 1;
                beep();
            }
        } else {
            m_nTo = 0;
            beep();
        }
    }
    UpdateData(false);
}

void CLoadTTTRDlg::done(int r)
{
    if (r == QDialog::Accepted && !UpdateData(true)) return;
    QDialog::done(r);
}

// ---------------------------------------------------------------------------
// Overwrite question

COverwriteDlg::COverwriteDlg(QWidget* parent, const QString& message, const QString& question,
                             bool showDiscard)
    : QDialog(parent), m_strMessage(message), m_strQuestion(question), m_bShowDiscard(showDiscard ? 1 : 0),
      m_saveAs(new QPushButton(QStringLiteral("Save As"))),
      m_overwrite(new QPushButton(QStringLiteral("Overwrite"))),
      m_discard(new QPushButton(QStringLiteral("Discard"))),
      m_cancel(new QPushButton(QStringLiteral("Cancel")))
{
    setWindowTitle(QStringLiteral("Overwrite file data"));
    auto* layout = new QVBoxLayout(this);
    auto* msg = new QLabel(m_strMessage);
    msg->setObjectName(QLatin1String(names::kOverwriteMessage));
    auto* q = new QLabel(m_strQuestion);
    q->setObjectName(QLatin1String(names::kOverwritePath));
    q->setWordWrap(true);
    layout->addWidget(msg);
    layout->addWidget(q);
    auto* row = new QHBoxLayout;
    for (QPushButton* b : {m_saveAs, m_overwrite, m_discard, m_cancel})
        row->addWidget(b);
    layout->addLayout(row);
    m_saveAs->setDefault(true);
    m_discard->setVisible(m_bShowDiscard != 0);
    connect(m_saveAs, &QPushButton::clicked, this, [this] { done(vdcore::kOverwriteSaveAs); });
    connect(m_overwrite, &QPushButton::clicked, this, [this] { done(vdcore::kOverwriteOverwrite); });
    connect(m_discard, &QPushButton::clicked, this, [this] { done(vdcore::kOverwriteDiscard); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(vdcore::kOverwriteCancel); });
}

QPushButton* COverwriteDlg::Button(int id) const
{
    switch (id) {
    case vdcore::kOverwriteSaveAs:
        return m_saveAs;
    case vdcore::kOverwriteOverwrite:
        return m_overwrite;
    case vdcore::kOverwriteDiscard:
        return m_discard;
    case vdcore::kOverwriteCancel:
        return m_cancel;
    default:
        return nullptr;
    }
}

} // namespace vdui
