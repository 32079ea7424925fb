#pragma once
// Texts that identify the program's data files.
namespace vdcore
{

inline constexpr const char* kIdentityText = "Valdorix 470"; // identity of the program's files
inline constexpr const char* kContentVersion = "2.0";        // content version of histogram files
inline constexpr const char* kLegacyFormatVersion = "1.0";   // format version of the legacy files

} // namespace vdcore
