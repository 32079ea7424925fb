#pragma once
// One range check for every edit field of the program's dialogs: parse the text, check
// it against the field's range, and on failure show the range message through the
// message service and put the focus back on the field with its text selected.
#include <QString>

#include <cstdint>

class QLineEdit;
class QWidget;

namespace vdui
{

// The texts every dialog shows.
QString IntegerRangeText(std::int64_t lo, std::int64_t hi);
QString NumberRangeText(double lo, double hi);

// Parses a whole number (surrounding blanks allowed); false for anything else.
bool ParseInteger(const QString& text, std::int64_t& out);
// Parses a finite number in the C locale's form.
bool ParseNumber(const QString& text, double& out);

// True with the value in `out` when the edit holds a number in lo..hi; otherwise the
// message is shown (owned by `owner`, or the edit's window) and the edit gets the focus.
bool CheckInteger(QLineEdit* edit, std::int64_t lo, std::int64_t hi, std::int64_t& out, QWidget* owner = nullptr);
bool CheckNumber(QLineEdit* edit, double lo, double hi, double& out, QWidget* owner = nullptr);
// Shows the message of a failed check and puts the focus back (for checks of a value
// against another field's).
void RefuseField(QLineEdit* edit, const QString& message, QWidget* owner = nullptr);

} // namespace vdui
