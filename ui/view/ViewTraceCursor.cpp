// The view's side of the trace map and the data cursor: the peak readouts of the eight
// display traces, the mapping copied between window and document, the cursor's moves by
// click and arrow key, its lock by Shift and CapsLock, and the two crosses on the plot.
#include "CToolWindow.h"
#include "CValdorixView.h"
#include "ToolWindowSet.h"
#include "keyboard.h"
#include "object_names.h"
#include "vdcore/document.h"
#include "vdcore/ui_host.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>

namespace vdui
{

namespace
{
const QColor kReferenceCross(0x78, 0x78, 0x78);
const QColor kCurrentCross(0, 0, 0);
const QColor kCoincidentCross(0x96, 0, 0);

void DrawCross(QPainter& dc, QPoint p, const QColor& colour)
{
    // Pen width 0 is cosmetic: the lines stay one pixel wide under any painter transform.
    dc.setPen(QPen(colour, 0));
    dc.drawLine(p.x() - 10, p.y(), p.x() + 10, p.y());
    dc.drawLine(p.x(), p.y() - 10, p.x(), p.y() + 10);
}

// Key events reach every window of the program; this passes those of the main window and
// of the cursor window to the view's rules, once per event (a key event a child leaves
// unused travels on to its parents).
class CursorKeyFilter final : public QObject
{
  public:
    explicit CursorKeyFilter(CValdorixView& view) : m_view(view) {}

  protected:
    // Sees each event before its receiver does. Returning true stops the event there, which
    // happens only when CursorKeyEvent has used it as an arrow key.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type t = event->type();
        if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::MouseButtonPress) return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w) return false;
        // The same event arriving at an ancestor of its last receiver has been handled already;
        // without this test one arrow press could move the cursor several times. The event pointer
        // is only compared, never dereferenced.
        if (event == m_last && m_lastReceiver && w != m_lastReceiver && w->isAncestorOf(m_lastReceiver))
            return false;
        m_last = event;
        m_lastReceiver = w;
        QWidget* top = w->window();
        if (top == m_view.window()) {
            // Runs before the click is handled, so CursorMove below finds the lock state already
            // brought up to date with CapsLock.
            const bool used = m_view.CursorKeyEvent(event, true);
            if (t == QEvent::MouseButtonPress && w == m_view.PlotFrame()) {
                auto* m = static_cast<QMouseEvent*>(event);
                if (m->button() == Qt::LeftButton) {
                    int flags = kCursorClick;
                    if (m->modifiers() & Qt::ShiftModifier) flags |= 4;
                    if (m->modifiers() & Qt::ControlModifier) flags |= 8;
                    // From plot-frame coordinates to the plot's own, the ones DrawCursorCrosses
                    // uses for the cached points.
                    m_view.CursorMove(flags, m->position().toPoint() - m_view.PlotOrigin());
                }
            }
            return used;
        }
        // Keys in the cursor window work the lock only; passing false keeps the arrow keys from
        // moving the cursor there.
        if (top == m_view.DataCursorWindow()) return m_view.CursorKeyEvent(event, false);
        return false;
    }

  private:
    CValdorixView& m_view;
    const QEvent* m_last = nullptr;
    QPointer<QWidget> m_lastReceiver;
};
} // namespace

// ---- trace mapping ----

TraceMapLink* CValdorixView::TraceMap() const
{
    // Null when the window is not open, so callers test the result each time and do not keep it.
    return dynamic_cast<TraceMapLink*>(TraceMapWindow());
}

CToolWindow* CValdorixView::TraceMapWindow() const
{
    ToolWindowSet* tools = m_pFrame ? m_pFrame->ToolWindows() : nullptr;
    return tools ? tools->Find(names::kTraceMap) : nullptr;
}

const PeakTexts& CValdorixView::TracePeakTexts(int i) const
{
    // The function returns a reference, so an index out of range needs an empty object that
    // outlives the call.
    static const PeakTexts none;
    return i >= 0 && i < kDisplayTraces ? m_peakTexts[i] : none;
}

// Goes from document to window: normalises each row's block, builds the texts that TracePeakTexts
// hands out, then passes rows and colours on. A hidden trace gets empty texts, so no old peak
// stays on show.
void CValdorixView::UpdatePeakReadouts()
{
    TraceMapLink* map = TraceMap();
    if (!map || !m_pDoc) return;
    CHistogram& h = m_pDoc->m_Histogram;
    for (int n = 0; n < kDisplayTraces; ++n) {
        DisplayCurve& d = h.m_DispCurves[n];
        // Written back to the document, so that the row and the readout computed below refer to
        // the same block.
        d.nMapTo = RowBlock(d.nMapTo, n);
        if (!d.bShow) {
            m_peakTexts[n] = PeakTexts{};
            continue;
        }
        const int c = d.nMapTo;
        m_peakTexts[n] =
            PeakTextsOf(PeakOfCurve(h.m_pBins[c], h.m_Curves[c].nBins, h.m_Curves[c].dResolution));
    }
    map->SetRows(h.m_DispCurves, h.m_TraceColor);
}

// Goes the other way, from window to document: the rows as edited replace the document's, then
// controls and cursor swatch follow.
void CValdorixView::ApplyTraceMapping()
{
    if (!m_pDoc) return;
    if (TraceMapLink* map = TraceMap()) {
        map->Rows(m_pDoc->m_Histogram.m_DispCurves);
        map->UpdateControls(true);
    }
    if (Cursor()) RefreshCursorColour();
}

void CValdorixView::RefreshTraceMap()
{
    if (!TraceMap()) return;
    // The order matters: ApplyTraceMapping reads the window's rows back, so the window must first
    // have the document's, or its old rows would overwrite them.
    UpdatePeakReadouts();
    ApplyTraceMapping();
}

void CValdorixView::OnTraceMapping()
{
    ToolWindowSet* tools = m_pFrame ? m_pFrame->ToolWindows() : nullptr;
    if (!tools || !m_windows) return;
    // Asked before Open, because afterwards a new window could not be told from one that was
    // already there and keeps its rows.
    const bool open = tools->IsOpen(names::kTraceMap);
    tools->Open(names::kTraceMap, [this] { return m_windows->MakeTraceMap(*this); });
    if (open) return;
    // The new window's rows and readouts from the document.
    UpdatePeakReadouts();
    if (TraceMapLink* map = TraceMap()) map->UpdateControls(true);
}

bool CValdorixView::BlockInUse(int block) const
{
    if (!m_bRunning || !m_pDoc) return false;
    const CHistogram& h = m_pDoc->m_Histogram;
    // A scan fills its current block; the other modes one block per input channel from it.
    const int count = h.m_nSubMode == 2 ? 1 : std::max(1, h.m_nNumChannels);
    // With active block 2 and two inputs, blocks 2 and 3 are in use. The minimum of 1 above keeps
    // the active block in use even with a channel count of 0.
    return block >= h.m_nActiveCurve && block < h.m_nActiveCurve + count;
}

void CValdorixView::SetTraceShownMask(unsigned mask)
{
    if (TraceMapLink* map = TraceMap()) map->SetShownMask(mask);
}

// ---- data cursor ----

DataCursorLink* CValdorixView::Cursor() const
{
    return dynamic_cast<DataCursorLink*>(DataCursorWindow());
}

CToolWindow* CValdorixView::DataCursorWindow() const
{
    ToolWindowSet* tools = m_pFrame ? m_pFrame->ToolWindows() : nullptr;
    return tools ? tools->Find(names::kDataCursor) : nullptr;
}

bool CValdorixView::CanDataCursor() const
{
    return !m_bRunning && m_pDoc && (m_pDoc->m_bLoaded || m_pDoc->IsModified());
}

void CValdorixView::OnDataCursor()
{
    ToolWindowSet* tools = m_pFrame ? m_pFrame->ToolWindows() : nullptr;
    if (!tools || !m_windows) return;
    if (tools->Find(names::kDataCursor)) {
        // The window exists, so an empty maker is enough; cursor position and lock stay as they
        // are.
        tools->Open(names::kDataCursor, {});
        return;
    }
    // A new window starts without a reference cross and unlocked, and its first paint puts one
    // cross in the middle of the plot. If no window comes, the flag is taken back below.
    m_cursorJustOpened = true;
    m_cursor.clicked = false;
    m_cursorLock = CursorLock{};
    CToolWindow* w = tools->Open(names::kDataCursor, [this] { return m_windows->MakeDataCursor(*this); });
    if (!w) {
        m_cursorJustOpened = false;
        return;
    }
    connect(w, &CToolWindow::Closing, this, [this] { OnCursorClosed(); });
    m_cursorKeys = std::make_unique<CursorKeyFilter>(*this);
    // Installed on the application object, the filter sees the events of every window, which the
    // lock keys need when focus is in the cursor window.
    qApp->installEventFilter(m_cursorKeys.get());
    OnUpdate(nullptr);
}

void CValdorixView::CloseDataCursor()
{
    if (CToolWindow* w = DataCursorWindow()) w->close();
}

void CValdorixView::OnCursorClosed()
{
    // Destroying the filter also removes it from the application.
    m_cursorKeys.reset();
    m_cursorJustOpened = false;
    // The crosses go with the window.
    OnUpdate(nullptr);
}

void CValdorixView::RefreshCursorColour()
{
    DataCursorLink* cursor = Cursor();
    if (!cursor || !m_pDoc) return;
    const CHistogram& h = m_pDoc->m_Histogram;
    const int trace = cursor->CursorTrace();
    if (trace >= 0 && trace < kDisplayTraces && h.m_DispCurves[trace].bShow) {
        const TraceColor c = h.m_TraceColor[trace];
        cursor->SetSwatchColour(QColor(c.r, c.g, c.b));
    } else {
        cursor->SetSwatchColour(palette().color(QPalette::Button));
    }
}

QPoint CValdorixView::PlotOrigin() const
{
    // As OnDraw lays the plot out in the plot frame.
    return PlotRect().topLeft() - FrameRect().topLeft() + QPoint(2 + 1, 2 + 1);
}

QWidget* CValdorixView::PlotFrame() const
{
    return m_plotFrame;
}

// Takes the reference, moves the current index by click or arrow within the trace's cached points,
// updates the readouts and repaints. An empty cache clears the readouts instead.
void CValdorixView::CursorMove(int flags, QPoint click)
{
    DataCursorLink* cursor = Cursor();
    if (!cursor || !m_pDoc) return;
    const CHistogram& h = m_pDoc->m_Histogram;
    const int trace = std::clamp(cursor->CursorTrace(), 0, kDisplayTraces - 1);
    // Must come before MovedIndex, while m_cursor.current still holds the position before this
    // move.
    TakeReference(m_cursor, m_cursorLock.lock);
    // The whole value is compared, so other flag combinations skip the check for a hidden trace.
    const bool moves = flags == kCursorClick || flags == kCursorShiftClick || flags == kCursorLeftArrow ||
                       flags == kCursorRightArrow;
    if (moves && !h.m_DispCurves[trace].bShow) {
        // An arrow on a hidden trace is refused as a click is: its cached points are stale.
        cursor->SetSwatchColour(palette().color(QPalette::Button));
        vdcore::Ui().MessageBox("The Curve you selected is not enabled!\nUse the Trace Map Dialog \"Show\".");
    } else {
        const CursorRange range = CacheRange(h.m_pPlotCache, trace);
        if (range.Empty()) {
            cursor->ClearValues();
        } else {
            m_cursor.current = MovedIndex(h.m_pPlotCache, trace, range, m_cursor.current, flags, click);
            // The cached range may have changed since the reference was taken; clamping keeps it a
            // valid point.
            m_cursor.reference = range.Clamp(m_cursor.reference);
            cursor->UpdateValues(m_cursor.current);
        }
    }
    // Ten pixels more on the right, the length of a cross arm, for a cross at the plot's edge.
    const QRect r = PlotRect().adjusted(0, 0, 10, 0);
    OnUpdate(&r);
    m_cursor.clicked = true;
}

// Feeds key presses and releases to the lock, moves the cursor on main-window arrows and returns
// true only for those. The cursor window hears of the lock only when its frozen state changes.
bool CValdorixView::CursorKeyEvent(QEvent* event, bool mainWindow)
{
    DataCursorLink* cursor = Cursor();
    if (!cursor) return false;
    const bool was = m_cursorLock.frozen;
    bool used = false;
    // Catches a CapsLock that was switched on without its key press arriving here. While the key
    // is held, m_capsDown leaves the matter to the key events below.
    if (mainWindow && !m_capsDown && Keyboard().CapsLockOn()) CursorCapsOn(m_cursorLock);
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* k = static_cast<QKeyEvent*>(event);
        const CursorKey key = k->key() == Qt::Key_CapsLock ? CursorKey::CapsLock
                              : k->key() == Qt::Key_Shift  ? CursorKey::Shift
                                                           : CursorKey::Other;
        if (event->type() == QEvent::KeyPress) {
            if (key == CursorKey::CapsLock) m_capsDown = true;
            CursorKeyDown(m_cursorLock, key);
            if (mainWindow && (k->key() == Qt::Key_Left || k->key() == Qt::Key_Right)) {
                CursorMove(k->key() == Qt::Key_Left ? kCursorLeftArrow : kCursorRightArrow);
                used = true;
            }
        } else {
            if (key == CursorKey::CapsLock) m_capsDown = false;
            CursorKeyUp(m_cursorLock, key);
        }
    }
    // Cursor() is asked again because CursorMove can open a message box, and the window may be
    // gone when it returns.
    if (Cursor() && m_cursorLock.frozen != was) Cursor()->SetFrozen(m_cursorLock.frozen);
    return used;
}

void CValdorixView::DrawCursorCrosses(QPainter& dc, const QRect& plot)
{
    DataCursorLink* cursor = Cursor();
    if (!cursor || !m_pDoc) return;
    const CHistogram& h = m_pDoc->m_Histogram;
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing, false);
    // The same one-pixel inset as in PlotOrigin, so that crosses and clicks agree.
    dc.translate(plot.left() + 1, plot.top() + 1);
    if (m_cursorJustOpened) {
        DrawCross(dc, QPoint(plot.width() / 2, plot.height() / 2), kCurrentCross);
        // Only the first paint shows the middle cross; later ones follow the cached points.
        m_cursorJustOpened = false;
    } else {
        const int trace = std::clamp(cursor->CursorTrace(), 0, kDisplayTraces - 1);
        const CursorRange range = CacheRange(h.m_pPlotCache, trace);
        if (!range.Empty()) {
            // Clamped here as well, since a paint can follow a change of the cache without any
            // cursor move.
            const PlotPoint c = vdcore::CachePoint(h.m_pPlotCache, trace, range.Clamp(m_cursor.current));
            const PlotPoint r = vdcore::CachePoint(h.m_pPlotCache, trace, range.Clamp(m_cursor.reference));
            if (m_cursor.clicked) DrawCross(dc, QPoint(r.x, r.y), kReferenceCross);
            // Compares pixels, not indexes: two different points drawn on one pixel also count as
            // coincident. The current cross is drawn last and covers the reference.
            const bool same = c.x == r.x && c.y == r.y;
            DrawCross(dc, QPoint(c.x, c.y), same ? kCoincidentCross : kCurrentCross);
        }
    }
    dc.restore();
}

} // namespace vdui
