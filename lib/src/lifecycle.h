#pragma once
// Internal operations of opening and initialising a device that other files
// of the library share.
namespace vd470
{

// Called once, after the machine is up and before the first device opens;
// the shared library uses it to close all devices when it is unloaded.
extern void (*g_firstOpenHook)();

// The hardware version text ("n.a." without a valid info block); returns its length.
int FormatHardwareVersion(int devidx, char* out16);
// Writes the mode registers of a measurement mode; 0 or a negative code.
int ProgramMeasMode(int devidx, int mode);

// VD470_CloseDevice for every index; for the unload of the shared library.
void CloseAllDevices();

} // namespace vd470
