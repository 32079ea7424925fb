#pragma once
// The open tool windows of the main frame, one per name: a second open command activates
// the window that is open; the frame asks which are open when it writes the reopen-at-start
// flags, and closes them all before it goes.
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vdui
{

class CToolWindow;

class ToolWindowSet : public QObject
{
    Q_OBJECT
  public:
    // The open window of that name, raised and activated; otherwise the one `make` builds,
    // shown. Null when `make` gave none.
    CToolWindow* Open(const char* name, const std::function<CToolWindow*()>& make);
    CToolWindow* Find(const char* name) const;
    bool IsOpen(const char* name) const { return Find(name) != nullptr; }
    // Closes every open window (each saves its position).
    void CloseAll();

  private:
    std::map<std::string, QPointer<CToolWindow>> m_open;
};

} // namespace vdui
