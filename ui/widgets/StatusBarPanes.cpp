/*
 * Shows centred text in a status bar pane and emits clicked when the left button is released
 * inside it.
 */
#include "StatusBarPanes.h"

#include <QMouseEvent>

namespace vdui
{

CStatusBarStatic::CStatusBarStatic(int paneId, QWidget* parent) : QLabel(parent), m_paneId(paneId)
{
    // Pane 171 is named "0xAB": toUpper also raises the prefix, so that is put back.
    setObjectName(QStringLiteral("0x%1")
                      .arg(paneId, 0, 16)
                      .toUpper()
                      .replace(QStringLiteral("0X"), QStringLiteral("0x")));
    setAlignment(Qt::AlignCenter);
}

void CStatusBarStatic::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QLabel::mouseReleaseEvent(event);
}

} // namespace vdui
