/*
 * Composes the plain-text blocks that identify the program, the board and the host system. The
 * texts build on each other: ProgramFileVersion feeds ComposeVersionText, the caller joins that
 * result and the hardware text through ComposeAboutText, and ComposeSupportText appends what
 * ReadSystemFacts gathered. The functions share no state and pass everything by argument and
 * return value.
 */
#include "AppTexts.h"

#include "vdcore/build_version.h"
#include "vdcore/file_version_info.h"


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
    // Output beyond 255 characters is cut, not overrun. The arguments go through C varargs, so
    // pass numbers or C strings, not std::string.
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// The compiler's date with a single blank before a one-digit day ("Dec 8 2026").
std::string BuildDate()
{
    std::string d = __DATE__;
    // __DATE__ pads a one-digit day with a second blank, which sits at index 4. With a two-digit
    // day index 4 holds a digit and nothing is erased.
    if (d.size() > 4 && d[4] == ' ') d.erase(4, 1);
    return d;
}

} // namespace

std::string ProgramFileVersion()
{
    // The program's own version block is linked into it: read in memory, not from the file.
    CFileVersionInfo info(VD_VERSION_TEXT);
    return Format("%d.%d.%d.%d", info.Major(), info.Minor(), info.Release(), info.Build());
}

std::string ComposeVersionText()
{
    std::string text = "Software version " + ProgramFileVersion();
    text += "    " + BuildDate() + "\nBuild  " + std::string(VD_PRIVATE_BUILD) + "\n";
    return text;
}

std::string ComposeHardwareText(const vdcore::DeviceIdentity& id)
{
    // Unlike the full block, this sentence ends without a newline; ComposeAboutText adds one when
    // hardwareOk is false.
    if (id.devIdx < 0 || !id.accessible) return "Valdorix hardware is not accessible.";
    std::string text = Format("Device # %1d", id.devIdx);
    if (id.serialOk)
        text += "    Serial #  " + id.serial + "\n";
    else
        text += "    Cannot obtain serial number.\n";
    text += "Hardware part number  " + id.partNo + "\n";
    text += "Hardware version   " + id.version + "\n";
    if (id.driverOk)
        text += "Driver version  " + id.driver + "\n";
    else
        text += "Cannot obtain driver version.\n";
    // A result code of 0 means the value is valid; otherwise the code itself is printed in its
    // place. Features of 0x1F print as 0000001F.
    text += id.featuresRc == 0 ? Format("Feature set  %08X\n", static_cast<unsigned>(id.features))
                               : Format("Feature set  ERROR %d\n", id.featuresRc);
    text += id.resolutionRc == 0 ? Format("Base resolution  %1.0lf ps\n", id.resolution)
                                 : Format("Base resolution  ERROR %d\n", id.resolutionRc);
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

SystemFacts ReadSystemFacts(bool usbBridged, const char* osReleasePath)
{
    SystemFacts f;
    utsname u{};
    if (uname(&u) == 0)
        f.kernel = std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
    f.libc = gnu_get_libc_version();
    // If the file cannot be opened the loop never runs, productName stays empty and the support
    // text leaves its line out.
    std::ifstream in(osReleasePath);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        // 12 is the length of "PRETTY_NAME=".
        std::string v = line.substr(12);
        // Quotes go only as a matching pair; the size check keeps a lone quote from counting as
        // both ends.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        f.productName = v;
        break;
    }
    f.pointerBits = static_cast<int>(sizeof(void*) * 8);
    f.usbBridged = usbBridged;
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
