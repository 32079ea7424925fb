/*
 * Sorts each argument into the file to open, the wanted serial or the ignored switches.
 */
#include "CommandLine.h"

namespace vdui
{

void CDeviceCommandLineInfo::ParseParam(const QString& param)
{
    static const QString kSerial = QStringLiteral("serial=");
    QString sw;
    if (param.startsWith(QLatin1Char('-'))) {
        sw = param.mid(1);
    } else if (param.startsWith(QLatin1Char('/')) && param.mid(1).startsWith(kSerial, Qt::CaseInsensitive)) {
        sw = param.mid(1);
    } else {
        // Later plain parameters are dropped. "/data/run.vhu" lands here because no "serial="
        // follows its slash.
        if (m_strFileName.isEmpty()) m_strFileName = param;
        return;
    }
    // A repeated serial replaces the earlier one; "-Serial=Ab12" yields "Ab12".
    if (sw.startsWith(kSerial, Qt::CaseInsensitive))
        m_strWantedSerial = sw.mid(kSerial.size());
    else
        m_ignoredSwitches << param;
}

void CDeviceCommandLineInfo::Parse(const QStringList& arguments)
{
    for (const QString& a : arguments)
        ParseParam(a);
}

} // namespace vdui
