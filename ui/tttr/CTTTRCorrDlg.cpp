/*
 * Feeds a TTTR measurement to a real-time correlation engine, copies the resulting curves into a
 * plot at a chosen interval and exports them as text. A run passes through PrepareStart, which
 * picks the time unit and sets the engine up, OnStarted, which locks the inputs that set-up has
 * used, repeated OnTick calls, and OnStopped, which waits for the engine before the last copy. The
 * engine writes into one static set of outputs, and TakeResults carries them from there to the
 * plot. The plot object also holds the axis limits, the curve selection and the data that the
 * export reads. Settings are read from the profile in OnInitDialog and written back in OnCancel
 * when the dialog closes.
 */
#include "CTTTRCorrDlg.h"

#include "RangeCheck.h"
#include "SpinButtons.h"

#include "vdcore/device_status.h"
#include "vdcore/histogram.h"
#include "vdcore/rtcorr.h"
#include "vdcore/tttr_session.h"
#include "vdcore/ui_host.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <locale.h>

namespace vdui
{

namespace
{

// Slack for the float comparisons in StepGLimit, where repeated adding of 0.1 leaves small
// rounding errors.
constexpr float kEps = 1.0f / 8388608.0f; // 2^-23
constexpr std::uint32_t kTraceBinWidth = 1000;
constexpr double kEngineUnit = 2.5e-8; // s: one engine time unit in T2
// Indexes into m_edits and m_spins. Each minimum must be followed directly by its maximum, because
// BuildCorrelator reaches the second field of an axis as first + 1.
enum { kYMin, kYMax, kXMin, kXMax, kUpdate };

int Msg(const QString& text, int buttons = vdcore::kMsgOk, int icon = vdcore::kMsgIconNone)
{
    return vdcore::Ui().MessageBox(text.toStdString(), buttons, icon);
}

void Beep()
{
    Svc().beeps->Beep(BeepKind::Default);
}

// The default format keeps six significant digits, so a float such as 0.3, which widens to about
// 0.300000012, is still shown as 0.3.
QString FloatText(float v)
{
    return QString::number(static_cast<double>(v));
}

// Numbers in the C locale on this thread only: the run's threads and the rest of the
// program keep the process's locale.
class CNumbersOnThisThread
{
  public:
    // If no C locale can be made, m_c stays null, the thread keeps the locale it had and the
    // destructor has nothing to undo.
    CNumbersOnThisThread() : m_c(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr)))
    {
        if (m_c) m_old = uselocale(m_c);
    }
    ~CNumbersOnThisThread()
    {
        if (!m_c) return;
        // The old locale goes back first: freeing a locale that the thread still uses is
        // undefined.
        uselocale(m_old);
        freelocale(m_c);
    }
    // A copy would restore and free the same locale a second time.
    CNumbersOnThisThread(const CNumbersOnThisThread&) = delete;
    CNumbersOnThisThread& operator=(const CNumbersOnThisThread&) = delete;

  private:
    locale_t m_c;
    locale_t m_old = nullptr;
};

// Formats one piece of text through a fixed buffer and appends it. Callers pass constData() of
// temporary byte arrays, which is valid because those temporaries live until the whole call has
// ended.
template <class... A>
void Append(std::string& out, const char* fmt, A... args)
{
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    // snprintf returns the length the full text would have had, so the cap at 511 keeps the append
    // inside the buffer when the text was cut. A negative result is an encoding error and appends
    // nothing.
    if (n > 0) out.append(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1)));
}

} // namespace

// One set for the whole process, created on the first call. SetUpEngine hands the addresses of its
// members to the engine and TakeResults reads them, so both must go through this function.
CorrEngineOutputs& EngineOutputs()
{
    // Trivially destroyed: valid until the process ends, whichever thread writes last.
    static CorrEngineOutputs outputs;
    return outputs;
}

// Moves a G limit to a neighbouring step: whole numbers from 1 upwards, tenths below. The value is
// first cut towards zero to a multiple of the step, then moved by delta steps: 2.5 snaps to 2, so
// one step up gives 3 and one step down gives 1. The result is not held to any range; the callers
// do that.
float StepGLimit(float limit, int delta)
{
    const float step = limit >= 1.0f ? 1.0f : 0.1f;
    const float signedStep = limit < 0 ? -step : step;
    // Counting on while the rest is a full step, less kEps, matters for exact multiples. At 5 with
    // snapped at 4 the rest is 1, so the loop goes on to 5; stopping at 4 would make a step up
    // return 5 again.
    float snapped = 0;
    // The limits lie in -1..100, so this stops within a thousand steps; a bound all the same.
    for (int i = 0; i < 2000 && std::fabs(limit - snapped) > step - kEps; ++i)
        snapped += signedStep;
    float r = snapped + static_cast<float>(delta) * step;
    // Rounding can leave a tiny remainder where the tenths cross zero; it would show up in the
    // edit field as an exponent.
    if (std::fabs(r) < kEps) r = 0;
    return r;
}

std::string CorrelationExportText(const CorrExportHeader& h, const CorrelationData& d)
{
    // Must live until the last Append, since the decimal point of the printed numbers depends on
    // it.
    CNumbersOnThisThread c;
    std::string s = "TTTR Correlator Export\n";
    Append(s, "%s version %s format version %s\n", h.creatorName.toLocal8Bit().constData(),
           h.creatorVersion.toLocal8Bit().constData(), h.formatVersion.toLocal8Bit().constData());
    Append(s, "Raw data: %s\n", h.rawPath.toLocal8Bit().constData());
    Append(s, "Recorded: %s\n", h.recorded.toLocal8Bit().constData());
    // The lowest bit is printed first, in the order of the rows S, 1 and 2 in the dialog: mask 2
    // gives 0 1 0.
    Append(s, "Routing Mask A: %1d %1d %1d\n", h.routeA & 1, (h.routeA >> 1) & 1, (h.routeA >> 2) & 1);
    Append(s, "Routing Mask B: %1d %1d %1d\n", h.routeB & 1, (h.routeB >> 1) & 1, (h.routeB >> 2) & 1);
    Append(s, "Start time [s]: %lf\n", d.startTime);
    Append(s, "Time span [s]: %lf\n", d.timeSpan);
    Append(s, "Counts A: %llu\n", static_cast<unsigned long long>(d.countA));
    Append(s, "Counts B: %llu\n", static_cast<unsigned long long>(d.countB));
    Append(s, "Tau resolution [s]: %15.14lf\n", d.tauResolution);
    s += "\n taustep       tau/s        G(A,A)    G(B,B)    G(A,B)\n";
    // The loop stops before the last point, so a count of 0 or 1 yields a header without data
    // lines.
    const int count = std::min(d.pointCount, kCorrMaxPoints);
    for (int i = 0; i <= count - 2; ++i) {
        // Written as a negation so that a lag that is not a number is skipped along with those
        // below 1e-7, among them the zeros OnInitDialog fills in.
        if (!(d.lag[i] >= 1e-7)) continue;
        // The lag as a rounded multiple of the resolution: 1e-6 s at 2.5e-8 s gives 40. Adding 0.5
        // before floor absorbs a quotient just under the whole number, and a resolution of zero
        // gives 0 instead of a division by zero.
        const double steps = d.tauResolution > 0 ? std::floor(d.lag[i] / d.tauResolution + 0.5) : 0;
        // The step count is printed as the whole number it is, without an int conversion.
        Append(s, "%7.0f     %12.10lf %9.4lf %9.4lf %9.4lf\n", steps, d.lag[i], d.aa[i], d.bb[i], d.ab[i]);
    }
    return s;
}

CTTTRCorrDlg::CTTTRCorrDlg(QWidget* parent)
    : CTTTRModeDlg(QString::fromLatin1(kTTTRCorrSection), kTTTRCorrTemplate, parent)
{
    setObjectName(QStringLiteral("CTTTRCorrDlg"));
    setWindowTitle(QStringLiteral("TTTR Mode Real-Time Correlator"));
    BuildCorrelator();
}

// Adds the correlator group above the controls of the base class. The base constructor must
// already have installed a QVBoxLayout, because the cast below is unchecked.
void CTTTRCorrDlg::BuildCorrelator()
{
    auto* top = static_cast<QVBoxLayout*>(layout());
    auto* corr = new QGroupBox(QStringLiteral(" Correlation   "), this);
    auto* cg = new QGridLayout(corr);
    m_plot = new CCorrelationPlot(corr);
    m_plot->setMinimumSize(520, 250);
    cg->addWidget(m_plot, 0, 0, 1, 6);

    m_routeGroup = new QGroupBox(QStringLiteral("Cor(Ax,Bx) "), corr);
    auto* rg = new QGridLayout(m_routeGroup);
    rg->addWidget(new QLabel(QStringLiteral("A"), m_routeGroup), 0, 1);
    rg->addWidget(new QLabel(QStringLiteral("B"), m_routeGroup), 0, 2);
    const char* rows[3] = {"S", "1", "2"};
    for (int r = 0; r < 3; ++r) {
        rg->addWidget(new QLabel(QString::fromLatin1(rows[r]), m_routeGroup), r + 1, 0);
        for (int c = 0; c < 2; ++c) {
            m_route[c][r] = new QCheckBox(m_routeGroup);
            m_route[c][r]->setObjectName(QStringLiteral("Route%1%2").arg(c ? u'B' : u'A').arg(rows[r]));
            rg->addWidget(m_route[c][r], r + 1, c + 1);
            // The boxes are wired to clicked, which setChecked does not emit. Code that ticks
            // boxes itself must therefore bring the masks up to date, as EnableMaskChecks does
            // through OnMaskCheck.
            connect(m_route[c][r], &QCheckBox::clicked, this, [this] { OnMaskCheck(); });
        }
    }
    cg->addWidget(m_routeGroup, 1, 0);

    auto* show = new QGroupBox(QStringLiteral("show"), corr);
    auto* sl = new QVBoxLayout(show);
    const char* curves[3] = {"AA ", "BB ", "AB "};
    for (int c = 0; c < 3; ++c) {
        m_show[c] = new QCheckBox(QString::fromLatin1(curves[c]), show);
        sl->addWidget(m_show[c]);
        connect(m_show[c], &QCheckBox::clicked, this, [this] { OnShowCheck(); });
    }
    cg->addWidget(show, 1, 1);

    // Creates an edit and its spin and stores both under the given index, but leaves placing them
    // in a layout to the caller.
    auto edit = [this](int which, const char* name, QWidget* owner) {
        m_edits[which] = new QLineEdit(owner);
        m_edits[which]->setObjectName(QString::fromLatin1(name));
        m_edits[which]->setMaximumWidth(60);
        m_spins[which] = new SpinButtons(owner);
    };
    auto* acc = new QGroupBox(QStringLiteral(" Accumul."), corr);
    auto* ag = new QGridLayout(acc);
    m_osc = new QRadioButton(QStringLiteral("Osc."), acc);
    m_int = new QRadioButton(QStringLiteral("Int."), acc);
    ag->addWidget(m_osc, 0, 0);
    ag->addWidget(m_int, 0, 1);
    edit(kUpdate, "UpdateTime", acc);
    ag->addWidget(new QLabel(QStringLiteral("update  s"), acc), 1, 0);
    ag->addWidget(m_edits[kUpdate], 1, 1);
    ag->addWidget(m_spins[kUpdate], 1, 2);
    m_reset = new QPushButton(QStringLiteral("Reset"), acc);
    ag->addWidget(m_reset, 2, 0, 1, 3);
    cg->addWidget(acc, 1, 2);

    // An axis group: two limits, each an edit with its spin.
    auto axis = [&](const char* title, const char* const labels[2], int first, const char* const names[2]) {
        auto* g = new QGroupBox(QString::fromLatin1(title), corr);
        auto* gl = new QGridLayout(g);
        for (int k = 0; k < 2; ++k) {
            edit(first + k, names[k], g);
            gl->addWidget(new QLabel(QString::fromLatin1(labels[k]), g), k, 0);
            gl->addWidget(m_edits[first + k], k, 1);
            gl->addWidget(m_spins[first + k], k, 2);
        }
        return g;
    };
    const char* const gLabels[2] = {"lower limit", "upper limit"};
    const char* const gNames[2] = {"CorrYMin", "CorrYMax"};
    cg->addWidget(axis(" G(t) axis ", gLabels, kYMin, gNames), 1, 3);
    const char* const tLabels[2] = {"1e", "1e"};
    const char* const tNames[2] = {"CorrXMin", "CorrXMax"};
    cg->addWidget(axis(" t axis (sec) ", tLabels, kXMin, tNames), 1, 4);

    auto* side = new QVBoxLayout;
    side->addWidget(new QLabel(QStringLiteral("subsmpl."), corr));
    m_points = new QComboBox(corr);
    m_points->setObjectName(QStringLiteral("CorrPoints"));
    side->addWidget(m_points);
    m_save = new QPushButton(QStringLiteral("Save"), corr);
    // An auto-default button in a Qt dialog can take the Enter key, so Enter in an edit field
    // could otherwise trigger a save.
    m_save->setAutoDefault(false);
    side->addWidget(m_save);
    side->addWidget(new QLabel(QStringLiteral("Overruns"), corr));
    // Blocks the correlator had to leave out: a run whose curves miss data says so.
    m_overruns = new QLineEdit(QStringLiteral("0"), corr);
    m_overruns->setObjectName(QStringLiteral("CorrOverruns"));
    m_overruns->setReadOnly(true);
    m_overruns->setMaximumWidth(80);
    side->addWidget(m_overruns);
    cg->addLayout(side, 1, 5);
    top->insertWidget(0, corr);
    m_reset->setAutoDefault(false);

    connect(m_int, &QRadioButton::clicked, this, [this] { OnIntegrate(); });
    connect(m_osc, &QRadioButton::clicked, this, [this] { OnOscilloscope(); });
    connect(m_reset, &QPushButton::clicked, this, [this] { OnReset(); });
    connect(m_save, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(m_spins[kYMin], &SpinButtons::Step, this, [this](int d) { OnDeltaposYMin(d); });
    connect(m_spins[kYMax], &SpinButtons::Step, this, [this](int d) { OnDeltaposYMax(d); });
    connect(m_spins[kXMin], &SpinButtons::Step, this, [this](int d) { OnDeltaposXMin(d); });
    connect(m_spins[kXMax], &SpinButtons::Step, this, [this](int d) { OnDeltaposXMax(d); });
    connect(m_spins[kUpdate], &SpinButtons::Step, this, [this](int d) { OnDeltaposUpdateTime(d); });
}

bool CTTTRCorrDlg::OnInitDialog()
{
    CTTTRModeDlg::OnInitDialog();
    m_bNotSaved = false;

    m_points->clear();
    for (int p : {2, 4, 8, 16, 32})
        m_points->addItem(QString::number(p), p);
    // Index 2 selects 8 points, the same number PointsPerCascade falls back on.
    m_points->setCurrentIndex(GetProfileIntRange(nullptr, "CorrPointsIdx", 0, 4, 2));

    CCorrelationPlot& p = *m_plot;
    std::fill(std::begin(p.lag), std::end(p.lag), 0.0);
    std::fill(std::begin(p.aa), std::end(p.aa), 0.0);
    std::fill(std::begin(p.bb), std::end(p.bb), 0.0);
    std::fill(std::begin(p.ab), std::end(p.ab), 0.0);

    p.xMinExp = GetProfileIntRange(nullptr, "CorrXMin", -7, -1, -7);
    p.xMaxExp = GetProfileIntRange(nullptr, "CorrXMax", -7, -1, -1);
    // Each limit has its own range, but the pair can still be equal or reversed, so both go back
    // to their defaults together. The G limits below get the same treatment.
    if (p.xMinExp >= p.xMaxExp) {
        p.xMinExp = -7;
        p.xMaxExp = -1;
    }
    p.yMin = GetProfileFloatRange(nullptr, "CorrYMin", -1.0f, 100.0f, -1.0f);
    p.yMax = GetProfileFloatRange(nullptr, "CorrYMax", -1.0f, 100.0f, 5.0f);
    if (!(p.yMax > p.yMin)) {
        p.yMin = -1.0f;
        p.yMax = 5.0f;
    }
    m_nOscInt = GetProfileIntRange(nullptr, "CorrOscInt", 0, 1, 1);
    const int channels = m_pHistogram ? std::clamp(m_pHistogram->m_nNumChannels, 0, 2) : 2;
    // Keeps bit 0 for the sync input and one bit for each channel: one channel gives 3, two give
    // 7. Mask bits for channels the board lacks are dropped before the boxes are ticked.
    const int cut = (1 << (channels + 1)) - 1;
    m_nRtMask1 = GetProfileIntRange(nullptr, "RtMask1", 0, 255, 2) & cut;
    m_nRtMask2 = GetProfileIntRange(nullptr, "RtMask2", 0, 255, 2) & cut;
    for (int r = 0; r < 3; ++r) {
        m_route[0][r]->setChecked((m_nRtMask1 >> r) & 1);
        m_route[1][r]->setChecked((m_nRtMask2 >> r) & 1);
    }
    (m_nOscInt ? m_int : m_osc)->setChecked(true);
    p.showMask = GetProfileIntRange(nullptr, "Show", 0, 7, 7);
    for (int c = 0; c < 3; ++c)
        m_show[c]->setChecked((p.showMask >> c) & 1);
    m_fUpdateTime = static_cast<float>(GetProfileIntRange(nullptr, "UpdateTime", 1, 10, 1));
    // Has to run before SetUpEngine below, because it may untick the sync boxes and rebuilds both
    // masks, which the set-up passes on.
    EnableMaskChecks();
    p.grid = m_pHistogram ? (m_pHistogram->m_Reg.bGrid != 0) : 0;

    // A provisional time unit, so that the engine has a valid set-up while the dialog is idle.
    // PrepareStart replaces it with the values of the actual run.
    m_dDivisor = 1;
    m_dResolution = kEngineUnit;
    p.pointCount = SetUpEngine(kRtCorrFormatT3, PointsPerCascade());
    m_save->setEnabled(false);
    ShowOverruns(0);
    ShowValues();
    return true;
}

int CTTTRCorrDlg::PointsPerCascade() const
{
    const int p = m_points->currentData().toInt();
    return p > 0 ? p : 8;
}

// Passes the engine its parameters and the output addresses, and returns its result, which callers
// store as the number of curve points. m_dDivisor, m_dResolution and both masks must be set before
// the call. The divisor is cast to 32 bits, so it must be a whole number in that range.
int CTTTRCorrDlg::SetUpEngine(int format, int points)
{
    CorrEngineOutputs& o = EngineOutputs();
    // Correlation only: the engine's count-rate trace is shown nowhere.
    const int rc =
        RtCorr_Setup(kRtCorrFlagCorrelate, format, static_cast<std::uint32_t>(m_dDivisor), m_dResolution, o.lag,
                     o.gAA, o.gAB, o.gBB, o.gBA, &o.start, &o.span, &o.countA, &o.countB, points, m_nRtMask1,
                     m_nRtMask2, nullptr, 0, kTraceBinWidth, &o.traceMask, &o.traceTotal);
    // The export's lag steps follow the engine's set-up.
    m_plot->tauResolution = m_dDivisor * m_dResolution;
    return rc;
}

// Rewrites the five fields from the stored values. The spin handlers end with it, so text typed
// but not yet applied by DoDataExchange is replaced when a spin is used.
void CTTTRCorrDlg::ShowValues()
{
    const CCorrelationPlot& p = *m_plot;
    m_edits[kYMin]->setText(FloatText(p.yMin));
    m_edits[kYMax]->setText(FloatText(p.yMax));
    m_edits[kXMin]->setText(QString::number(p.xMinExp));
    m_edits[kXMax]->setText(QString::number(p.xMaxExp));
    m_edits[kUpdate]->setText(QString::number(static_cast<int>(m_fUpdateTime)));
}

// Checks the fields one by one into locals and stores them only once they have all passed, so a
// refused field leaves the plot limits and the update time as they were.
bool CTTTRCorrDlg::DoDataExchange()
{
    if (!CTTTRModeDlg::DoDataExchange()) return false;
    CCorrelationPlot& p = *m_plot;
    double v = 0;
    if (!CheckNumber(m_edits[kYMin], -1.0, 99.0, v, this)) return false;
    const float yMin = static_cast<float>(v);
    if (!CheckNumber(m_edits[kYMax], static_cast<double>(yMin) + 0.1, 100.0, v, this)) return false;
    const float yMax = static_cast<float>(v);
    std::int64_t n = 0;
    // The minimum may reach only -2, which leaves room for a maximum at least one decade higher
    // and at most -1.
    if (!CheckInteger(m_edits[kXMin], -7, -2, n, this)) return false;
    const int xMin = static_cast<int>(n);
    if (!CheckInteger(m_edits[kXMax], xMin + 1, -1, n, this)) return false;
    const int xMax = static_cast<int>(n);
    if (!ParseNumber(m_edits[kUpdate]->text(), v) || !(std::floor(v) >= 1 && std::floor(v) <= 10)) {
        RefuseField(m_edits[kUpdate], NumberRangeText(1, 10), this);
        return false;
    }
    p.yMin = yMin;
    p.yMax = yMax;
    p.xMinExp = xMin;
    p.xMaxExp = xMax;
    m_fUpdateTime = static_cast<float>(v);
    return true;
}

// Returns 1 when the engine is ready for a run and 0 when the start is refused. Clearing
// m_bOnTheFly first means that after a refusal OnStopped neither waits for the engine nor copies
// results.
int CTTTRCorrDlg::PrepareStart()
{
    m_bOnTheFly = false;
    if (!CheckMasks()) return 0;
    const int points = PointsPerCascade();
    double sync = IdleSyncRate();
    // The stored idle rate comes first; the device is asked only when that rate is zero.
    if (sync == 0 && m_pDevice) sync = m_pDevice->Rate(0);
    int format = 0;
    if (m_nMode == 2) {
        // In picoseconds, so that 25 ps gives 1000 exactly.
        const double basePs = m_pHistogram ? m_pHistogram->m_HardwareInfo.dBaseResolution : 0;
        const double base = basePs * 1e-12;
        // The number of base steps that fit into one engine unit, cut to a whole number: 32 ps
        // gives 781, so the real unit becomes 24.992 ns. The small addend keeps a quotient that
        // rounding put just below a whole number from losing a step.
        const double divisor = basePs > 0 ? std::floor(kEngineUnit * 1e12 / basePs + 1e-9) : 0;
        // One engine unit must hold at least one base step.
        if (!(divisor >= 1) || divisor > 4294967295.0) {
            Msg(QStringLiteral("The board's time resolution does not allow correlation in T2 mode."));
            return 0;
        }
        m_dResolution = base;
        m_dDivisor = divisor;
        format = kRtCorrFormatT2;
    } else if (m_nMode == 3) {
        // T3 records count the divided sync periods.
        const int divider = m_pHistogram ? std::max(1, m_pHistogram->m_HardwareInfo.nSyncDivider) : 1;
        // A divider of 1 at 80 MHz gives 12.5 ns; a divider of 8 gives 100 ns. A missing sync rate
        // gives 0 and fails the range test below, which is made on the divided period and not on
        // the raw rate.
        const double res = sync > 0 ? divider / sync : 0;
        if (!(res >= 1e-8 && res <= 1.01e-6)) {
            Msg(QStringLiteral("Inappropriate sync signal. Must be in range 1..100 MHz"));
            return 0;
        }
        m_dDivisor = 1;
        m_dResolution = res;
        format = kRtCorrFormatT3;
    } else {
        return 0;
    }
    m_plot->pointCount = SetUpEngine(format, points);
    RtCorr_RequestReset();
    m_bOnTheFly = true;
    m_nLastUpdateTick = 0;
    return 1;
}

void CTTTRCorrDlg::OnStarted()
{
    // Only a run that started changes what the dialog shows and owes.
    m_bNotSaved = true;
    // The number of points and the masks went into the engine at set-up, so changing them during
    // the run would make the dialog disagree with the curves.
    m_points->setEnabled(false);
    for (auto& column : m_route)
        for (QCheckBox* b : column)
            b->setEnabled(false);
    m_plot->idle = 0;
    m_save->setEnabled(true);
    ShowOverruns(0);
    m_plot->update();
}

void CTTTRCorrDlg::OnTick(int ticks)
{
    if (m_pRun) ShowOverruns(m_pRun->Snapshot().corrOverruns);
    // Each tick counts 500 against an update time in thousandths: 3 s needs 3000 and is due after
    // 6 ticks.
    if (m_fUpdateTime * 1000 <= static_cast<float>(ticks - m_nLastUpdateTick) * 500) {
        TakeResults();
        // In oscilloscope mode each display starts afresh, while integration keeps accumulating.
        // The reset must follow the copy, or the interval just measured would be lost.
        if (m_nOscInt == 0) RtCorr_RequestReset();
        m_nLastUpdateTick = ticks;
    }
}

void CTTTRCorrDlg::OnStopped()
{
    // The run's threads have ended; the last block's computation may not have: wait for
    // it, so that the curves and the export cover the whole run.
    if (m_bOnTheFly) {
        RtCorr_Wait();
        TakeResults();
        if (m_pRun) ShowOverruns(m_pRun->Snapshot().corrOverruns);
        m_bOnTheFly = false;
    }
    m_points->setEnabled(true);
    for (auto& column : m_route)
        for (QCheckBox* b : column)
            b->setEnabled(true);
    // Takes back the blanket enabling above for boxes that the mode or the channel count does not
    // allow.
    EnableMaskChecks();
}

void CTTTRCorrDlg::ShowOverruns(int overruns)
{
    m_overruns->setText(QString::number(overruns));
    QPalette pal = m_overruns->palette();
    pal.setColor(QPalette::Text, overruns > 0 ? QColor(230, 0, 0) : QColor(0, 0, 0));
    m_overruns->setPalette(pal);
}

// Copies the engine's outputs into the plot and repaints it. The hold covers the whole copy, so
// new reads of the outputs belong between the two RtCorr_SetHold calls, and a return between them
// would leave the hold set.
void CTTTRCorrDlg::TakeResults()
{
    CorrEngineOutputs& o = EngineOutputs();
    CCorrelationPlot& p = *m_plot;
    RtCorr_SetHold(1);
    for (int i = 0; i < kCorrMaxPoints; ++i) {
        p.lag[i] = o.lag[i];
        p.aa[i] = o.gAA[i];
        p.bb[i] = o.gBB[i];
        // The shown cross-correlation is the mean of both directions: 1.2 and 1.4 give 1.3.
        p.ab[i] = (o.gAB[i] + o.gBA[i]) / 2;
    }
    // The engine gives the start in seconds and the span in its own units: scaled here
    // alike, both in seconds.
    p.startTime = o.start;
    p.timeSpan = o.span * m_dDivisor;
    p.countA = o.countA;
    p.countB = o.countB;
    p.tauResolution = m_dDivisor * m_dResolution;
    RtCorr_SetHold(0);
    p.update();
}

void CTTTRCorrDlg::OnReset()
{
    RtCorr_RequestReset();
    TakeResults();
    // With the last update at 0, OnTick compares the full tick count with the interval, so once
    // that count has passed the interval the next tick copies again.
    m_nLastUpdateTick = 0;
}

// Applies the typed values without calling the base class's OnOK. TakeResults also repaints the
// plot, which brings the new limits on screen; the mask check only warns here.
void CTTTRCorrDlg::OnOK()
{
    if (!DoDataExchange()) return;
    TakeResults();
    CheckMasks();
}

bool CTTTRCorrDlg::CheckMasks()
{
    // One empty mask is accepted; only two empty ones are refused.
    if (m_nRtMask1 != 0 || m_nRtMask2 != 0) return true;
    Msg(QStringLiteral("Corr(Ax,Bx) is incomplete.\nYou must tick at least one channel."));
    return false;
}

// Rebuilds both masks from the boxes, row r becoming bit r: ticking 1 and 2 in column A gives 6.
// The colour hook is called directly so that the group title turns red or black at once.
void CTTTRCorrDlg::OnMaskCheck()
{
    m_nRtMask1 = m_nRtMask2 = 0;
    for (int r = 0; r < 3; ++r) {
        m_nRtMask1 |= m_route[0][r]->isChecked() ? 1 << r : 0;
        m_nRtMask2 |= m_route[1][r]->isChecked() ? 1 << r : 0;
    }
    OnCtlColorHook(m_routeGroup, 0);
    m_routeGroup->update();
}

void CTTTRCorrDlg::OnShowCheck()
{
    int mask = 0;
    for (int c = 0; c < 3; ++c)
        mask |= m_show[c]->isChecked() ? 1 << c : 0;
    m_plot->showMask = mask;
    m_plot->update();
}

void CTTTRCorrDlg::OnCtlColorHook(QWidget* control, int kind)
{
    CTTTRModeDlg::OnCtlColorHook(control, kind);
    // The second test covers a null control, which would otherwise match a group that is itself
    // null.
    if (control != m_routeGroup || !m_routeGroup) return;
    QPalette pal = m_routeGroup->palette();
    pal.setColor(QPalette::WindowText, m_nRtMask1 == 0 && m_nRtMask2 == 0 ? QColor(230, 0, 0) : QColor(0, 0, 0));
    m_routeGroup->setPalette(pal);
}

// Fits the boxes to the measurement mode and the channel count. The sync row can be used only in
// mode 2 and is unticked in mode 3.
void CTTTRCorrDlg::EnableMaskChecks()
{
    if (m_nMode == 3) {
        m_route[0][0]->setChecked(false);
        m_route[1][0]->setChecked(false);
    }
    const int channels = m_pHistogram ? m_pHistogram->m_nNumChannels : 2;
    for (int c = 0; c < 2; ++c) {
        m_route[c][0]->setEnabled(m_nMode == 2);
        m_route[c][1]->setEnabled(channels >= 1);
        m_route[c][2]->setEnabled(channels >= 2);
    }
    // The masks follow the boxes: a sync bit unticked here must not stay in a mask.
    OnMaskCheck();
}

void CTTTRCorrDlg::OnModeChanged()
{
    CTTTRModeDlg::OnModeChanged();
    EnableMaskChecks();
}

void CTTTRCorrDlg::OnIntegrate()
{
    // OnTick reads this flag at each update, so switching during a run takes effect without a new
    // set-up.
    m_nOscInt = 1;
}

void CTTTRCorrDlg::OnOscilloscope()
{
    m_nOscInt = 0;
}

// A step that would reach the upper limit is refused and the old value stays: with limits 4 and 5,
// a step up only beeps. A step below -1 is held at -1 instead.
void CTTTRCorrDlg::OnDeltaposYMin(int delta)
{
    CCorrelationPlot& p = *m_plot;
    const float r = StepGLimit(p.yMin, delta);
    if (!(r < p.yMax)) {
        Beep();
    } else if (r < -1.0f) {
        p.yMin = -1.0f;
        Beep();
    } else {
        p.yMin = r;
    }
    ShowValues();
    p.update();
}

void CTTTRCorrDlg::OnDeltaposYMax(int delta)
{
    CCorrelationPlot& p = *m_plot;
    float r = StepGLimit(p.yMax, delta);
    // Capped before the comparison with yMin, so a step from 100 upwards stores 100 again and
    // beeps.
    if (r > 100.0f) {
        r = 100.0f;
        Beep();
    }
    if (!(r > p.yMin))
        Beep();
    else
        p.yMax = r;
    ShowValues();
    p.update();
}

// Keeps at least one decade between the exponents. Since the maximum is never below -6, the value
// one below it still lies within -7.
void CTTTRCorrDlg::OnDeltaposXMin(int delta)
{
    CCorrelationPlot& p = *m_plot;
    int v = p.xMinExp + delta;
    if (v >= p.xMaxExp) {
        v = p.xMaxExp - 1;
        Beep();
    } else if (v < -7) {
        v = -7;
        Beep();
    }
    p.xMinExp = v;
    ShowValues();
    p.update();
}

void CTTTRCorrDlg::OnDeltaposXMax(int delta)
{
    CCorrelationPlot& p = *m_plot;
    int v = p.xMaxExp + delta;
    // The minimum is at most -2, so the cap at -1 stays above it.
    if (v >= 0) {
        v = -1;
        Beep();
    } else if (v <= p.xMinExp) {
        v = p.xMinExp + 1;
        Beep();
    }
    p.xMaxExp = v;
    ShowValues();
    p.update();
}

void CTTTRCorrDlg::OnDeltaposUpdateTime(int delta)
{
    // The conversion drops a typed fraction, so stepping up from 2.5 gives 3. A running
    // measurement picks up the new value at its next tick.
    int v = static_cast<int>(m_fUpdateTime) + delta;
    if (v > 10) {
        v = 10;
        Beep();
    } else if (v <= 0) {
        v = 1;
        Beep();
    }
    m_fUpdateTime = static_cast<float>(v);
    ShowValues();
}

// Returns true only when the file has been committed. OnCancel relies on this to keep the dialog
// open after a cancelled file choice or a failed write.
bool CTTTRCorrDlg::OnSave()
{
    const QString suggested = m_strFolder + u'/' + Title() + QStringLiteral(".cor");
    QString path =
        Svc().files->SaveFileName(this, suggested, QStringLiteral("ASCII correlation data files (*.cor)"));
    if (path.isEmpty()) return false;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".cor");

    CorrExportHeader h;
    if (m_pHistogram) {
        h.creatorName = QString::fromLatin1(m_pHistogram->m_szCreatorName);
        h.creatorVersion = QString::fromLatin1(m_pHistogram->m_szCreatorVersion);
        h.formatVersion = QString::fromLatin1(m_pHistogram->m_szFormatVersion);
        h.recorded = QString::fromLatin1(m_pHistogram->m_szFileTime);
    }
    h.rawPath = FullPath();
    h.routeA = m_nRtMask1;
    h.routeB = m_nRtMask2;
    const std::string text = CorrelationExportText(h, *m_plot);

    // A temporary file renamed over the old one: a failed write leaves no half file.
    QSaveFile f(path);
    // The order of the tests matters: commit is reached only after a complete write, and only
    // commit replaces the existing file.
    const bool ok = f.open(QIODevice::WriteOnly) &&
                    f.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) &&
                    f.commit();
    if (!ok) {
        // Read before cancelWriting, so that the message gives the reason of the original failure.
        const QString why = f.errorString();
        f.cancelWriting();
        Msg(QStringLiteral("Could not write the correlation data to\n") + path + QStringLiteral("\n") + why,
            vdcore::kMsgOk, vdcore::kMsgIconError);
        return false;
    }
    m_bNotSaved = false;
    return true;
}

void CTTTRCorrDlg::OnCancel()
{
    // The dialog does not close while it is busy, and nothing is asked or stored in that case.
    if (Busy()) return;
    // The tests run from left to right: the question appears only for unsaved results, and OnSave
    // runs only on a yes. Answering no goes on to close and gives the results up.
    if (m_bNotSaved &&
        Msg(QStringLiteral("The correlation results have not been saved.\nWould you like to save them now?"),
            vdcore::kMsgYesNo, vdcore::kMsgIconQuestion) == vdcore::kIdYes &&
        !OnSave())
        return; // cancelled or failed: the results stay on screen
    // Settings are stored only on this path, under the same keys that OnInitDialog reads.
    WriteProfileInt(nullptr, "CorrPointsIdx", m_points->currentIndex());
    WriteProfileInt(nullptr, "CorrXMin", m_plot->xMinExp);
    WriteProfileInt(nullptr, "CorrXMax", m_plot->xMaxExp);
    WriteProfileFloat(nullptr, "CorrYMin", m_plot->yMin);
    WriteProfileFloat(nullptr, "CorrYMax", m_plot->yMax);
    WriteProfileInt(nullptr, "CorrOscInt", m_nOscInt);
    WriteProfileInt(nullptr, "RtMask1", m_nRtMask1);
    WriteProfileInt(nullptr, "RtMask2", m_nRtMask2);
    WriteProfileInt(nullptr, "Show", m_plot->showMask);
    WriteProfileInt(nullptr, "UpdateTime", static_cast<int>(m_fUpdateTime));
    CTTTRModeDlg::OnCancel();
}

} // namespace vdui
