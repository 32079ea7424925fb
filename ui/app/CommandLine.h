#pragma once
// The program's command line: a file to open and the wanted board's serial.
#include <QString>
#include <QStringList>

namespace vdui
{

class CDeviceCommandLineInfo
{
  public:
    // Paths start with "/" on this system, so a switch starts with "-"; the
    // one exception is "/serial=" (any case). The serial keeps its case. The
    // first plain parameter is the file to open, wherever the switches are.
    void ParseParam(const QString& param);
    void Parse(const QStringList& arguments); // without the program name

    QString m_strFileName;
    QString m_strWantedSerial;
    QStringList m_ignoredSwitches;
};

} // namespace vdui
