/*
 * Edits a private copy of the general settings, m_v, and moves it to and from the controls.
 * SetValues replaces out-of-range values and fills the controls; UpdateData(true) reads them back
 * and checks the two typed numbers. That reading runs on OK, through done, and also when the
 * display rate loses the focus to another field, while the rate arrow writes m_v directly.
 * Values() can therefore hold edits before OK, so a caller must go by the dialog's result before
 * using them.
 */
#include "CGeneralSettingsDlg.h"

#include "RangeCheck.h"
#include "SpinButtons.h"
#include "Stepping.h"
#include "object_names.h"
#include "services.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vdui
{

namespace
{
struct WarningBox {
    const char* name;
    int bit;
};
// The bits have gaps, so a box is tied to its bit through this table and not by its position. A
// mask of 0x0041 checks SYNC_RATE_ZERO and INPT_RATE_TOO_HIGH. The name serves as both label and
// object name.
constexpr WarningBox kWarnings[kWarningBoxes] = {
    {"SYNC_RATE_ZERO", 0x0001},      {"SYNC_RATE_VERY_LOW", 0x0002},  {"SYNC_RATE_TOO_HIGH", 0x0004},
    {"INPT_RATE_ZERO", 0x0010},      {"INPT_RATE_TOO_HIGH", 0x0040},  {"INPT_RATE_RATIO", 0x0100},
    {"DIVIDER_GREATER_ONE", 0x0200}, {"TIME_SPAN_TOO_SMALL", 0x0400}, {"OFFSET_UNNECESSARY", 0x0800},
    {"DIVIDER_TOO_SMALL", 0x1000},   {"COUNTS_DROPPED", 0x2000},
};
// Indexed by deadTimeCode, 0 to 7: code 2 shows 66.
const char* const kDeadTimes[8] = {"25", "44", "66", "88", "112", "135", "158", "182"};

constexpr double kRateMin = 0.1, kRateMax = 1.0;
constexpr int kHoldoffMax = 25500;

// One decimal only: a stored 0.333 shows as 0.3, and the next reading of the field stores 0.3.
QString RateField(double seconds)
{
    return QString::asprintf("%1.1f", seconds);
}
} // namespace

// Each checked field is judged alone, so one bad value does not reset the others. The rate needs
// the finite test because a NaN makes both range comparisons false and would pass as in range.
// warningsMask goes through as it is.
GeneralSettingsValues SanitizeGeneralSettings(const GeneralSettingsValues& in)
{
    const GeneralSettingsValues def;
    GeneralSettingsValues v = in;
    auto flag = [](int& x, int d) {
        if (x != 0 && x != 1) x = d;
    };
    flag(v.promptOverwrite, def.promptOverwrite);
    flag(v.grid, def.grid);
    flag(v.drawMode, def.drawMode);
    for (int m = 0; m < 4; ++m) {
        flag(v.markerEdge[m], def.markerEdge[m]);
        flag(v.markerEnable[m], def.markerEnable[m]);
    }
    // The settings hold whole milliseconds; a hair's breadth outside still counts as inside.
    if (!std::isfinite(v.displayRateSeconds) || v.displayRateSeconds < kRateMin - 1e-9 ||
        v.displayRateSeconds > kRateMax + 1e-9)
        v.displayRateSeconds = def.displayRateSeconds;
    if (v.markerHoldoff < 0 || v.markerHoldoff > kHoldoffMax) v.markerHoldoff = def.markerHoldoff;
    // UpdateData uses the code as a combo box index, so it has to name one of the eight entries.
    if (v.deadTimeCode < 0 || v.deadTimeCode > 7) v.deadTimeCode = def.deadTimeCode;
    return v;
}

CGeneralSettingsDlg::CGeneralSettingsDlg(QWidget* parent)
    : QDialog(parent), m_prompt(new QCheckBox(QStringLiteral("Prompt before overwriting"))),
      m_grid(new QCheckBox(QStringLiteral("Grid"))), m_rate(new QLineEdit), m_rateSpin(new SpinButtons),
      m_drawMode(new QComboBox), m_holdoff(new QLineEdit), m_deadTime(new QComboBox),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel))
{
    setObjectName(QLatin1String(names::kGeneralSettings));
    setWindowTitle(QStringLiteral("General Settings"));
    m_prompt->setObjectName(QLatin1String(names::kPromptOverwrite));
    m_grid->setObjectName(QLatin1String(names::kGrid));
    m_rate->setObjectName(QLatin1String(names::kDisplayRate));
    m_rateSpin->setObjectName(QLatin1String(names::kDisplayRateSpin));
    m_drawMode->setObjectName(QLatin1String(names::kDrawMode));
    m_holdoff->setObjectName(QLatin1String(names::kHoldoff));
    m_deadTime->setObjectName(QLatin1String(names::kDeadTime));
    // Index 0 stands for drawMode 1 and index 1 for drawMode 0; UpdateData translates both ways
    // and depends on this order.
    m_drawMode->addItems({QStringLiteral("Lines"), QStringLiteral("Stairs")});

    auto* display = new QGroupBox(QStringLiteral("Display"));
    auto* dg = new QGridLayout(display);
    dg->addWidget(new QLabel(QStringLiteral("Display rate /s")), 0, 0);
    dg->addWidget(m_rate, 0, 1);
    dg->addWidget(m_rateSpin, 0, 2);
    dg->addWidget(new QLabel(QStringLiteral("Draw mode")), 1, 0);
    dg->addWidget(m_drawMode, 1, 1, 1, 2);
    dg->addWidget(m_grid, 2, 0, 1, 3);
    auto* saving = new QGroupBox(QStringLiteral("File saving"));
    (new QVBoxLayout(saving))->addWidget(m_prompt);

    auto* markers = new QGroupBox(QStringLiteral("TTTR markers"));
    auto* mg = new QGridLayout(markers);
    for (int m = 0; m < 4; ++m) {
        m_falling[m] = new QRadioButton(QStringLiteral("falling"));
        m_rising[m] = new QRadioButton(QStringLiteral("rising"));
        m_enable[m] = new QCheckBox(QStringLiteral("enable"));
        m_falling[m]->setObjectName(QLatin1String(names::kMarkerFalling[m]));
        m_rising[m]->setObjectName(QLatin1String(names::kMarkerRising[m]));
        m_enable[m]->setObjectName(QLatin1String(names::kMarkerEnable[m]));
        // Each row its own pair.
        auto* pair = new QButtonGroup(this);
        // Radio buttons under one parent exclude each other by default, so without these groups
        // only one of the eight could be checked.
        pair->addButton(m_falling[m]);
        pair->addButton(m_rising[m]);
        mg->addWidget(new QLabel(QStringLiteral("M%1").arg(m + 1)), m, 0);
        mg->addWidget(m_falling[m], m, 1);
        mg->addWidget(m_rising[m], m, 2);
        mg->addWidget(m_enable[m], m, 3);
    }
    mg->addWidget(new QLabel(QStringLiteral("Holdoff time /ns")), 4, 0, 1, 2);
    mg->addWidget(m_holdoff, 4, 2, 1, 2);

    auto* warnings = new QGroupBox(QStringLiteral("Warnings"));
    auto* wg = new QGridLayout(warnings);
    for (int i = 0; i < kWarningBoxes; ++i) {
        m_warnings[i] = new QCheckBox(QLatin1String(kWarnings[i].name));
        m_warnings[i]->setObjectName(QLatin1String(kWarnings[i].name));
        // Six boxes a column: box 7 goes to row 1 of the second column.
        wg->addWidget(m_warnings[i], i % 6, i / 6);
    }

    auto* dead = new QGroupBox(QStringLiteral("Dead time /ns"));
    auto* deadRow = new QHBoxLayout(dead);
    deadRow->addWidget(m_deadTime);
    deadRow->addWidget(new QLabel(QStringLiteral("+-10%")));

    auto* left = new QVBoxLayout;
    left->addWidget(display);
    left->addWidget(saving);
    left->addWidget(dead);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(markers);
    right->addWidget(warnings);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addWidget(m_buttons);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_rateSpin, &SpinButtons::Step, this, &CGeneralSettingsDlg::OnDeltaposRate);
    m_rate->installEventFilter(this);
    // With no feature bits the dead time reads n.a. until SetValues is called with the board's
    // feature word.
    SetValues(m_v, 0);
}

CGeneralSettingsDlg::~CGeneralSettingsDlg() = default;

// The list gets eight entries even when the dead time cannot be set, then all reading n.a. The
// stored code thus still selects an entry and a later reading returns it unchanged: code 3 selects
// entry 3 and comes back as 3. The list must be filled before UpdateData selects in it.
void CGeneralSettingsDlg::SetValues(const GeneralSettingsValues& values, int features)
{
    m_v = SanitizeGeneralSettings(values);
    const bool settable = (features & kFeatureDeadTime) != 0;
    m_deadTime->clear();
    for (const char* t : kDeadTimes)
        m_deadTime->addItem(settable ? QLatin1String(t) : QStringLiteral("n.a."));
    m_deadTime->setEnabled(settable);
    UpdateData(false);
}

// Check boxes and lists are stored before the typed numbers are checked. After a false return m_v
// holds the new choices but the old holdoff, and the old rate too if the rate was the refused
// field.
bool CGeneralSettingsDlg::UpdateData(bool save)
{
    if (!save) {
        m_prompt->setChecked(m_v.promptOverwrite != 0);
        m_grid->setChecked(m_v.grid != 0);
        m_rate->setText(RateField(m_v.displayRateSeconds));
        m_drawMode->setCurrentIndex(m_v.drawMode == 1 ? 0 : 1);
        for (int m = 0; m < 4; ++m) {
            m_falling[m]->setChecked(m_v.markerEdge[m] == 0);
            m_rising[m]->setChecked(m_v.markerEdge[m] != 0);
            m_enable[m]->setChecked(m_v.markerEnable[m] != 0);
        }
        m_holdoff->setText(QString::number(m_v.markerHoldoff));
        for (int i = 0; i < kWarningBoxes; ++i)
            m_warnings[i]->setChecked((m_v.warningsMask & kWarnings[i].bit) != 0);
        m_deadTime->setCurrentIndex(m_v.deadTimeCode);
        return true;
    }
    m_v.promptOverwrite = m_prompt->isChecked() ? 1 : 0;
    m_v.grid = m_grid->isChecked() ? 1 : 0;
    m_v.drawMode = m_drawMode->currentIndex() == 0 ? 1 : 0;
    // Built from zero, so bits without a box in kWarnings end up cleared.
    int mask = 0;
    for (int i = 0; i < kWarningBoxes; ++i)
        if (m_warnings[i]->isChecked()) mask |= kWarnings[i].bit;
    m_v.warningsMask = mask;
    // A list without a selection has index -1, which reads as code 0.
    m_v.deadTimeCode = m_deadTime->currentIndex() < 0 ? 0 : m_deadTime->currentIndex();
    for (int m = 0; m < 4; ++m) {
        m_v.markerEdge[m] = m_rising[m]->isChecked() ? 1 : 0;
        m_v.markerEnable[m] = m_enable[m]->isChecked() ? 1 : 0;
    }
    double rate = 0;
    if (!CheckNumber(m_rate, kRateMin, kRateMax, rate, this)) return false;
    m_v.displayRateSeconds = rate;
    std::int64_t holdoff = 0;
    if (!CheckInteger(m_holdoff, 0, kHoldoffMax, holdoff, this)) return false;
    m_v.markerHoldoff = static_cast<int>(holdoff);
    return true;
}

void CGeneralSettingsDlg::OnDeltaposRate(int delta)
{
    // The arrow steps what the field shows, when it shows a number, in whole tenths:
    // no sum of binary fractions can land a hair above 1.0 and beep.
    double rate = m_v.displayRateSeconds;
    ParseNumber(m_rate->text(), rate);
    // 0.3 becomes 3 tenths and a step of +1 gives 4, stored as 0.4. The clamp to 0..10 comes
    // before the rounding so that a huge typed number still fits the integer. The limits 1 and 10
    // are kRateMin and kRateMax in tenths and have to change with them.
    const Stepped<std::int64_t> tenths =
        StepClamped(std::llround(std::clamp(rate, 0.0, 10.0) * 10), delta, 1, 10);
    if (tenths.corrected) Svc().beeps->Beep(BeepKind::Default);
    m_v.displayRateSeconds = tenths.value / 10.0;
    m_rate->setText(RateField(m_v.displayRateSeconds));
}

bool CGeneralSettingsDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving the display rate for another field reads and checks the fields. Leaving it
    // for OK or Cancel does not: OK checks them itself and Cancel drops them, so a bad
    // value gives one message. A window taking the focus (the message itself) is no leaving.
    if (watched == m_rate && event->type() == QEvent::FocusOut && !m_checking) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        QWidget* to = QApplication::focusWidget();
        // Qt has already switched the focus widget when FocusOut arrives, so this is the widget
        // gaining the focus; it can be null.
        const bool toButtons = to && m_buttons->isAncestorOf(to);
        if (!toButtons && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            // The message for a refused value can move the focus again; the flag keeps that from
            // starting a second check.
            m_checking = true;
            UpdateData(true);
            m_checking = false;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// OK and Cancel both arrive here through accept and reject. Returning without QDialog::done keeps
// the dialog open, and a result other than Accepted skips the check.
void CGeneralSettingsDlg::done(int r)
{
    // One reading of the fields: a refused one gives its message once.
    if (r == QDialog::Accepted && !UpdateData(true)) return;
    QDialog::done(r);
}

} // namespace vdui
