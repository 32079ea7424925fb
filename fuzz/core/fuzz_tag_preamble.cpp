// The preamble reader on any bytes: the first byte picks the expected file kind.
#include "vdcore/tagfile.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const int kind = data[0] % 8; // includes one kind beyond the table
    std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data + 1), size - 1, "rb");
    if (!f) return 0;
    int version = -1;
    const int r = TagFile_ReadPreamble(f, kind, &version);
    if (r == 0 && (version < 0 || version > 3)) __builtin_trap();
    std::fclose(f);
    return 0;
}
