#pragma once
// The error vocabulary: every code the library knows, with its name.
#include <cstdint>

namespace vd470
{

struct ErrorEntry {
    std::int32_t code;
    char name[40];
};

// The 63 named rows followed by the end row; `rows` gets 63.
const ErrorEntry* ErrorTable(int* rows);
// Writes the name of `code` (or "Unknown Error") into `out` (40 bytes).
void ErrorName(int code, char* out);

} // namespace vd470
