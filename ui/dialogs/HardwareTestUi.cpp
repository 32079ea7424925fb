/*
 * Builds read-only result fields, colours their text and reports the first failure in a run of
 * board calls. Check returns true for a zero code even after a failure, so the caller has to stop
 * on the first false and call Reset before a new sequence.
 */
#include "HardwareTestUi.h"

#include "services.h"
#include "vdcore/board_test.h"
#include "vdcore/ui_host.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <QWidget>

namespace vdui::hwtest
{

QLineEdit* AddField(QGridLayout* grid, int column, const QString& heading)
{
    // Label and field start without a parent; Qt gives them to the widget the grid is installed
    // on.
    grid->addWidget(new QLabel(heading), 0, column);
    auto* field = new QLineEdit;
    field->setReadOnly(true);
    grid->addWidget(field, 1, column);
    return field;
}

void SetRed(QLineEdit* field, bool red)
{
    QPalette p = field->palette();
    p.setColor(QPalette::Text, red ? QColor(255, 0, 0) : QColor(0, 0, 0));
    field->setPalette(p);
}

bool FailureOnce::Check(int rc, const char* step)
{
    if (rc == 0) return true;
    if (m_failed) return false;
    // Set before the message shows, so a further failure while it is open stays silent.
    m_failed = true;
    MessageRequest r;
    r.owner = m_owner;
    r.caption = m_owner->windowTitle();
    r.text = QStringLiteral("%1 failed: %2")
                 .arg(QString::fromLatin1(step), QString::fromStdString(vdcore::BoardTest::ErrorName(rc)));
    r.buttons = vdcore::kMsgOk;
    r.icon = vdcore::kMsgIconExclamation;
    Svc().messages->Show(r, {});
    return false;
}

void PauseAfterShortRead()
{
    QThread::msleep(10);
}

} // namespace vdui::hwtest
