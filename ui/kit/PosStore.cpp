/*
 * Keeps a window's position and single numeric settings in the profile, under the store's section
 * or one named for the call. Reads and writes both go through two helpers that open the profile
 * afresh, so no settings object is held between calls. Floats travel through the same integer path
 * as their 32-bit patterns. A missing, unreadable or out-of-range value yields the caller's
 * default.
 */
#include "PosStore.h"

#include "profile.h"
#include "profile_keys.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace vdui
{
namespace
{

// The stored integer, or nothing when the value is missing or not an integer.
std::optional<std::int64_t> ReadInt(const QString& section, const char* name)
{
    auto s = OpenProfile();
    s->beginGroup(ProfileGroup(section));
    const QVariant v = s->value(QString::fromUtf8(name));
    if (!v.isValid()) return std::nullopt;
    bool ok = false;
    // Going through text lets a value held as a string and one held as a number parse alike.
    const qlonglong n = v.toString().trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return n;
}

bool WriteInt(const QString& section, const char* name, int value)
{
    auto s = OpenProfile();
    s->beginGroup(ProfileGroup(section));
    s->setValue(QString::fromUtf8(name), value);
    s->endGroup();
    // The sync forces the write out now, so that the status below also covers a failure to reach
    // the storage.
    s->sync();
    return s->status() == QSettings::NoError;
}

} // namespace

ScreenSize VirtualScreenSize()
{
    const QRect r = VirtualScreenRect();
    return {r.width(), r.height()};
}

QRect VirtualScreenRect()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the extent is 0 x 0, and Restore then accepts no coordinate and leaves the
    // window where it is.
    return screen ? screen->virtualGeometry() : QRect();
}

QString PosStore::SectionFor(const char* sectionOverride) const
{
    return sectionOverride ? QString::fromUtf8(sectionOverride) : section;
}

void PosStore::Restore(QWidget* window, ScreenSize screen) const
{
    if (!window) return;
    QPoint pos = window->frameGeometry().topLeft();
    // The default is negative, so a missing entry fails the test below and keeps the current x. On
    // a screen 1920 wide, 0 to 1869 is accepted.
    const int x = GetProfileIntRange(nullptr, keys::kWindowPosX, INT32_MIN, INT32_MAX, kNoStoredPosition);
    if (x >= 0 && x < screen.width - 50) pos.setX(x);
    const int y = GetProfileIntRange(nullptr, keys::kWindowPosY, INT32_MIN, INT32_MAX, kNoStoredPosition);
    if (y >= 0 && y < screen.height - 50) pos.setY(y);
    window->move(pos);
}

void PosStore::Save(const QWidget* window) const
{
    if (!window || window->isMinimized()) return;
    const QRect r = window->frameGeometry();
    WriteProfileInt(nullptr, keys::kWindowPosX, r.left() < 0 ? 0 : r.left());
    WriteProfileInt(nullptr, keys::kWindowPosY, r.top() < 0 ? 0 : r.top());
}

int PosStore::GetProfileIntRange(const char* sectionOverride, const char* name, int minimum, int maximum,
                                 int defaultValue) const
{
    const auto v = ReadInt(SectionFor(sectionOverride), name);
    if (!v || *v < minimum || *v > maximum) return defaultValue;
    return static_cast<int>(*v);
}

bool PosStore::WriteProfileInt(const char* sectionOverride, const char* name, int value) const
{
    return WriteInt(SectionFor(sectionOverride), name, value);
}

float PosStore::GetProfileFloatRange(const char* sectionOverride, const char* name, float minimum,
                                     float maximum, float defaultValue) const
{
    std::uint32_t bits;
    std::memcpy(&bits, &defaultValue, 4);
    // A float with its sign bit set was stored as a negative integer, and the cast brings the same
    // bits back: -1082130432 becomes 0xBF800000, which is -1.0.
    if (const auto v = ReadInt(SectionFor(sectionOverride), name)) bits = static_cast<std::uint32_t>(*v);
    float f;
    std::memcpy(&f, &bits, 4);
    // A pattern that is no number (NaN, infinity) would pass both range checks.
    if (!std::isfinite(f) || f < minimum || f > maximum) return defaultValue;
    return f;
}

bool PosStore::WriteProfileFloat(const char* sectionOverride, const char* name, float value) const
{
    std::int32_t bits;
    std::memcpy(&bits, &value, 4);
    return WriteInt(SectionFor(sectionOverride), name, bits);
}

} // namespace vdui
