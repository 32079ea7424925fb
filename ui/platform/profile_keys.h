#pragma once
// The settings sections and keys the program's windows read and write themselves (the
// data model's own settings live in the core). One place, so that a window and a test
// never spell a key twice.
namespace vdui::keys
{

// The settings file: organisation and application.
inline constexpr char kOrganisation[] = "Veltrix";
inline constexpr char kApplication[] = "Valdorix470";

// The recent files.
inline constexpr char kRecentFileSection[] = "Recent File List";
inline constexpr char kRecentFileEntry[] = "File%1"; // 1-based

// A window's remembered place, in the window's own section.
inline constexpr char kWindowPosX[] = "WindowPosX";
inline constexpr char kWindowPosY[] = "WindowPosY";

} // namespace vdui::keys
