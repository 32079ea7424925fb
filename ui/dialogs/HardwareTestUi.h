#pragma once
// What the two service test dialogs share: read-only fields with a heading, the red of an
// out-of-range value, the message of a failed board call, and a short pause between reads.
#include <QString>

class QGridLayout;
class QLineEdit;
class QWidget;

namespace vdui::hwtest
{

// A heading in row 0 and a read-only field under it, in the given column.
QLineEdit* AddField(QGridLayout* grid, int column, const QString& heading);
void SetRed(QLineEdit* field, bool red);
// One message: the step that failed and the library's name of the error.
void ShowFailure(QWidget* owner, const QString& caption, const QString& step, int rc);
// Lets the board gather records after a short read.
void PauseAfterShortRead();

} // namespace vdui::hwtest
