// Arbitrary text as a simulated-machine configuration: it parses or is refused
// with a ConfigError, nothing else.
#include "vdsim/config.h"
#include "vdsim/machine.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        vdsim::ParseMachineConfig(text, "fuzz");
    } catch (const vdsim::ConfigError&) {
    }
    return 0;
}
