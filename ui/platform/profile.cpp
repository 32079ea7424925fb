#include "profile.h"

#include "profile_keys.h"
#include "vdcore/file_access.h"

namespace vdui
{

std::unique_ptr<QSettings> OpenProfile()
{
    // A pipe or a device where the settings file belongs would block QSettings as it reads:
    // the windows then keep their defaults (the data model's load already said why).
    if (!vdcore::NotARegularFile(vdcore::SettingsFilePath()).empty())
        return std::make_unique<QSettings>(QStringLiteral("/dev/null"), QSettings::IniFormat);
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
