/*
 * Maps the six print switches to check boxes and back through one table of member pointers, so the
 * constructor and Switches agree on which box belongs to which field. RunPageSetup fills the
 * dialog from the caller's switches and writes them back only after OK.
 */
#include "CPageSetupDlg.h"

#include "object_names.h"
#include "services.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace vdui
{

namespace
{
// The index links a field to its text, object name and box. Entries 0 to 2 go into the Header
// group and 3 to 5 into the details, so a new order here also moves boxes between groups.
int PrintSwitches::*const kFields[6] = {&PrintSwitches::printDate,  &PrintSwitches::fileName,
                                        &PrintSwitches::dateOfFile, &PrintSwitches::comment,
                                        &PrintSwitches::legend,     &PrintSwitches::curveDetails};
const char* const kTexts[6] = {"Print Date",           "File Name ",
                               "Date of File",         "Comment",
                               "Trace Mapping Legend", "Curve Details\n(extra pages, only for shown curves)"};
} // namespace

CPageSetupDlg::CPageSetupDlg(const PrintSwitches& switches, std::function<void()> editComment,
                             QWidget* parent)
    : QDialog(parent), m_onEditComment(std::move(editComment))
{
    setObjectName(QLatin1String(names::kPageSetup));
    setWindowTitle(QStringLiteral("Page Setup"));
    auto* layout = new QVBoxLayout(this);
    auto* header = new QGroupBox(QStringLiteral("Header"));
    auto* details = new QGroupBox(QStringLiteral("Data Collection Details"));
    auto* headerLayout = new QVBoxLayout(header);
    auto* detailsLayout = new QVBoxLayout(details);
    for (int i = 0; i < 6; ++i) {
        m_boxes[i] = new QCheckBox(QString::fromLatin1(kTexts[i]));
        m_boxes[i]->setObjectName(QLatin1String(names::kPageSetupBoxes[i]));
        m_boxes[i]->setChecked(switches.*kFields[i] != 0);
        (i < 3 ? headerLayout : detailsLayout)->addWidget(m_boxes[i]);
    }
    layout->addWidget(header);
    layout->addWidget(details);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_editComment = buttons->addButton(QStringLiteral("Edit Comment"), QDialogButtonBox::ActionRole);
    m_editComment->setObjectName(QLatin1String(names::kPageSetupEditComment));
    // Runs at once with the dialog still open; an action button neither accepts nor rejects it. An
    // empty function makes the click do nothing.
    connect(m_editComment, &QPushButton::clicked, this, [this] {
        if (m_onEditComment) m_onEditComment();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

PrintSwitches CPageSetupDlg::Switches() const
{
    PrintSwitches s;
    // Writes plain 0 or 1, so a switch that came in as 5 goes out as 1.
    for (int i = 0; i < 6; ++i)
        s.*kFields[i] = m_boxes[i]->isChecked() ? 1 : 0;
    return s;
}

bool RunPageSetup(PrintSwitches& switches, const std::function<void()>& editComment, QWidget* parent)
{
    CPageSetupDlg dlg(switches, editComment, parent);
    // Anything but OK leaves the caller's switches untouched.
    if (Svc().dialogs->Run(dlg) != QDialog::Accepted) return false;
    switches = dlg.Switches();
    return true;
}

} // namespace vdui
