/*
 * Builds the stepper monochromator form with its Manual and TRES pages and moves the device in two
 * ways. A manual move stores a target and lets a timer call GotoPosition piece by piece; a scan
 * calls NextPos for each measurement, which validates the settings and then loops on GotoPosition
 * until the move ends. GotoPosition answers above 0 while still moving, 0 on arrival and below 0
 * on failure. Both ways share stepping_, which marks a move as running and, once cleared, ends it.
 * Start, stop, delta and IRF live in float fields and in edits; the setters keep the two in line
 * and fit the values to the configured limits.
 */
#include "stpmonobase.h"

#include "cfgfile.h"
#include "mybutton.h"
#include "services.h"

#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabBar>
#include <charconv>
#include <climits>
#include <cmath>

namespace mono
{

// The status lamp: a disc with a small highlight dot.
class StatusLamp : public QWidget
{
  public:
    explicit StatusLamp(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("Lamp")); }
    // Both colours start as LedOff leaves them; BlinkLed and LedOff change them and must call
    // update() to have them painted.
    QColor disc = Qt::black;
    QColor dot = QColor(128, 128, 128);

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
        p.setBrush(dot);
        // Sizes follow the widget: at 20 by 20 pixels the dot starts at (5, 5) and measures 5 by
        // 5.
        p.drawEllipse(QRect(width() / 4, height() / 4, width() / 5 + 1, height() / 5 + 1));
    }
};

namespace
{

// The status panel starts right below the tab bar and page area; fitStatusPanel derives the panel
// position and the form height from this.
constexpr int kStatusTop = TScanMode::kTabHeight + TScanMode::kPageHeight;

// Used for reading, showing and filtering keys, so that all three agree on the separator. Only the
// first character of the locale's text counts, with a point as the fallback when it is empty.
QChar decimalSeparator()
{
    const QString dp = QLocale().decimalPoint();
    return dp.isEmpty() ? QLatin1Char('.') : dp.at(0);
}

// An edit's text as a number: the first locale separator becomes a point.
bool readEdit(const QLineEdit* ed, long double& value)
{
    // Works on a copy, so the edit keeps what the user typed. With a comma locale "500,25" is
    // parsed as "500.25", and text that already has a point also passes.
    QString t = ed->text();
    const int i = t.indexOf(decimalSeparator());
    if (i >= 0) t[i] = QLatin1Char('.');
    return parseDecimal(trimBlanks(t.toStdString()), value);
}

// The lower limit is tested last, so it wins if the limits are ever crossed. The comparison runs
// in long double and the result is narrowed only at the end.
float clampToLimits(long double v, float lower, float upper)
{
    if (v > upper) v = upper;
    if (v < lower) v = lower;
    return static_cast<float>(v);
}

} // namespace

TStpMonoBase::TStpMonoBase(QWidget* parent) : TScanMode(parent)
{
    QWidget* tres = page(1);
    auto label = [&](const QString& text, QWidget* parentWidget, int x, int y, int w = 60) {
        auto* l = new QLabel(text, parentWidget);
        l->setGeometry(x, y, w, 24);
        return l;
    };
    auto unitLabel = [&](QWidget* parentWidget, int x, int y) {
        QLabel* l = label(QString(), parentWidget, x, y, 40);
        unitLabels_ << l;
        return l;
    };
    // Makes a pair of 12 pixel buttons, one above the other, that together match the 24 pixel
    // height of an edit. The handlers are taken and captured by value because they are called long
    // after the constructor's locals are gone.
    auto arrows = [&](const char* upName, const char* downName, QWidget* parentWidget, int x, int y,
                      QColor upColour, QColor downColour, std::function<void()> up,
                      std::function<void()> down) {
        auto* u = new TMyButton(true, upColour, parentWidget);
        u->setObjectName(QString::fromLatin1(upName));
        u->setGeometry(x, y, 20, 12);
        auto* d = new TMyButton(false, downColour, parentWidget);
        d->setObjectName(QString::fromLatin1(downName));
        d->setGeometry(x, y + 12, 20, 12);
        connect(u, &QToolButton::clicked, this, [up] { up(); });
        connect(d, &QToolButton::clicked, this, [down] { down(); });
        return std::pair{u, d};
    };

    label(QStringLiteral("Start:"), tres, 10, 10);
    EdStart_ = edit("EdStart", tres, 80, 10);
    // The arrows of start and stop move by the current TRES delta, read at the moment of the
    // click. The setters clamp the sum, so an arrow at a limit has no further effect.
    arrows(
        "MyBStaU", "MyBStaD", tres, 172, 10, Qt::black, Qt::black,
        [this] { SetStart(static_cast<float>((long double)start_ + delta_)); },
        [this] { SetStart(static_cast<float>((long double)start_ - delta_)); });
    unitLabel(tres, 196, 10);
    label(QStringLiteral("Delta:"), tres, 10, 40);
    EdDelta_ = edit("EdDelta", tres, 80, 40);
    arrows(
        "MyBDU", "MyBDD", tres, 172, 40, Qt::black, Qt::black,
        [this] { SetDelta(static_cast<float>((long double)delta_ + 0.5L)); },
        [this] { SetDelta(static_cast<float>((long double)delta_ - 0.5L)); });
    unitLabel(tres, 196, 40);
    label(QStringLiteral("Stop:"), tres, 10, 70);
    EdStop_ = edit("EdStop", tres, 80, 70);
    arrows(
        "MyBStoU", "MyBStoD", tres, 172, 70, Qt::black, Qt::black,
        [this] { SetStop(static_cast<float>((long double)stop_ + delta_)); },
        [this] { SetStop(static_cast<float>((long double)stop_ - delta_)); });
    unitLabel(tres, 196, 70);
    label(QStringLiteral("Steps:"), tres, 10, 100);
    StepsPanel_ = label(QString(), tres, 80, 100, 90);
    StepsPanel_->setObjectName(QStringLiteral("StepsPanel"));
    StepsPanel_->setFrameShape(QFrame::Panel);
    DoIRF_ = new QCheckBox(QStringLiteral("IRF at:"), tres);
    DoIRF_->setObjectName(QStringLiteral("DoIRF"));
    DoIRF_->setGeometry(10, 130, 68, 24);
    DoIRF_->setChecked(true);
    EdIRF_ = edit("EdIRF", tres, 80, 130);
    arrows(
        "MyBIRFU", "MyBIRFD", tres, 172, 130, Qt::black, Qt::black,
        [this] { SetIRF(static_cast<float>((long double)irf_ + 5)); },
        [this] { SetIRF(static_cast<float>((long double)irf_ - 5)); });
    unitLabel(tres, 196, 130);
    // The repetition edit and spin box are created hidden. repetitions() still reads the spin box,
    // so its initial 1 means one cycle per scan until its value is changed.
    EdRep_ = edit("EdRep", tres, 236, 10, 40);
    EdRep_->setText(QStringLiteral("1"));
    EdRep_->hide();
    UpDRep_ = new QSpinBox(tres);
    UpDRep_->setObjectName(QStringLiteral("UpDRep"));
    UpDRep_->setRange(1, 10000);
    UpDRep_->setValue(1);
    UpDRep_->hide();
    auto* apply2 = new QPushButton(QStringLiteral("Apply"), tres);
    apply2->setObjectName(QStringLiteral("Button2"));
    apply2->setGeometry(226, 100, 64, 26);
    connect(apply2, &QPushButton::clicked, this, [this] { Validate(false); });
    Label1_ = label(QStringLiteral("Validation: Click Apply..."), tres, 10, 170, 280);
    Label1_->setObjectName(QStringLiteral("Label1"));
    // Any change of these texts withdraws the last verdict. The setters also write to the edits
    // and so trigger this, which is why Validate sets its label only after calling them.
    for (QLineEdit* ed : {EdStart_, EdDelta_, EdStop_, EdIRF_})
        connect(ed, &QLineEdit::textChanged, this,
                [this] { Label1_->setText(QStringLiteral("Validation: Click Apply...")); });

    QWidget* manual = page(0);
    label(QStringLiteral("Goto:"), manual, 10, 10);
    EdPos_ = edit("EdPos", manual, 80, 10);
    const auto manualArrows = arrows(
        "MyButtonUp", "MyButtonDown", manual, 172, 10, Qt::red, Qt::blue, [this] { MyButtonUpClick(); },
        [this] { MyButtonDownClick(); });
    unitLabel(manual, 196, 10);
    label(QStringLiteral("Delta:"), manual, 10, 45);
    EdDelta2_ = edit("EdDelta2", manual, 80, 45);
    UpDDelta2_ = new QSpinBox(manual);
    UpDDelta2_->setObjectName(QStringLiteral("UpDDelta2"));
    UpDDelta2_->setRange(1, 100);
    UpDDelta2_->setValue(1);
    UpDDelta2_->setGeometry(172, 45, 20, 24);
    UpDDelta2_->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    // The spin box drives the edit through SetManualDelta; text applied from the edit takes the
    // same method and updates the spin box in turn.
    connect(UpDDelta2_, &QSpinBox::valueChanged, this,
            [this](int v) { SetManualDelta(static_cast<float>(v)); });
    unitLabel(manual, 196, 45);
    auto* apply1 = new QPushButton(QStringLiteral("Apply"), manual);
    apply1->setObjectName(QStringLiteral("Button1"));
    apply1->setGeometry(80, 85, 90, 26);
    connect(apply1, &QPushButton::clicked, this, [this] { ApplyManual(); });
    auto* stopButton = new QPushButton(QStringLiteral("Stop"), manual);
    stopButton->setObjectName(QStringLiteral("ManStopButton"));
    stopButton->setGeometry(80, 125, 90, 26);
    connect(stopButton, &QPushButton::clicked, this, [this] { ManStopButtonClick(); });

    statusPanel_ = new QFrame(this);
    statusPanel_->setObjectName(QStringLiteral("StatusPanel"));
    statusPanel_->setFrameShape(QFrame::StyledPanel);
    ProgressBar1_ = new QProgressBar(statusPanel_);
    ProgressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1_->setTextVisible(false);
    ProgressBar1_->setRange(0, 0);
    ProgressBar1_->setGeometry(0, 0, kWidth, 4);
    ProgressBar1_->setStyleSheet(QStringLiteral("QProgressBar { background: white; }"));
    lamp_ = new StatusLamp(statusPanel_);
    lamp_->setGeometry(8, 12, 20, 20);
    label(QStringLiteral("Stepping"), statusPanel_, 34, 10, 60);
    PosPanel_ = label(QString(), statusPanel_, 100, 10, 100);
    PosPanel_->setObjectName(QStringLiteral("PosPanel"));
    PosPanel_->setFrameShape(QFrame::Panel);
    PosPanel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    unitLabel(statusPanel_, 206, 10);
    DiagnosisMemo_ = new QPlainTextEdit(statusPanel_);
    DiagnosisMemo_->setObjectName(QStringLiteral("DiagnosisMemo"));
    DiagnosisMemo_->setReadOnly(true);
    // Bounds the memory used by a long test session: beyond this number of lines the memo drops
    // the oldest ones.
    DiagnosisMemo_->setMaximumBlockCount(50000);
    DiagnosisMemo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DiagnosisMemo_->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { background: black; color: #00ff00; font-weight: bold; font-family: monospace; }"));
    DiagnosisMemo_->setPlainText(QStringLiteral("TESTMODE:\nHW - messages to follow..."));
    DiagnosisMemo_->setGeometry(4, 40, kWidth - 8, 116);

    timer1_ = new ModuleTimer(this);
    // Each tick performs one piece of a manual move. The timer stays off until GotoManual enables
    // it.
    timer1_->setInterval(100);
    timer1_->setEnabled(false);
    timer1_->setHandler([this] { Timer1Timer(); });
    // The Manual arrows repeat more slowly than the TRES ones.
    manualArrows.first->repeatTimer()->setInterval(500);
    manualArrows.second->repeatTimer()->setInterval(500);

    namePrefix_ = QStringLiteral("Monochromator/TRES: ");
    initButton_->setText(QStringLiteral("Initialize"));
    setDeviceTabText(0, QStringLiteral("Manual"));
    setDeviceTabText(1, QStringLiteral("TRES"));
    setDeviceTabText(2, QStringLiteral("Initialization"));
    // Until something else writes pending_, this is the text reported for the form.
    pending_ = namePrefix_ + QStringLiteral("Not initialized");
    helpContext_ = 393216;
    // Has to come after the memo and the status panel exist, since it shows or hides the one and
    // sizes the other.
    SetTestMode(0);
}

// Edits made here get this form as event filter, which gives them the Enter handling and the key
// check of eventFilter.
QLineEdit* TStpMonoBase::edit(const char* name, QWidget* parentPage, int x, int y, int w)
{
    auto* ed = new QLineEdit(parentPage);
    ed->setObjectName(QString::fromLatin1(name));
    ed->setGeometry(x, y, w, 24);
    ed->installEventFilter(this);
    return ed;
}

// Returning true swallows the key, false hands it on to the edit. Only key presses are checked, so
// text pasted with the mouse gets through and the readers must still cope with unreadable input.
bool TStpMonoBase::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) return TScanMode::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        // Enter acts like the Apply button of the page that holds the edit: on the two manual
        // edits it starts a move, on the others it only validates.
        if (watched == EdPos_ || watched == EdDelta2_)
            ApplyManual();
        else
            Validate(false);
        return true;
    }
    const QString text = key->text();
    // Keys without a character (arrows, Delete, ...) edit as usual.
    if (text.isEmpty() || key->key() == Qt::Key_Backspace) return false;
    const QChar c = text.at(0);
    if (c.unicode() == 8 || c.unicode() == 37 || c.unicode() == 39 || c == QLatin1Char('.') ||
        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == decimalSeparator())
        return false;
    // Other characters, letters and the minus sign among them, are refused with a beep and never
    // reach the edit.
    services::beep();
    return true;
}

// Gives at least two decimals with the locale's separator, a form that readEdit can read back.
// Digits beyond hundredths are lost: once Validate has read the edits again, the fields hold the
// rounded values.
QString TStpMonoBase::FormatValue(float value)
{
    // Hundredths, halves to even, in the shortest decimal form.
    const long double hundredths = std::nearbyint(static_cast<long double>(value) * 100.0L);
    const double rounded = static_cast<double>(hundredths / 100.0L);
    char buf[512];
    // The shortest form may have fewer than two decimals, so it is padded below: 500 gives "500"
    // and becomes "500.00", 2.5 becomes "2.50". A value of 0.125 has already been rounded to 0.12
    // by the half-to-even rule.
    const auto r = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed);
    std::string text(buf, r.ec == std::errc() ? r.ptr : buf);
    std::size_t point = text.find('.');
    if (point == std::string::npos) {
        text += ".00";
        point = text.size() - 3;
    }
    while (text.size() - point - 1 < 2)
        text += '0';
    QString out = QString::fromStdString(text);
    out[static_cast<int>(point)] = decimalSeparator();
    return out;
}

void TStpMonoBase::SetUnit(const QString& text)
{
    unit_ = text;
    for (QLabel* l : unitLabels_)
        l->setText(text);
}

// Counts the whole intervals between start and stop, so there is one position more than this. From
// 400 to 500 with delta 30 the quotient 3.33 gives 3 intervals and the positions 400, 430, 460 and
// 490; stop itself is reached only when delta divides the range.
std::int64_t TStpMonoBase::stepCount() const
{
    const long double d = delta_;
    // Before any configuration the delta is still 0: a single position, no division.
    if (!(d > 0)) return 0;
    const long double q = std::fabs(static_cast<long double>(start_) - stop_) / d;
    // Caps the quotient so that the conversion to an integer stays defined. The negated comparison
    // also catches a NaN.
    if (!(q < 1e15L)) return static_cast<std::int64_t>(1e15L);
    return static_cast<std::int64_t>(q);
}

// Measurements in one repetition: the positions, which are one more than the intervals, plus one
// for the IRF when it is checked. Three intervals give 4 without and 5 with the IRF.
std::int64_t TStpMonoBase::perCycle() const
{
    return stepCount() + (DoIRF_->isChecked() ? 2 : 1);
}

int TStpMonoBase::repetitions() const
{
    return UpDRep_->value();
}

void TStpMonoBase::setStepsPanel()
{
    // Shows positions, not intervals, and leaves the IRF out. It depends on start, stop and delta,
    // so the setters of these three refresh it.
    StepsPanel_->setText(QString::number(stepCount() + 1));
}

void TStpMonoBase::SetStart(float value)
{
    start_ = clampToLimits(value, lower_, upper_);
    EdStart_->setText(FormatValue(start_));
    setStepsPanel();
}

void TStpMonoBase::SetStop(float value)
{
    stop_ = clampToLimits(value, lower_, upper_);
    EdStop_->setText(FormatValue(stop_));
    setStepsPanel();
}

void TStpMonoBase::SetIRF(float value)
{
    irf_ = clampToLimits(value, lower_, upper_);
    EdIRF_->setText(FormatValue(irf_));
}

// The cap to the width of the limits comes before the floor of 0.01, so the floor wins when both
// limits are equal. The floor keeps delta positive, as the division in stepCount needs, and is
// also the smallest step the edits can show.
void TStpMonoBase::SetDelta(float value)
{
    long double d = value;
    const long double span = static_cast<long double>(upper_) - lower_;
    if (span < d) d = span;
    if (d < 0.01L) d = 0.01L;
    delta_ = static_cast<float>(d);
    EdDelta_->setText(FormatValue(delta_));
    setStepsPanel();
}

void TStpMonoBase::SetManualDelta(float value)
{
    long double r = std::nearbyint(static_cast<long double>(value));
    // Keeps the value within the range of int before the cast below.
    r = std::clamp(r, -1e9L, 1e9L);
    {
        // Without the block, setValue would emit valueChanged and call this method again from
        // within itself.
        const QSignalBlocker block(UpDDelta2_);
        UpDDelta2_->setValue(static_cast<int>(r));
    }
    // The value is read back because the spin box limits it to 1 to 100: a typed 250 becomes 100,
    // and 0.4 rounds to 0 and becomes 1.
    manDelta_ = static_cast<float>(UpDDelta2_->value());
    EdDelta2_->setText(QString::number(UpDDelta2_->value()));
}

// A value outside the limits is shown as dashes but still stored, so position_ can differ from
// what the panel says.
void TStpMonoBase::ShowPosition(float value)
{
    position_ = value;
    PosPanel_->setText(value < lower_ || value > upper_ ? QStringLiteral("---") : FormatValue(value));
}

// Only presets the target and its edit, without clamping and without moving; GotoManual clamps
// when a move starts.
void TStpMonoBase::SetManualTarget(float value)
{
    manTarget_ = value;
    EdPos_->setText(FormatValue(value));
}

// Starts a move and returns at once; the timer does the work. Called during a move it replaces the
// target, which the next tick then uses. Clearing lampTime_ frees the lamp from the waiting time
// of an earlier blink.
void TStpMonoBase::GotoManual(float value)
{
    manTarget_ = clampToLimits(value, lower_, upper_);
    EdPos_->setText(FormatValue(manTarget_));
    stepping_ = true;
    lampTime_ = 0;
    timerFree_ = true;
    timer1_->setEnabled(true);
}

void TStpMonoBase::Timer1Timer()
{
    BlinkLed(Qt::red);
    bool ran = false;
    if (timerFree_) {
        // Should GotoPosition let events run, a nested tick finds the flag down and only blinks
        // instead of starting a second piece.
        timerFree_ = false;
        lastManual_ = GotoPosition(manTarget_);
        timerFree_ = true;
        ran = true;
    }
    // Ends on arrival, on failure or when stepping_ was cleared from outside. The timer is turned
    // off before the box opens, so no tick runs while the message is shown.
    if ((ran && lastManual_ <= 0) || !stepping_) {
        timer1_->setEnabled(false);
        LedOff();
        stepping_ = false;
        // A user stop brings no box unless the piece just run failed; the text is the one left in
        // pending_.
        if (ran && lastManual_ < 0) services::messageBox(Icon::Warning, pending_, Buttons::Ok);
    }
}

// An unreadable delta refuses the whole request, so nothing moves, while a readable one is stored
// even if the target is not readable.
void TStpMonoBase::ApplyManual()
{
    long double d = 0;
    if (!readEdit(EdDelta2_, d)) {
        services::beep();
        return;
    }
    SetManualDelta(static_cast<float>(d));
    long double target = 0;
    // The target text is used as it reads; an unreadable one keeps the last target.
    if (!readEdit(EdPos_, target)) target = manTarget_;
    GotoManual(static_cast<float>(target));
}

// Steps from the last target, not from the measured position, so quick repeats add up: from 500
// with delta 1, two clicks ask for 502 even if the device is still on its way. GotoManual clamps
// the sum.
void TStpMonoBase::MyButtonUpClick()
{
    ProgressBar1_->setRange(0, 0);
    ProgressBar1_->setValue(0);
    GotoManual(static_cast<float>(static_cast<long double>(manTarget_) + manDelta_));
}

void TStpMonoBase::MyButtonDownClick()
{
    ProgressBar1_->setRange(0, 0);
    ProgressBar1_->setValue(0);
    GotoManual(static_cast<float>(static_cast<long double>(manTarget_) - manDelta_));
}

// Toggles between the colour and black at most once in 200 ms, however often it is called. The
// tight loop of MoveToNext and the 100 ms timer can therefore both call it freely.
void TStpMonoBase::BlinkLed(QColor colour)
{
    const std::int64_t now = services::nowMs();
    if (now - lampTime_ <= 200) return;
    lamp_->disc = lamp_->disc == colour ? QColor(Qt::black) : colour;
    lampTime_ = now;
    // The dot lies halfway between the disc colour and white: red (255, 0, 0) gives (255, 128,
    // 128), and black gives the same grey that LedOff sets.
    auto mean = [](int c) { return static_cast<int>(std::lround((c + 255) / 2.0)); };
    lamp_->dot = QColor(mean(lamp_->disc.red()), mean(lamp_->disc.green()), mean(lamp_->disc.blue()));
    lamp_->update();
}

void TStpMonoBase::LedOff()
{
    lamp_->disc = Qt::black;
    lamp_->dot = QColor(128, 128, 128);
    lamp_->update();
    ProgressBar1_->setRange(0, 0);
    ProgressBar1_->setValue(0);
}

void TStpMonoBase::AddDiagnosis(const QString& line)
{
    // Asks whether the memo would show if the form did, so lines are collected in test mode even
    // while the form is hidden and dropped outside test mode.
    if (!DiagnosisMemo_->isVisibleTo(this)) return;
    DiagnosisMemo_->appendPlainText(line);
    DiagnosisMemo_->verticalScrollBar()->setValue(DiagnosisMemo_->verticalScrollBar()->maximum());
}

void TStpMonoBase::fitStatusPanel()
{
    // The memo spans 40 to 156 within the panel, so test mode needs the 160; without it the 40
    // hold just the lamp and position row.
    const int h = testMode_ ? 160 : 40;
    statusPanel_->setGeometry(0, kStatusTop, kWidth, h);
    setFixedSize(kWidth, kStatusTop + h);
}

void TStpMonoBase::SetTestMode(int mode)
{
    TScanMode::SetTestMode(mode);
    DiagnosisMemo_->setVisible(testMode_);
    fitStatusPanel();
}

// NextPos locks the controls when it starts a step; they come back when a step does not succeed or
// through StopScan.
void TStpMonoBase::setEnabledDuringScan(bool on)
{
    tabs_->setEnabled(on);
    statusPanel_->setEnabled(on);
}

int TStpMonoBase::StopScan()
{
    RequestStop();
    const int r = TScanMode::StopScan();
    setEnabledDuringScan(true);
    return r;
}

int TStpMonoBase::GetStatusString(std::string& buffer)
{
    const int r = TScanMode::GetStatusString(buffer);
    // Only for the results 0 and 1 is the base text replaced by position and unit; with other
    // results the text of the base class stands.
    if (r == 0 || r == 1) buffer = (FormatValue(position_) + QLatin1Char(' ') + unit_).toStdString();
    return r;
}

int TStpMonoBase::GetVersionText(std::string& buffer)
{
    buffer = "1.0.1";
    return 0;
}

int TStpMonoBase::GetUnitLabel(int index, std::string& unit, std::string& label)
{
    // There is one axis, index 0. For others both strings stay as the caller passed them.
    if (index != 0) return -12;
    label = "lambda";
    unit = unit_.toStdString();
    return 0;
}

int TStpMonoBase::GetStartStepStop(int index, float& start, float& step, float& stop)
{
    if (index != 0) {
        start = step = stop = 0.0f;
        return -12;
    }
    start = start_;
    // The step is reported without a sign, also when stop lies below start; MoveToNext takes the
    // direction from start and stop.
    step = delta_;
    stop = stop_;
    return 0;
}

void TStpMonoBase::TabsChange()
{
    TScanMode::TabsChange();
    // A manual move gets no further pieces once the tab changes. The null test covers a tab change
    // before the constructor has made the timer.
    if (timer1_) timer1_->setEnabled(false);
}

// Picks the reason for a failed conversion: without a positive turn increment the geometry is
// unusable, otherwise the position is at fault. It only sets the text; showing it is left to the
// caller.
void TStpMonoBase::notePositionFault()
{
    pending_ =
        namePrefix_ + (turnIncrement_ > 0 ? QStringLiteral("Position out of range")
                                          : QStringLiteral("Turn increment=0:Initialization not correct"));
}

// Index 0 is reserved for the IRF, so the first scan position has index 1 whether or not the IRF
// is measured. Repetitions wrap round to the same indices: with 6 per cycle, counter 7 gives curve
// 1 when the IRF is checked.
int TStpMonoBase::CurveIndex(std::int64_t counter)
{
    const std::int64_t k = counter % perCycle();
    return static_cast<int>(std::min<std::int64_t>(DoIRF_->isChecked() ? k : k + 1, INT_MAX));
}

// Returns 1 after a completed move, 0 when all measurements are done, 2 when stopped and a
// negative code on failure. NextPos must have set stepping_ and lastCurveIndex_ beforehand.
int TStpMonoBase::MoveToNext()
{
    if (lastCurveIndex_ < curveCounter_) return 0;
    const std::int64_t k = curveCounter_ % perCycle();
    const bool up = static_cast<long double>(stop_) - start_ > 0;
    // Positions are computed from start each time rather than added up, so rounding errors do not
    // accumulate.
    auto along = [&](std::int64_t i) {
        const long double off = static_cast<long double>(i) * delta_;
        return static_cast<float>(up ? start_ + off : start_ - off);
    };
    float target;
    if (!DoIRF_->isChecked())
        target = along(k);
    else
        target = k == 0 ? irf_ : along(k - 1);
    lampTime_ = 0;
    ProgressBar1_->setRange(0, 0);
    int r;
    do {
        BlinkLed(Qt::red);
        r = GotoPosition(target);
    } while (r > 0 && stepping_);
    LedOff();
    // Tested before the counter advances, so a stopped move leaves the counter on this
    // measurement. A failed move does advance it.
    if (!stepping_) return 2;
    stepping_ = false;
    ++curveCounter_;
    return r < 0 ? r : 1;
}

// One step of a scan. It refuses with -3 when not initialized, -5 while another move runs and -11
// when the settings fail validation. After success the controls stay locked, ready for the next
// call.
int TStpMonoBase::NextPos(int& curve, float& position, float& param2, float& param3)
{
    if (!initialized_) {
        curve = 0;
        position = param2 = param3 = 0.0f;
        return -3;
    }
    selectTab(1);
    if (stepping_) return -5;
    stepping_ = true;
    // Counts this call in stepDepth_ for as long as it runs; the destructor takes it back on each
    // way out below.
    struct Depth {
        int& d;
        explicit Depth(int& v) : d(v) { ++d; }
        ~Depth() { --d; }
    } depth(stepDepth_);
    if (!Validate(true)) {
        stepping_ = false;
        return -11;
    }
    setEnabledDuringScan(false);
    // Must be read before MoveToNext, which advances the counter.
    curve = CurveIndex(curveCounter_);
    // Worked out anew on each call from the settings just validated. With 6 per cycle and 2
    // repetitions the last counter value is 11.
    lastCurveIndex_ = perCycle() * repetitions() - 1;
    const int result = MoveToNext();
    position = CurrentPosition();
    param2 = GetSecondParameter();
    param3 = GetThirdParameter();
    PosPanel_->setText(position < lower_ || position > upper_ ? QStringLiteral("---")
                                                              : FormatValue(position));
    stepping_ = false;
    if (result != 1) setEnabledDuringScan(true);
    return result;
}

int TStpMonoBase::GetCurveNumber(int& count)
{
    const bool ok = Validate(false);
    // The number of curve slots, which always includes the one for the IRF because CurveIndex
    // keeps index 0 free for it. The return value counts measurements instead: 4 intervals with
    // IRF and 2 repetitions give 6 slots and 12 measurements. The slots are filled in even when
    // -11 is returned.
    count = static_cast<int>(std::min<std::int64_t>(stepCount() + 2, INT_MAX));
    if (!ok) return -11;
    return static_cast<int>(std::min<std::int64_t>(perCycle() * repetitions(), INT_MAX));
}

// Reads the edits into the fields through the setters, so values beyond the limits are adjusted
// rather than refused. It fails on unreadable text or too many positions. The boxes appear in
// either case; report only decides whether unreadable text also goes to pending_.
bool TStpMonoBase::Validate(bool report)
{
    struct Item {
        QLineEdit* ed;
        void (TStpMonoBase::*set)(float);
        const char* what;
    };
    const Item items[] = {{EdStart_, &TStpMonoBase::SetStart, "start"},
                          {EdStop_, &TStpMonoBase::SetStop, "stop"},
                          {EdIRF_, &TStpMonoBase::SetIRF, "IRF"},
                          {EdDelta_, &TStpMonoBase::SetDelta, "delta"}};
    bool read = true;
    for (const Item& it : items) {
        long double v = 0;
        if (readEdit(it.ed, v)) {
            (this->*it.set)(static_cast<float>(v));
            continue;
        }
        const QString what = QStringLiteral("Improper %1 value found").arg(QString::fromLatin1(it.what));
        if (report) pending_ = namePrefix_ + what;
        services::beep();
        services::messageBox(Icon::Warning, QStringLiteral("TRES: ") + what, Buttons::Ok);
        it.ed->setFocus();
        it.ed->selectAll();
        read = false;
        // Stops at the first unreadable edit, which now has the focus. Values read before it have
        // already been stored, later ones keep their old value.
        break;
    }
    // Counted after the loop, since delta is read last and changes the result.
    const std::int64_t n = stepCount();
    // A limit of 0 or less means no limit. The limit is compared with the positions alone, and the
    // message adds one for the IRF on both sides: limit 10 with 10 intervals fails as 11 positions
    // and is reported as 12 against 11.
    const bool pass = read && (maxCurves_ <= 0 || maxCurves_ >= n + 1);
    Label1_->setText(pass ? QStringLiteral("Validation: OK") : QStringLiteral("Validation: Error found."));
    if (maxCurves_ > 0 && maxCurves_ < n + 1) {
        services::beep();
        services::messageBox(
            Icon::Warning,
            namePrefix_ + QStringLiteral(" The current TRES settings (start/delta/stop)") +
                QStringLiteral(" would result in\n\ra total of ") + QString::number(n + 2) +
                QStringLiteral(" measurements including the IRF.\n\r") +
                QStringLiteral("The maximum number of curves that can be measured and stored is ") +
                QString::number(static_cast<std::int64_t>(maxCurves_) + 1) + QStringLiteral(".\n\r") +
                QStringLiteral("Please revise the TRES settings so that the maximum is not") +
                QStringLiteral(" exceeded."),
            Buttons::Ok);
        Label1_->setText(QStringLiteral("Validation: Too many steps."));
    }
    return pass;
}

// To be called once the limits and settings have been read, because the values are fitted to those
// limits here. It also fills the edits, as each setter writes its own.
void TStpMonoBase::ApplyConfigRules()
{
    SetCfgFound(true);
    // A delta of 0 counts as not configured and becomes 1; the same holds for the manual delta.
    SetDelta(delta_ != 0 ? delta_ : 1.0f);
    SetManualDelta(manDelta_ != 0 ? manDelta_ : 1.0f);
    const long double d = std::fabs(static_cast<long double>(upper_) - lower_);
    if (d < delta_) SetDelta(static_cast<float>(d));
    if (d < manDelta_) SetManualDelta(static_cast<float>(d));
    SetStart(start_ < lower_ ? lower_ : start_);
    SetStart(start_ > upper_ ? upper_ : start_);
    SetStop(stop_ < lower_ ? lower_ : stop_);
    SetStop(stop_ > upper_ ? upper_ : stop_);
    SetIRF(irf_ < lower_ ? lower_ : irf_);
    SetIRF(irf_ > upper_ ? upper_ : irf_);
}

} // namespace mono
