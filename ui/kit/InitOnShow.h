#pragma once
// "Initialise when first shown": a dialog fills its controls once, at the first show that
// the program asks for (not one the window system sends on restore); a hide the program
// asks for arms it again, so that the next opening starts afresh.
#include <QHideEvent>
#include <QShowEvent>

namespace vdui
{

class InitOnShow
{
  public:
    // True once per opening.
    bool Due(const QShowEvent* event)
    {
        if (m_done || event->spontaneous()) return false;
        m_done = true;
        return true;
    }
    void Rearm(const QHideEvent* event)
    {
        if (!event->spontaneous()) m_done = false;
    }

  private:
    bool m_done = false;
};

} // namespace vdui
