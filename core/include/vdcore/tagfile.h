#pragma once
// Tagged file format: the preamble, the tag records and the tables that name them.
// Plain functions over constant tables and a little process-wide writer state;
// one file is written or read at a time. All numbers on disk are little-endian.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

// Type codes of a tag record.
constexpr std::uint32_t kTagTypeEmpty = 0xFFFF0008u;
constexpr std::uint32_t kTagTypeBool8 = 0x00000008u;
constexpr std::uint32_t kTagTypeInt8 = 0x10000008u;
constexpr std::uint32_t kTagTypeBitSet64 = 0x11000008u;
constexpr std::uint32_t kTagTypeColor8 = 0x12000008u;
constexpr std::uint32_t kTagTypeFloat8 = 0x20000008u;
constexpr std::uint32_t kTagTypeTDateTime = 0x21000008u;
constexpr std::uint32_t kTagTypeFloat8Array = 0x2001FFFFu;
constexpr std::uint32_t kTagTypeAnsiString = 0x4001FFFFu;
constexpr std::uint32_t kTagTypeWideString = 0x4002FFFFu;
constexpr std::uint32_t kTagTypeBinaryBlob = 0xFFFFFFFFu;
// TagFile_FindTag: a record of any type.
constexpr std::uint32_t kTagTypeAny = 0xFFFF0000u;

// True for the four types whose record carries a payload.
bool TagFile_IsLongType(std::uint32_t type);

// File kinds (row numbers of g_TagFileKinds).
constexpr int kTagKindAll = 0;
constexpr int kTagKindVTU = 1;
constexpr int kTagKindVHU = 2;
constexpr int kTagKindCount = 7;

constexpr int kTagFormatVersionCount = 4;
constexpr int kTagWriteVersion = 3;

constexpr int kTagCount = 263;
constexpr int kTagNoTag = 0;
constexpr int kTagFileGuid = 1;
constexpr int kTagHistResDscrDataOffset = 136;
constexpr int kTagFastLoadEnd = 261;
constexpr int kTagHeaderEnd = 262;

// Error codes.
constexpr int kTagErrAlloc = -1; // scratch buffer; WritePreamble: a write failed; ReadPreamble: short version
constexpr int kTagErrShortMagic = -2;     // ReadPreamble
constexpr int kTagErrWrongMagic = -3;     // ReadPreamble
constexpr int kTagErrUnknownVersion = -4; // ReadPreamble
constexpr int kTagErrTagNumber = -5;
constexpr int kTagErrIndex = -6;
constexpr int kTagErrGuid = -7;
constexpr int kTagErrExtMissing = -8;
constexpr int kTagErrExtLength = -9;
constexpr int kTagErrExtValue = -10;
constexpr int kTagErrExtBound = -11;
constexpr int kTagErrNotFound = -12;
constexpr int kTagErrStream = -13; // the stream refused a write: the tag is incomplete on disk
constexpr int kTagErrWrongKind = -71;
constexpr int kTagErrOldVersion = -72;

// Results of TagFile_ReadTagHeader below zero.
constexpr int kTagReadShortHead = -1;
constexpr int kTagReadAlloc = -2;
constexpr int kTagReadShortPayload = -3; // the payload reaches beyond the end of the file
constexpr int kTagReadBadLength = -4;    // a payload length with any of its upper 32 bits set

struct TagFileKind {
    std::uint32_t mask;
    char magic[8];
    char extension[6];
    char description[66];
};
extern const TagFileKind g_TagFileKinds[kTagKindCount];

struct TagFormatVersion {
    std::uint16_t index;
    char text[8];
    char validFrom[11];
    char validTo[11];
};
// Four rows and the end row (index 9999).
extern const TagFormatVersion g_TagFormatVersions[kTagFormatVersionCount + 1];

struct TagDictionaryEntry {
    const char* ident;     // the ident, or the formatting pattern of an extended ident
    std::uint32_t hash;    // TagFile_IdentHash(ident); 0 for <no_tag> and extended idents
    std::uint16_t verLow;  // lowest format version index in which the tag is valid
    std::uint16_t verHigh; // highest
    std::uint32_t type;
    std::uint32_t kindMask;
    std::uint8_t fastLoad;  // belongs to the group ended by Fast_Load_End
    std::uint8_t mandatory; // how often a valid file must hold it
    std::uint8_t countTag;  // its value bounds the index of other tags
    std::int32_t indexRule; // 0 none; n > 0 below the count of tag n; -m: 0..m-1
    std::int8_t extKind;    // 0 none; 1 number; -1 text
    std::uint16_t extCountTag;
    const char* scanPattern;
};
extern const TagDictionaryEntry g_TagDictionary[kTagCount];

// Writer state per tag, reset by TagFile_InitWriter.
int TagFile_WrittenCount(int tagNo);
int TagFile_CountValue(int tagNo);

#pragma pack(push, 1)
struct TagHeader {
    char ident[32];
    std::int32_t index;
    std::uint32_t type;
    std::uint8_t value[8]; // short types: the value; long types: the payload length
};
#pragma pack(pop)
static_assert(sizeof(TagHeader) == 48);

// One tag record read from a file.
struct ReadTag {
    TagHeader head{};
    std::uint32_t identHash = 0;
    std::int32_t tagNo = 0;            // dictionary entry that matched; 0 none
    std::int32_t extLength = 0;        // 4 for a number, text length + 1 for a text
    std::int32_t extNumber = 0;        // number extension
    std::string extText;               // text extension
    std::vector<std::uint8_t> payload; // long types only

    std::string Ident() const; // the ident field up to its first zero byte (at most 32 characters)
    std::uint64_t ValueBits() const;
    std::int64_t ValueInt() const;
    double ValueDouble() const;
};

// The tags of one header in file order, with an index for TagFile_FindTag so that a
// lookup does not scan the list.
class TagList
{
  public:
    void Add(ReadTag tag);
    void Clear();
    std::size_t size() const { return m_tags.size(); }
    const ReadTag& operator[](std::size_t i) const { return m_tags[i]; }
    // Positions of the records with this hash and index, in file order.
    const std::vector<std::uint32_t>* Lookup(std::uint32_t hash, std::int32_t index) const;

  private:
    std::vector<ReadTag> m_tags;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> m_index;
};

int TagFile_InitWriter();
int TagFile_FreeWriter();
// Writes a new GUID text of 38 characters and its terminating zero into out[39].
int TagFile_MakeGuid(char* out);
int TagFile_WritePreamble(std::FILE* f, int kind);
// Writes one tag record. payload/payloadLen: the payload of a long type (bytes; for a wide
// text 2 bytes per character). ext/extLen: a number of 1, 2, 4 or 8 bytes, or a text.
int TagFile_WriteTag(std::FILE* f, int tagNo, std::int32_t index, double value, std::uint64_t payloadLen = 0,
                     const void* payload = nullptr, int extLen = 0, const void* ext = nullptr);
int TagFile_ReadPreamble(std::FILE* f, int kind, int* versionIndex);
// 1 for Header_End, 0 for any other record, negative when the record cannot be read.
int TagFile_ReadTagHeader(std::FILE* f, int kind, int versionIndex, ReadTag* out);
int TagFile_FindTag(int kind, const TagList& list, const char* ident, std::uint32_t type, std::int32_t index);
std::uint32_t TagFile_IdentHash(const char* ident);
int TagFile_CheckValidity(int kind, int versionIndex);

// Clock time and the day number (days since 30 December 1899, local time).
struct TimeRecord {
    std::int32_t time;     // seconds since 1 January 1970 UTC
    std::uint16_t millitm; // milliseconds
    std::int16_t timezone; // minutes west of UTC
    std::int16_t dstflag;  // daylight saving in effect
};
struct TimeRecord64 {
    std::int64_t time;
    std::uint16_t millitm;
    std::int16_t timezone;
    std::int16_t dstflag;
};
double TimeToDateTime(const TimeRecord& t);
double TimeToDateTime64(const TimeRecord64& t);
double NowToDateTime(std::int64_t seconds);
std::int64_t DateTimeToTime(double day);
// The same with an explicit bias (minutes west of UTC) and daylight flag.
std::int64_t DateTimeToTimeWith(double day, int bias, int dstflag);
