/*
 * Maps each name to its tool window through a guarded pointer, which reads as null once the window
 * is destroyed. Open reuses a live window or builds one, and the window's Closing signal removes
 * its entry.
 */
#include "ToolWindowSet.h"

#include "CToolWindow.h"

namespace vdui
{

CToolWindow* ToolWindowSet::Find(const char* name) const
{
    auto it = m_open.find(name);
    return it == m_open.end() ? nullptr : it->second.data();
}

CToolWindow* ToolWindowSet::Open(const char* name, const std::function<CToolWindow*()>& make)
{
    if (CToolWindow* w = Find(name)) {
        w->show();
        w->raise();
        w->activateWindow();
        return w;
    }
    CToolWindow* w = make ? make() : nullptr;
    if (!w) return nullptr;
    const std::string key = name;
    m_open[key] = w;
    connect(w, &CToolWindow::Closing, this, [this, key](CToolWindow* closing) {
        auto it = m_open.find(key);
        // A repeated signal from an earlier window must not remove a newer one under the same
        // name.
        if (it != m_open.end() && it->second == closing) m_open.erase(it);
    });
    w->show();
    return w;
}

void ToolWindowSet::CloseAll()
{
    // Closing changes the map: take the windows first.
    std::vector<QPointer<CToolWindow>> windows;
    for (auto& [name, w] : m_open)
        windows.push_back(w);
    for (auto& w : windows)
        if (w) w->close();
    m_open.clear();
}

} // namespace vdui
