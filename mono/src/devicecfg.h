#pragma once
// The start every device's configuration reader shares: the file must exist
// and its [Hardware] entry must name this device.
#include "cfgfile.h"

#include <QString>

namespace mono
{

class TScanMode;

// Shows the reader's error text in a warning box, after the form's name prefix.
void warnConfig(const TScanMode& form, const TCFGFile& cfg);
// 0 when the file names this device (compared upper-cased, without blanks
// around); -8 for a missing file and -9 for an unreadable entry, each with its
// box; -9 without a box for another device.
int checkDevice(const TScanMode& form, TCFGFile& cfg, const char* device);

} // namespace mono
