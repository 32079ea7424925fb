#pragma once
// Page Setup: the six switches of the printout, from the File menu or the print preview,
// with "Edit Comment" for the document's file comment.
#include "PrintSwitches.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QPushButton;

namespace vdui
{

class CPageSetupDlg : public QDialog
{
    Q_OBJECT
  public:
    // editComment runs the document's file comment command.
    CPageSetupDlg(const PrintSwitches& switches, std::function<void()> editComment,
                  QWidget* parent = nullptr);

    // The check boxes' values (OK takes them).
    PrintSwitches Switches() const;
    QCheckBox* Box(int index) const { return m_boxes[index]; } // in the order of PrintSwitches
    QPushButton* EditCommentButton() const { return m_editComment; }

  private:
    QCheckBox* m_boxes[6] = {};
    QPushButton* m_editComment;
    std::function<void()> m_onEditComment;
};

// Runs the dialog through the program's dialog runner; true with the new switches on OK.
bool RunPageSetup(PrintSwitches& switches, const std::function<void()>& editComment, QWidget* parent);

} // namespace vdui
