#pragma once
// Status texts are centred in the state pane by blanks, as many as each text names.
#include <string>

namespace vdui
{

inline std::string PadStatus(const char* text, int before, int after)
{
    return std::string(static_cast<std::size_t>(before), ' ') + text +
           std::string(static_cast<std::size_t>(after), ' ');
}

} // namespace vdui
