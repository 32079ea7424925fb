#include "AppTexts.h"

#include "vd470_program.h"
#include "vd470lib.h"
#include "vdcore/build_version.h"
#include "vdcore/file_version_info.h"

#if __has_include("vd470_service.h")
#include "vd470_service.h"
#define VD_HAVE_DRIVER_VERSION 1
#endif

#include <gnu/libc-version.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace vdui
{
namespace
{

std::string Format(const char* fmt, auto... args)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// The compiler's date with a single blank before a one-digit day ("Dec 8 2026").
std::string BuildDate()
{
    std::string d = __DATE__;
    if (d.size() > 4 && d[4] == ' ') d.erase(4, 1);
    return d;
}

} // namespace

std::string ComposeVersionText()
{
    // The program's own version block is linked into it: read in memory, not from the file.
    CFileVersionInfo info(VD_VERSION_TEXT);
    std::string text = "Software version ";
    text += Format("%d.%d.%d.%d", info.Major(), info.Minor(), info.Release(), info.Build());
    text += "    " + BuildDate() + "\nBuild  " + std::string(VD_PRIVATE_BUILD) + "\n";
    return text;
}

std::string ComposeHardwareText(int devIdx)
{
    char model[16] = {}, partNo[8] = {}, version[16] = {};
    if (devIdx < 0 || VD470_GetHardwareInfo(devIdx, model, partNo, version) != 0)
        return "Valdorix hardware is not accessible.";
    std::string text = Format("Device # %1d", devIdx);
    char serial[8] = {};
    if (VD470_GetSerialNumber(devIdx, serial) == 0)
        text += "    Serial #  " + std::string(serial, strnlen(serial, sizeof serial)) + "\n";
    else
        text += "    Cannot obtain serial number.\n";
    text += "Hardware part number  " + std::string(partNo, strnlen(partNo, sizeof partNo)) + "\n";
    text += "Hardware version   " + std::string(version, strnlen(version, sizeof version)) + "\n";
    char driver[32] = {};
#ifdef VD_HAVE_DRIVER_VERSION
    const int dr = VD470_GetDriverVersion(devIdx, driver);
#else
    const int dr = -1;
#endif
    if (dr == 0)
        text += "Driver version  " + std::string(driver, strnlen(driver, sizeof driver)) + "\n";
    else
        text += "Cannot obtain driver version.\n";
    int features = 0;
    const int fr = VD470_GetFeatures(devIdx, &features);
    text += fr == 0 ? Format("Feature set  %08X\n", static_cast<unsigned>(features))
                    : Format("Feature set  ERROR %d\n", fr);
    double resolution = 0;
    int steps = 0;
    const int rr = VD470_GetBaseResolution(devIdx, &resolution, &steps);
    text += rr == 0 ? Format("Base resolution  %1.0lf ps\n", resolution)
                    : Format("Base resolution  ERROR %d\n", rr);
    return text;
}

std::string ComposeAboutText(const std::string& versionText, const std::string& hardwareText, bool hardwareOk)
{
    std::string about = "Valdorix 470\n";
    about += versionText + "\n";
    about += hardwareText;
    if (!hardwareOk) about += "\n";
    return about;
}

SystemFacts ReadSystemFacts(const char* osReleasePath)
{
    SystemFacts f;
    utsname u{};
    if (uname(&u) == 0)
        f.kernel = std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
    f.libc = gnu_get_libc_version();
    std::ifstream in(osReleasePath);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string v = line.substr(12);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        f.productName = v;
        break;
    }
    f.pointerBits = static_cast<int>(sizeof(void*) * 8);
    f.usbBridged = vd470::UsbTableBridged();
    return f;
}

std::string ComposeSupportText(const std::string& aboutText, const SystemFacts& facts)
{
    std::string text = aboutText;
    text += "\nSystem reports " + facts.kernel;
    text += "\nC library version is " + facts.libc;
    if (!facts.productName.empty()) text += "\nProduct name: " + facts.productName;
    // The word size of the program itself, so a 64-bit build says 64 bit.
    text += facts.pointerBits == 64 ? "\nPlatform: 64 bit" : "\nPlatform: 32 bit";
    if (facts.usbBridged) text += "\nRunning in Wine";
    text += "\n";
    return text;
}

} // namespace vdui
