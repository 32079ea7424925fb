/*
 * Keeps three copies of the acquisition settings in step: the widgets, the cached m_v and the
 * document's histogram. WriteControls copies m_v to the widgets, ReadControls parses the widgets
 * into a working copy, and OnApply pushes what differs into the histogram before that copy becomes
 * m_v. Clicks, combo choices and arrows all end in OnApply. Most arrows step m_v and rewrite the
 * widgets first, while the decade arrows step the text of their own field. Ranges and labels
 * depend on the board model, so OnInitDialog has to run before input is checked.
 */
#include "CControlPanelDlg.h"

#include "CValdorixView.h"
#include "ControlPanelRules.h"
#include "RangeCheck.h"
#include "SpinButtons.h"
#include "object_names.h"
#include "services.h"
#include "vdcore/document.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace vdui
{

namespace
{
// Symmetric limit: a channel offset runs from -99999 to 99999, while kOffsetLimit below is the top
// of a range that starts at 0.
constexpr int kChannelOffsetLimit = 99999;
constexpr int kOffsetLimit = 99999;
constexpr double kTacqLo = 0.001, kTacqHi = 360000;
// The top is the largest unsigned 32-bit number. ReadControls repeats both limits as integers, so
// the two places must change together.
constexpr double kStopAtLo = 1, kStopAtHi = 4294967295.0;
constexpr double kTrigLo = 0.1, kTrigHi = 1600000;

QString Number(double v)
{
    // The C locale gives a decimal point whatever the user's locale. Ten significant digits round
    // by at most 5 parts in 10^10, which stays inside the 1e-9 tolerance OnApply uses when it
    // reads the resolution back.
    return QLocale::c().toString(v, 'g', 10);
}

// The panel sits beside the main window: its grids keep their spacing small.
void Compact(QGridLayout* grid)
{
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
}

// The float fields: as many digits as a float holds.
QString FloatNumber(float v)
{
    // Widening 0.1f to double gives 0.100000001490116; seven digits show it as 0.1 again.
    return QLocale::c().toString(static_cast<double>(v), 'g', 7);
}
} // namespace

// Builds and connects the widgets; values, model-specific ranges and labels follow in
// OnInitDialog. The widgets start without a parent and pass to Qt's ownership once their layout
// belongs to a widget.
CControlPanelDlg::CControlPanelDlg(CValdorixView* view, QWidget* owner)
    : CToolWindow(QString::fromStdString(g_strSerial) + QStringLiteral("\\ControlPanel"), names::kControlPanel,
                  owner),
      m_view(view), m_divider(new QComboBox), m_mode(new QComboBox), m_blockIndicator(new QLabel), m_restart(new QCheckBox(QStringLiteral("Restart"))),
      m_stopOverflow(new QCheckBox(QStringLiteral("Stop Of."))), m_lowres(new QCheckBox(QStringLiteral("Lowres"))),
      m_trigForced(new QCheckBox(QStringLiteral("Force On"))), m_trigAuto(new QCheckBox(QStringLiteral("Auto On"))),
      m_apply(new QPushButton(QStringLiteral("Apply")))
{
    setWindowTitle(QStringLiteral("Acquisition"));
    // Two columns: the channels on the left, acquisition and trigger output on the right.
    auto* channels = new QVBoxLayout;
    const char* const titles[3] = {"Sync", "Input 1", "Input 2"};
    for (int c = 0; c < 3; ++c)
        channels->addWidget(BuildChannelGroup(c, QString::fromLatin1(titles[c])));

    auto* acq = new QGroupBox(QStringLiteral("Acquisition"));
    auto* grid = new QGridLayout(acq);
    Compact(grid);
    m_divider->setObjectName(QLatin1String(names::kCpDivider));
    // Entry i stands for a divider of 2 to the power i, so "None" is 1 and "8" is entry 3.
    // ReadControls relies on this order when it shifts by the index.
    m_divider->addItems({QStringLiteral("None"), QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("8")});
    grid->addWidget(new QLabel(QStringLiteral("Sync Div.")), 0, 0);
    grid->addWidget(m_divider, 0, 1);
    m_resolution = AddField(grid, 1, QStringLiteral("Resolution"), names::kCpResolution, names::kCpResolutionSpin,
                            QStringLiteral("ns"), &m_resolutionUnit);
    m_resolutionUnit->setObjectName(QLatin1String(names::kCpResolutionUnit));
    m_offset = AddField(grid, 2, QStringLiteral("Offset"), names::kCpOffset, names::kCpOffsetSpin,
                        QStringLiteral("ns"));
    m_tacq = AddField(grid, 3, QStringLiteral("Acq. Time"), names::kCpTacq, names::kCpTacqSpin, QStringLiteral("s"));
    m_block = AddField(grid, 4, QStringLiteral("Trc/Block"), names::kCpBlock, names::kCpBlockSpin, QString());
    // The block row's label is the one that turns red over a block holding data.
    m_blockLabel = qobject_cast<QLabel*>(grid->itemAtPosition(4, 0)->widget());
    m_blockLabel->setObjectName(QLatin1String(names::kCpBlockLabel));
    m_blockIndicator->setObjectName(QLatin1String(names::kCpBlockIndicator));
    m_blockIndicator->setAutoFillBackground(true);
    m_blockIndicator->setFrameShape(QFrame::Box);
    m_blockIndicator->setMinimumWidth(m_blockIndicator->fontMetrics().horizontalAdvance(QStringLiteral("MMM")));
    // This is the unit column; the block row's unit label there is empty.
    grid->addWidget(m_blockIndicator, 4, 3);
    // A QLabel has no click signal, so eventFilter watches for the mouse release.
    m_blockIndicator->installEventFilter(this);
    m_mode->setObjectName(QLatin1String(names::kCpMode));
    // Each entry's data equals its index. ReadControls takes the data and WriteControls sets the
    // index, so the two must stay equal.
    for (int i = 0; i < 3; ++i)
        m_mode->addItem(QLatin1String(i == 0 ? "OSC" : i == 1 ? "INT" : "TRES"), i);
    grid->addWidget(new QLabel(QStringLiteral("Mode")), 5, 0);
    grid->addWidget(m_mode, 5, 1);
    m_stopAt = AddField(grid, 6, QStringLiteral("Stop at"), names::kCpStopAt, names::kCpStopAtSpin,
                        QStringLiteral("cnt"));
    auto* switches = new QHBoxLayout;
    for (QCheckBox* b : {m_restart, m_stopOverflow, m_lowres})
        switches->addWidget(b);
    grid->addLayout(switches, 7, 0, 1, 4);
    m_restart->setObjectName(QLatin1String(names::kCpRestart));
    m_stopOverflow->setObjectName(QLatin1String(names::kCpStopOverflow));
    m_lowres->setObjectName(QLatin1String(names::kCpLowres));

    auto* trig = new QGroupBox(QStringLiteral("Trigger Output"));
    auto* tgrid = new QGridLayout(trig);
    Compact(tgrid);
    m_trigPeriod = AddField(tgrid, 0, QStringLiteral("Period"), names::kCpTrigPeriod, names::kCpTrigPeriodSpin,
                            QStringLiteral("µs"));
    m_trigForced->setObjectName(QLatin1String(names::kCpTrigForced));
    m_trigAuto->setObjectName(QLatin1String(names::kCpTrigAuto));
    tgrid->addWidget(m_trigForced, 1, 0, 1, 2);
    tgrid->addWidget(m_trigAuto, 1, 2, 1, 2);

    m_apply->setObjectName(QLatin1String(names::kCpApply));
    m_apply->setDefault(true);
    auto* right = new QVBoxLayout;
    right->addWidget(acq);
    right->addWidget(trig);
    right->addStretch();
    right->addWidget(m_apply);
    // Installing this layout makes the groups and their arrows descendants of the panel. The
    // findChild calls below depend on that, so the connections must come after it.
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(channels);
    layout->addLayout(right);

    connect(m_apply, &QPushButton::clicked, this, [this] { OnApply(); });
    // Clicks and choices of the user apply at once; writing the values back does not.
    for (QCheckBox* b : {m_restart, m_stopOverflow, m_lowres, m_trigForced, m_trigAuto})
        connect(b, &QCheckBox::clicked, this, [this] { OnApply(); });
    // The activated signal comes from a user's choice only. With currentIndexChanged, the
    // setCurrentIndex calls in WriteControls would enter OnApply again.
    connect(m_mode, &QComboBox::activated, this, [this] { OnApply(); });
    connect(m_divider, &QComboBox::activated, this, [this] { OnApply(); });
    // AddField does not return its arrows, so they are found again by object name; a name that
    // differs from the one given to AddField would leave the arrow unconnected.
    auto spin = [this](const char* name, auto handler) {
        connect(findChild<SpinButtons*>(QLatin1String(name)), &SpinButtons::Step, this, handler);
    };
    spin(names::kCpResolutionSpin, [this](int d) { OnResolutionSpin(d); });
    spin(names::kCpOffsetSpin, [this](int d) { OnOffsetSpin(d); });
    spin(names::kCpBlockSpin, [this](int d) { OnBlockSpin(d); });
    spin(names::kCpTacqSpin, [this](int d) { OnTacqSpin(d); });
    spin(names::kCpStopAtSpin, [this](int d) { OnStopAtSpin(d); });
    spin(names::kCpTrigPeriodSpin, [this](int d) { OnTrigPeriodSpin(d); });
    for (int c = 0; c < 3; ++c) {
        // The row number is captured by value, because the handler runs long after the loop has
        // ended.
        spin(names::kCpZeroCrossSpin[c], [this, c](int d) { OnZeroCrossSpin(c, d); });
        spin(names::kCpLevelSpin[c], [this, c](int d) { OnLevelSpin(c, d); });
        spin(names::kCpChannelOffsetSpin[c], [this, c](int d) { OnChannelOffsetSpin(c, d); });
    }
}

CControlPanelDlg::~CControlPanelDlg() = default;

// Updates the cache and the field together without applying. Both are needed: the next arrow steps
// from m_v.block, while the next OnApply reads the field.
void CControlPanelDlg::ShowBlock(int block)
{
    m_v.block = block;
    m_block->setText(QString::number(block));
}

bool CControlPanelDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Only a left-button release on the indicator is consumed; other events go on to the base
    // class.
    if (watched == m_blockIndicator && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && m_view) {
        m_view->OpenTraceMap();
        return true;
    }
    return CToolWindow::eventFilter(watched, event);
}

// Fills one grid row: label in column 0, edit in 1, arrows in 2, unit in 3. Callers fetch the
// label back from column 0, so the column order must not change. The unit label is handed out only
// when unitLabel is given.
QLineEdit* CControlPanelDlg::AddField(QGridLayout* grid, int row, const QString& label, const char* name,
                                      const char* spinName, const QString& unit, QLabel** unitLabel)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    edit->setAlignment(Qt::AlignRight);
    // Wide enough for the largest stop-at count, plus 12 pixels for the frame and margins.
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("4294967295")) + 12);
    auto* spins = new SpinButtons;
    spins->setObjectName(QLatin1String(spinName));
    auto* u = new QLabel(unit);
    grid->addWidget(new QLabel(label), row, 0);
    grid->addWidget(edit, row, 1);
    grid->addWidget(spins, row, 2);
    grid->addWidget(u, row, 3);
    if (unitLabel) *unitLabel = u;
    return edit;
}

// Row 0 is the sync and rows 1 and 2 are the inputs. The "ZC" label and its mV unit are defaults
// that OnInitDialog replaces on a kModelC board.
QGroupBox* CControlPanelDlg::BuildChannelGroup(int c, const QString& title)
{
    ChannelRow& r = m_rows[c];
    r.group = new QGroupBox(title);
    r.group->setObjectName(QLatin1String(names::kCpChannelGroups[c]));
    auto* grid = new QGridLayout(r.group);
    Compact(grid);
    r.zeroCross = AddField(grid, 0, QStringLiteral("ZC"), names::kCpZeroCross[c], names::kCpZeroCrossSpin[c],
                           QStringLiteral("mV"), &r.zeroCrossUnit);
    r.zeroCrossLabel = qobject_cast<QLabel*>(grid->itemAtPosition(0, 0)->widget());
    r.zeroCrossLabel->setObjectName(QLatin1String(names::kCpZeroCrossLabel[c]));
    r.zeroCrossUnit->setObjectName(QLatin1String(names::kCpZeroCrossUnit[c]));
    r.level = AddField(grid, 1, QStringLiteral("Level"), names::kCpLevel[c], names::kCpLevelSpin[c],
                       QStringLiteral("mV"));
    r.offset = AddField(grid, 2, QStringLiteral("Offset"), names::kCpChannelOffset[c],
                        names::kCpChannelOffsetSpin[c], QStringLiteral("ps"));
    // The channel fields hold at most "-99999".
    for (QLineEdit* e : {r.zeroCross, r.level, r.offset})
        e->setFixedWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("-999999")) + 12);
    return r.group;
}

// ---- the data model's side ----------------------------------------------------------

int CControlPanelDlg::Channels() const
{
    // Counts the inputs without the sync. Loops over the channel rows therefore run while c <=
    // Channels(): two inputs visit rows 0, 1 and 2, and a panel without a document visits the sync
    // row alone.
    const CValdorixDoc* doc = m_view ? m_view->GetDocument() : nullptr;
    return doc ? std::clamp(doc->m_Histogram.m_nNumChannels, 0, kMaxInputChannels) : 0;
}

bool CControlPanelDlg::ModelC() const
{
    return g_strHardwareID == kModelC;
}

double CControlPanelDlg::BaseResolution() const
{
    // Without a document the result is 0.0, so callers need no check of their own.
    const CValdorixDoc* doc = m_view ? m_view->GetDocument() : nullptr;
    return doc ? doc->m_Histogram.m_ResolutionTable[0] : 0.0;
}

// Returns the value in the unit shown beside the resolution field, since WriteControls puts it
// there unscaled.
double CControlPanelDlg::GetResolutionForBinning(int code) const
{
    return ResolutionForBinning(BaseResolution(), code);
}

// Sets the ranges and labels for the board, then takes four settings from the histogram. The rest
// of m_v is shown as it stands until SetValues replaces it.
bool CControlPanelDlg::OnInitDialog()
{
    CToolWindow::OnInitDialog();
    if (ModelC()) {
        // On this model the zero-cross field holds an edge, 0 or 1, and the level may also be
        // positive.
        m_zeroCrossLo = 0, m_zeroCrossHi = 1;
        m_levelLo = -1200, m_levelHi = 1200;
        for (ChannelRow& r : m_rows) {
            r.zeroCrossLabel->setText(QStringLiteral("Edge"));
            r.zeroCrossUnit->clear();
        }
    }
    if (const CValdorixDoc* doc = m_view ? m_view->GetDocument() : nullptr) {
        const CHistogram& h = doc->m_Histogram;
        m_v.restart = h.m_bRestart;
        m_v.stopOnOverflow = h.m_bStopOnOvfl;
        m_v.timingMode = h.m_HardwareInfo.nTimingMode;
        m_v.subMode = h.m_nSubMode;
    }
    // Inputs the board lacks stay disabled.
    for (int c = 1; c < 3; ++c)
        m_rows[c].group->setEnabled(c <= Channels());
    // OnApply changes the mode without a stop and restart around it, so the mode box is locked
    // while a measurement runs.
    const bool running = m_view && m_view->m_bRunning;
    m_mode->setEnabled(!running);
    m_lowres->setEnabled(!running);
    m_lowres->setVisible(g_strHardwareID == kModelF);
    WriteControls();
    UpdateResolutionDisplay();
    return true;
}

// Replaces the cache and the display but leaves the histogram alone; the next OnApply compares the
// two.
void CControlPanelDlg::SetValues(const ControlPanelValues& values)
{
    m_v = values;
    WriteControls();
}

// Shows m_v in the widgets. The calls used here do not emit the clicked or activated signals the
// panel listens to, so OnApply can end with this without starting itself again.
void CControlPanelDlg::WriteControls()
{
    for (int c = 0; c < 3; ++c) {
        m_rows[c].zeroCross->setText(QString::number(m_v.zeroCross[c]));
        m_rows[c].level->setText(QString::number(m_v.level[c]));
        m_rows[c].offset->setText(QString::number(m_v.channelOffset[c]));
    }
    m_divider->setCurrentIndex(DividerComboIndex(m_v.syncDivider));
    m_resolution->setText(Number(GetResolutionForBinning(m_v.binning)));
    m_offset->setText(QString::number(m_v.offset));
    m_tacq->setText(FloatNumber(static_cast<float>(m_v.tacqSeconds)));
    m_block->setText(QString::number(m_v.block));
    // The clamp keeps an out-of-range mode from leaving the box without a selection.
    m_mode->setCurrentIndex(std::clamp(m_v.subMode, 0, 2));
    m_stopAt->setText(QString::number(m_v.stopAt));
    m_restart->setChecked(m_v.restart != 0);
    m_stopOverflow->setChecked(m_v.stopOnOverflow != 0);
    m_lowres->setChecked(m_v.timingMode != 0);
    m_trigPeriod->setText(FloatNumber(static_cast<float>(m_v.trigPeriodUs)));
    m_trigForced->setChecked(m_v.trigForced != 0);
    m_trigAuto->setChecked(m_v.trigAuto != 0);
}

// Needs a view with a document, which OnApply checks first. The values go into v one by one, so
// after a refusal v is partly filled and must be dropped; m_v is untouched because OnApply passes
// a copy.
bool CControlPanelDlg::ReadControls(ControlPanelValues& v, double& resolution)
{
    auto integer = [this](QLineEdit* e, std::int64_t lo, std::int64_t hi, auto& out) {
        // Parsed in 64 bits, because the stop-at limit of 4294967295 does not fit a signed 32-bit
        // integer, and narrowed only after the range check.
        std::int64_t x = 0;
        if (!CheckInteger(e, lo, hi, x, this)) return false;
        out = static_cast<std::remove_reference_t<decltype(out)>>(x);
        return true;
    };
    // The float fields keep the precision they have on the board's side.
    auto number = [this](QLineEdit* e, double lo, double hi, double& out) {
        double x = 0;
        if (!CheckNumber(e, lo, hi, x, this)) return false;
        out = static_cast<float>(x);
        return true;
    };
    // Rows of inputs the board lacks are skipped, so their values stay as they were in the
    // caller's copy.
    for (int c = 0; c <= Channels(); ++c) {
        const ChannelRow& r = m_rows[c];
        if (!integer(r.zeroCross, m_zeroCrossLo, m_zeroCrossHi, v.zeroCross[c]) ||
            !integer(r.level, m_levelLo, m_levelHi, v.level[c]) ||
            !integer(r.offset, -kChannelOffsetLimit, kChannelOffsetLimit, v.channelOffset[c]))
            return false;
    }
    // The upper limit is the resolution of the last binning code. A typed 0 is accepted, and
    // OnApply then picks code 0.
    const int steps = std::clamp(m_view->GetDocument()->m_Histogram.m_nBinningSteps, 1, kResolutionSteps);
    if (!CheckNumber(m_resolution, 0, GetResolutionForBinning(steps - 1), resolution, this)) return false;
    if (!integer(m_offset, 0, kOffsetLimit, v.offset)) return false;
    if (!number(m_tacq, kTacqLo, kTacqHi, v.tacqSeconds)) return false;
    if (!integer(m_block, 0, kLastBlock, v.block)) return false;
    if (!integer(m_stopAt, 1, 4294967295LL, v.stopAt)) return false;
    if (!number(m_trigPeriod, kTrigLo, kTrigHi, v.trigPeriodUs)) return false;
    // Index 3 gives 1 << 3 = 8. A box without a selection has index -1, which the clamp turns into
    // 0 and so into a divider of 1.
    v.syncDivider = 1 << std::clamp(m_divider->currentIndex(), 0, kDividerEntries - 1);
    v.subMode = m_mode->currentData().toInt();
    v.restart = m_restart->isChecked() ? 1 : 0;
    v.stopOnOverflow = m_stopOverflow->isChecked() ? 1 : 0;
    v.timingMode = m_lowres->isChecked() ? 1 : 0;
    v.trigForced = m_trigForced->isChecked() ? 1 : 0;
    v.trigAuto = m_trigAuto->isChecked() ? 1 : 0;
    return true;
}

// Applies in a fixed order: the timing mode comes first because it resets the offset and replaces
// the resolution that was read, and m_v is stored last so that it holds the corrected values.
// Without a document, or after a refused field, it returns false before anything is changed.
bool CControlPanelDlg::OnApply()
{
    CValdorixDoc* doc = m_view ? m_view->GetDocument() : nullptr;
    if (!doc) return false;
    CHistogram& h = doc->m_Histogram;
    // Starting from m_v keeps what ReadControls does not fill in, such as the binning code.
    ControlPanelValues v = m_v;
    double resolution = 0;
    if (!ReadControls(v, resolution)) return false;
    const bool running = m_view->m_bRunning;
    // The steps capture locals by reference, so they must have run by the time PanelRestartAround
    // returns.
    auto around = [this](const std::function<void()>& step, bool finishCurve = false) {
        m_view->PanelRestartAround(step, finishCurve);
    };

    if (!ModelC() && v.timingMode != h.m_HardwareInfo.nTimingMode) {
        around([&] {
            h.m_HardwareInfo.nTimingMode = v.timingMode;
            // The offset is cleared in both places. The comparison further down then finds them
            // equal and starts no second restart for an offset typed earlier.
            v.offset = 0;
            h.m_nOffset = 0;
            h.ApplyTimingSettings();
        });
        // The number in the field belonged to the former timing mode. Taking the resolution of the
        // same binning code again keeps the code instead of matching the old number against new
        // values.
        resolution = GetResolutionForBinning(v.binning);
    }
    // Comparing whole numbers means that text changes below the integer step cause no update. The
    // field's limit of 1600000 µs is 1.6e9 ns, which fits a signed 32-bit integer.
    const std::int32_t period = TriggerPeriodNs(v.trigPeriodUs);
    if (period != h.m_HardwareInfo.nTrigOutPeriod || v.trigForced != h.m_bTrigOutForced ||
        v.trigAuto != h.m_bTrigOutAuto) {
        h.m_bTrigOutForced = v.trigForced;
        h.m_bTrigOutAuto = v.trigAuto;
        h.m_HardwareInfo.nTrigOutPeriod = period;
        h.UpdateTriggerOutput();
    }
    const double current = GetResolutionForBinning(h.m_nBinning);
    // The tolerance is absolute up to 1 and relative above it, so the rounded text of an unchanged
    // resolution does not count as a change.
    if (std::fabs(resolution - current) > 1e-9 * std::max(1.0, current)) {
        const int steps = std::clamp(h.m_nBinningSteps, 1, kResolutionSteps);
        // Takes the first code that is not finer than the request: if the codes gave 4, 8 and 16,
        // a typed 5 would select 8.
        for (int code = 0; code < steps; ++code) {
            const double r = GetResolutionForBinning(code);
            // Without the tolerance, a resolution whose ten-digit text was rounded up would miss
            // its own code and fall to the next one.
            if (r >= resolution - 1e-9 * std::max(1.0, r)) {
                v.binning = code;
                h.m_nBinning = code;
                break;
            }
        }
        around([&] { h.ApplyBinningAndOffset(); });
    }
    if (v.offset != h.m_nOffset) {
        h.m_nOffset = v.offset;
        around([&] { h.ApplyBinningAndOffset(); });
    }
    // A running scan owns the block: it moves on by itself.
    v.block = m_view->TresScanActive() ? h.m_nActiveCurve : BlockForChannels(v.block, Channels());
    // BlockForChannels may have changed the typed number; WriteControls shows the result at the
    // end. During a scan both sides are equal, so this step is skipped.
    if (v.block != h.m_nActiveCurve) {
        const int block = v.block;
        around([&h, block] { h.m_nActiveCurve = block; }, true);
    }
    if (v.subMode != h.m_nSubMode) {
        // The new mode is stored before the histogram memory is cleared.
        h.m_nSubMode = v.subMode;
        h.ClearHistogramMemory();
    }
    if (v.syncDivider != h.m_HardwareInfo.nSyncDivider) {
        h.m_HardwareInfo.nSyncDivider = v.syncDivider;
        h.ApplySyncDivider();
    }
    // The sync keeps its settings in the hardware record and input c keeps them at index c - 1.
    // The references let one loop body serve both.
    for (int c = 0; c <= Channels(); ++c) {
        std::int32_t& zc = c == 0 ? h.m_HardwareInfo.nSyncZeroCrossOrEdge : h.m_InputChannel[c - 1].nZeroCrossOrEdge;
        std::int32_t& level = c == 0 ? h.m_HardwareInfo.nSyncLevel : h.m_InputChannel[c - 1].nLevel;
        if (zc != v.zeroCross[c] || level != v.level[c]) {
            zc = v.zeroCross[c];
            level = v.level[c];
            // The call receives only the channel number, so the new values must be stored before
            // it.
            h.SetChannelTrigger(c);
        }
    }
    for (int c = 0; c <= Channels(); ++c) {
        std::int32_t& offset = c == 0 ? h.m_HardwareInfo.nSyncOffset : h.m_InputChannel[c - 1].nOffset;
        if (offset != v.channelOffset[c]) {
            offset = v.channelOffset[c];
            h.SetChannelOffset(c);
        }
    }
    // Rounds seconds to whole milliseconds: 0.0015 s becomes 2, and the limit of 360000 s becomes
    // 360000000, which fits 32 bits.
    const auto tacq = static_cast<std::int32_t>(std::floor(v.tacqSeconds * 1000 + 0.5));
    if (tacq != h.m_nTacq) {
        h.m_nTacq = std::max(tacq, 1);
        // An idle board only gets the stored value; a running measurement is restarted with it.
        if (running) around([&h] { h.ApplySyncDividerAndClear(); }, true);
    }
    if (v.stopAt != h.m_nStopAt || v.stopOnOverflow != h.m_bStopOnOvfl) {
        h.m_nStopAt = v.stopAt;
        h.m_bStopOnOvfl = v.stopOnOverflow;
        h.ApplyStopOverflow();
    }
    h.m_bRestart = v.restart;
    // Must come before the two display calls below, because both read m_v.
    m_v = v;
    m_view->InvalidatePlot();
    UpdateResolutionDisplay();
    WriteControls();
    return true;
}

// ---- display -----------------------------------------------------------------------

void CControlPanelDlg::UpdateResolutionDisplay()
{
    m_resolution->setText(Number(GetResolutionForBinning(m_v.binning)));
    // The unit follows the base resolution, not the chosen code, so it stays the same while the
    // binning is stepped.
    m_resolutionUnit->setText(BaseResolution() < 1000 ? QStringLiteral("ns") : QStringLiteral("µs"));
    const QColor buttonText = palette().color(QPalette::ButtonText);
    QColor background = Qt::white, text = buttonText;
    QString indicator = QStringLiteral("    ");
    const CValdorixDoc* doc = m_view ? m_view->GetDocument() : nullptr;
    bool holdsData = false;
    if (doc) {
        const CHistogram& h = doc->m_Histogram;
        // The loop does not stop at the first match: when several traces map to the active block,
        // the last one decides colour and text.
        for (int t = 0; t < kDisplayTraces; ++t) {
            if (h.m_DispCurves[t].nMapTo != h.m_nActiveCurve) continue;
            const QColor colour(h.m_TraceColor[t].r, h.m_TraceColor[t].g, h.m_TraceColor[t].b);
            if (h.m_DispCurves[t].bShow) {
                background = colour;
                text = buttonText;
                indicator = QStringLiteral("    ");
            } else {
                // A hidden trace: three low quotes in its colour on white.
                background = Qt::white;
                text = colour;
                indicator = QString(3, QChar(0x201A));
            }
        }
        // The block can also arrive through SetValues or ShowBlock, which do not check it, so it
        // is clamped before it is used as an index.
        const int block = std::clamp(m_v.block, 0, kCurveSlots - 1);
        holdsData = h.m_CurveValid[block].bValid != 0;
    }
    QPalette p = m_blockIndicator->palette();
    // This colour shows only because the constructor turned on automatic background filling for
    // the label.
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, text);
    m_blockIndicator->setPalette(p);
    m_blockIndicator->setText(indicator);
    QPalette lp = m_blockLabel->palette();
    lp.setColor(QPalette::WindowText, holdsData ? QColor(230, 0, 0) : buttonText);
    m_blockLabel->setPalette(lp);
    m_blockIndicator->update();
    m_blockLabel->update();
}

// Covers the fields and switches of the sync and the inputs present. Mode, Lowres and the trigger
// output are left to EnableIdleControls.
void CControlPanelDlg::EnableChannelGroups(bool enable)
{
    for (int c = 0; c <= Channels(); ++c)
        for (QLineEdit* e : {m_rows[c].zeroCross, m_rows[c].level, m_rows[c].offset})
            e->setEnabled(enable);
    for (QWidget* w : std::initializer_list<QWidget*>{m_divider, m_resolution, m_block, m_offset, m_tacq,
                                                      m_restart, m_stopOverflow, m_stopAt})
        w->setEnabled(enable);
}

// The trigger output stays enabled in either state, since OnApply updates it without stopping a
// measurement.
void CControlPanelDlg::EnableIdleControls(bool idle, bool modelF)
{
    m_mode->setEnabled(idle);
    m_lowres->setEnabled(idle && modelF);
    for (QWidget* w : std::initializer_list<QWidget*>{m_trigPeriod, m_trigForced, m_trigAuto,
                                                      findChild<QWidget*>(QLatin1String(names::kCpTrigPeriodSpin))})
        w->setEnabled(true);
}

// ---- arrows ------------------------------------------------------------------------

void CControlPanelDlg::StepDone(bool corrected)
{
    // The fields must be written before OnApply, which reads the widgets and not m_v; otherwise
    // the step would be lost. This also puts the cached values back into the other fields.
    if (corrected) Svc().beeps->Beep(BeepKind::Default);
    WriteControls();
    OnApply();
}

// Steps the binning code, not the number shown. StepDone writes the new code's resolution to the
// field, and OnApply finds the code again from that text. Without a view only code 0 is allowed.
void CControlPanelDlg::OnResolutionSpin(int delta)
{
    const int steps = m_view ? std::clamp(m_view->GetDocument()->m_Histogram.m_nBinningSteps, 1, kResolutionSteps) : 1;
    const auto s = StepClamped(m_v.binning, delta > 0 ? 1 : -1, 0, steps - 1);
    m_v.binning = static_cast<int>(s.value);
    StepDone(s.corrected);
}

void CControlPanelDlg::OnOffsetSpin(int delta)
{
    const std::int64_t next = m_v.offset + (delta > 0 ? 1 : -1);
    // A step past either end is dropped, not clamped: at 0 the down arrow leaves 0 and beeps.
    const bool refused = next < 0 || next > kOffsetLimit;
    if (!refused) m_v.offset = static_cast<int>(next);
    StepDone(refused);
}

void CControlPanelDlg::OnBlockSpin(int delta)
{
    // The step depends on the number of inputs, as does the correction OnApply makes to a typed
    // block.
    const auto s = BlockStep(m_v.block, delta, Channels());
    m_v.block = static_cast<int>(s.value);
    StepDone(s.corrected);
}

// With the model's edge range of 0 to 1 this arrow switches between the two edges; otherwise it
// moves by 1 mV.
void CControlPanelDlg::OnZeroCrossSpin(int c, int delta)
{
    const auto s = StepClamped(m_v.zeroCross[c], delta > 0 ? 1 : -1, m_zeroCrossLo, m_zeroCrossHi);
    m_v.zeroCross[c] = static_cast<int>(s.value);
    StepDone(s.corrected);
}

void CControlPanelDlg::OnLevelSpin(int c, int delta)
{
    const auto s = StepClamped(m_v.level[c], delta > 0 ? 1 : -1, m_levelLo, m_levelHi);
    m_v.level[c] = static_cast<int>(s.value);
    StepDone(s.corrected);
}

void CControlPanelDlg::OnChannelOffsetSpin(int c, int delta)
{
    // The step is worked out from the base resolution, not fixed at 1; the result still has to
    // pass the limits in ReadControls.
    const auto s = ChannelOffsetStep(m_v.channelOffset[c], delta, BaseResolution());
    m_v.channelOffset[c] = static_cast<int>(s.value);
    StepDone(s.corrected);
}

// The decade arrows take what the field holds; DecadeStep clamps a value that is not a
// number, not above zero or out of range first, so a step always ends.
double CControlPanelDlg::FieldNumber(QLineEdit* edit) const
{
    double v = 0;
    return ParseNumber(edit->text(), v) ? v : std::numeric_limits<double>::quiet_NaN();
}

// Steps from the field's text, so a number typed but not yet applied counts. m_v follows through
// OnApply. With `whole` set the result is written as an integer, and llround keeps counts above
// the signed 32-bit range intact.
void CControlPanelDlg::DecadeArrow(QLineEdit* edit, int delta, double origin, double lo, double hi, bool whole)
{
    const auto s = DecadeStep(FieldNumber(edit), delta, origin, lo, hi);
    if (s.corrected) Svc().beeps->Beep(BeepKind::Default);
    // Only this field changes: Apply then reads every field as the user left it.
    edit->setText(whole ? QString::number(std::llround(s.value)) : FloatNumber(static_cast<float>(s.value)));
    OnApply();
}

void CControlPanelDlg::OnTacqSpin(int delta)
{
    DecadeArrow(m_tacq, delta, 0, kTacqLo, kTacqHi, false);
}

// Whole output matters here: seven-digit float text would turn 10000000 into "1e+07" and lose
// digits of larger counts. The origin is 1, the smallest count allowed.
void CControlPanelDlg::OnStopAtSpin(int delta)
{
    DecadeArrow(m_stopAt, delta, 1, kStopAtLo, kStopAtHi, true);
}

void CControlPanelDlg::OnTrigPeriodSpin(int delta)
{
    DecadeArrow(m_trigPeriod, delta, 0, kTrigLo, kTrigHi, false);
}

} // namespace vdui
