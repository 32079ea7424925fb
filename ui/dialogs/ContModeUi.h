#pragma once
// What the three continuous-mode dialogs share: the bank size, the texts of seconds and
// counts, read-only fields and the one way they show a box.
#include <QString>

class QGridLayout;
class QLineEdit;
class QWidget;

namespace vdui::contmode
{

inline constexpr int kBlocksPerBank = 32; // one bank holds 32 curves
inline constexpr int kMaxBanks = 65535;

// "%7.3f"
QString Seconds(double s);
// A read-only field at (row, column + 1) of the grid with its label at (row, column).
QLineEdit* AddField(QGridLayout* grid, int row, int column, const QString& label, const char* objectName);
// A box through the program's message service; returns its answer.
int Message(QWidget* owner, const QString& text, int buttons, int icon);

} // namespace vdui::contmode
