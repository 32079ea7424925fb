// Both line dialects' classification and parsing over arbitrary reply lines.
#include "lineunits.h"

#include <algorithm>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mono::GratingUnit grating(false);
    mono::StepperUnit stepper;
    const std::string all(reinterpret_cast<const char*>(data), size);
    std::size_t begin = 0, longest = 0;
    bool first = true;
    // The <= gives an empty input, or one ending in a newline, a last empty line: "a\n" is handled
    // as "a" and "". After that line begin is past the size and the loop ends.
    while (begin <= all.size()) {
        std::size_t end = all.find('\n', begin);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(begin, end - begin);
        longest = std::max(longest, line.size());
        if (first) stepper.ComSend(line); // not open: only remembered as the last command
        first = false;
        const int g = grating.Classify(line);
        const int s = stepper.Classify(line);
        if (g < -1 || g > 1 || s < -2 || s > 4) __builtin_trap();
        // A name may have been kept from an earlier line, so the bound is the longest line so far,
        // not the current one.
        for (int n = 1; n <= 8; ++n)
            if (grating.gratingName(n).size() > longest) __builtin_trap();
        begin = end + 1;
    }
    return 0;
}
