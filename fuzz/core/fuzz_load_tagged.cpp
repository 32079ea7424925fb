// The tagged file reader on any bytes, through the data model as the document opens a
// file; the kind follows the file's own preamble, and the record range of a time-tagged
// file is answered with the whole file.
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
    h.m_nLoadedKind = (size >= 8 && std::memcmp(data, g_TagFileKinds[kTagKindVTU].magic, 8) == 0) ? 1 : 2;
    const int loaded = h.LoadTaggedFile(f);
    std::fclose(f);
    if (loaded) vdfuzz::CheckModel(h);
    return 0;
}
