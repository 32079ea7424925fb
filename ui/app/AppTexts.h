#pragma once
// The identity and support texts of the Help menu: version, hardware, About
// and support information.
#include "vdcore/device_status.h"
#include <string>

namespace vdui
{

// "Software version a.b.c.d    Mon dd yyyy\nBuild  <private build>\n"
std::string ComposeVersionText();
// The open board's identity block, or "Valdorix hardware is not accessible."
// The program's file version, "a.b.c.d".
std::string ProgramFileVersion();
std::string ComposeHardwareText(const vdcore::DeviceIdentity& identity);
// Product line, version text and hardware text joined.
std::string ComposeAboutText(const std::string& versionText, const std::string& hardwareText,
                             bool hardwareOk);

// What the support text says about the system it runs on.
struct SystemFacts {
    std::string kernel;      // from uname: system, release, version, machine
    std::string libc;        // C library version
    std::string productName; // PRETTY_NAME of /etc/os-release; empty when unreadable
    int pointerBits = 64;    // the program's own word size
    bool usbBridged = false; // a bridge library took the USB function table over
};
SystemFacts ReadSystemFacts(bool usbBridged, const char* osReleasePath = "/etc/os-release");
std::string ComposeSupportText(const std::string& aboutText, const SystemFacts& facts);

} // namespace vdui
