/*
 * Stacks two small arrow buttons without a gap and turns their clicks into one Step signal, +1 or
 * -1.
 */
#include "SpinButtons.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace vdui
{

SpinButtons::SpinButtons(QWidget* parent) : QWidget(parent), m_up(new QToolButton), m_down(new QToolButton)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {m_up, m_down}) {
        // Holding a button down repeats its clicked signal, so the owner receives a Step for each
        // repeat.
        b->setAutoRepeat(true);
        b->setFixedSize(16, 11);
        layout->addWidget(b);
    }
    connect(m_up, &QToolButton::clicked, this, [this] { emit Step(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { emit Step(-1); });
}

} // namespace vdui
