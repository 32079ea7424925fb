/*
 * Restores the window position on a show event that m_init reports as due, before QDialog handles
 * that event. Hiding rearms m_init. Saving is left to an explicit SavePosition call, as neither
 * hiding nor destruction does it here.
 */
#include "CPosDialog.h"

#include <QShowEvent>

namespace vdui
{

CPosDialog::CPosDialog(const QString& section, QWidget* owner) : QDialog(owner)
{
    m_pos.section = section;
}

CPosDialog::CPosDialog(const QString& section, int templateId, QWidget* parent)
    : QDialog(parent), m_templateId(templateId)
{
    m_pos.section = section;
}

CPosDialog::~CPosDialog() = default;

bool CPosDialog::OnInitDialog()
{
    m_screen = VirtualScreenSize();
    m_pos.Restore(this, m_screen);
    return true;
}

void CPosDialog::SavePosition()
{
    m_pos.Save(this);
}

void CPosDialog::showEvent(QShowEvent* event)
{
    if (m_init.Due(event)) OnInitDialog();
    QDialog::showEvent(event);
}

void CPosDialog::hideEvent(QHideEvent* event)
{
    // The next opening restores the position again.
    m_init.Rearm(event);
    QDialog::hideEvent(event);
}

} // namespace vdui
