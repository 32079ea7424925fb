#pragma once
// The windows the view opens that live on the floors above it (axis panel, large digits,
// general settings): the view names them only through these small interfaces, and the
// frame hands it the maker when it builds the view.
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>

class QColor;
struct DisplayCurve;
struct TraceColor;

namespace vdui
{

class CToolWindow;
class CValdorixView;
struct GeneralSettingsValues;

// The plot's axes as the axis panel edits them (the document's display settings), in
// 64 bits so that no step near 4294967295 wraps.
struct AxisSettings {
    std::int64_t timeMin = 0, timeMax = 820; // ns
    std::int64_t countMin = 0, countMax = 4294967295;
    int log = 1; // count axis: 0 linear, 1 logarithmic
};

// What the view asks of its open axis panel.
class AxisPanelLink
{
  public:
    virtual ~AxisPanelLink() = default;
    virtual void SetAxes(const AxisSettings& axes) = 0;
};

// Control panel: the values the view copies in (SyncControlPanel) and what it asks of the
// open panel. Index 0 of the channel arrays is the sync, 1 and 2 the inputs.
struct ControlPanelValues {
    int subMode = 0;
    int zeroCross[3] = {}; // zero cross (F model, mV) or edge (C model)
    int level[3] = {};     // mV
    int channelOffset[3] = {}; // ps
    double tacqSeconds = 1;
    int binning = 0;
    int offset = 0; // ns
    std::uint32_t stopAt = 4294967295u;
    int restart = 0;
    int stopOnOverflow = 0;
    int block = 0;
    int syncDivider = 1;
    int timingMode = 0;
    double trigPeriodUs = 1;
    int trigForced = 0;
    int trigAuto = 0;
};

class ControlPanelLink
{
  public:
    virtual ~ControlPanelLink() = default;
    virtual void SetValues(const ControlPanelValues& values) = 0;
    virtual void UpdateResolutionDisplay() = 0;
    // The channel groups and the acquisition pairs; the arrows stay enabled.
    virtual void EnableChannelGroups(bool enable) = 0;
    // Start takes the panel's values as Apply does; false when a field was refused.
    virtual bool ApplyForStart() = 0;
    // The state pane's enabling: mode list and "Lowres" only while idle ("Lowres" on the F
    // model only), the trigger-output controls always.
    virtual void EnableIdleControls(bool idle, bool modelF) = 0;
    // The block a TRES scan is measuring, shown in the block field.
    virtual void ShowBlock(int block) = 0;
};

class ViewWindows
{
  public:
    virtual ~ViewWindows() = default;
    // A new axis panel (a tool window that is also an AxisPanelLink), not shown yet.
    virtual CToolWindow* MakeAxisPanel(CValdorixView& view) = 0;
    // A new large-digit window of readout 0..6, not shown yet; it deletes itself when closed.
    virtual QWidget* MakeBigDisplay(CValdorixView& view, int index) = 0;
    // Runs the general settings dialog modally on the values; true with the new ones on OK.
    virtual bool RunGeneralSettings(QWidget* owner, GeneralSettingsValues& values, int features) = 0;

    // Trace mapping and data cursor: new tool windows, not shown yet (null where the
    // maker has none).
    virtual CToolWindow* MakeTraceMap(CValdorixView& /*view*/) { return nullptr; }
    virtual CToolWindow* MakeDataCursor(CValdorixView& /*view*/) { return nullptr; }

    // Control panel: a new panel (a tool window that is also a ControlPanelLink), not shown yet.
    virtual CToolWindow* MakeControlPanel(CValdorixView& /*view*/) { return nullptr; }
};

// What the view asks of its open trace-mapping window.
class TraceMapLink
{
  public:
    virtual ~TraceMapLink() = default;
    // The document's eight (block, shown) rows and trace colours into the window.
    virtual void SetRows(const DisplayCurve* rows, const TraceColor* colours) = 0;
    // The window's rows.
    virtual void Rows(DisplayCurve* out) const = 0;
    // Readouts, buttons and show boxes from the view and the document; with setBlocks the
    // block edits too.
    virtual void UpdateControls(bool setBlocks) = 0;
    // Shows the traces whose bits are set, maps trace i to block i and applies.
    virtual void SetShownMask(unsigned mask) = 0;
};

// What the view asks of its open data-cursor window.
class DataCursorLink
{
  public:
    virtual ~DataCursorLink() = default;
    // The applied cursor trace, 0..7.
    virtual int CursorTrace() const = 0;
    virtual void SetSwatchColour(const QColor& colour) = 0;
    // While frozen the reference readouts stay where the lock began.
    virtual void SetFrozen(bool frozen) = 0;
    virtual bool Frozen() const = 0;
    // The readouts of the cursor trace's cached point `index`.
    virtual void UpdateValues(int index) = 0;
    virtual void ClearValues() = 0;
};

// The seven large-digit windows, one per readout; those still open close with the view.
class ReadoutWindows
{
  public:
    static constexpr int kCount = 7;
    ReadoutWindows() = default;
    ~ReadoutWindows()
    {
        for (auto& w : m_windows)
            delete w.data();
    }
    ReadoutWindows(const ReadoutWindows&) = delete;
    ReadoutWindows& operator=(const ReadoutWindows&) = delete;

    QWidget* At(int i) const { return i >= 0 && i < kCount ? m_windows[i].data() : nullptr; }
    void Set(int i, QWidget* w)
    {
        if (i >= 0 && i < kCount) m_windows[i] = w;
    }
    void RepaintAll() const
    {
        for (const auto& w : m_windows)
            if (w) w->update();
    }

  private:
    QPointer<QWidget> m_windows[kCount];
};

// Whether p (plot-frame coordinates) lies in one of the two axis strips of a plot frame of
// that size: the bottom 50 pixels (time axis) or the left 50 pixels (count axis) inside the
// 2-pixel border.
bool InAxisStrip(const QRect& plotFrameRect, const QPoint& p);

} // namespace vdui
