#pragma once
// The settings file behind LoadSettings and SaveSettings.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QSettings;

namespace vdcore::settings
{

// The per-user INI file of the program; null, with `why` set, when its path names something
// other than a regular file (QSettings would wait on a pipe for good).
std::unique_ptr<QSettings> OpenStore(std::string& why);
// The group of a section for the open board: "<serial>/<section>".
std::string SectionName(const char* section);
// A stored 32-bit word (signed or unsigned text, any locale); none when unreadable.
std::optional<std::int32_t> ParseStoredInt(const std::string& text);

} // namespace vdcore::settings
