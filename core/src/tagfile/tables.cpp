/*
 * Constant tables indexed by file kind and by format version; the preamble code writes their texts
 * as eight-byte fields and compares against them when reading.
 */
#include "vdcore/tagfile.h"

const TagFileKind g_TagFileKinds[kTagKindCount] = {
    {0xFFFFFFFFu, "VXTFF", "*", "VX Tagged Format Files"},
    {0x00000001u, "VXTTTR", "VTU", "TTTR raw data files"},
    {0x00000002u, "VXHISTO", "VHU", "TCSPC histogram files"},
    {0x00000010u, "VXRESLT", "VXRES", "Result files"},
    {0x00000020u, "VXCOMNT", "VCO", "User comment files"},
    {0x00000100u, "VXDEFLT", "VUS", "User settings"},
    {0x00001000u, "VXDEFLT", "VFS", "Factory settings"},
};

// One row more than kTagFormatVersionCount, so a search bounded by that count stops before the
// last row.
const TagFormatVersion g_TagFormatVersions[kTagFormatVersionCount + 1] = {
    {0, "00.0.0", "2010-01-01", "2099-12-31"},
    {1, "00.0.1", "2012-01-01", "2099-12-31"},
    {2, "1.0.00", "2013-01-01", "2099-12-31"},
    {3, "1.1.00", "2014-12-01", "2099-12-31"},
    {9999, "", "", ""},
};
