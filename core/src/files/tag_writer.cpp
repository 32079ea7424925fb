/*
 * Turns an ident and a type into a row of the tag dictionary and writes tags by that row. The
 * look-up table is built at the first request and then shared by the sink's writes and the
 * reader's getters. In the sink, one refused write clears m_ok and turns the later ones into
 * no-ops. The two functions at the end write fixed runs of tags and return nothing, so their
 * caller has to ask Ok() afterwards.
 */
#include "files/tag_writer.h"

#include "vdcore/histogram.h"

#include <cmath>
#include <string>
#include <unordered_map>

namespace vdcore
{

namespace
{

std::string Key(const char* ident, std::uint32_t type)
{
    // The type's raw bytes after the newline keep rows apart that share an ident but differ in
    // type.
    std::string k(ident);
    k.push_back('\n');
    k.append(reinterpret_cast<const char*>(&type), sizeof type);
    return k;
}

const std::unordered_map<std::string, int>& Rows()
{
    static const std::unordered_map<std::string, int> rows = [] {
        std::unordered_map<std::string, int> m;
        // Row 0 stays out because TagNo returns 0 for "not found"; of rows with equal ident and
        // type, emplace keeps the first.
        for (int t = 1; t < kTagCount; ++t)
            m.emplace(Key(g_TagDictionary[t].ident, g_TagDictionary[t].type), t);
        return m;
    }();
    return rows;
}

} // namespace

int TagNo(const char* ident, std::uint32_t type)
{
    const auto& rows = Rows();
    const auto it = rows.find(Key(ident, type));
    return it == rows.end() ? 0 : it->second;
}

const TagDictionaryEntry& TagEntry(const char* ident, std::uint32_t type)
{
    // An unknown ident gives the entry of row 0.
    return g_TagDictionary[TagNo(ident, type)];
}

void TagSink::Row(int tagNo, std::int32_t index, double value)
{
    if (!m_ok) return;
    if (tagNo <= 0 || TagFile_WriteTag(m_f, tagNo, index, value) < 0) m_ok = false;
}

void TagSink::Put(const char* ident, std::uint32_t type, std::int32_t index, double value)
{
    Row(TagNo(ident, type), index, value);
}

void TagSink::Text(const char* ident, std::int32_t index, const std::string& text)
{
    if (!m_ok) return;
    const int tagNo = TagNo(ident, kTagTypeAnsiString);
    if (tagNo <= 0 || TagFile_WriteTag(m_f, tagNo, index, 0.0, text.size(), text.data()) < 0) m_ok = false;
}

void TagSink::FloatExt(const char* pattern, const std::string& extension, std::int32_t index, double value)
{
    if (!m_ok) return;
    // The row is found by the unextended pattern; the extension goes along separately, its length
    // counting the terminating zero.
    const int tagNo = TagNo(pattern, kTagTypeFloat8);
    if (tagNo <= 0 || TagFile_WriteTag(m_f, tagNo, index, value, 0, nullptr,
                                       static_cast<int>(extension.size()) + 1, extension.c_str()) < 0)
        m_ok = false;
}

void WriteMeasDescTags(TagSink& w, const CHistogram& h, std::int32_t acquisitionMs)
{
    // The file holds the factor, not the code: code 3 is written as 8.
    w.Int("MeasDesc_BinningFactor", -1, std::ldexp(1.0, h.m_nBinning));
    w.Int("MeasDesc_Offset", -1, h.m_nOffset);
    w.Int("MeasDesc_AcquisitionTime", -1, acquisitionMs);
    w.Int("MeasDesc_StopAt", -1, h.m_nStopAt);
    w.Bool("MeasDesc_StopOnOvfl", -1, h.m_bStopOnOvfl != 0);
    w.Bool("MeasDesc_Restart", -1, h.m_bRestart != 0);
}

void WriteDisplayTags(TagSink& w, const CHistogram& h)
{
    w.Bool("CurSWSetting_DispLog", -1, h.m_bDispLog != 0);
    w.Int("CurSWSetting_DispAxisTimeFrom", -1, h.m_nTimeAxisFrom);
    w.Int("CurSWSetting_DispAxisTimeTo", -1, h.m_nTimeAxisTo);
    w.Int("CurSWSetting_DispAxisCountFrom", -1, h.m_nCountAxisFrom);
    w.Int("CurSWSetting_DispAxisCountTo", -1, h.m_nCountAxisTo);
    w.Int("CurSWSetting_DispCurves", -1, kDisplayTraces);
    for (int t = 0; t < kDisplayTraces; ++t) {
        w.Int("CurSWSetting_DispCurve_MapTo", t, h.m_DispCurves[t].nMapTo);
        w.Bool("CurSWSetting_DispCurve_Show", t, h.m_DispCurves[t].bShow != 0);
    }
}

} // namespace vdcore
