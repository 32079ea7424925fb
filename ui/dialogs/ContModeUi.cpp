#include "ContModeUi.h"

#include "services.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace vdui::contmode
{

QString Seconds(double s)
{
    return QString::asprintf("%7.3f", s);
}

QLineEdit* AddField(QGridLayout* grid, int row, int column, const QString& label, const char* objectName)
{
    grid->addWidget(new QLabel(label), row, column);
    auto* field = new QLineEdit;
    field->setReadOnly(true);
    field->setObjectName(QString::fromLatin1(objectName));
    grid->addWidget(field, row, column + 1);
    return field;
}

int Message(QWidget* owner, const QString& text, int buttons, int icon)
{
    MessageRequest r;
    r.owner = owner;
    r.caption = owner ? owner->windowTitle() : QString();
    r.text = text;
    r.buttons = buttons;
    r.icon = icon;
    return Svc().messages->Show(r, {});
}

} // namespace vdui::contmode
