// A whole file on the tag reader, as a file reader opens it: the preamble checked against
// every file kind, and for the kind it matches the tag records up to Header_End.
#include "vdcore/tagfile.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!f) return 0;
    for (int kind = 0; kind <= kTagKindCount; ++kind) { // one kind beyond the table
        std::rewind(f);
        int version = -1;
        if (TagFile_ReadPreamble(f, kind, &version) != 0) continue;
        if (kind >= kTagKindCount || version < 0 || version > 3) __builtin_trap();
        TagFile_CheckValidity(kind, version);
        TagList list;
        for (int n = 0; n < 30000; ++n) {
            ReadTag t;
            const int r = TagFile_ReadTagHeader(f, kind, version, &t);
            if (r < 0) break;
            if (t.tagNo < 0 || t.tagNo >= kTagCount) __builtin_trap();
            list.Add(std::move(t));
            if (r == 1) break;
        }
        for (std::size_t i = 0; i < list.size(); ++i)
            TagFile_FindTag(kind, list, list[i].Ident().c_str(), kTagTypeAny, list[i].head.index);
    }
    std::fclose(f);
    return 0;
}
