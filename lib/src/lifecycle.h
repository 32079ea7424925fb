#pragma once
// Internal operations of opening and initialising a device that other files
// of the library share.
namespace vd470
{

// Called once, after the machine is up and before the first device opens.
// By default it arranges for all devices to close at process exit, before the
// machine goes down; the shared library puts its own in place, which also
// closes them when it is unloaded.
extern void (*g_firstOpenHook)();

// The hardware version text ("n.a." without a valid info block); returns its length.
int FormatHardwareVersion(int devidx, char* out16);
// Writes the mode registers of a measurement mode; 0 or a negative code.
int ProgramMeasMode(int devidx, int mode);

// VD470_CloseDevice for every index; at process exit and at the unload of the
// shared library.
void CloseAllDevices();

} // namespace vd470
