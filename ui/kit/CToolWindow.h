#pragma once
// Base of the program's modeless tool windows (control panel, axis panel, trace mapping,
// data cursor, large digits...): one instance each, kept in the frame's ToolWindowSet,
// reopened where the user left it (its position section), closed by its close box or
// Escape, and gone once closed.
#include "CPosDialog.h"

#include <QString>

namespace vdui
{

class CToolWindow : public CPosDialog
{
    Q_OBJECT
  public:
    // `name` identifies the window in the set (and is its object name).
    CToolWindow(const QString& section, const char* name, QWidget* owner);
    ~CToolWindow() override;

  signals:
    // The window is closing: the set forgets it, its owner drops any pointer to it.
    void Closing(CToolWindow* window);

  protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape closes as the close box does.
    void reject() override;
    // Called before the window goes; the default does nothing.
    virtual void OnClosing() {}
};

} // namespace vdui
