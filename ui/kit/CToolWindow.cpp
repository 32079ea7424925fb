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
    CPosDialog::closeEvent(event);
}

void CToolWindow::reject()
{
    close();
}

} // namespace vdui
