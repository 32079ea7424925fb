// The tag record reader on any bytes, as a file reader uses it: records until Header_End or
// an error, kept in a list and looked up again by ident and index.
#include "vdcore/tagfile.h"

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const int kind = data[0] % 8;
    const int version = data[1] % 5;
    std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data + 2), size - 2, "rb");
    if (!f) return 0;
    TagList list;
    for (int n = 0; n < 30000; ++n) {
        ReadTag t;
        const int r = TagFile_ReadTagHeader(f, kind, version, &t);
        if (r < 0) break;
        if (t.tagNo < 0 || t.tagNo >= kTagCount) __builtin_trap();
        if (TagFile_IsLongType(t.head.type) && t.tagNo != 0 && t.payload.size() != t.ValueBits())
            __builtin_trap();
        list.Add(std::move(t));
        if (r == 1) break;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string ident = list[i].Ident();
        const int pos = TagFile_FindTag(kind, list, ident.c_str(), kTagTypeAny, list[i].head.index);
        if (pos != kTagErrWrongKind && (pos < 0 || static_cast<std::size_t>(pos) > i)) __builtin_trap();
    }
    std::fclose(f);
    return 0;
}
