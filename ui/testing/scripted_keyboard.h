#pragma once
// The keyboard's lock state as a test sets it, installed for the lifetime of the object.
#include "keyboard.h"

namespace vdui
{

class ScriptedKeyboard final : public KeyboardService
{
  public:
    ScriptedKeyboard() : m_previous(InstallKeyboard(this)) {}
    ~ScriptedKeyboard() override { InstallKeyboard(m_previous); }
    ScriptedKeyboard(const ScriptedKeyboard&) = delete;
    ScriptedKeyboard& operator=(const ScriptedKeyboard&) = delete;

    bool CapsLockOn() const override { return capsLock; }
    bool capsLock = false;

  private:
    KeyboardService* m_previous;
};

} // namespace vdui
