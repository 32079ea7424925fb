/*
 * Maps display traces to curve blocks, one row a trace, with the peak readouts of each. m_rows is
 * the window's own copy of the mapping, the histogram's m_DispCurves the document's. Edits, arrows
 * and the All and 0..7 buttons change the controls and then run OnApply, which reads them into
 * m_rows, copies that to the document and has the view refresh. UpdateControls goes the other way
 * and fills the controls. Deleting a block bypasses OnApply and changes the histogram directly,
 * after a question.
 */
#include "CTraceMapDlg.h"

#include "CCurveDetailsDlg.h"
#include "CValdorixView.h"
#include "RangeCheck.h"
#include "SpinButtons.h"
#include "Swatch.h"
#include "object_names.h"
#include "services.h"
#include "vdcore/document.h"
#include "vdcore/ui_host.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace vdui
{

namespace
{
constexpr int kLastBlock = kCurveSlots - 1;
}

CTraceMapDlg::CTraceMapDlg(CValdorixView* view, QWidget* owner)
    : CToolWindow(QString::fromStdString(g_strSerial) + QStringLiteral("\\TraceMap"), names::kTraceMap,
                  owner),
      m_view(view)
{
    setWindowTitle(QStringLiteral("Valdorix Trace Mapping"));
    setWindowIcon(QApplication::windowIcon());
    // Trace i on block i and shown: the mapping that stays when there is no document to copy from.
    for (int i = 0; i < kRows; ++i)
        m_rows[i] = {i, 1};
    auto* grid = new QGridLayout;
    const char* const kHeads[] = {"Trace #",    "Show",         "Map To",    "",        "Resolution [ps]",
                                  "Max. Count", "at Time [ns]", "FWHM [ns]", "Details", "Clear"};
    for (int c = 0; c < 10; ++c)
        grid->addWidget(new QLabel(QString::fromLatin1(kHeads[c])), 0, c);
    const QIcon clearIcon = style()->standardIcon(QStyle::SP_DialogDiscardButton);
    for (int i = 0; i < kRows; ++i) {
        const int r = i + 1;
        m_swatch[i] = new Swatch;
        m_swatch[i]->setObjectName(QLatin1String(names::kTraceSwatches[i]));
        m_show[i] = new QCheckBox(QString::number(i));
        m_show[i]->setObjectName(QLatin1String(names::kTraceShow[i]));
        m_show[i]->setLayoutDirection(Qt::RightToLeft); // the number on the left
        m_block[i] = new QLineEdit;
        m_block[i]->setObjectName(QLatin1String(names::kTraceBlock[i]));
        m_block[i]->setAlignment(Qt::AlignRight);
        m_block[i]->setMaximumWidth(m_block[i]->fontMetrics().horizontalAdvance(QStringLiteral("00000000")));
        m_spin[i] = new SpinButtons;
        m_spin[i]->setObjectName(QLatin1String(names::kTraceBlockSpin[i]));
        grid->addWidget(m_swatch[i], r, 0);
        grid->addWidget(m_show[i], r, 1);
        grid->addWidget(m_block[i], r, 2);
        grid->addWidget(m_spin[i], r, 3);
        // Columns 4 to 7, in the order of the texts UpdateControls writes: resolution, count,
        // time, FWHM.
        for (int c = 0; c < 4; ++c) {
            auto* e = new QLineEdit;
            e->setReadOnly(true);
            e->setFocusPolicy(Qt::NoFocus);
            e->setAlignment(Qt::AlignRight);
            e->setObjectName(QStringLiteral("traceReadout%1_%2").arg(i).arg(c));
            e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("00000000000")));
            m_readouts[i][c] = e;
            grid->addWidget(e, r, 4 + c);
        }
        m_details[i] = new QPushButton(QStringLiteral("view"));
        m_details[i]->setObjectName(QLatin1String(names::kTraceView[i]));
        m_details[i]->setAutoDefault(false);
        m_clear[i] = new QToolButton;
        m_clear[i]->setObjectName(QLatin1String(names::kTraceClear[i]));
        m_clear[i]->setIcon(clearIcon);
        grid->addWidget(m_details[i], r, 8);
        grid->addWidget(m_clear[i], r, 9);
        // Clicks and the user's typing only: the window's own writes apply nothing.
        connect(m_show[i], &QCheckBox::clicked, this, &CTraceMapDlg::OnApply);
        connect(m_block[i], &QLineEdit::textEdited, this,
                [this, i](const QString& t) { OnBlockEdited(i, t); });
        connect(m_spin[i], &SpinButtons::Step, this, [this, i](int delta) { OnBlockStep(i, delta); });
        connect(m_details[i], &QPushButton::clicked, this, [this, i] { ShowCurveInfo(i); });
        connect(m_clear[i], &QToolButton::clicked, this, [this, i] { DeleteBlock(i); });
    }
    auto* all = new QPushButton(QStringLiteral("All"));
    all->setObjectName(QLatin1String(names::kTraceAll));
    auto* identity = new QPushButton(QStringLiteral("0..7"));
    identity->setObjectName(QLatin1String(names::kTraceIdentity));
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QLatin1String(names::kTraceClose));
    for (QPushButton* b : {all, identity, close})
        b->setAutoDefault(false);
    connect(all, &QPushButton::clicked, this, &CTraceMapDlg::OnAll);
    connect(identity, &QPushButton::clicked, this, &CTraceMapDlg::OnIdentity);
    connect(close, &QPushButton::clicked, this, &CTraceMapDlg::close);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(all);
    buttons->addWidget(identity);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    // The rows as the document maps them now.
    if (m_view && m_view->GetDocument()) {
        const CHistogram& h = m_view->GetDocument()->m_Histogram;
        SetRows(h.m_DispCurves, h.m_TraceColor);
    }
}

CTraceMapDlg::~CTraceMapDlg() = default;

bool CTraceMapDlg::OnInitDialog()
{
    CToolWindow::OnInitDialog();
    m_initialised = false;
    UpdateControls(true);
    m_initialised = true;
    return true;
}

// Changes m_rows and the swatches, but neither the edits and check boxes nor the document.
// UpdateControls(true) or WriteControls has to follow before OnApply runs, because OnApply reads
// the controls back over m_rows and would lose the new rows. Null colours leave the swatches
// alone.
void CTraceMapDlg::SetRows(const DisplayCurve* rows, const TraceColor* colours)
{
    for (int i = 0; i < kRows; ++i) {
        m_rows[i].nMapTo = RowBlock(rows[i].nMapTo, i);
        m_rows[i].bShow = rows[i].bShow ? 1 : 0;
        if (colours) m_swatch[i]->SetColour(QColor(colours[i].r, colours[i].g, colours[i].b));
    }
}

void CTraceMapDlg::Rows(DisplayCurve* out) const
{
    std::copy(std::begin(m_rows), std::end(m_rows), out);
}

// With setBlocks false the block edits keep their text, while the check boxes are still rewritten
// from m_rows. The view and clear buttons follow the document's mapping, not m_rows, and are
// enabled only for a block with a valid curve; without a document both are off.
void CTraceMapDlg::UpdateControls(bool setBlocks)
{
    const CHistogram* h = m_view && m_view->GetDocument() ? &m_view->GetDocument()->m_Histogram : nullptr;
    for (int i = 0; i < kRows; ++i) {
        if (m_view) {
            const PeakTexts& t = m_view->TracePeakTexts(i);
            const QString texts[4] = {t.resolution, t.count, t.time, t.fwhm};
            for (int c = 0; c < 4; ++c)
                m_readouts[i][c]->setText(texts[c]);
        }
        const int block = h ? RowBlock(h->m_DispCurves[i].nMapTo, i) : m_rows[i].nMapTo;
        const bool valid = h && h->m_CurveValid[block].bValid != 0;
        m_details[i]->setEnabled(valid);
        m_clear[i]->setEnabled(valid);
        if (setBlocks) m_block[i]->setText(QString::number(m_rows[i].nMapTo));
        m_show[i]->setChecked(m_rows[i].bShow != 0);
    }
}

// setText does not emit textEdited and setChecked does not emit clicked, so writing here does not
// start another OnApply.
void CTraceMapDlg::WriteControls()
{
    for (int i = 0; i < kRows; ++i) {
        m_block[i]->setText(QString::number(m_rows[i].nMapTo));
        m_show[i]->setChecked(m_rows[i].bShow != 0);
    }
}

// Collects into a local array first: if row 3 is refused, rows 0 to 2 have not reached m_rows and
// the old mapping stays whole.
bool CTraceMapDlg::ReadControls()
{
    DisplayCurve read[kRows];
    for (int i = 0; i < kRows; ++i) {
        std::int64_t block = 0;
        if (!CheckInteger(m_block[i], 0, kLastBlock, block, this)) return false;
        read[i] = {static_cast<std::int32_t>(block), m_show[i]->isChecked() ? 1 : 0};
    }
    std::copy(std::begin(read), std::end(read), m_rows);
    return true;
}

// A refused row ends this before the document is touched. The document is written ahead of the
// refreshes because UpdateControls takes the block of each row from it.
void CTraceMapDlg::OnApply()
{
    if (!ReadControls()) return;
    CValdorixDoc* doc = m_view ? m_view->GetDocument() : nullptr;
    if (!doc) return;
    CHistogram& h = doc->m_Histogram;
    for (int i = 0; i < kRows; ++i) {
        h.m_DispCurves[i].bShow = m_rows[i].bShow;
        if (m_rows[i].nMapTo >= 0 && m_rows[i].nMapTo < kCurveSlots)
            h.m_DispCurves[i].nMapTo = m_rows[i].nMapTo;
    }
    // Comes before UpdateControls, which copies the view's peak texts, so that the readouts belong
    // to the new mapping.
    m_view->UpdatePeakReadouts();
    UpdateControls(false);
    m_view->RefreshControlPanelDisplay();
    WriteControls();
    m_view->RefreshCursorColour();
    m_view->OnUpdate(nullptr);
}

// Each keystroke that leaves a number in the edit applies at once, so a two-digit block is
// preceded by its first digit as a block of its own. Text that does not parse waits for the next
// edit without a message.
void CTraceMapDlg::OnBlockEdited(int row, const QString& text)
{
    std::int64_t block = 0;
    if (!ParseInteger(text, block) || !m_initialised) return;
    (void)row; // Apply reads every row's edit
    OnApply();
}

// Steps from the typed number, or from the row's stored block if the text does not parse. The ends
// hold without a beep: block 0 with a step of -1 stays 0. setText does not emit textEdited, so
// OnApply has to be called here.
void CTraceMapDlg::OnBlockStep(int row, int delta)
{
    std::int64_t block = 0;
    if (!ParseInteger(m_block[row]->text(), block)) block = m_rows[row].nMapTo;
    block = std::clamp<std::int64_t>(block + delta, 0, kLastBlock);
    m_block[row]->setText(QString::number(block));
    m_rows[row].nMapTo = static_cast<std::int32_t>(block);
    if (m_initialised) OnApply();
}

// The boxes change but emit no clicked signal, so the rows are applied once, by the call at the
// end. The mapping stays as the edits show it.
void CTraceMapDlg::OnAll()
{
    for (QCheckBox* b : m_show)
        b->setChecked(true);
    OnApply();
}

// The show boxes keep their state, since OnApply reads them as they stand. While m_initialised is
// off, OnBlockEdited and OnBlockStep do not apply a half-written mapping.
void CTraceMapDlg::OnIdentity()
{
    m_initialised = false;
    for (int i = 0; i < kRows; ++i) {
        m_rows[i].nMapTo = i;
        m_block[i]->setText(QString::number(i));
    }
    m_initialised = true;
    OnApply();
}

// Bit i shows trace i: 0x05 shows traces 0 and 2 and hides the rest. The mapping is also reset to
// block i for trace i, through OnIdentity.
void CTraceMapDlg::SetShownMask(unsigned mask)
{
    for (int i = 0; i < kRows; ++i)
        m_show[i]->setChecked((mask >> i) & 1u);
    OnIdentity();
    OnApply();
}

void CTraceMapDlg::ShowCurveInfo(int row)
{
    CValdorixDoc* doc = m_view ? m_view->GetDocument() : nullptr;
    if (!doc || row < 0 || row >= kRows) return;
    const CHistogram& h = doc->m_Histogram;
    const int block = RowBlock(h.m_DispCurves[row].nMapTo, row);
    const int versionSize = static_cast<int>(sizeof h.m_szFormatVersion);
    // The version text may fill its field without a terminating zero, so the search is bounded by
    // the field's size and the whole field is used when no zero is found.
    const void* end = std::memchr(h.m_szFormatVersion, 0, versionSize);
    const int versionLength =
        end ? static_cast<int>(static_cast<const char*>(end) - h.m_szFormatVersion) : versionSize;
    CCurveDetailsDlg details(row, block, h.m_Curves[block], h.m_szFileTime,
                             static_cast<int>(sizeof h.m_szFileTime),
                             QString::fromLatin1(h.m_szFormatVersion, versionLength), this);
    Svc().dialogs->Run(details);
}

void CTraceMapDlg::DeleteBlock(int row)
{
    CValdorixDoc* doc = m_view ? m_view->GetDocument() : nullptr;
    if (!doc || row < 0 || row >= kRows) return;
    CHistogram& h = doc->m_Histogram;
    // The block is what gets deleted, so other rows mapped to it lose their curve too.
    const int block = RowBlock(h.m_DispCurves[row].nMapTo, row);
    // Gives the message itself and returns true when the block is in use, so both places that call
    // it only have to leave.
    const auto refusedWhileMeasured = [&] {
        if (!m_view->BlockInUse(block)) return false;
        vdcore::Ui().MessageBox(QStringLiteral("Block %1 is being measured.").arg(block).toStdString());
        return true;
    };
    if (refusedWhileMeasured()) return;
    const QString question = QString::asprintf("Really delete block %1d?", block);
    if (vdcore::Ui().MessageBox(question.toStdString(), vdcore::kMsgOkCancel, vdcore::kMsgIconQuestion) !=
        vdcore::kIdOk)
        return;
    // The box ran an event loop: a tick, a load or a start may have come between.
    if (h.m_CurveValid[block].bValid == 0 || refusedWhileMeasured()) {
        // The curve is gone or in use by now; the rows are rewritten so that their buttons match
        // the document.
        UpdateControls(true);
        return;
    }
    // Cleared before UpdateControls, which reads it to switch off the row's view and clear
    // buttons.
    h.m_CurveValid[block].bValid = 0;
    UpdateControls(true);
    m_view->RefreshControlPanelDisplay();
    // A loaded curve without bins has no buffer to clear.
    if (std::uint32_t* bins = h.m_pBins[block]) std::fill(bins, bins + kHistoBins, 0u);
    h.m_Curves[block].dResolution = 0;
    doc->SetModifiedFlag(true);
    // Comes after the bins are zeroed, so that the view works on the emptied block.
    m_view->UpdatePeakReadouts();
    m_view->ApplyTraceMapping();
    m_view->InvalidatePlot();
}

} // namespace vdui
