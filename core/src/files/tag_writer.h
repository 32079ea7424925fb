#pragma once
// Small helpers over the tag writer and the tag dictionary for the file writers.
#include "vdcore/tagfile.h"

#include <cstdint>
#include <cstdio>
#include <string>

class CHistogram;

namespace vdcore
{

// The dictionary row of an ident (or of an extended ident's pattern) of the given type;
// 0 (<no_tag>) when the dictionary has none.
int TagNo(const char* ident, std::uint32_t type);
const TagDictionaryEntry& TagEntry(const char* ident, std::uint32_t type);

// Writes tags one after the other and stops writing at the first refused one, so that a
// sequence of writes is checked once at its end.
class TagSink
{
  public:
    explicit TagSink(std::FILE* f) : m_f(f) {}

    bool Ok() const { return m_ok; }
    void Fail() { m_ok = false; }
    std::FILE* File() const { return m_f; }

    void Int(const char* ident, std::int32_t index, double value) { Put(ident, kTagTypeInt8, index, value); }
    void Bool(const char* ident, std::int32_t index, bool value)
    {
        Put(ident, kTagTypeBool8, index, value ? 1.0 : 0.0);
    }
    void Bits(const char* ident, std::int32_t index, double value)
    {
        Put(ident, kTagTypeBitSet64, index, value);
    }
    void Float(const char* ident, std::int32_t index, double value)
    {
        Put(ident, kTagTypeFloat8, index, value);
    }
    void DateTime(const char* ident, std::int32_t index, double day)
    {
        Put(ident, kTagTypeTDateTime, index, day);
    }
    void Text(const char* ident, std::int32_t index, const std::string& text);
    // A float tag whose ident is a pattern extended by a text ("Par%s" + "Value0").
    void FloatExt(const char* pattern, const std::string& extension, std::int32_t index, double value);
    // Writes a tag by its dictionary row.
    void Row(int tagNo, std::int32_t index, double value);

  private:
    void Put(const char* ident, std::uint32_t type, std::int32_t index, double value);

    std::FILE* m_f;
    bool m_ok = true;
};

// The measurement description rows both file headers write, in this order; the
// acquisition time is the one of the run the file belongs to.
void WriteMeasDescTags(TagSink& w, const CHistogram& h, std::int32_t acquisitionMs);
// The display settings rows (log scale, axis ranges, trace map) both file headers write.
void WriteDisplayTags(TagSink& w, const CHistogram& h);

// The bounded text of a fixed character field (the field need not be terminated).
template <std::size_t N> std::string FieldText(const char (&field)[N])
{
    std::size_t n = 0;
    while (n < N && field[n])
        ++n;
    return std::string(field, n);
}

} // namespace vdcore
