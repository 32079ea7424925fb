/*
 * Turns a stored curve descriptor into labelled texts and shows them in a read-only dialog.
 * DetailTextsOf does the formatting without widgets and fills an array indexed by DetailField; the
 * constructor then walks the same indices group by group to create the labels. The order of that
 * enum therefore decides both the group and the row of a field.
 */
#include "CCurveDetailsDlg.h"

#include "CurveTexts.h"
#include "object_names.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstring>
#include <ctime>

namespace vdui
{

namespace
{
using F = DetailField;

// A stored number that is not finite shows as 0.
double Finite(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

// Text of a fixed field that need not end in a zero.
QString FixedText(const char* p, int size)
{
    if (!p || size <= 0) return {};
    // The search stops at the field's size, so a completely filled field without a closing zero
    // gives all its characters and nothing beyond them is read.
    const void* end = std::memchr(p, 0, static_cast<std::size_t>(size));
    const int n = end ? static_cast<int>(static_cast<const char*>(end) - p) : size;
    return QString::fromLatin1(p, n);
}

QString RecordedText(std::int32_t recorded, const char* fileTime, int fileTimeSize)
{
    // A non-zero time stamp wins and is shown in local time. A stamp of 0, a failed conversion or
    // a text that does not fit the buffer falls back to the time text from the file.
    if (recorded != 0) {
        const std::time_t t = recorded;
        std::tm local{};
        char text[128];
        if (localtime_r(&t, &local) && std::strftime(text, sizeof text, "%x      %X", &local) > 0)
            return QString::fromLocal8Bit(text);
    }
    return FixedText(fileTime, fileTimeSize);
}

// A trigger's two fields: the zero-cross (or edge) and the level, by its kind.
void TriggerTexts(CurveDetails& out, F zeroCross, F level, int kind, int zeroCrossOrEdge, int levelMv)
{
    DetailText& z = out.fields[static_cast<int>(zeroCross)];
    DetailText& l = out.fields[static_cast<int>(level)];
    // Kind 2 is an edge trigger, whose first value is a plain number; other kinds show a
    // zero-cross in mV.
    if (kind == 2) {
        z = {QStringLiteral("Trigger Edge"), QString::asprintf("%1d", zeroCrossOrEdge)};
        l = {QStringLiteral("Trigger Level"), QString::asprintf("%1d mV", levelMv)};
    } else {
        z = {QStringLiteral("CFD ZeroCross"), QString::asprintf("%1d mV", zeroCrossOrEdge)};
        l = {QStringLiteral("CFD Level"), QString::asprintf("%1d mV", levelMv)};
    }
}

// Runs parallel to kGroupStart: group g holds the fields from kGroupStart[g] up to, but not
// including, kGroupStart[g + 1]. A field added to the enum must stand inside its group's range.
constexpr const char* kGroups[] = {"Sync Settings", "Input Settings", "Acquisition Details", "Data Rates"};
// The first field of each group, and one past the last group.
constexpr F kGroupStart[] = {F::SyncDivider, F::Channel, F::Recorded, F::SyncRate, F::Count};
} // namespace

CurveDetails DetailTextsOf(int row, int block, const CurveDescriptor& d, const char* fileTime,
                           int fileTimeSize)
{
    CurveDetails out;
    auto set = [&out](F f, const char* label, const QString& value) {
        out.fields[static_cast<int>(f)] = {QString::fromLatin1(label), value};
    };
    out.title = QString::asprintf(" Details for Display Trace %1d  =  Curve in Memory Block %1d", row, block);
    // A divider of 1 reads "None". The stored channel counts from 0 and is shown from 1, so
    // channel 0 on a board with two inputs reads "1 of 2".
    const HardwareInfo& hw = d.Hardware;
    set(F::SyncDivider, "Divider",
        hw.nSyncDivider == 1 ? QStringLiteral("None") : QString::asprintf("%1d", hw.nSyncDivider));
    TriggerTexts(out, F::SyncZeroCross, F::SyncLevel, hw.nSyncTrigKind, hw.nSyncZeroCrossOrEdge,
                 hw.nSyncLevel);
    set(F::SyncOffset, "Offset", QString::asprintf("%1d ps", hw.nSyncOffset));
    set(F::Channel, "Channel", QString::asprintf("%1d of %1d", d.nChannel + 1, hw.nInputChannels));
    TriggerTexts(out, F::InputZeroCross, F::InputLevel, d.Channel.nTrigKind, d.Channel.nZeroCrossOrEdge,
                 d.Channel.nLevel);
    set(F::InputOffset, "Offset", QString::asprintf("%1d ps", d.Channel.nOffset));

    set(F::Recorded, "Recorded on", RecordedText(d.tRecorded, fileTime, fileTimeSize));
    set(F::Model, "Device  Model", FixedText(hw.szPartNo, sizeof hw.szPartNo));
    set(F::Serial, "Device S/N", QString::asprintf("%04d", hw.nSerial));
    // The stored value is a thousandth of the unit shown: 4 reads "0.004 ns". From 10000 on the
    // decimals are dropped, so 25000 reads as 25 ns.
    const double res = Finite(d.dResolution);
    set(F::Resolution, "Resolution", QString::asprintf(res < 10000 ? "%5.3f ns" : "%5.0f ns", res * 0.001));
    set(F::Offset, "Offset", QString::asprintf("%1d ns", d.nOffset));
    set(F::Mode, "Meas. Mode", MeasModeText(d.nMode));
    set(F::SubMode, "Sub-Mode", SubModeText(d.nMode, d.nSubMode));
    // Decides the three run-time fields together. Their times are stored in milliseconds: 1500
    // reads "1.500 s".
    const bool na = RunTimesNotApplicable(d.nMode, d.nSubMode);
    const QString notApplicable = QStringLiteral("n.a.");
    set(F::AcquTime, "Acqu. Time", na ? notApplicable : QString::asprintf("%4.3f s", d.nTacq * 0.001));
    set(F::StopAfter, "Stop After", na ? notApplicable : QString::asprintf("%4.3f s", d.nStopAfter * 0.001));
    set(F::StopReason, "Stop Reason", na ? notApplicable : StopReasonText(d.nStopReason));

    const F params[3] = {F::Param1, F::Param2, F::Param3};
    for (int i = 0; i < 3; ++i) {
        const double v = Finite(d.fParam[i]);
        DetailText& p = out.fields[static_cast<int>(params[i])];
        p.label = QStringLiteral("Parameter %1").arg(i + 1);
        // Sub-modes 0 and 1 hide the parameters, sub-mode 2 gives them fixed labels with the first
        // in nm, and other sub-modes number them and show three decimals.
        if (d.nSubMode == 0 || d.nSubMode == 1) {
            p.visible = false;
        } else if (d.nSubMode == 2) {
            static const char* const kLabels[3] = {"Emission-WL", "Parameter 2", "Parameter 3"};
            static const char* const kFormats[3] = {"%6.2f nm", "%5.2f", "%5.2f"};
            p.label = QString::fromLatin1(kLabels[i]);
            p.value = QString::asprintf(kFormats[i], v);
        } else {
            p.value = QString::asprintf("%7.3f", v);
        }
    }
    set(F::SyncRate, "Sync Rate", QString::asprintf("%3.2e/s", static_cast<double>(d.nSyncRate)));
    set(F::InputRate, "Input Rate", QString::asprintf("%3.2e/s", static_cast<double>(d.nInputRate)));
    set(F::CountRate, "Count Rate", QString::asprintf("%3.2e/s", static_cast<double>(d.nHistCountRate)));
    set(F::TotalCount, "Total Count", QString::asprintf("%3.2e", static_cast<double>(d.nIntegralCount)));
    return out;
}

// The descriptor is only read while the dialog is built; later changes to it do not reach the
// labels.
CCurveDetailsDlg::CCurveDetailsDlg(int row, int block, const CurveDescriptor& d, const char* fileTime,
                                   int fileTimeSize, const QString& formatVersion, QWidget* parent)
    : QDialog(parent), m_formatVersion(formatVersion)
{
    setObjectName(QLatin1String(names::kCurveDetails));
    const CurveDetails texts = DetailTextsOf(row, block, d, fileTime, fileTimeSize);
    setWindowTitle(texts.title);
    auto* layout = new QVBoxLayout(this);
    auto* groups = new QGridLayout;
    // Groups 0 and 1 share grid row 0; groups 2 and 3 go to rows 1 and 2 and span both columns.
    for (int g = 0; g < 4; ++g) {
        auto* box = new QGroupBox(QString::fromLatin1(kGroups[g]));
        auto* grid = new QGridLayout(box);
        for (int f = static_cast<int>(kGroupStart[g]); f < static_cast<int>(kGroupStart[g + 1]); ++f) {
            const DetailText& t = texts.fields[f];
            // Stored under the enum value, not the row within the group, so that Value and Label
            // can index directly.
            m_labels[f] = new QLabel(t.label);
            m_values[f] = new QLabel(t.value);
            m_values[f]->setTextInteractionFlags(Qt::TextSelectableByMouse);
            m_values[f]->setFrameShape(QFrame::StyledPanel);
            // A value stays inside its field however long the stored text is.
            m_values[f]->setMinimumWidth(
                m_values[f]->fontMetrics().horizontalAdvance(QStringLiteral("00/00/00      00:00:00")));
            m_values[f]->setMaximumWidth(m_values[f]->minimumWidth() * 2);
            // Hidden fields still get their labels, so the accessors below find a widget for each
            // field.
            m_labels[f]->setVisible(t.visible);
            m_values[f]->setVisible(t.visible);
            const int r = f - static_cast<int>(kGroupStart[g]);
            grid->addWidget(m_labels[f], r, 0);
            grid->addWidget(m_values[f], r, 1);
        }
        // Sync and input settings side by side, then the details, then the rates.
        groups->addWidget(box, g < 2 ? 0 : g - 1, g < 2 ? g : 0, 1, g < 2 ? 1 : 2);
    }
    layout->addLayout(groups);
    auto* buttons = new QDialogButtonBox;
    QPushButton* close = buttons->addButton(QStringLiteral("close"), QDialogButtonBox::AcceptRole);
    close->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

// Returns the text as shown. The argument must be a real field; Count lies past the last one.
QString CCurveDetailsDlg::Value(DetailField f) const
{
    return m_values[static_cast<int>(f)]->text();
}

QString CCurveDetailsDlg::Label(DetailField f) const
{
    return m_labels[static_cast<int>(f)]->text();
}

bool CCurveDetailsDlg::FieldVisible(DetailField f) const
{
    // isHidden tells whether the field itself was hidden, so the answer also holds before the
    // dialog is shown, when isVisible would be false for each label.
    return !m_labels[static_cast<int>(f)]->isHidden();
}

} // namespace vdui
