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
// One message for a sequence of board calls: the first step that failed and the library's
// name of its error; later failures of the same sequence stay silent.
class FailureOnce
{
  public:
    explicit FailureOnce(QWidget* owner) : m_owner(owner) {}
    void Reset() { m_failed = false; }
    bool Check(int rc, const char* step);

  private:
    QWidget* m_owner;
    bool m_failed = false;
};
// Lets the board gather records after a short read.
void PauseAfterShortRead();

} // namespace vdui::hwtest
