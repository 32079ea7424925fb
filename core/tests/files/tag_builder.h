/*
 * Keeps a tagged file as a list of TagSpec records plus bulk data, so that a header can be edited
 * in memory and written out again. FromFile or the adding calls fill the list in file order, the
 * lookup calls address a record by ident and index, and Write goes through the list once before it
 * patches data offsets in place. ReadFileTags is the checking side: it keeps the records as read,
 * Header_End included, whereas FromFile leaves that one out because Write adds it. A file that
 * cannot be opened or read gives an empty or shortened result, not an error.
 */
#pragma once
// A small builder of tagged files on the tag writer: records are listed (or taken from
// an existing file), changed, dropped, and written again with their bulk data, so that
// a test can craft exactly the file it needs.
#include "files/tag_writer.h"
#include "vdcore/tagfile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace filetest
{

// One record to write. `isText` decides whether `text` or `value` counts; integers travel through
// the double too, so beyond 2^53 they may be rounded.
struct TagSpec {
    int tagNo = 0;
    std::string ext; // text extension of an extended ident
    std::int32_t index = -1;
    double value = 0;
    std::string text;
    bool isText = false;
};

class TagFileBuilder
{
  public:
    explicit TagFileBuilder(int kind = kTagKindVHU) : kind(kind) {}

    // Takes the records of a file's header (up to Header_End) and its bulk data.
    static TagFileBuilder FromFile(const std::string& path, int kind)
    {
        TagFileBuilder b(kind);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        // The caller gets an empty builder here, so a missing file shows only in `tags` being
        // empty.
        if (!f) return b;
        int version = 0;
        if (TagFile_ReadPreamble(f, kind, &version) != 0) {
            std::fclose(f);
            return b;
        }
        for (;;) {
            ReadTag t;
            const int r = TagFile_ReadTagHeader(f, kind, version, &t);
            // Stops at Header_End as well as on a read error; after Header_End the stream stands
            // at the first byte of the bulk data, which the loop below relies on.
            if (r != 0) break;
            // Find and Drop use the number as an index into g_TagDictionary, so records without a
            // positive one are left out and will be absent from a rewritten file.
            if (t.tagNo <= 0 || t.tagNo == kTagFastLoadEnd) continue;
            TagSpec s;
            s.tagNo = t.tagNo;
            s.ext = t.extText;
            s.index = t.head.index;
            const std::uint32_t type = t.head.type;
            if (type == kTagTypeAnsiString) {
                s.isText = true;
                // The payload size bounds the search for the terminator, so a text that fills its
                // payload without a zero is still taken whole.
                s.text.assign(reinterpret_cast<const char*>(t.payload.data()),
                              strnlen(reinterpret_cast<const char*>(t.payload.data()), t.payload.size()));
            } else if (type == kTagTypeFloat8 || type == kTagTypeTDateTime) {
                s.value = t.ValueDouble();
            } else if (type == kTagTypeBool8) {
                s.value = t.ValueBits() ? 1 : 0;
            } else {
                s.value = static_cast<double>(t.ValueInt());
            }
            b.tags.push_back(s);
        }
        unsigned char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            b.data.insert(b.data.end(), buf, buf + n);
        std::fclose(f);
        return b;
    }

    TagFileBuilder& Add(const char* ident, std::uint32_t type, std::int32_t index, double value)
    {
        // Appends without looking for an equal ident and index, so duplicates can be made on
        // purpose; Find then returns the first.
        TagSpec s;
        s.tagNo = vdcore::TagNo(ident, type);
        s.index = index;
        s.value = value;
        tags.push_back(s);
        return *this;
    }
    TagFileBuilder& Int(const char* ident, std::int32_t index, double v)
    {
        return Add(ident, kTagTypeInt8, index, v);
    }
    TagFileBuilder& Bool(const char* ident, std::int32_t index, bool v)
    {
        return Add(ident, kTagTypeBool8, index, v ? 1 : 0);
    }
    TagFileBuilder& Float(const char* ident, std::int32_t index, double v)
    {
        return Add(ident, kTagTypeFloat8, index, v);
    }
    TagFileBuilder& Text(const char* ident, std::int32_t index, const std::string& text)
    {
        TagSpec s;
        s.tagNo = vdcore::TagNo(ident, kTagTypeAnsiString);
        s.index = index;
        s.text = text;
        s.isText = true;
        tags.push_back(s);
        return *this;
    }

    // Compares the dictionary ident and the index but not `ext`. The pointer leads into `tags` and
    // must not be used after a call that adds or drops records.
    TagSpec* Find(const char* ident, std::int32_t index = -1)
    {
        for (auto& s : tags)
            if (std::strcmp(g_TagDictionary[s.tagNo].ident, ident) == 0 && s.index == index) return &s;
        return nullptr;
    }
    TagFileBuilder& Drop(const char* ident, std::int32_t index = -1)
    {
        for (auto it = tags.begin(); it != tags.end(); ++it)
            if (std::strcmp(g_TagDictionary[it->tagNo].ident, ident) == 0 && it->index == index) {
                // Erasing invalidates the iterator, so the loop ends here; a second record with
                // the same ident and index needs another call.
                tags.erase(it);
                break;
            }
        return *this;
    }
    TagFileBuilder& Set(const char* ident, std::int32_t index, double value)
    {
        // A missing record is passed over silently. On a text record the new value has no effect,
        // since Write looks at `text` there.
        if (TagSpec* s = Find(ident, index)) s->value = value;
        return *this;
    }
    TagFileBuilder& SetText(const char* ident, std::int32_t index, const std::string& text)
    {
        if (TagSpec* s = Find(ident, index)) s->text = text;
        return *this;
    }

    // Writes the file. Data offsets that a test did not fix are pointed at the blocks
    // of `curveBins` (block i after block i-1) when they are given, else kept.
    bool Write(const std::string& path) const
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        bool ok = TagFile_InitWriter() == 0 && TagFile_WritePreamble(f, kind) == 0;
        std::vector<long> offsetPositions;
        for (const TagSpec& s : tags) {
            if (!ok) break;
            // Taken before the record is written, so that the patch loop can later overwrite it
            // from its first byte.
            if (s.tagNo == kTagHistResDscrDataOffset) offsetPositions.push_back(std::ftell(f));
            int r;
            if (s.isText)
                r = TagFile_WriteTag(f, s.tagNo, s.index, 0, s.text.size(), s.text.data());
            else if (!s.ext.empty())
                r = TagFile_WriteTag(f, s.tagNo, s.index, s.value, 0, nullptr,
                                     static_cast<int>(s.ext.size()) + 1, s.ext.c_str());
            else
                r = TagFile_WriteTag(f, s.tagNo, s.index, s.value);
            // A tag that reports kTagErrOldVersion does not end the write; other negative results
            // do.
            ok = r >= 0 || r == kTagErrOldVersion;
        }
        if (ok && headerEnd) ok = TagFile_WriteTag(f, kTagHeaderEnd, -1, 0) >= 0;
        std::vector<long> blockStarts;
        for (const auto& block : curveBins) {
            // An empty block still gets a start, equal to that of the next one. With blocks of 10
            // and 5 bins behind a header that ends at 1024, the starts are 1024 and 1064.
            blockStarts.push_back(std::ftell(f));
            if (!block.empty()) ok = ok && std::fwrite(block.data(), 4, block.size(), f) == block.size();
        }
        if (!data.empty() && curveBins.empty())
            ok = ok && std::fwrite(data.data(), 1, data.size(), f) == data.size();
        if (!records.empty()) ok = ok && std::fwrite(records.data(), 4, records.size(), f) == records.size();
        // Pairs the i-th offset record with the i-th block and gives it index i, whatever index
        // was listed. Surplus offset records keep their listed value.
        for (std::size_t i = 0; i < offsetPositions.size() && i < blockStarts.size() && ok; ++i) {
            ok = std::fseek(f, offsetPositions[i], SEEK_SET) == 0 &&
                 TagFile_WriteTag(f, kTagHistResDscrDataOffset, static_cast<std::int32_t>(i),
                                  static_cast<double>(blockStarts[i])) >= 0;
        }
        // Closing comes first in the expression, so the file is closed even after a failure, and
        // an error while flushing counts too.
        return std::fclose(f) == 0 && ok;
    }

    int kind;
    std::vector<TagSpec> tags;
    bool headerEnd = true;
    // Goes right behind the header without any change to the listed offsets, so a header of
    // another length moves the data away from them.
    std::vector<unsigned char> data;                   // bulk data as read from a file
    std::vector<std::vector<std::uint32_t>> curveBins; // bins per curve block, written instead of `data`
    std::vector<std::uint32_t> records;                // T3 records after the header
};

// The header records of a tagged file in file order, and where its header ends.
struct FileTags {
    std::vector<ReadTag> records;
    // Position just behind Header_End; stays -1 when reading breaks off before it.
    long headerEnd = -1;
    long fileSize = 0;
    const ReadTag* Get(const char* ident, std::int32_t index = -1) const
    {
        for (const auto& r : records)
            if (r.Ident() == ident && r.head.index == index) return &r;
        return nullptr;
    }
    int Count(const char* ident) const
    {
        int n = 0;
        for (const auto& r : records)
            n += r.Ident() == ident;
        return n;
    }
};

inline FileTags ReadFileTags(const std::string& path, int kind = kTagKindVHU)
{
    FileTags out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    int version = 0;
    if (TagFile_ReadPreamble(f, kind, &version) == 0) {
        for (;;) {
            ReadTag t;
            const int r = TagFile_ReadTagHeader(f, kind, version, &t);
            if (r < 0) break;
            out.records.push_back(t);
            if (r == 1) {
                out.headerEnd = std::ftell(f);
                break;
            }
        }
    }
    // The size is taken even when the preamble or a record was refused.
    std::fseek(f, 0, SEEK_END);
    out.fileSize = std::ftell(f);
    std::fclose(f);
    return out;
}

inline std::string TextOf(const ReadTag* t)
{
    // A missing record gives a readable mismatch in a test instead of a null access.
    if (!t) return "<missing>";
    return std::string(reinterpret_cast<const char*>(t->payload.data()),
                       strnlen(reinterpret_cast<const char*>(t->payload.data()), t->payload.size()));
}

} // namespace filetest
