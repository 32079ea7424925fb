/*
 * Turns a help request into a file URL with a fragment and hands it to the URL service. WinHelp
 * and HelpSearch both open through Open, which records the outcome in m_helpWindow. SetHelpPath
 * has to come first, since the addresses are built from that path.
 */
#include "Help.h"

#include "services.h"

#include <QFileInfo>

namespace vdui
{

QString HelpRouter::HelpPathFor(const QString& programPath)
{
    // The base name, whatever the program file is called and whether it has an extension.
    const QFileInfo fi(programPath);
    // Only the last suffix is cut: "tool-2.1.exe" gives "tool-2.1.html".
    return fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".html");
}

QUrl HelpRouter::UrlFor(unsigned data, unsigned command) const
{
    QUrl url = QUrl::fromLocalFile(m_helpPath);
    switch (command) {
    case kHelpContext:
    case kHelpContextPopup:
        // The control panel's two sub-dialogs share its topic.
        if (data == 0x200E2 || data == 0x200E3) data = 0x20084;
        // Upper-case hex without a prefix: 0x200E2 was mapped to 0x20084, giving "context-20084".
        url.setFragment(QStringLiteral("context-") + QString::number(data, 16).toUpper());
        return url;
    case kHelpIndex:
        url.setFragment(QStringLiteral("index"));
        return url;
    case kHelpFinder:
        return url;
    default:
        return {};
    }
}

bool HelpRouter::Open(const QUrl& url)
{
    m_helpWindow = Svc().urls->Open(url) ? 1 : 0;
    return m_helpWindow != 0;
}

bool HelpRouter::WinHelp(unsigned data, unsigned command)
{
    const QUrl url = UrlFor(data, command);
    // kHelpQuit and unknown commands land here, and opening nothing counts as success.
    if (url.isEmpty()) {
        m_helpWindow = 0;
        return true;
    }
    return Open(url);
}

bool HelpRouter::HelpSearch()
{
    QUrl url = QUrl::fromLocalFile(m_helpPath);
    url.setFragment(QStringLiteral("search"));
    return Open(url);
}

} // namespace vdui
