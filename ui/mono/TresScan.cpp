/*
 * Runs a TRES scan curve by curve through the table of module functions. CheckStart copies the
 * configured range into the histogram, Begin opens a scan, and repeated Step calls poll the
 * status, move to the next position and hand it back as StartCurve; MeasuringStatus watches the
 * module while a curve is measured. Finish is the one way a running scan stops, whether through
 * Stop, End, an error or the last curve. m_running and the number m_scan tie these together: a
 * step that was waiting in a nested event loop uses them to learn that its scan is gone.
 */
#include "TresScan.h"

#include "CMonoDll.h"
#include "Help.h"
#include "vdcore/histogram.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vdui
{

namespace
{

// Passed to Configure as its curve limit and used by Step as the highest accepted index: 511 is
// measured, 512 stops the scan.
constexpr int kMaxCurves = 511;

void Status(const QString& text)
{
    vdcore::Ui().SetStatusText(text.toStdString());
}

void Message(const QString& text)
{
    vdcore::Ui().MessageBox(text.toStdString());
}

// The module's functions are called through copies: a call that runs nested
// events keeps its own function (and with it the module) whatever happens to the
// table meanwhile.
template <class Fn, class... Args> int Call(const Fn& f, Args... args)
{
    const Fn keep = f;
    return keep(args...);
}

} // namespace

QString BufferText(const char* buffer, int size)
{
    // The search stops at size, so a buffer the module filled without a terminator gives all its
    // bytes instead of a read past its end.
    const void* end = std::memchr(buffer, '\0', static_cast<std::size_t>(size));
    const int n = end ? static_cast<int>(static_cast<const char*>(end) - buffer) : size;
    return QString::fromLocal8Bit(buffer, n);
}

int TopRightLeft(const vdcore::UiRect& desktop, int width)
{
    // The inner max keeps clamp's upper bound from falling below 0, which would be undefined. On a
    // desktop from -1280 to 1920, width 400 gives 1920 - 400 = 1520; width 5000 is cut to 3200 and
    // gives -1280; a width of 0 or less gives the left edge.
    const int w = std::clamp(width, 0, std::max(desktop.width(), 0));
    return w > 0 ? desktop.right - w : desktop.left;
}

QString MonoConfigPath()
{
    // A variable that is set but empty counts as unset.
    const QString dir = qEnvironmentVariableIsEmpty("VD_MONO_DIR") ? QCoreApplication::applicationDirPath()
                                                                   : qEnvironmentVariable("VD_MONO_DIR");
    return QDir(dir).filePath(QStringLiteral("monochromator.cfg"));
}

TresScan::TresScan(MonoTable table, bool bound) : m_t(std::move(table)), m_bound(bound) {}

// m_module is declared before m_t and m_bound and so is initialised first; their initialisers read
// through it, so the members must keep that order and the pointer must not be null.
TresScan::TresScan(std::unique_ptr<CMonoDll> module)
    : m_module(std::move(module)), m_t(m_module->Table()), m_bound(m_module->Bound())
{
}

TresScan::~TresScan()
{
    if (m_module) {
        // Our copy of the table goes first, so the module's code goes with the binding.
        m_t = NotLoadedTable();
        m_module->Unload();
    } else if (m_bound) {
        // A table without a module has no Unload to stop it, so StopScan is sent here, even when
        // no scan is running.
        Call(m_t.StopScan);
    }
}

void TresScan::OnMonochromator()
{
    if (!m_bound) return;
    // Configure runs until it succeeds once; after a failure m_configured stays false, and the
    // next command tries again.
    if (!m_configured) {
        const int r = Call(m_t.Configure, "monochromator.cfg", kMaxCurves);
        if (r < 0) {
            Message(QStringLiteral("Missing or faulty configuration file %1\n(error %2)")
                        .arg(MonoConfigPath())
                        .arg(r));
            return;
        }
        m_configured = true;
        const QByteArray help =
            QFile::encodeName(HelpRouter::HelpPathFor(QCoreApplication::applicationFilePath()));
        Call(m_t.SetHelpFile, help.constData());
    }
    int width = 0, height = 0;
    // An unknown size becomes width 0, which TopRightLeft answers with the desktop's left edge.
    if (Call(m_t.GetSize, &width, &height) < 0) width = 0;
    const vdcore::UiRect desktop = vdcore::Ui().VirtualScreen();
    Call(m_t.ShowDlg, TopRightLeft(desktop, width), desktop.top);
}

// The histogram is written only after every check has passed, so a refused start leaves its
// parameters as they were.
bool TresScan::CheckStart(CHistogram& h)
{
    if (!m_bound) return false;
    char status[kMonoStatusBuffer];
    if (Call(m_t.GetStatusString, status) < 0) {
        Message(BufferText(status, kMonoStatusBuffer));
        return false;
    }
    int count = 0;
    const int rc = Call(m_t.GetCurveNumber, &count);
    if (rc < 0 || count < 0) {
        Message(QStringLiteral("Error in TRES configuration GetCurveNumber (error %1, curves %2)")
                    .arg(rc)
                    .arg(count));
        return false;
    }
    float start = 0, step = 0, stop = 0;
    // A NaN or an infinity is refused like an error code, before it can reach the histogram.
    if (Call(m_t.GetStartStepStop, 0, &start, &step, &stop) < 0 || !std::isfinite(start) ||
        !std::isfinite(step) || !std::isfinite(stop)) {
        Message(QStringLiteral("Error in TRES configuration GetStartStepStop"));
        return false;
    }
    h.m_Params[0] = {start, step, stop};
    char name[kMonoNameBuffer];
    Call(m_t.GetName, name);
    // Files carry the device in this form.
    h.m_strParamDevice = "mono.dll " + BufferText(name, kMonoNameBuffer).toStdString();
    h.m_bParamIsWavelength = 1;
    return true;
}

void TresScan::Begin()
{
    m_irfPrompted = false;
    m_running = true;
    // The new number makes Live fail for a Step still waiting from an earlier scan, even though
    // m_running is true again.
    ++m_scan;
    Call(m_t.Rewind);
}

void TresScan::Finish()
{
    if (!m_running) return;
    // Cleared before StopScan, so a second Finish, even one arriving during that call, returns at
    // once and each scan is stopped once.
    m_running = false;
    ++m_scan;
    Call(m_t.StopScan);
}

void TresScan::Stop()
{
    Finish();
}

void TresScan::End()
{
    Finish();
    // Stop leaves this flag alone, but Begin clears it too, so no scan starts with the mark of the
    // one before.
    m_irfPrompted = false;
}

bool TresScan::Prompt(const char* text, unsigned scan, const std::function<bool()>& stillRuns)
{
    // While the box is open its event loop may deliver further ticks; the flag makes Step return
    // None and silences NestedTick, so no second prompt opens over this one.
    m_promptOpen = true;
    Status(QStringLiteral("     ") + QLatin1String(text));
    vdcore::Ui().MessageBox(text);
    m_promptOpen = false;
    return Live(scan, stillRuns);
}

TresStep TresScan::Step(TresPosition& next, const std::function<bool()>& stillRuns)
{
    if (!m_running || m_promptOpen) return TresStep::None;
    // Remembered so that every Live check below asks about this scan. If it is number 1, a stop
    // makes m_scan 2 and a restart makes it 3, so the old step drops its result although a scan is
    // running.
    const unsigned scan = m_scan;
    char status[kMonoStatusBuffer];
    const int s = Call(m_t.GetStatusString, status);
    if (!Live(scan, stillRuns)) return TresStep::None;
    if (s < 0) {
        // Stopping comes before the message box, whose event loop could otherwise tick the failed
        // scan again.
        Finish();
        Status(QStringLiteral(" TRES monochromator error"));
        Message(BufferText(status, kMonoStatusBuffer));
        return TresStep::Ended;
    }
    // Status 1 means still moving: the text is shown and a later Step asks again. Only status 0
    // goes on to NextPos; other positive values just wait.
    if (s == 1) {
        Status(QStringLiteral(" TRES stepping @ ") + BufferText(status, kMonoStatusBuffer));
        return TresStep::None;
    }
    if (s != 0) return TresStep::None;

    // Starts out of range, so a NextPos that reports 1 without writing an index ends the scan at
    // the range check below.
    int curve = -1;
    float position = 0, p2 = 0, p3 = 0;
    m_inNextPos = true;
    const int r = Call(m_t.NextPos, &curve, &position, &p2, &p3);
    m_inNextPos = false;
    // Stopped, suspended, closed or ended while the module moved: this result is no longer wanted.
    if (!Live(scan, stillRuns)) return TresStep::None;
    if (r < 0) {
        Finish();
        const QString text = QStringLiteral(" TRES stepping error %1").arg(r);
        Status(text);
        Message(text);
        return TresStep::Ended;
    }
    // Both codes end the scan without a message.
    if (r == 0 || r == 2) {
        Finish();
        return TresStep::Ended;
    }
    if (r != 1) return TresStep::None;
    if (curve < 0 || curve > kMaxCurves) {
        Finish();
        Message(QStringLiteral("TRES curve index exceeded, stopped."));
        return TresStep::Ended;
    }
    if (curve == 0) {
        // Set again only after the prompt was survived. With curves 0, 1, 2 the user is asked
        // before 0 and before 1; a scan that begins at curve 1 asks nothing.
        m_irfPrompted = false;
        if (!Prompt("Please insert medium for IRF measurement!", scan, stillRuns)) return TresStep::None;
        m_irfPrompted = true;
    } else if (curve == 1 && m_irfPrompted) {
        if (!Prompt("Please insert sample for TRES measurement!", scan, stillRuns)) return TresStep::None;
        m_irfPrompted = false;
    }
    // The only write to next, so it holds a position just when StartCurve is returned.
    next = {curve, position, p2, p3};
    return TresStep::StartCurve;
}

void TresScan::NestedTick()
{
    // Works only while Step is inside NextPos, to keep the status line moving. m_inNested stops a
    // recursion should GetStatusString itself run events.
    if (!m_running || !m_inNextPos || m_promptOpen || m_inNested) return;
    m_inNested = true;
    char status[kMonoStatusBuffer];
    const int s = Call(m_t.GetStatusString, status);
    m_inNested = false;
    // Checked again because the scan may have been stopped during the status call.
    if (s >= 0 && m_running)
        Status(QStringLiteral(" TRES stepping @ ") + BufferText(status, kMonoStatusBuffer));
}

bool TresScan::MeasuringStatus(int tacqMs, int secondsToGo)
{
    char status[kMonoStatusBuffer];
    const int s = Call(m_t.GetStatusString, status);
    const QString text = BufferText(status, kMonoStatusBuffer);
    // Stricter than Step: during a curve a positive status, such as the 1 that Step reads as
    // stepping, also ends the scan.
    if (s != 0) {
        Finish();
        Status(QStringLiteral(" TRES monochromator error"));
        Message(text);
        return false;
    }
    // Below 2000 ms no countdown is shown. Otherwise the seconds are padded to four places, so 7
    // appears as three blanks and a 7.
    if (tacqMs < 2000)
        Status(QStringLiteral(" TRES measuring @ ") + text);
    else
        Status(QStringLiteral(" TRES measuring @ %1  Sec to go: %2").arg(text).arg(secondsToGo, 4));
    return true;
}

std::unique_ptr<TresScanLink> MakeMonoScan()
{
    return std::make_unique<TresScan>(std::make_unique<CMonoDll>(CMonoDll::DefaultPath()));
}

} // namespace vdui
