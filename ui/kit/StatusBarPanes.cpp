/*
 * A centred label for a status-bar pane that reports left clicks.
 */
#include "StatusBarPanes.h"

#include <QMouseEvent>

namespace vdui
{

CStatusBarStatic::CStatusBarStatic(int paneId, const char* name, QWidget* parent)
    : QLabel(parent), m_paneId(paneId)
{
    setObjectName(QLatin1String(name));
    setAlignment(Qt::AlignCenter);
}

void CStatusBarStatic::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that is dragged off the label and released outside does not count.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QLabel::mouseReleaseEvent(event);
}

} // namespace vdui
