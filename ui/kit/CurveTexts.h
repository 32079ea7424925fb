#pragma once
// The names of a curve's measurement mode, sub-mode and stop reason, in one table for
// every window that shows a curve's details and for the printed curve block.
#include <QString>
#include <QStringList>

namespace vdui
{

// Continuous mode with an external clock measures no time and has no stop reason of its
// own: its acquisition time, stop-after time and stop reason read "n.a.".
bool RunTimesNotApplicable(int mode, int subMode);

// The details window's words: "Interactive", "Continuous", "T2", "T3", else "Code <n>".
QString MeasModeText(int mode);
QString SubModeText(int mode, int subMode);
// "Time over", "User stop", ..., "Sync signal lost"; "Code <n>" outside -13..3.
QString StopReasonText(int code);

// The printed block's lines: "Measurement Mode = ..." and "Submode = ...".
QStringList PrintedModeLines(int mode, int subMode);
// "Stop Reason = ..."; "Stop Reason = <n>" outside -13..3.
QString PrintedStopReason(int code);

} // namespace vdui
