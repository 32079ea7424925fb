#pragma once
// Shared pieces of the service routines.
#include "devrecord.h"

#include <cstdint>

namespace vd470svc
{

// Shows a message through the installed handler.
void Message(const char* text, const char* caption, int icon);

// Register images the service routines keep beside the library's record.
struct ServiceShadows {
    std::uint32_t fifoEnableOld; // 0xB4
    std::uint32_t configWriter;  // 0x10C, WriteConfigRegister
    std::uint32_t configBytes;   // 0x10C, WriteConfigBytes268
    std::uint32_t config110;     // 0x110
    std::uint32_t config114;     // 0x114
    std::uint8_t identBlock[12]; // 0x94
    std::uint32_t fanPwm;        // 0xA8
};
ServiceShadows& Shadows(int devidx);

} // namespace vd470svc
