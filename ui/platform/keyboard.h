#pragma once
// The keyboard's lock state as the desktop reports it: the data cursor freezes its
// reference point while CapsLock is on. The real service asks the X server's keyboard
// extension where there is one; elsewhere (offscreen, Wayland) it reports "off". Tests
// install a scripted twin.
namespace vdui
{

class KeyboardService
{
  public:
    virtual ~KeyboardService() = default;
    // CapsLock is toggled on (its lamp is lit).
    virtual bool CapsLockOn() const = 0;
};

// The installed service; the real one unless a test installed another.
KeyboardService& Keyboard();
// Installs a service (null: the real one again); returns the previous one.
KeyboardService* InstallKeyboard(KeyboardService* service);

} // namespace vdui
