/*
 * The view shows one document's histogram, its readouts and its warnings, and starts and ends
 * measurements on the board. A start passes through CanStart and BeginRun, after which the
 * measurement timer drives the cycle object. A stop clears m_bRunning and records the reason, and
 * the timer may still be active until the run is finished. Painting goes through an off-screen
 * image, and each paint also refreshes the readouts from the document. Work that needs the board
 * to itself first calls FinishPendingTick, so no tick is left half done.
 */
#include "CValdorixView.h"

#include "HistogramPainter.h"
#include "MeasurementCycle.h"
#include "SpinButtons.h"
#include "ViewTexts.h"
#include "ViewTres.h"
#include "object_names.h"
#include "services.h"
#include "status_texts.h"
#include "vdcore/device_status.h"
#include "vdcore/document.h"
#include "vdcore/ui_host.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <cstring>
#include <new>
#include <vector>

namespace vdui
{

namespace
{
// Margins of the plot rectangle inside the frame rectangle.
constexpr int kPlotLeft = 50, kPlotTop = 30, kPlotRight = 30, kPlotBottom = 50;
} // namespace

// Tests a point in the plot frame's own coordinates. QRect::bottom() is the last row inside, so
// the + 1 turns it into the edge that the margin is taken from. For a frame of 560 x 300 the inner
// rectangle spans x 2..557 and y 2..297: the time strip starts at y 248, just below the plot's
// last row 247, and the count strip ends at x 51.
bool InAxisStrip(const QRect& plotFrameRect, const QPoint& p)
{
    const QRect frame = plotFrameRect.adjusted(2, 2, -2, -2);
    const bool timeStrip = p.y() >= frame.bottom() + 1 - kPlotBottom;
    const bool countStrip = p.x() < frame.left() + kPlotLeft;
    return frame.contains(p) && (timeStrip || countStrip);
}

namespace
{

// The white plot frame: it paints the plot, the view decides what.
class PlotArea final : public QFrame
{
  public:
    // Qt does not clear the background of an opaque widget, so OnDraw has to cover the whole
    // exposed rectangle. It does so with its final image copy.
    explicit PlotArea(CValdorixView* view) : m_view(view) { setAttribute(Qt::WA_OpaquePaintEvent); }

  protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter dc(this);
        m_view->OnDraw(dc, event->rect());
    }
    // The two axis strips have tips of their own.
    bool event(QEvent* e) override
    {
        // Both outcomes return true: the tip event is used up here, and a tip left over from a
        // strip is hidden once the mouse asks for one elsewhere.
        if (e->type() == QEvent::ToolTip) {
            if (InAxisStrip(rect(), static_cast<QHelpEvent*>(e)->pos())) {
                QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(),
                                   QStringLiteral("Double click to edit axis setings"), this);
            } else {
                QToolTip::hideText();
            }
            return true;
        }
        return QFrame::event(e);
    }

  private:
    // Not owned: the view is this widget's parent and outlives it.
    CValdorixView* m_view;
};

const char* const kTresFileMessage = "The current file is a TRES file. It permits only two operations: \n\n"
                                     "1) Performing a new TRES measurement overwriting the present \n"
                                     "    data. If this is what you want, please select TRES mode. \n\n"
                                     "2) Measuring an instrument response function (IRF) into \n"
                                     "    data block 0. If this is what you want, please select block 0. \n\n"
                                     "If you want neither of the two, please start a new file. \n";
} // namespace

// Members are initialised in the order the header declares them, so the cycle receives a reference
// to a view whose widgets do not exist yet; its constructor may keep the reference but not use
// them. The labels and group boxes are made without a parent and get one when they enter the
// layouts.
CValdorixView::CValdorixView(CValdorixDoc* doc, ViewFrame* frame, vdcore::DeviceStatus* device, QWidget* parent)
    : QWidget(parent), m_pDoc(doc), m_pFrame(frame), m_device(device), m_timers(Svc().makeTimers()),
      m_cycle(std::make_unique<MeasurementCycle>(*this)),
      m_plotFrame(new PlotArea(this)), m_comment(new QLabel), m_hidden(new QLabel),
      m_channelGroup(new QGroupBox(QStringLiteral("Input"))), m_channelSpin(new SpinButtons),
      m_channelLabel(new QLabel)
{
    setObjectName(QStringLiteral("CValdorixView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    m_comment->setObjectName(QLatin1String(names::kCommentLine));
    m_comment->setAlignment(Qt::AlignCenter);
    m_comment->setAutoFillBackground(true);
    QPalette white = m_comment->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    m_comment->setPalette(white);
    m_comment->setToolTip(QStringLiteral("Double click to edit title and comment"));
    // The comment dialog allows four lines: the line shows all four at any window size.
    m_comment->setMinimumHeight(m_comment->fontMetrics().lineSpacing() * 4 + 4);
    layout->addWidget(m_comment);

    m_plotFrame->setObjectName(QLatin1String(names::kPlotFrame));
    m_plotFrame->setFrameShape(QFrame::Box);
    m_plotFrame->setMinimumSize(560, 300);
    layout->addWidget(m_plotFrame, 1);

    m_hidden->setObjectName(QLatin1String(names::kCalibrationResult));
    m_hidden->hide();

    auto* readouts = new QHBoxLayout;
    const char* const kTitles[7] = {"Sync /cps",  "Input /cps",  "Histog. /cps", "Total Count",
                                    "Max. Count", "at Time /ns", "FWHM  /ns"};
    // The index i ties title, object name and label together. UpdateRateFields fills its texts in
    // this same order, and EnableRateFields relies on the two rates that also run when idle being
    // 0 and 1.
    for (int i = 0; i < 7; ++i) {
        auto* box = new QGroupBox(QString::fromLatin1(kTitles[i]));
        box->setObjectName(QLatin1String(names::kReadoutGroups[i]));
        box->setToolTip(QStringLiteral("Double click for large view"));
        auto* v = new QVBoxLayout(box);
        auto* value = new QLabel;
        value->setObjectName(QLatin1String(names::kReadoutValues[i]));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // A fixed width: a new readout text never changes the layout (and so never the plot).
        value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QStringLiteral("0000000000  ")));
        v->addWidget(value);
        m_readouts[i] = value;
        readouts->addWidget(box);
    }
    m_channelGroup->setObjectName(QLatin1String(names::kChannelGroup));
    auto* ch = new QHBoxLayout(m_channelGroup);
    m_channelSpin->setObjectName(QLatin1String(names::kChannelSpin));
    m_channelLabel->setObjectName(QLatin1String(names::kChannelLabel));
    ch->addWidget(m_channelLabel);
    ch->addWidget(m_channelSpin);
    readouts->addWidget(m_channelGroup);
    connect(m_channelSpin, &SpinButtons::Step, this, [this](int delta) { OnDeltaposChannelSpin(delta); });
    layout->addLayout(readouts);
    layout->addWidget(m_hidden);
}

// Defined here because the header only forward-declares types held by unique_ptr, and deleting
// them needs their full definitions.
CValdorixView::~CValdorixView() = default;

// The label is set only on a change, which spares a repaint, but the large-digit windows are
// repainted on each call.
void CValdorixView::SetReadout(int i, const QString& text)
{
    if (m_readouts[i]->text() != text) m_readouts[i]->setText(text);
    m_bigDisplays.RepaintAll();
}

void CValdorixView::OnInitialUpdate()
{
    m_hidden->hide();
    if (m_pDoc) SetCommentLine(QString::fromUtf8(m_pDoc->m_Histogram.m_szComment));
    UpdateChannelLabel();
    m_bLaidOut = true;
    if (m_pDoc && m_pDoc->m_Histogram.m_bHardwareActive)
        StartViewTimer(kRateTimer, m_pDoc->m_Histogram.m_Reg.nDispRate);
    OnUpdate(nullptr);
}

// Only schedules painting. The plot frame is a direct child, so subtracting its position turns
// view coordinates into its own; the part outside it is cut off, and an area that misses it leaves
// the plot alone. The signal carries the area in view coordinates.
void CValdorixView::OnUpdate(const QRect* hint)
{
    const QRect area = hint ? *hint : rect();
    update(area);
    const QRect local = area.translated(-m_plotFrame->pos()).intersected(m_plotFrame->rect());
    if (!local.isEmpty()) m_plotFrame->update(local);
    emit Updated(area);
}

// The margins take 80 pixels off each dimension: a plot frame of 560 x 300 gives a frame rectangle
// of 556 x 296 and a plot of 476 x 216.
QRect CValdorixView::PlotRect() const
{
    return FrameRect().adjusted(kPlotLeft, kPlotTop, -kPlotRight, -kPlotBottom);
}

void CValdorixView::InvalidatePlot()
{
    const QRect r = PlotRect();
    OnUpdate(&r);
}

// Works in the plot frame's coordinates, while FrameRect and PlotRect give the same rectangles in
// view coordinates. The 2-pixel inset and the margins must stay equal in both, or InvalidatePlot
// would redraw a different area from the one drawn here.
void CValdorixView::OnDraw(QPainter& dc, const QRect& area)
{
    const QRect client = m_plotFrame->rect();
    const QRect frame = client.adjusted(2, 2, -2, -2);
    const QRect plot = frame.adjusted(kPlotLeft, kPlotTop, -kPlotRight, -kPlotBottom);
    // The memory bitmap: drawn whole, then copied, so the screen never shows a half-drawn plot.
    if (m_buffer.size() != client.size()) m_buffer = QImage(client.size(), QImage::Format_RGB32);
    {
        // This painter must end before the image is copied to the screen, hence the inner block.
        // The clip limits drawing to the exposed area, and only that area is copied, so pixels of
        // a newly sized image that were not drawn never reach the screen.
        QPainter mem(&m_buffer);
        mem.setClipRect(area);
        mem.fillRect(client, palette().color(QPalette::Button));
        mem.fillRect(frame, Qt::white);
        if (m_pDoc) DrawHistogram(m_pDoc->m_Histogram, mem, frame, plot, 1, 0, 0);
        DrawCursorCrosses(mem, plot);
    }
    dc.drawImage(area.topLeft(), m_buffer, area);
    // Setting label texts during a paint is harmless to the event loop only because
    // UpdateRateFields skips equal texts; unconditional setting would schedule new repaints each
    // time.
    UpdateRateFields();
}

QRect CValdorixView::FrameRect() const
{
    const QRect r(m_plotFrame->mapTo(this, QPoint(0, 0)), m_plotFrame->size());
    return r.adjusted(2, 2, -2, -2);
}

void CValdorixView::SetCommentLine(const QString& comment)
{
    m_comment->setText(comment);
}

QString CValdorixView::CommentLine() const
{
    return m_comment->text();
}

// Not a pure display step: without input channels it first sets the document's rate channel to 2,
// so that the label has a defined channel to name.
void CValdorixView::UpdateChannelLabel()
{
    if (!m_pDoc) return;
    CHistogram& h = m_pDoc->m_Histogram;
    if (h.m_nNumChannels <= 0) h.m_nRateChannel = 2;
    m_channelLabel->setText(ChannelLabel(h.m_nRateChannel));
}

// Can be called over and over: nothing happens until the hardware setup has run, and then each
// step has a flag of its own that keeps it from running twice.
void CValdorixView::ActivateFirstTime()
{
    if (!m_pDoc || !m_pDoc->m_Histogram.m_bHardwareInitRun) return;
    CHistogram& h = m_pDoc->m_Histogram;
    if (!m_bLabelDone) {
        const QString serial = QString::fromStdString(g_strSerial);
        QString label;
        if (g_strSerial == kNoHardware) {
            label = QStringLiteral("File Viewing Mode");
        } else if (g_strHardwareID == kModelF || g_strHardwareID == kModelC) {
            label = QString::fromStdString(g_strHardwareID) + QStringLiteral("  S/N ") + serial;
        } else {
            label = QStringLiteral("Device S/N ") + serial;
        }
        if (m_pFrame) m_pFrame->SetDeviceLabel(label);
        m_bLabelDone = true;
    }
    if (!m_bCalibrated) {
        if (h.m_bHardwareActive) Calibrate();
        // Set even when no hardware is active and Calibrate was skipped, so that
        // FirstActivationDone can become true when files are only viewed.
        m_bCalibrated = true;
    }
    if (!m_bCPanDone) {
        ReopenControlPanel();
        m_bCPanDone = true;
    }
    if (!m_bAxisPanDone) {
        ReopenAxisPanel();
        m_bAxisPanDone = true;
    }
}

// Needs a document; the caller checks for one. The wait cursor lasts until the function returns,
// and the elapsed time is stored in milliseconds, so 250,000,000 ns become 250.
void CValdorixView::Calibrate()
{
    CHistogram& h = m_pDoc->m_Histogram;
    QElapsedTimer t;
    t.start();
    vdcore::WaitCursor wait;
    vdcore::Ui().SetStatusText(PadStatus("CALIBRATING", 30, 1));
    h.ApplyInputSettings();
    m_calibrateMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    m_strResultText = QStringLiteral("Resolution %1 ps").arg(h.m_dResolution);
    m_hidden->setText(m_strResultText);
}

// Drops the running flag without touching the board or the timer. A run must have been ended
// before the data was replaced, which is what EndMeasurementBeforeReplace is for.
void CValdorixView::RefreshToolWindows()
{
    m_bRunning = false;
    SyncControlPanel();
    SyncAxisPanel();
}

void CValdorixView::OnStopMeasurement()
{
    StopMeasurementWithReason(kStopByUser);
}

// Does not stop the board and leaves the measurement timer on, since the tick that follows has to
// finish the run. In sub-mode 0 no curve gets a reason.
void CValdorixView::StopMeasurementWithReason(int reason)
{
    m_bRunning = false;
    if (!m_pDoc) return;
    CHistogram& h = m_pDoc->m_Histogram;
    if (h.m_nSubMode == 1) {
        // One curve per channel from the active one on: active curve 8 with 4 channels marks 8 to
        // 11. The loop ends at the last slot rather than writing past the array.
        for (int i = 0; i < h.m_nNumChannels; ++i) {
            const int b = h.m_nActiveCurve + i;
            if (b < 0 || b > kCurveSlots - 1) break;
            h.m_Curves[b].nStopReason = reason;
        }
    } else if (h.m_nSubMode == 2) {
        StopTres(reason);
    }
}

void CValdorixView::EndMeasurementNow(int reason)
{
    // Comes first because the steps still waiting may change the running state or the timer, which
    // are read next.
    FinishPendingTick();
    // Running, or stopped and waiting for the tick that ends it.
    const bool pending = m_bRunning || TimerActive(kMeasureTimer);
    // A run that was stopped earlier and only waits for its tick keeps the reason it already has.
    if (m_bRunning) StopMeasurementWithReason(reason);
    m_bRunning = false;
    // The timer goes before the board is stopped, so no later tick can finish the same run again.
    // When nothing was pending the function returns below, which makes a second call harmless.
    KillTimer(kMeasureTimer);
    if (!pending || !m_pDoc) return;
    m_pDoc->m_Histogram.StopMeasurement();
    FinishRun();
}

// Expects a document and a board already stopped. A TRES run has its own ending and skips the
// steps below; for the others the curves are finished before the plot is invalidated, so the
// redraw shows the final data.
void CValdorixView::FinishRun()
{
    if (m_bTresRun) {
        EndTresRun();
        return;
    }
    m_pDoc->m_Histogram.FinishMeasurement();
    m_pDoc->SetModifiedFlag(true);
    ControlPanelRunEnded();
    EnableRateFields(false);
    UpdateToolbar();
    InvalidatePlot();
}

void CValdorixView::EndMeasurementBeforeReplace()
{
    EndMeasurementNow(kStopByUser);
}

bool CValdorixView::AskStopMeasurement()
{
    return vdcore::Ui().MessageBox("Do you want to stop the current measurement?", vdcore::kMsgYesNo,
                                   vdcore::kMsgIconQuestion) == vdcore::kIdYes;
}

// The question appears only while a run is active. EndMeasurementNow looks at the state again
// after the answer, so a run that has ended by then is not ended twice.
bool CValdorixView::EndMeasurementBeforeSave()
{
    if (m_bRunning && !AskStopMeasurement()) return false;
    EndMeasurementNow(kStopByUser);
    return true;
}

QString CValdorixView::StateText() const
{
    if (m_bRunning) return {};
    return QString::fromStdString(m_bWarnings ? PadStatus("CHECK WARNINGS      --->", 27, 0)
                                              : PadStatus("READY", 35, 0));
}

// Does nothing without active hardware, so callers need no test of their own. Calling it again for
// the same id is how a changed interval is put into effect.
void CValdorixView::StartViewTimer(int id, int intervalMs)
{
    if (!m_pDoc || !m_pDoc->m_Histogram.m_bHardwareActive) return;
    m_timers->Set(id, intervalMs, [this, id] { OnTimer(id); });
}

void CValdorixView::KillTimer(int id)
{
    m_timers->Kill(id);
}

bool CValdorixView::TimerActive(int id) const
{
    return m_timers->IsActive(id);
}

bool CValdorixView::CanStart() const
{
    return !m_bRunning && m_pDoc && m_pDoc->m_Histogram.m_bHardwareActive;
}

void CValdorixView::OnFileSaveAs()
{
    if (m_pDoc && EndMeasurementBeforeSave()) m_pDoc->DoSave(std::string());
}

void CValdorixView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The label is a direct child, so its geometry is in the same coordinates as the event
    // position. Double clicks elsewhere go to the base class.
    if (m_pDoc && m_comment->geometry().contains(event->position().toPoint())) {
        m_pDoc->OnEditFileComment();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

// ---- measurement ----------------------------------------------------------

void CValdorixView::UpdateToolbar()
{
    if (m_pFrame) m_pFrame->OnIdleUpdate();
}

// Each check that can refuse comes before BeginRun, so a refused start neither sets the running
// flag nor marks the document modified. The measurement timer starts last, when the measurement
// itself has been started.
void CValdorixView::OnStartMeasurement()
{
    if (!CanStart()) return;
    FinishPendingTick();
    if (!TakeControlPanelValues()) return;
    CloseDataCursor();
    CHistogram& h = m_pDoc->m_Histogram;
    static const char kInteractive[] = "Interactive Mode";
    // The copy includes the terminating zero, 17 bytes for 16 characters; the assertion stops the
    // build if the field is too small for them.
    static_assert(sizeof kInteractive <= sizeof h.m_nReserved);
    std::memcpy(h.m_nReserved, kInteractive, sizeof kInteractive);
    if (h.m_nSubMode == 2) {
        StartTres();
        return;
    }
    // TRES starts have already left above. Any other run on a TRES file is allowed into block 0
    // alone, since another block would mix with the scan's data.
    if (h.m_bParamIsWavelength && h.m_nActiveCurve != 0) {
        vdcore::Ui().MessageBox(kTresFileMessage, vdcore::kMsgOk, vdcore::kMsgIconExclamation);
        return;
    }
    BeginRun();
    h.StartMeasurement();
    if (h.m_nSubMode == 0) vdcore::Ui().SetStatusText(PadStatus("OSCILLOSCOPE - RUNNING", 19, 3));
    StartViewTimer(kMeasureTimer, h.m_Reg.nDispRate);
}

void CValdorixView::BeginRun()
{
    CHistogram& h = m_pDoc->m_Histogram;
    m_pDoc->SetModifiedFlag(true);
    // Set before the control panel and the toolbar are told, because CanStart, CanStop and the
    // Copy command all read this flag.
    m_bRunning = true;
    EnableRateFields(true);
    ControlPanelRunStarted();
    UpdateToolbar();
    h.ApplySyncDividerAndClear();
    h.ApplyStopOverflow();
    // Flags of an earlier run must not show up in the new one.
    h.m_nFlags = 0;
}

void CValdorixView::OnTimer(int id)
{
    m_cycle->OnTimer(id);
}

bool CValdorixView::TickPending() const
{
    return m_cycle->Busy();
}

void CValdorixView::FinishPendingTick()
{
    m_cycle->FinishPendingTick();
}

QString CValdorixView::DebugReport() const
{
    // A report returned by value lives until the end of this statement, and fromLocal8Bit has
    // copied the bytes by then. Without a device the text is empty.
    return QString::fromLocal8Bit(m_device ? m_device->DebugReport().c_str() : "");
}

// Called from OnDraw, so every repaint of the plot brings the readouts up to date with the
// document.
void CValdorixView::UpdateRateFields()
{
    if (!m_pDoc) return;
    const CHistogram& h = m_pDoc->m_Histogram;
    const QString texts[7] = {RateText(h.m_nSyncRate),
                              RateText(h.m_nDisplayInputRate),
                              RateText(h.m_nDisplayHistRate),
                              RateText(static_cast<double>(h.m_nDisplayCounts)),
                              PeakCountText(h.m_nPeakCounts),
                              PeakTimeText(h.m_dPeakPos, h.m_dResolution),
                              PeakTimeText(h.m_dFWHM, h.m_dResolution)};
    for (int i = 0; i < 7; ++i)
        if (m_readouts[i]->text() != texts[i]) m_readouts[i]->setText(texts[i]);
    m_bigDisplays.RepaintAll();
}

void CValdorixView::EnableRateFields(bool on)
{
    // Starts at 2: the sync and input rates also run while idle, and only the time-tagged mode
    // disables them.
    for (int i = 2; i < 7; ++i)
        m_readouts[i]->setEnabled(on);
    m_bigDisplays.RepaintAll();
}

QString CValdorixView::ReadoutText(int i) const
{
    return i >= 0 && i < 7 ? m_readouts[i]->text() : QString();
}

bool CValdorixView::ReadoutEnabled(int i) const
{
    return i >= 0 && i < 7 && m_readouts[i]->isEnabled();
}

QString CValdorixView::ChannelText() const
{
    return m_channelLabel->text();
}

void CValdorixView::UpdateWarnings()
{
    if (!m_pDoc) return;
    std::string text;
    m_pDoc->m_Histogram.GetWarningsText(text);
    if (m_pFrame) m_pFrame->SetPaneIcon(QString::fromStdString(text));
    // StateText reads this flag to choose between the warnings text and READY, so the pane and the
    // icon follow the same result.
    m_bWarnings = !text.empty();
}

void CValdorixView::OnDeltaposChannelSpin(int step)
{
    if (!m_pDoc) return;
    CHistogram& h = m_pDoc->m_Histogram;
    h.m_nRateChannel = NextRateChannel(h.m_nRateChannel, step, h.m_nNumChannels);
    UpdateChannelLabel();
}

// The export is formatted into a heap buffer and reaches the clipboard only if it fits. Nothing to
// export ends the command without a message, while a failed allocation, too much data and a
// missing clipboard each get one.
void CValdorixView::OnEditCopy()
{
    if (!m_pDoc || m_bRunning) return;
    vdcore::Ui().SetStatusText(PadStatus("COPYING", 32, 1));
    std::unique_ptr<char[]> block(new (std::nothrow) char[kExportBufferSize]);
    if (!block) {
        vdcore::Ui().MessageBox("Error allocating memory for copy to Clipboard.");
        return;
    }
    const int n = m_pDoc->m_Histogram.FormatText(block.get(), kExportBufferSize, 0);
    if (n <= 0) return;
    // One byte is kept for the terminating zero, so a length equal to the buffer size already
    // counts as too much.
    if (n > kExportBufferSize - 1) {
        vdcore::Ui().MessageBox("Error copying to the Clipboard. Too much Data!");
        return;
    }
    QClipboard* clip = QGuiApplication::clipboard();
    if (!clip) {
        vdcore::Ui().MessageBox("Error opening the Clipboard.\nAnother program may be locking it.");
        return;
    }
    clip->setText(QString::fromLatin1(block.get(), n));
}

void CValdorixView::ApplyGeneralSettings(const GeneralSettingsValues& v)
{
    if (!m_pDoc) return;
    CHistogram& h = m_pDoc->m_Histogram;
    RegistrySettings& r = h.m_Reg;
    r.bPromptOverwrite = v.promptOverwrite;
    r.bGrid = v.grid;
    r.nDispRate = DisplayRateMs(v.displayRateSeconds);
    r.nDrawMode = v.drawMode;
    h.m_nDrawMode = v.drawMode;
    // Bits 0 to 3 hold the marker edges and bits 8 to 11 the enables. Edge set for marker 0 alone
    // and enable for marker 2 alone gives 0x0001 | 0x0400 = 0x0401; everything set gives 0x0F0F.
    int bits = 0;
    for (int i = 0; i < 4; ++i) {
        r.nTTTRMarkerEdge[i] = v.markerEdge[i];
        r.nTTTRMarkerEnable[i] = v.markerEnable[i];
        if (v.markerEdge[i]) bits |= 1 << i;
        if (v.markerEnable[i]) bits |= 1 << (8 + i);
    }
    h.m_HardwareInfo.nMarkerBits = bits;
    r.nTTTRMarkerHoldoff = v.markerHoldoff;
    r.nWarningsMask = v.warningsMask;
    r.nDeadTimeCode = v.deadTimeCode;
    h.SaveSettings();
    h.ApplyDeadTimes();
    // Starts the rate timer again so that the new display interval applies at once.
    StartViewTimer(kRateTimer, r.nDispRate);
    InvalidatePlot();
}

// The waiting tick is finished and the rate timer stopped before the dialog opens, so the view's
// idle ticks do not reach the board while the dialog uses it. ReinitAfterTTTR undoes this
// afterwards, even when no dialog function was given.
void CValdorixView::RunTTTRDialog(const std::function<void(TTTRDialogInput&)>& runDialog)
{
    if (!m_pDoc) return;
    FinishPendingTick();
    CloseDataCursor();
    CHistogram& h = m_pDoc->m_Histogram;
    h.m_nTTTRSubMode = 0;
    h.m_Reg.nTTTRSubMode = 0;
    KillTimer(kRateTimer);
    m_readouts[0]->setEnabled(false);
    m_readouts[1]->setEnabled(false);
    if (m_pFrame) m_pFrame->SetPaneIcon(QString());
    vdcore::Ui().SetStatusText(PadStatus("TTTR MODE", 26, 3));
    TTTRDialogInput in;
    // The document keeps milliseconds and the dialog takes seconds: 1000 becomes 1.
    in.acquisitionSeconds = h.m_nTTTRTacq * 0.001;
    in.measMode = h.m_nTTTRMeasMode;
    in.lastFolder = QString::fromStdString(h.m_Reg.strLastPathTTTRMode);
    if (runDialog) runDialog(in);
    ReinitAfterTTTR();
}

// Brings the board back to histogramming: initialisation first, then the input, timing and trigger
// settings, since these are applied to an initialised board. Needs a document.
void CValdorixView::ReinitAfterTTTR()
{
    CHistogram& h = m_pDoc->m_Histogram;
    // repaint() draws at once, where update() would wait for the event loop, which the slow board
    // calls below hold up.
    if (QWidget* w = window()) w->repaint();
    {
        vdcore::WaitCursor wait;
        vdcore::Ui().SetStatusText(PadStatus("RECONFIGURING", 25, 3));
        h.InitHardware();
        vdcore::Ui().SetStatusText(PadStatus("RECALIBRATING", 25, 3));
        h.ApplyInputSettings();
    }
    h.ApplyTimingSettings();
    h.UpdateTriggerOutput();
    if (h.m_pTTTRFile) {
        std::fclose(h.m_pTTTRFile);
        // Cleared so that the closed file can be neither used nor closed a second time.
        h.m_pTTTRFile = nullptr;
    }
    // The idle rate display resumes only now, when the board is set up again.
    StartViewTimer(kRateTimer, h.m_Reg.nDispRate);
    m_readouts[0]->setEnabled(true);
    m_readouts[1]->setEnabled(true);
}

} // namespace vdui
