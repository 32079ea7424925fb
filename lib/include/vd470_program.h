#pragma once
// Internal helpers of the library that the acquisition program calls besides
// the exported functions. The program links the static library; the shared
// library does not export these.
namespace vd470
{

// 1 when this is a 32-bit process on a 64-bit system, else 0 (support text).
int IsWow64();

// True when a bridge library has taken the USB function table over.
bool UsbTableBridged();

// Registers the program's main window for the removal of an open USB unit
// (unit = device index minus 4): `handler` is called with the window when a
// request on the unit finds it removed. 0, or a negative USB backend code
// (-201 no window or unit out of range, -208 unit not open).
using UsbRemovalHandler = void (*)(void* window, int unit);
int UsbRegisterRemoval(int unit, void* window, void** notification, UsbRemovalHandler handler);

} // namespace vd470
