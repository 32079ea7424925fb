/*
 * Keeps the constant table of record layouts and finds an entry by its type code.
 */
#include "vdcore/tttr_records.h"

const TTTRRecordTypeInfo g_TTTRRecordTypes[kTTTRRecordTypeCount] = {
    {kRecTypeT2C, "Valdorix 470C T2", 32, 0x80000000u, 0x7E000000u, 25, 0x01FFFFFFu, 0, 0, 0, 0x1E000000u, 25,
     33554432u},
    {kRecTypeT3C, "Valdorix 470C T3", 32, 0x80000000u, 0x7E000000u, 25, 0x01FFFC00u, 10, 0x3FFu, 0,
     0x1E000000u, 25, 1024u},
    {kRecTypeT2F, "Valdorix 470F T2", 32, 0x80000000u, 0x7E000000u, 25, 0x01FFFFFFu, 0, 0, 0, 0x1E000000u, 25,
     33554432u},
    {kRecTypeT3F, "Valdorix 470F T3", 32, 0x80000000u, 0x7E000000u, 25, 0x01FFFC00u, 10, 0x3FFu, 0,
     0x1E000000u, 25, 1024u},
};

// The result points into the static table, so callers must not free it; an unknown code gives
// null, which they must test for.
const TTTRRecordTypeInfo* TTTR_FindRecordType(std::uint32_t code)
{
    for (const auto& t : g_TTTRRecordTypes)
        if (t.code == code) return &t;
    return nullptr;
}
