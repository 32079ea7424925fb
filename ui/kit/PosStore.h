#pragma once
// Window position memory and range-checked settings access for one settings
// section. CPosDialog and CWndPosHelper both delegate to it.
#include <QRect>
#include <QString>

class QWidget;

namespace vdui
{

constexpr int kNoStoredPosition = -2147483647;

struct ScreenSize {
    int width = 0, height = 0;
};

// The size of the virtual screen (all monitors together).
ScreenSize VirtualScreenSize();
// The virtual screen itself: a monitor left of or above the primary one puts its
// top-left corner at negative coordinates.
QRect VirtualScreenRect();

class PosStore
{
  public:
    QString section;

    // Moves the window to its stored position, each coordinate only when it lies
    // on the screen (0 <= v < extent - 50); keeps its size.
    void Restore(QWidget* window, ScreenSize screen) const;
    // Stores the window's position (negative coordinates as 0); a minimised window stores nothing.
    void Save(const QWidget* window) const;

    // A non-null section replaces this store's section for the call.
    int GetProfileIntRange(const char* sectionOverride, const char* name, int minimum, int maximum,
                           int defaultValue) const;
    bool WriteProfileInt(const char* sectionOverride, const char* name, int value) const;
    float GetProfileFloatRange(const char* sectionOverride, const char* name, float minimum, float maximum,
                               float defaultValue) const;
    bool WriteProfileFloat(const char* sectionOverride, const char* name, float value) const;

  private:
    QString SectionFor(const char* sectionOverride) const;
};

} // namespace vdui
