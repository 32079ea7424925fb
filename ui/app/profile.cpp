#include "profile.h"

namespace vdui
{

std::unique_ptr<QSettings> OpenProfile()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Veltrix"),
                                       QStringLiteral("Valdorix470"));
}

QString ProfileGroup(const QString& section)
{
    QString g = section;
    g.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return g;
}

} // namespace vdui
