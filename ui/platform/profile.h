#pragma once
// The program's settings store: an INI file per user (under $XDG_CONFIG_HOME),
// organisation "Veltrix", application "Valdorix470". A section written with
// backslashes ("1000001\ControlPanel") is the group with slashes.
#include <QSettings>
#include <QString>

#include <memory>

namespace vdui
{

std::unique_ptr<QSettings> OpenProfile();
QString ProfileGroup(const QString& section);

} // namespace vdui
