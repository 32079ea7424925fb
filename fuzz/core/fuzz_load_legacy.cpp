// The legacy file reader on any bytes, through the data model; the record range of a
// T3 file is answered with the whole file.
#include "fuzz_model.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vdfuzz::PrepareEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    CHistogram& h = vdfuzz::Model();
    std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!f) return 0;
    const int loaded = h.LoadLegacyFile(f);
    std::fclose(f);
    if (loaded) vdfuzz::CheckModel(h);
    return 0;
}
