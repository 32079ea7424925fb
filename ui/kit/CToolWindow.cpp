#include "CToolWindow.h"

#include <QCloseEvent>

namespace vdui
{

CToolWindow::CToolWindow(const QString& section, const char* name, QWidget* owner) : CPosDialog(section, owner)
{
    setObjectName(QLatin1String(name));
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
}

CToolWindow::~CToolWindow() = default;

void CToolWindow::closeEvent(QCloseEvent* event)
{
    SavePosition();
    OnClosing();
    emit Closing(this);
    // Not the dialog's close handling: it would call reject(), which closes again from
    // inside this close, and keep the window on the screen.
    event->accept();
}

void CToolWindow::reject()
{
    close();
}

} // namespace vdui
