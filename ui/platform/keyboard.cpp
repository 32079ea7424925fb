/*
 * Reads the CapsLock lamp through Xkb and lets a caller put another service in its place.
 * Keyboard() returns the installed service, or else a static desktop one that opens its own X
 * connection on the first query and keeps it until destruction. An installed service is not owned
 * here, so it must outlive its installation.
 */
#include "keyboard.h"

#include <QGuiApplication>

#ifdef VD_HAVE_XKB
#include <X11/XKBlib.h>
#endif

namespace vdui
{

namespace
{
class DesktopKeyboard final : public KeyboardService
{
  public:
    ~DesktopKeyboard() override
    {
#ifdef VD_HAVE_XKB
        if (m_display) XCloseDisplay(m_display);
#endif
    }
    bool CapsLockOn() const override
    {
#ifdef VD_HAVE_XKB
        if (!m_tried) {
            // Set before the attempt, so a failed open is not retried on later queries.
            m_tried = true;
            // Only under the X11 platform: offscreen and Wayland sessions have no lamp to read.
            if (QGuiApplication::platformName() == QLatin1String("xcb")) m_display = XOpenDisplay(nullptr);
        }
        if (!m_display) return false;
        unsigned state = 0;
        if (XkbGetIndicatorState(m_display, XkbUseCoreKbd, &state) != Success) return false;
        return (state & 1u) != 0; // the first indicator is CapsLock
#else
        return false;
#endif
    }

  private:
#ifdef VD_HAVE_XKB
    mutable Display* m_display = nullptr;
    mutable bool m_tried = false;
#endif
};

KeyboardService* g_installed = nullptr;
} // namespace

KeyboardService& Keyboard()
{
    static DesktopKeyboard real;
    return g_installed ? *g_installed : real;
}

KeyboardService* InstallKeyboard(KeyboardService* service)
{
    KeyboardService* previous = g_installed;
    g_installed = service;
    return previous;
}

} // namespace vdui
