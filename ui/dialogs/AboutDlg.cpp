#include "AboutDlg.h"
#include "object_names.h"


#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>
#include <QVBoxLayout>

namespace vdui
{

CAboutDlg::CAboutDlg(AboutSource* app, QWidget* parent)
    : QDialog(parent), m_version(new QLabel), m_hardware(new QLabel)
{
    setWindowTitle(QStringLiteral("About Valdorix"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("134"));
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* product = new QLabel(QStringLiteral("Valdorix 470\nTime-Correlated Photon Counting System"));
    product->setObjectName(QLatin1String(names::kAboutProduct));
    top->addWidget(product, 1);
    layout->addLayout(top);
    m_version->setObjectName(QLatin1String(names::kAboutVersion));
    m_version->setText(QString::fromStdString(app ? app->VersionText() : std::string()));
    auto* notice = new QLabel(QStringLiteral("Copyright (C) Veltrix. All rights reserved."));
    notice->setObjectName(QLatin1String(names::kAboutNotice));
    m_hardware->setObjectName(QLatin1String(names::kAboutHardware));
    m_hardware->setText(QString::fromStdString(app ? app->HardwareText() : std::string()));
    m_hardware->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_version);
    layout->addWidget(notice);
    layout->addWidget(m_hardware);

    auto* buttons = new QGridLayout;
    auto* support = new QPushButton(QStringLiteral("Request Support"));
    support->setObjectName(QLatin1String(names::kAboutSupport));
    auto* updates = new QPushButton(QStringLiteral("Check for Updates"));
    updates->setObjectName(QLatin1String(names::kAboutUpdates));
    updates->setEnabled(app && app->CanCheckForUpdates());
    auto* web = new QPushButton(QStringLiteral("Visit Website"));
    web->setObjectName(QLatin1String(names::kAboutWebsite));
    auto* forum = new QPushButton(QStringLiteral("Visit User Forum"));
    forum->setObjectName(QLatin1String(names::kAboutForum));
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    buttons->addWidget(support, 0, 0);
    buttons->addWidget(updates, 0, 1);
    buttons->addWidget(web, 1, 0);
    buttons->addWidget(forum, 1, 1);
    buttons->addWidget(ok, 2, 1);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    if (app) {
        connect(support, &QPushButton::clicked, this, [app] { app->OnRequestSupport(); });
        connect(updates, &QPushButton::clicked, this, [app] { app->OnCheckForUpdates(); });
        connect(web, &QPushButton::clicked, this, [app, this] { app->OnVisitWebsite(this); });
        connect(forum, &QPushButton::clicked, this, [app, this] { app->OnVisitUserForum(this); });
    }
}

CSupportInfoDlg::CSupportInfoDlg(AboutSource* app, const QString& text, QWidget* parent)
    : QDialog(parent), m_text(new QTextEdit)
{
    setWindowTitle(QStringLiteral("Support Info"));
    auto* layout = new QVBoxLayout(this);
    m_text->setObjectName(QLatin1String(names::kAboutText));
    m_text->setReadOnly(true);
    m_text->setPlainText(text);
    m_text->setMinimumSize(480, 240);
    layout->addWidget(m_text);
    // Everything above goes to the clipboard at once, for pasting into the support form.
    m_text->selectAll();
    m_text->copy();
    if (QClipboard* cb = QApplication::clipboard()) cb->setText(text);
    QTextCursor c = m_text->textCursor();
    c.clearSelection();
    m_text->setTextCursor(c);
    auto* row = new QHBoxLayout;
    auto* notes = new QLabel(QStringLiteral(
        "The information above is required for all support enquiries. It has been copied to the clipboard:\n"
        "paste it (Ctrl-V) into the support form on the Veltrix support page.\n"
        "The button on the right opens that page in your browser."));
    row->addWidget(notes, 1);
    auto* open = new QPushButton(QStringLiteral("Open Support Page"));
    open->setObjectName(QLatin1String(names::kAboutOpenPage));
    row->addWidget(open);
    layout->addLayout(row);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(box);
    if (app) connect(open, &QPushButton::clicked, this, [app, this] { app->OnOpenSupportPage(this); });
}

} // namespace vdui
