/*
 * Gates each device's configuration reader, which goes on only after a 0. A mismatch stays silent
 * because Configure tries several device classes, one after another, on the same file.
 */
#include "devicecfg.h"

#include "scanmode.h"
#include "services.h"

namespace mono
{

void warnConfig(const TScanMode& form, const TCFGFile& cfg)
{
    services::messageBox(Icon::Warning, form.namePrefix() + QString::fromStdString(cfg.ErrorMessage()),
                         Buttons::Ok);
}

int checkDevice(const TScanMode& form, TCFGFile& cfg, const char* device)
{
    if (!cfg.Exists()) {
        warnConfig(form, cfg);
        return -8;
    }
    std::string named;
    if (!cfg.ReadString("Hardware", "Monochromator1", named)) {
        warnConfig(form, cfg);
        return -9;
    }
    return upperAscii(trimBlanks(named)) == upperAscii(device) ? 0 : -9;
}

} // namespace mono
