/*
 * Shows the count and time at the view's cursor for one display trace, beside a reference point
 * and the distance between the two. A new trace comes from the arrows or the edit; both end in
 * Apply, which stores it, has the view refresh and blanks the readouts. Numbers arrive through
 * UpdateValues, which reads the histogram and hands the point to CursorValueTexts. That function
 * also moves the reference, which the window's instances share, so calling it has a side effect
 * unless the window is frozen.
 */
#include "CDataCursorDlg.h"

#include "CValdorixView.h"
#include "RangeCheck.h"
#include "SpinButtons.h"
#include "Swatch.h"
#include "object_names.h"
#include "services.h"
#include "vdcore/document.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vdui
{

namespace
{
constexpr int kLastTrace = kDisplayTraces - 1;
const QString kNone = QStringLiteral("----");
} // namespace

// The second point and the distances are formatted before the reference moves, so unfrozen they
// describe the point of the previous call. With a reference of 100 counts at 5 ns and a new point
// of 40 counts at 7.5 ns, a 4 ps curve gives x2 5.000, y2 100, dx 2.500 and dy 60; afterwards the
// reference is 40 counts at 7.5 ns.
CursorTexts CursorValueTexts(CursorReference& ref, bool frozen, double resolutionPs, std::uint32_t c, float t)
{
    // Below 1 ns a bin needs the decimals; a stored resolution that is no number counts as 0.
    const double res = std::isfinite(resolutionPs) ? resolutionPs : 0.0;
    const char* timeFormat = res < 1000 ? "%6.3f" : "%9.0f";
    CursorTexts out;
    out.y2 = QString::asprintf("%u", ref.count);
    out.x2 = QString::asprintf(timeFormat, static_cast<double>(ref.timeNs));
    out.dx =
        QString::asprintf(timeFormat, std::fabs(static_cast<double>(t) - static_cast<double>(ref.timeNs)));
    // Counts are 32-bit unsigned: their distance needs 64 bits.
    const std::int64_t dy = static_cast<std::int64_t>(c) - static_cast<std::int64_t>(ref.count);
    out.dy = QString::asprintf("%llu", static_cast<unsigned long long>(std::llabs(dy)));
    if (!frozen) {
        ref.count = c;
        ref.timeNs = t;
    }
    out.x1 = QString::asprintf(timeFormat, static_cast<double>(t));
    out.y1 = QString::asprintf("%u", c);
    return out;
}

// A function-local static: it starts at zero counts and zero time and outlives the window, so a
// reopened window goes on from the last reference.
CursorReference& CDataCursorDlg::Reference()
{
    static CursorReference ref;
    return ref;
}

CDataCursorDlg::CDataCursorDlg(CValdorixView* view, QWidget* owner)
    : CToolWindow(QString::fromStdString(g_strSerial) + QStringLiteral("\\DataCursor"), names::kDataCursor,
                  owner),
      m_view(view), m_swatch(new Swatch), m_trace(new QLineEdit), m_spin(new SpinButtons)
{
    setWindowTitle(QStringLiteral("Data Cursor"));
    m_swatch->setObjectName(QLatin1String(names::kCursorSwatch));
    m_trace->setObjectName(QLatin1String(names::kCursorTrace));
    m_trace->setAlignment(Qt::AlignRight);
    m_trace->setMaximumWidth(m_trace->fontMetrics().horizontalAdvance(QStringLiteral("000000")));
    m_spin->setObjectName(QLatin1String(names::kCursorTraceSpin));
    auto* selection = new QGroupBox(QStringLiteral("Trace Selection"));
    auto* sel = new QHBoxLayout(selection);
    sel->addWidget(m_swatch);
    sel->addWidget(m_trace);
    sel->addWidget(m_spin);

    auto* data = new QGroupBox(QStringLiteral("Data"));
    auto* grid = new QGridLayout(data);
    const char* const kLabels[kFields] = {"x1 [ns]",  "y1 [cnt]", "x2 [ns]",
                                          "y2 [cnt]", "dx [ns]",  "dy [cnt]"};
    for (int f = 0; f < kFields; ++f) {
        m_values[f] = new QLineEdit;
        m_values[f]->setObjectName(QLatin1String(names::kCursorValues[f]));
        m_values[f]->setReadOnly(true);
        m_values[f]->setFocusPolicy(Qt::NoFocus);
        m_values[f]->setAlignment(Qt::AlignRight);
        m_values[f]->setMinimumWidth(
            m_values[f]->fontMetrics().horizontalAdvance(QStringLiteral("00000000000000")));
        // x and y of one point side by side, one point a row.
        grid->addWidget(new QLabel(QString::fromLatin1(kLabels[f])), f / 2, (f % 2) * 2);
        // kY2 is 3, so its edit lands in row 1, column 3, right of its label in column 2.
        grid->addWidget(m_values[f], f / 2, (f % 2) * 2 + 1);
    }
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QLatin1String(names::kCursorCancel));
    // Enter in the trace edit must not press this button and close the window.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &CDataCursorDlg::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(selection);
    layout->addWidget(data);
    layout->addLayout(buttons);
    connect(m_spin, &SpinButtons::Step, this, &CDataCursorDlg::OnStep);
    // textEdited fires for typing only, so the setText calls in OnStep and WriteControls do not
    // come back here.
    connect(m_trace, &QLineEdit::textEdited, this, &CDataCursorDlg::OnTraceEdited);
}

CDataCursorDlg::~CDataCursorDlg() = default;

// Starts on the first shown trace that is mapped to the active curve, or on trace 0 when none
// matches.
bool CDataCursorDlg::OnInitDialog()
{
    CToolWindow::OnInitDialog();
    m_initialised = false;
    m_cursorTrace = 0;
    if (m_view && m_view->GetDocument()) {
        const CHistogram& h = m_view->GetDocument()->m_Histogram;
        for (int i = 0; i < kDisplayTraces; ++i) {
            if (h.m_DispCurves[i].nMapTo == h.m_nActiveCurve && h.m_DispCurves[i].bShow) {
                m_cursorTrace = i;
                break;
            }
        }
        const TraceColor c = h.m_TraceColor[m_cursorTrace];
        m_swatch->SetColour(QColor(c.r, c.g, c.b));
    }
    WriteControls();
    ClearValues();
    m_frozen = false;
    m_initialised = true;
    return true;
}

void CDataCursorDlg::WriteControls()
{
    m_trace->setText(QString::asprintf("%i", m_cursorTrace));
}

void CDataCursorDlg::SetSwatchColour(const QColor& colour)
{
    m_swatch->SetColour(colour);
}

// Steps from the number in the edit when it parses. At 7 a step of +1 gives 8, which beeps and
// goes back to 7; Apply still runs then and blanks the readouts.
void CDataCursorDlg::OnStep(int delta)
{
    std::int64_t n = m_cursorTrace;
    ParseInteger(m_trace->text(), n);
    n += delta;
    if (n < 0 || n > kLastTrace) {
        Svc().beeps->Beep(BeepKind::Default);
        n = std::clamp<std::int64_t>(n, 0, kLastTrace);
    }
    m_trace->setText(QString::number(n));
    Apply(static_cast<int>(n));
}

// Text that does not parse leaves the applied trace alone. A number outside the range is clamped
// after the check: 12 becomes 7, is written back to the edit and applied.
void CDataCursorDlg::OnTraceEdited(const QString& text)
{
    std::int64_t typed = 0;
    if (!ParseInteger(text, typed)) return;
    std::int64_t n = 0;
    CheckInteger(m_trace, 0, kLastTrace, n, this);
    if (!m_initialised) return;
    const int trace = static_cast<int>(std::clamp<std::int64_t>(typed, 0, kLastTrace));
    if (trace != typed) m_trace->setText(QString::number(trace));
    Apply(trace);
}

// The freeze state is taken from the view's cursor lock on a change of trace only; choosing the
// same trace again keeps it.
void CDataCursorDlg::Apply(int n)
{
    n = std::clamp(n, 0, kLastTrace);
    if (n != m_cursorTrace && m_view) {
        m_frozen = m_view->CursorLockState().lock;
        m_view->OnUpdate(nullptr);
    }
    m_cursorTrace = n;
    if (m_view) m_view->RefreshCursorColour();
    WriteControls();
    ClearValues();
}

void CDataCursorDlg::UpdateValues(int index)
{
    const CHistogram* h = m_view && m_view->GetDocument() ? &m_view->GetDocument()->m_Histogram : nullptr;
    if (!h) return;
    const CursorRange range = CacheRange(h->m_pPlotCache, m_cursorTrace);
    // An empty range has no bin to clamp the index to. The readouts go blank and the shared
    // reference stays as it was.
    if (range.Empty()) {
        ClearValues();
        return;
    }
    const int i = range.Clamp(index);
    const int block = RowBlock(h->m_DispCurves[m_cursorTrace].nMapTo, m_cursorTrace);
    const auto c = static_cast<std::uint32_t>(h->GetTraceCount(m_cursorTrace, i));
    const float t = h->GetTraceValue(m_cursorTrace, i);
    const CursorTexts texts = CursorValueTexts(Reference(), m_frozen, h->m_Curves[block].dResolution, c, t);
    // Same order as enum Field, since the loop pairs the two by index.
    const QString* in[kFields] = {&texts.x1, &texts.y1, &texts.x2, &texts.y2, &texts.dx, &texts.dy};
    for (int f = 0; f < kFields; ++f)
        m_values[f]->setText(*in[f]);
}

void CDataCursorDlg::ClearValues()
{
    // When frozen, the texts of the reference point stay. The reference itself is not touched
    // either way, so the next UpdateValues measures from the old point.
    for (int f : {kX1, kY1, kDx, kDy})
        m_values[f]->setText(kNone);
    if (!m_frozen) {
        m_values[kX2]->setText(kNone);
        m_values[kY2]->setText(kNone);
    }
}

QString CDataCursorDlg::Value(Field f) const
{
    return m_values[f]->text();
}

} // namespace vdui
