/*
 * Shows the limits and kind of the two plot axes and carries changes into the document. m_axes is
 * the panel's own copy: SetAxes and the arrows change it and WriteControls shows it, while OnApply
 * reads the controls into it, stores the differences in the histogram and has the view update.
 * Arrows and Lin/Log clicks all end in OnApply, so the document is written in one place only.
 */
#include "CAxisPanelDlg.h"

#include "CValdorixView.h"
#include "RangeCheck.h"
#include "SpinButtons.h"
#include "object_names.h"
#include "services.h"
#include "vdcore/document.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vdui
{

namespace
{
// Returns a reference, so the same lookup serves for reading and for storing a limit.
std::int64_t& Field(AxisSettings& a, AxisField f)
{
    switch (f) {
    case AxisField::TimeMin:
        return a.timeMin;
    case AxisField::TimeMax:
        return a.timeMax;
    case AxisField::CountMin:
        return a.countMin;
    case AxisField::CountMax:
        break;
    }
    return a.countMax;
}

// The position here is also the index into m_edits and m_spins, and Edit() indexes by the enum
// value, so this order must match AxisField. The groups below also rely on each maximum directly
// following its minimum.
constexpr AxisField kFields[4] = {AxisField::TimeMin, AxisField::TimeMax, AxisField::CountMin,
                                  AxisField::CountMax};
} // namespace

CAxisPanelDlg::CAxisPanelDlg(CValdorixView* view, QWidget* owner)
    : CToolWindow(QString::fromStdString(g_strSerial) + QStringLiteral("\\AxisPanel"), names::kAxisPanel,
                  owner),
      m_view(view), m_lin(new QRadioButton(QStringLiteral("Lin"))),
      m_log(new QRadioButton(QStringLiteral("Log"))), m_apply(new QPushButton(QStringLiteral("Apply")))
{
    setWindowTitle(QStringLiteral("Valdorix Axis Panel"));
    for (int i = 0; i < 4; ++i) {
        m_edits[i] = new QLineEdit;
        m_edits[i]->setObjectName(QLatin1String(names::kAxisEdits[i]));
        m_edits[i]->setAlignment(Qt::AlignRight);
        // Room for eleven digits; the largest limit, 4294967295, has ten.
        m_edits[i]->setMinimumWidth(
            m_edits[i]->fontMetrics().horizontalAdvance(QStringLiteral("44444444444")));
        m_spins[i] = new SpinButtons;
        m_spins[i]->setObjectName(QLatin1String(names::kAxisSpins[i]));
        // i is captured by value, so each arrow pair keeps its own field after the loop ends.
        connect(m_spins[i], &SpinButtons::Step, this,
                [this, i](int delta) { OnDeltapos(kFields[i], delta); });
    }
    // One group per axis, the maximum above the minimum as on the plot.
    auto group = [this](const char* title, int minIndex, QWidget* extra) {
        auto* box = new QGroupBox(QString::fromLatin1(title));
        auto* grid = new QGridLayout(box);
        int row = 0;
        // For the count axis minIndex is 2: edit 3, the maximum, goes in row 0, edit 2 in row 1,
        // and the Lin/Log buttons span row 2.
        for (int i : {minIndex + 1, minIndex}) {
            grid->addWidget(new QLabel(QLatin1String(i == minIndex ? "Min." : "Max.")), row, 0);
            grid->addWidget(m_edits[i], row, 1);
            grid->addWidget(m_spins[i], row, 2);
            ++row;
        }
        if (extra) grid->addWidget(extra, row, 0, 1, 3);
        return box;
    };
    // The two radio buttons share this widget as parent, which is what makes Qt treat them as one
    // exclusive pair.
    auto* kinds = new QWidget;
    auto* kindRow = new QHBoxLayout(kinds);
    kindRow->setContentsMargins(0, 0, 0, 0);
    m_lin->setObjectName(QLatin1String(names::kAxisLin));
    m_log->setObjectName(QLatin1String(names::kAxisLog));
    kindRow->addWidget(m_lin);
    kindRow->addWidget(m_log);
    auto* axes = new QHBoxLayout;
    axes->addWidget(group("Time Axis /ns", 0, nullptr));
    axes->addWidget(group("Count Axis", 2, kinds));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(axes);
    m_apply->setObjectName(QLatin1String(names::kAxisApply));
    m_apply->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_apply);
    layout->addLayout(buttons);
    connect(m_apply, &QPushButton::clicked, this, &CAxisPanelDlg::OnApply);
    // Clicks only: writing the fields back sets the buttons without applying again.
    connect(m_lin, &QRadioButton::clicked, this, [this] { OnKindClicked(m_lin, 0); });
    connect(m_log, &QRadioButton::clicked, this, [this] { OnKindClicked(m_log, 1); });
}

CAxisPanelDlg::~CAxisPanelDlg() = default;

bool CAxisPanelDlg::OnInitDialog()
{
    CToolWindow::OnInitDialog();
    // Only the kind is taken from the document here; the limits stay as SetAxes or the defaults
    // left them.
    if (m_view && m_view->GetDocument()) m_axes.log = m_view->GetDocument()->m_Histogram.m_bDispLog ? 1 : 0;
    WriteControls();
    return true;
}

void CAxisPanelDlg::SetAxes(const AxisSettings& axes)
{
    m_axes = SanitizeAxes(axes);
    WriteControls();
}

void CAxisPanelDlg::WriteControls()
{
    for (AxisField f : kFields)
        Edit(f)->setText(QString::number(Field(m_axes, f)));
    m_lin->setChecked(m_axes.log == 0);
    m_log->setChecked(m_axes.log != 0);
}

QLineEdit* CAxisPanelDlg::ReadControls()
{
    // A pair is taken whole or not at all, so that a refused maximum leaves its axis as it was.
    auto pair = [this](AxisField minField, AxisField maxField) -> QLineEdit* {
        std::int64_t lo = 0, hi = 0;
        // The minimum may reach only one below the top, so that a larger maximum always exists.
        // After a minimum of 100 the maximum must lie in 101 to 4294967295.
        if (!CheckInteger(Edit(minField), 0, kAxisTop - 1, lo, this)) return Edit(minField);
        if (!CheckInteger(Edit(maxField), lo + 1, kAxisTop, hi, this)) return Edit(maxField);
        Field(m_axes, minField) = lo;
        Field(m_axes, maxField) = hi;
        return nullptr;
    };
    // A refusal on the time axis returns before the count axis is read, so the user gets one
    // message at a time.
    if (QLineEdit* refused = pair(AxisField::TimeMin, AxisField::TimeMax)) return refused;
    return pair(AxisField::CountMin, AxisField::CountMax);
}

void CAxisPanelDlg::OnApply()
{
    // A refusal does not end the apply: the refused pair keeps its old values in m_axes, and the
    // kind and any pair already accepted are still stored.
    QLineEdit* refused = ReadControls();
    m_axes.log = m_log->isChecked() ? 1 : 0;
    CValdorixDoc* doc = m_view ? m_view->GetDocument() : nullptr;
    if (doc) {
        CHistogram& h = doc->m_Histogram;
        bool changed = false;
        // The document's flag is reduced to 0 or 1 first, so another nonzero value does not count
        // as a change.
        if (m_axes.log != (h.m_bDispLog ? 1 : 0)) {
            h.m_bDispLog = m_axes.log;
            changed = true;
        }
        // Read after the kind is stored, so the comparison uses what the view reports with the new
        // kind in place.
        const AxisSettings now = m_view->AxisSettingsFromDocument();
        if (m_axes.timeMin != now.timeMin || m_axes.timeMax != now.timeMax ||
            m_axes.countMin != now.countMin || m_axes.countMax != now.countMax) {
            if (m_axes.timeMin < m_axes.timeMax) {
                // The limits accepted by ReadControls are at most 4294967295, the largest 32-bit
                // unsigned value, so the cast loses nothing.
                h.m_nTimeAxisFrom = static_cast<std::uint32_t>(m_axes.timeMin);
                h.m_nTimeAxisTo = static_cast<std::uint32_t>(m_axes.timeMax);
            }
            if (m_axes.countMin < m_axes.countMax) {
                h.m_nCountAxisFrom = static_cast<std::uint32_t>(m_axes.countMin);
                h.m_nCountAxisTo = static_cast<std::uint32_t>(m_axes.countMax);
            }
            changed = true;
        }
        if (changed) {
            // The next drawing lays out the axes again.
            h.m_bAxisRefit = 1;
            m_view->OnUpdate(nullptr);
        }
    }
    // Replaces refused text with the value that was kept. It must precede selectAll, because
    // setText drops the selection.
    WriteControls();
    if (refused) {
        refused->setFocus();
        refused->selectAll();
    }
}

void CAxisPanelDlg::OnDeltapos(AxisField field, int delta)
{
    if (StepAxisValue(m_axes, field, delta)) Svc().beeps->Beep(BeepKind::Default);
    // The stepped limit has to be in the edits before OnApply reads them back; without this write
    // the old text would undo the step. The step starts from m_axes, so text typed but not yet
    // applied is overwritten.
    WriteControls();
    OnApply();
}

void CAxisPanelDlg::OnKindClicked(QRadioButton* button, int log)
{
    // Only the button that ended up checked applies, so one click gives one apply. OnApply then
    // reads the whole panel, so limits typed but not yet applied are taken over with the new kind.
    if (!button->isChecked()) return;
    m_axes.log = log;
    OnApply();
}

} // namespace vdui
