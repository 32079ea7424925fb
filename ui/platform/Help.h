#pragma once
// Every help request of the program ends here: the help is an HTML page beside
// the program, named from the program's base name, opened in the browser at
// the topic of the request.
#include <QString>
#include <QUrl>

namespace vdui
{

// Classic help commands the program's handlers pass.
enum HelpCommand : unsigned {
    kHelpContext = 0x1,
    kHelpQuit = 0x2,
    kHelpIndex = 0x3,
    kHelpContextPopup = 0x8,
    kHelpFinder = 0xB,
};

// Help contexts of the frame and dialogs: the window's resource number plus this.
constexpr unsigned kHelpContextBase = 0x20000;

class HelpRouter
{
  public:
    // The help page beside the program: <folder>/<base name>.html.
    static QString HelpPathFor(const QString& programPath);

    void SetHelpPath(const QString& path) { m_helpPath = path; }
    const QString& HelpPath() const { return m_helpPath; }

    // The address a request opens; empty for commands that open nothing.
    QUrl UrlFor(unsigned data, unsigned command) const;
    // Opens the topic; the result (1 opened, 0 not) is the help window. False when
    // a page was to open and nothing opened it (no browser).
    bool WinHelp(unsigned data, unsigned command);
    bool HelpSearch();
    int HelpWindow() const { return m_helpWindow; }
    void ResetHelpWindow() { m_helpWindow = 0; }

  private:
    bool Open(const QUrl& url);
    QString m_helpPath;
    int m_helpWindow = 0;
};

} // namespace vdui
