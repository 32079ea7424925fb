// The view's side of the axis panel, the large digits and the general settings: opening
// them, copying the document's values in and out, and the double clicks that open them.
#include "CToolWindow.h"
#include "CValdorixView.h"
#include "ToolWindowSet.h"
#include "object_names.h"
#include "vdcore/document.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>

namespace vdui
{

void CValdorixView::SetWindows(std::unique_ptr<ViewWindows> windows)
{
    m_windows = std::move(windows);
    // A double click on a readout's group (or its value, which passes it on) or on the
    // plot frame reaches the view only through a filter: the group box keeps it.
    for (QLabel* value : m_readouts)
        if (QWidget* group = value->parentWidget()) group->installEventFilter(this);
    // The filter compares watched objects with the readouts' parents and the plot frame, so these
    // widgets must exist before this call.
    m_plotFrame->installEventFilter(this);
}

bool CValdorixView::eventFilter(QObject* watched, QEvent* event)
{
    // Only a left double click is handled, and returning true ends its delivery. Everything else
    // goes on to the base class.
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        for (int i = 0; i < ReadoutWindows::kCount; ++i) {
            if (watched == m_readouts[i]->parentWidget()) {
                OpenBigDisplay(i);
                return true;
            }
        }
        // Only the axis strip of the frame opens the panel; a double click elsewhere in the plot
        // passes through.
        if (watched == m_plotFrame &&
            InAxisStrip(m_plotFrame->rect(), static_cast<QMouseEvent*>(event)->position().toPoint())) {
            OnAxisPanel();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

AxisSettings CValdorixView::AxisSettingsFromDocument() const
{
    AxisSettings a;
    // Without a document the struct's own defaults are returned.
    if (!m_pDoc) return a;
    const CHistogram& h = m_pDoc->m_Histogram;
    a.timeMin = h.m_nTimeAxisFrom;
    a.timeMax = h.m_nTimeAxisTo;
    a.countMin = h.m_nCountAxisFrom;
    a.countMax = h.m_nCountAxisTo;
    a.log = h.m_bDispLog ? 1 : 0;
    return a;
}

void CValdorixView::OnAxisPanel()
{
    ToolWindowSet* tools = m_pFrame ? m_pFrame->ToolWindows() : nullptr;
    if (!tools || !m_windows) return;
    // The values are set inside the factory, so a panel made here already shows the document's
    // axes when Open receives it.
    tools->Open(names::kAxisPanel, [this]() -> CToolWindow* {
        CToolWindow* w = m_windows->MakeAxisPanel(*this);
        if (auto* link = dynamic_cast<AxisPanelLink*>(w)) link->SetAxes(AxisSettingsFromDocument());
        return w;
    });
}

void CValdorixView::SyncAxisPanel()
{
    ToolWindowSet* tools = m_pFrame ? m_pFrame->ToolWindows() : nullptr;
    // With no frame, no tool windows or no open panel the cast yields null and nothing happens;
    // this never opens the panel.
    if (auto* link = dynamic_cast<AxisPanelLink*>(tools ? tools->Find(names::kAxisPanel) : nullptr))
        link->SetAxes(AxisSettingsFromDocument());
}

void CValdorixView::ReopenAxisPanel()
{
    // Anything but 1 (a hand-edited value) is the default: closed.
    if (!m_pDoc || m_pDoc->m_Histogram.m_Reg.nAxisPanOpen != 1) return;
    // Opening the panel can take the activation, so the window that had it is remembered and gets
    // it back.
    QWidget* before = QApplication::activeWindow();
    OnAxisPanel();
    if (before) before->activateWindow();
}

void CValdorixView::OpenBigDisplay(int i)
{
    if (i < 0 || i >= ReadoutWindows::kCount) return;
    // A display already registered for this readout is brought to the front instead of making a
    // second one.
    if (QWidget* w = m_bigDisplays.At(i)) {
        w->show();
        w->raise();
        w->activateWindow();
        return;
    }
    QWidget* w = m_windows ? m_windows->MakeBigDisplay(*this, i) : nullptr;
    if (!w) return;
    // Registering the window under its index is what lets the next call find it through At.
    m_bigDisplays.Set(i, w);
    w->show();
}

QString CValdorixView::ReadoutTitle(int i) const
{
    if (i < 0 || i >= ReadoutWindows::kCount) return {};
    // The title is read from the group box around the readout, so it follows the label on screen.
    // A parent of another type gives an empty string.
    auto* group = qobject_cast<QGroupBox*>(m_readouts[i]->parentWidget());
    return group ? group->title() : QString();
}

void CValdorixView::OnGeneralSettings()
{
    if (!m_pDoc || !m_windows) return;
    const CHistogram& h = m_pDoc->m_Histogram;
    const RegistrySettings& r = h.m_Reg;
    // The dialog works on this copy, filled from the registry settings. They reach
    // ApplyGeneralSettings only when RunGeneralSettings returns true, so otherwise nothing is
    // changed here.
    GeneralSettingsValues v;
    v.promptOverwrite = r.bPromptOverwrite;
    v.grid = r.bGrid;
    // The stored rate is in milliseconds, as the view timer takes it, and the dialog shows
    // seconds: 500 becomes 0.5.
    v.displayRateSeconds = r.nDispRate * 0.001;
    v.drawMode = r.nDrawMode;
    for (int m = 0; m < 4; ++m) {
        v.markerEdge[m] = r.nTTTRMarkerEdge[m];
        v.markerEnable[m] = r.nTTTRMarkerEnable[m];
    }
    v.markerHoldoff = r.nTTTRMarkerHoldoff;
    v.warningsMask = r.nWarningsMask;
    v.deadTimeCode = r.nDeadTimeCode;
    // The device's feature bits go along as a separate argument, since they are not a setting to
    // be edited.
    if (m_windows->RunGeneralSettings(this, v, h.m_nFeatures)) ApplyGeneralSettings(v);
}

} // namespace vdui
