#include "profile.h"

#include "profile_keys.h"

namespace vdui
{

std::unique_ptr<QSettings> OpenProfile()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QLatin1String(keys::kOrganisation),
                                       QLatin1String(keys::kApplication));
}

QString ProfileGroup(const QString& section)
{
    QString g = section;
    g.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return g;
}

} // namespace vdui
