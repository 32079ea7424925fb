/*
 * Writes and reads headers made of an eight-byte magic, an eight-byte version text and a run of
 * tags, where a tag is a fixed head followed, for long types, by a payload. The writer keeps its
 * progress in the global g_w: TagFile_InitWriter comes first, then the preamble and the tags, with
 * a count tag ahead of the tags it bounds. TagFile_CheckValidity judges these tallies, not a file
 * that was read. Reading does not touch g_w: TagFile_ReadTagHeader matches a head against the
 * dictionary, TagList files it under ident hash and index, and TagFile_FindTag looks it up there.
 */
#include "vdcore/tagfile.h"

#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>

// Heads and values go to the file as raw memory without byte swapping, so a big-endian build has
// to stop here.
static_assert(std::endian::native == std::endian::little, "the file format is little-endian");

namespace
{

// One state for the whole process and without a lock, so write one file at a time. In countValue,
// -1 means that the count is not known yet. Before TagFile_InitWriter the entries are 0 instead,
// and a bound of 0 refuses every index.
struct WriterState {
    bool fastLoad = true;
    bool headerEnd = false;
    std::vector<std::uint8_t> scratch;
    std::uint16_t written[kTagCount] = {};
    std::int32_t countValue[kTagCount] = {};
};
WriterState g_w;

// The listing of the tags written and of the validity check is for debugging: off unless
// the category is switched on (QT_LOGGING_RULES="valdorix.tagfile.debug=true").
Q_LOGGING_CATEGORY(lcTagFile, "valdorix.tagfile", QtWarningMsg)

// Every line is formed first and logged whole, without its line end.
void Print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* fmt, ...)
{
    if (!lcTagFile().isDebugEnabled()) return;
    // Longer text is cut to 511 characters and a zero.
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') --n;
    qCDebug(lcTagFile).noquote() << QString::fromLatin1(line, static_cast<qsizetype>(n));
}

// An unknown kind gives 0, which shares no bit with any dictionary entry, so nothing matches it.
std::uint32_t KindMask(int kind)
{
    return kind >= 0 && kind < kTagKindCount ? g_TagFileKinds[kind].mask : 0u;
}

// Rounds up to a multiple of eight: 0 stays 0, 1 and 8 give 8, 9 gives 16.
std::uint64_t Ceil8(std::uint64_t n)
{
    return (n + 7) / 8 * 8;
}

// NaN becomes 0 and values outside the 64-bit range go to the nearer limit, because casting them
// would be undefined behaviour.
std::int64_t RoundToInt(double v)
{
    if (std::isnan(v)) return 0;
    // Halves away from zero, but -0.5 goes to 0 as floor(v + 0.5) does.
    double r = (v > -1.0 && v < 0.0) ? std::floor(v + 0.5) : std::round(v);
    // The literal is 2^63. INT64_MAX has no exact double and would round up to the same number, so
    // the test must be >= and not >.
    if (r >= 9.2233720368547758e18) return INT64_MAX;
    if (r <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<std::int64_t>(r);
}

// Makes room for dataLen bytes plus the nine zero bytes that TagFile_WriteTag sets behind them.
// The buffer doubles and is kept for later tags; after TagFile_FreeWriter it starts again at
// 65536.
bool GrowScratch(std::uint64_t dataLen)
{
    // Payloads beyond this cannot be buffered on any machine we run on.
    if (dataLen > (std::uint64_t{1} << 40)) return false;
    std::size_t size = g_w.scratch.empty() ? 65536 : g_w.scratch.size();
    // With 65536 bytes a payload of 65526 still fits, while 65527 doubles the buffer.
    while (dataLen + 9 >= size)
        size *= 2;
    if (size == g_w.scratch.size()) return true;
    try {
        g_w.scratch.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Number extension patterns hold exactly one conversion: %<width>d or %<width>X.
bool ScanNumber(const char* pattern, const std::string& ident, std::int32_t* out)
{
    const char* pct = std::strchr(pattern, '%');
    if (!pct) return false;
    std::size_t prefixLen = static_cast<std::size_t>(pct - pattern);
    if (ident.compare(0, prefixLen, pattern, prefixLen) != 0 || ident.size() < prefixLen) return false;
    const char* p = pct + 1;
    // A width of 0 means no limit. The leading zero of a pattern such as %02d adds nothing to the
    // sum, so it gives width 2.
    int width = 0;
    while (*p >= '0' && *p <= '9')
        width = width * 10 + (*p++ - '0');
    char conv = *p++;
    const char* suffix = p;
    std::size_t pos = prefixLen, used = 0;
    bool neg = false;
    if (conv == 'd' && pos < ident.size() && (ident[pos] == '-' || ident[pos] == '+')) {
        neg = ident[pos] == '-';
        ++pos;
        ++used;
    }
    std::uint64_t v = 0;
    int digits = 0;
    // The width limits the characters taken, a sign included, as scanf does. With width 2, "123"
    // stops after "12" and the left-over "3" fails the suffix comparison below.
    while (pos < ident.size() && (width == 0 || used < static_cast<std::size_t>(width))) {
        char c = ident[pos];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (conv == 'X' && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (conv == 'X' && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            break;
        v = v * (conv == 'X' ? 16 : 10) + static_cast<unsigned>(d);
        ++digits;
        ++pos;
        ++used;
    }
    if (digits == 0 || v > 0xFFFFFFFFu) return false;
    // The whole ident must be consumed, so that a longer ident is not taken for a shorter one.
    if (ident.compare(pos, std::string::npos, suffix) != 0) return false;
    // Hex digits may use all 32 bits, so FFFFFFFF comes out as -1.
    std::uint32_t u = static_cast<std::uint32_t>(v);
    *out = neg ? -static_cast<std::int32_t>(u) : static_cast<std::int32_t>(u);
    return true;
}

// Takes the text from the %s position on, at most 31 characters. An ident that ends with the
// prefix is refused, so an extension is not empty.
bool ScanText(const char* pattern, const std::string& ident, std::string* out)
{
    const char* pct = std::strstr(pattern, "%s");
    if (!pct) return false;
    std::size_t prefixLen = static_cast<std::size_t>(pct - pattern);
    if (ident.size() <= prefixLen || ident.compare(0, prefixLen, pattern, prefixLen) != 0) return false;
    *out = ident.substr(prefixLen, 31);
    return true;
}

// One step of a linear congruential generator. The state wraps at 2^32, and the high half of the
// product scales it to 0..range-1: a new state of 0x80000000 with range 10 gives 5.
std::uint32_t Draw(std::uint32_t& s, std::uint32_t range)
{
    s = s * 134775813u + 1u;
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(range) * s) >> 32);
}

// Every byte changes the seed for the next draw, so the order of the bytes counts. The
// dictionary's stored hashes are compared with this result when reading; a change to any step here
// would stop those tags from being recognised.
std::uint32_t HashBytes(const char* p, std::size_t n)
{
    std::uint32_t s = 0x3E353D0Cu;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t c = static_cast<unsigned char>(p[i]);
        std::uint32_t r = Draw(s, 0x7FFFFFFFu);
        // When the draw equals the byte, r ^ c would be 0; flipping the low 31 bits instead keeps
        // the seed from becoming zero.
        s = (r == c) ? (r ^ 0x7FFFFFFFu) : (r ^ c);
    }
    // The result of this draw is dropped, but it still advances s for the one returned.
    Draw(s, 0x7FFFFFFFu);
    return Draw(s, 0x7FFFFFFFu);
}

} // namespace

// For these types the value field of the head holds the byte length of a payload that follows the
// head.
bool TagFile_IsLongType(std::uint32_t type)
{
    return type == kTagTypeFloat8Array || type == kTagTypeAnsiString || type == kTagTypeWideString ||
           type == kTagTypeBinaryBlob;
}

// Gives 0 for a number out of range too, not just for a tag that was not written.
int TagFile_WrittenCount(int tagNo)
{
    return tagNo >= 0 && tagNo < kTagCount ? g_w.written[tagNo] : 0;
}

// Gives -1 both for a number out of range and for a count not set since TagFile_InitWriter.
int TagFile_CountValue(int tagNo)
{
    return tagNo >= 0 && tagNo < kTagCount ? g_w.countValue[tagNo] : -1;
}

std::uint32_t TagFile_IdentHash(const char* ident)
{
    return HashBytes(ident, std::strlen(ident));
}

// Call it before each file, or the tallies and count bounds of the previous file stay in force. A
// scratch buffer that exists already is kept.
int TagFile_InitWriter()
{
    g_w.fastLoad = true;
    g_w.headerEnd = false;
    std::fill(std::begin(g_w.written), std::end(g_w.written), std::uint16_t{0});
    std::fill(std::begin(g_w.countValue), std::end(g_w.countValue), -1);
    if (g_w.scratch.empty()) {
        try {
            g_w.scratch.resize(65536);
        } catch (const std::bad_alloc&) {
            return kTagErrAlloc;
        }
    }
    return 0;
}

// The swap gives the memory back, which clear() need not do. The tallies stay, so
// TagFile_CheckValidity can still run afterwards.
int TagFile_FreeWriter()
{
    std::vector<std::uint8_t>().swap(g_w.scratch);
    return 0;
}

// Needs room for 39 characters in out: 38 for the braced text and one for the zero. On failure out
// is left untouched.
int TagFile_MakeGuid(char* out)
{
    std::uint8_t b[16];
    std::FILE* rnd = std::fopen("/dev/urandom", "rb");
    if (!rnd) return kTagErrGuid;
    std::size_t n = std::fread(b, 1, sizeof b, rnd);
    std::fclose(rnd);
    if (n != sizeof b) return kTagErrGuid;
    b[7] = static_cast<std::uint8_t>((b[7] & 0x0F) | 0x40); // version 4 in the high nibble of the third field
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    auto le16 = [&](int i) { return static_cast<unsigned>(b[i] | (b[i + 1] << 8)); };
    auto le32 = [&](int i) { return static_cast<unsigned>(le16(i) | (le16(i + 2) << 16)); };
    // The last two conversions stand without a dash between them and together form the
    // twelve-digit group from b[10] to b[15].
    std::snprintf(out, 39, "{%8.8X-%4.4X-%4.4X-%4.4X-%4.4hX%8.8X}", le32(0), le16(4), le16(6), le16(8),
                  static_cast<unsigned short>(le16(10)), le32(12));
    return 0;
}

// Puts down the two fields in the order in which TagFile_ReadPreamble takes them back. An unknown
// kind and a refused write both return kTagErrAlloc.
int TagFile_WritePreamble(std::FILE* f, int kind)
{
    if (kind < 0 || kind >= kTagKindCount) return kTagErrAlloc;
    char buf[8] = {};
    std::memcpy(buf, g_TagFileKinds[kind].magic, 8);
    if (std::fwrite(buf, 1, 8, f) != 8) return kTagErrAlloc;
    std::memset(buf, 0, 8);
    std::memcpy(buf, g_TagFormatVersions[kTagWriteVersion].text, 8);
    if (std::fwrite(buf, 1, 8, f) != 8) return kTagErrAlloc;
    return 0;
}

// Forms the ident, records a count, checks the index, builds head and payload, and then writes. A
// tag refused by the checks therefore leaves no bytes of its own in the file, though the fast-load
// end tag may have gone out before it and a count may already be recorded.
int TagFile_WriteTag(std::FILE* f, int tagNo, std::int32_t index, double value, std::uint64_t payloadLen,
                     const void* payload, int extLen, const void* ext)
{
    if (tagNo < 0 || tagNo >= kTagCount) return kTagErrTagNumber;
    const TagDictionaryEntry& e = g_TagDictionary[tagNo];

    if (g_w.fastLoad && !e.fastLoad) {
        // Cleared before the nested call, so that the call cannot enter this branch again.
        g_w.fastLoad = false;
        int r = TagFile_WriteTag(f, kTagFastLoadEnd, -1, 0.0);
        if (r < 0) return r;
    }

    char ident[64] = {};
    if (e.extKind == 0) {
        std::snprintf(ident, sizeof ident, "%s", e.ident);
    } else if (!ext) {
        Print("  Error:    %s : Tag ident extension missing!\n", e.ident);
        return kTagErrExtMissing;
    } else if (e.extKind < 0) {
        // For a text extension extLen plays no part; ext must be zero-terminated.
        int n = std::snprintf(ident, sizeof ident, e.ident, static_cast<const char*>(ext));
        // The ident field of the head has 32 bytes, so 31 characters leave room for the zero.
        // snprintf returns the full length even when it had to cut the text, so the test catches
        // that case too.
        if (n < 0 || n > 31) {
            Print("  Error:    %s : Illegal tag ident extension length!\n", e.ident);
            return kTagErrExtLength;
        }
    } else {
        std::int32_t num;
        // extLen is the size in bytes of the caller's integer. The wider sizes are copied with
        // memcpy because ext need not be aligned.
        switch (extLen) {
        case 1:
            num = *static_cast<const std::int8_t*>(ext);
            break;
        case 2: {
            std::int16_t v;
            std::memcpy(&v, ext, 2);
            num = v;
            break;
        }
        case 4:
        case 8: // the low 32 bits of an 8-byte number
            std::memcpy(&num, ext, 4);
            break;
        default:
            Print("  Error:    %s : Illegal tag ident extension length!\n", e.ident);
            return kTagErrExtLength;
        }
        if (num < 0) {
            Print("  Error:    %s : Illegal tag ident extension value (%d)!\n", e.ident, num);
            return kTagErrExtValue;
        }
        // The cast fits the argument to the X conversion, which takes an unsigned; num is not
        // negative here, so both branches pass the same number.
        int n = std::strchr(e.ident, 'X')
                    ? std::snprintf(ident, sizeof ident, e.ident, static_cast<unsigned>(num))
                    : std::snprintf(ident, sizeof ident, e.ident, num);
        if (n < 0 || n > 31) {
            Print("  Error:    %s : Illegal tag ident extension value (%d)!\n", e.ident, num);
            return kTagErrExtValue;
        }
        // 0 and 65535 name no count tag and leave the number unbounded. Otherwise a count of 4
        // allows 0..3, and a count not known yet brings just a warning.
        if (e.extCountTag != 0 && e.extCountTag != 65535) {
            std::int32_t bound = g_w.countValue[e.extCountTag];
            if (bound == -1) {
                Print("  Warning:  %s : Tag ident extension value %d might be out of range!\n"
                      "            (Tag '%s' yet undefined)\n",
                      e.ident, num, g_TagDictionary[e.extCountTag].ident);
            } else if (num >= bound) {
                Print("  Error:    %s : Tag ident extension value %d out of bounds (0..%d)!\n", ident, num,
                      bound - 1);
                return kTagErrExtBound;
            }
        }
    }

    if (index == -1)
        Print("%c %s\n", tagNo == kTagHistResDscrDataOffset ? (g_w.headerEnd ? '!' : '?') : ' ', ident);
    else
        Print("%c %s[%d]\n", tagNo == kTagHistResDscrDataOffset ? (g_w.headerEnd ? '!' : '?') : ' ', ident,
              index);

    if (e.countTag) {
        double c = std::floor(value + 0.5);
        // The negated test also catches NaN, which c < 0 would let through to the cast. NaN and
        // negative counts become -1, undefined; 3.5 becomes 4, and larger values stop at the
        // 32-bit limit.
        g_w.countValue[tagNo] =
            !(c >= 0) ? -1 : (c > 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(c));
    }

    // -1 marks a tag without an index, so anything lower is refused whatever the rule says.
    if (index < -1) {
        Print("  Error:    %s[%d] : Index out of bounds!\n", ident, index);
        return kTagErrIndex;
    }
    // A positive rule is the number of the count tag that bounds the index. A negative one is the
    // bound itself: -8 allows 0..7. Both refuse -1; a rule of 0 leaves the index free.
    if (e.indexRule > 0) {
        std::int32_t bound = g_w.countValue[e.indexRule];
        if (index < 0) {
            Print("  Error:    %s[%d] : Index out of bounds!\n", ident, index);
            return kTagErrIndex;
        }
        if (bound == -1) {
            Print(
                "  Warning:  %s[%d] : Index might be out of bounds!\n            (Tag '%s' yet undefined)\n",
                ident, index, g_TagDictionary[e.indexRule].ident);
        } else if (index >= bound) {
            Print("  Error:    %s[%d] : Index out of bounds (0..%d)!\n", ident, index, bound - 1);
            return kTagErrIndex;
        }
    } else if (e.indexRule < 0) {
        std::int64_t m = -static_cast<std::int64_t>(e.indexRule);
        if (index < 0) {
            Print("  Error:    %s[%d] : Index out of bounds!\n", ident, index);
            return kTagErrIndex;
        }
        if (index >= m) {
            Print("  Error:    %s[%d] : Index out of bounds (0..%d)!\n", ident, index,
                  static_cast<int>(m - 1));
            return kTagErrIndex;
        }
    }

    // Starts zeroed, so a type that none of the branches below handles is written with the value
    // 0.
    TagHeader head{};
    std::memcpy(head.ident, ident, 32);
    head.index = index;
    head.type = e.type;
    std::uint64_t padded = 0;
    if (TagFile_IsLongType(e.type)) {
        char guid[40];
        const void* data = payload;
        std::uint64_t len = payload ? payloadLen : 0;
        // A file GUID given without a payload gets a new one here; its 38 characters are padded to
        // 40 bytes.
        if (tagNo == kTagFileGuid && len == 0) {
            if (TagFile_MakeGuid(guid) != 0) return kTagErrGuid;
            data = guid;
            len = 38;
        }
        if (!GrowScratch(len)) return kTagErrAlloc;
        if (len) std::memcpy(g_w.scratch.data(), data, len);
        // Nine bytes cover the largest padding below: a wide string of length 7 is padded to
        // Ceil8(9) = 16.
        std::memset(g_w.scratch.data() + len, 0, 9);
        if (e.type == kTagTypeAnsiString)
            padded = (len / 8 + 1) * 8; // at least one zero byte
        else if (e.type == kTagTypeWideString)
            padded = Ceil8(len + 2); // a zero character
        else
            padded = Ceil8(len);
        // The padded length is stored, not the true one, since the reader uses it to get to the
        // next head.
        std::memcpy(head.value, &padded, 8);
    } else if (e.type == kTagTypeBool8) {
        // True is stored as -1, all 64 bits set; values between -0.5 and 0.5 count as false.
        std::int64_t v = std::fabs(value) >= 0.5 ? -1 : 0;
        std::memcpy(head.value, &v, 8);
    } else if (e.type == kTagTypeInt8 || e.type == kTagTypeBitSet64 || e.type == kTagTypeColor8) {
        // Integers come in as a double, which is exact up to 2^53.
        std::int64_t v = RoundToInt(value);
        std::memcpy(head.value, &v, 8);
    } else if (e.type == kTagTypeFloat8 || e.type == kTagTypeTDateTime) {
        std::memcpy(head.value, &value, 8);
    }

    // A refused write must not pass for a written tag: the callers stop at the first error.
    if (std::fwrite(&head, 1, sizeof head, f) != sizeof head) return kTagErrStream;
    if (padded && std::fwrite(g_w.scratch.data(), 1, padded, f) != padded) return kTagErrStream;

    // Stops at 65535, because a wrap to 0 would make the validity check report the tag as missing.
    if (g_w.written[tagNo] < 65535) ++g_w.written[tagNo];
    if (tagNo == kTagHeaderEnd) g_w.headerEnd = true;
    if (tagNo == kTagFastLoadEnd) g_w.fastLoad = false;
    // The tag is in the file and counted by now, so this code is a notice and not a refusal.
    return e.verHigh < kTagWriteVersion ? kTagErrOldVersion : 0;
}

// Leaves the stream at the first tag head. versionIndex may be null and is set on success only.
int TagFile_ReadPreamble(std::FILE* f, int kind, int* versionIndex)
{
    char buf[8];
    if (std::fread(buf, 1, 8, f) != 8) return kTagErrShortMagic;
    // strncmp ends at the first zero, so bytes behind the terminator of the field do not matter.
    if (kind < 0 || kind >= kTagKindCount || std::strncmp(buf, g_TagFileKinds[kind].magic, 8) != 0)
        return kTagErrWrongMagic;
    if (std::fread(buf, 1, 8, f) != 8) return kTagErrAlloc;
    for (int i = 0; i < kTagFormatVersionCount; ++i) {
        if (std::strncmp(buf, g_TagFormatVersions[i].text, 8) == 0) {
            if (versionIndex) *versionIndex = g_TagFormatVersions[i].index;
            return 0;
        }
    }
    return kTagErrUnknownVersion;
}

// Returns 1 at the header end tag, 0 for any other tag, or a kTagRead code on failure. An
// unrecognised tag also gives 0 and keeps tagNo 0, so the caller can go on; its payload has been
// read past and the stream stands at the next head.
int TagFile_ReadTagHeader(std::FILE* f, int kind, int versionIndex, ReadTag* out)
{
    out->head = TagHeader{};
    out->identHash = 0;
    out->tagNo = 0;
    out->extLength = 0;
    out->extNumber = 0;
    out->extText.clear();
    out->payload.clear();
    if (std::fread(&out->head, 1, sizeof(TagHeader), f) != sizeof(TagHeader)) return kTagReadShortHead;
    const std::string ident = out->Ident();
    out->identHash = HashBytes(ident.data(), ident.size());

    const std::uint32_t mask = KindMask(kind);
    bool matched = false;
    // Entry 0 is left out because tagNo 0 stands for unrecognised. The first match wins, so the
    // dictionary's order decides when two patterns fit the same ident.
    for (int t = 1; t < kTagCount && !matched; ++t) {
        const TagDictionaryEntry& e = g_TagDictionary[t];
        if (e.type != out->head.type || !(e.kindMask & mask) || versionIndex < e.verLow ||
            versionIndex > e.verHigh)
            continue;
        if (e.extKind == 0) {
            if (e.hash != out->identHash) continue;
            out->tagNo = t;
            if (t == kTagHeaderEnd) return 1;
            matched = true;
        } else if (e.extKind > 0) {
            std::int32_t num;
            if (!ScanNumber(e.scanPattern, ident, &num)) continue;
            out->tagNo = t;
            out->extNumber = num;
            out->extLength = 4;
            matched = true;
        } else {
            std::string text;
            if (!ScanText(e.scanPattern, ident, &text)) continue;
            out->tagNo = t;
            out->extText = text;
            // Counts the ending zero as well: "abc" gives 4.
            out->extLength = static_cast<std::int32_t>(text.size()) + 1;
            matched = true;
        }
    }

    // The payload of any long type follows its head, recognised or not: skip it or keep it.
    if (TagFile_IsLongType(out->head.type)) {
        std::uint64_t len = out->ValueBits();
        // Lengths of 4 GiB and more are refused before any of the payload is read.
        if (len >> 32) return kTagReadBadLength;
        // Read in bounded steps, so that a length beyond the end of the file costs no more
        // memory than the file holds.
        std::uint8_t sink[4096];
        std::uint64_t left = len;
        while (left) {
            std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 20));
            std::uint8_t* dst;
            if (matched) {
                std::size_t old = out->payload.size();
                try {
                    out->payload.resize(old + chunk);
                } catch (const std::bad_alloc&) {
                    return kTagReadAlloc;
                }
                // Taken after the resize, which may have moved the storage.
                dst = out->payload.data() + old;
            } else {
                // The payload of an unrecognised tag passes through sink in pieces of up to 4096
                // bytes and is dropped.
                chunk = std::min<std::size_t>(chunk, sizeof sink);
                dst = sink;
            }
            if (std::fread(dst, 1, chunk, f) != chunk) return kTagReadShortPayload;
            left -= chunk;
        }
    }
    return 0;
}

// strnlen also copes with an ident that fills its whole field without a zero.
std::string ReadTag::Ident() const
{
    return std::string(head.ident, strnlen(head.ident, sizeof head.ident));
}

// The accessors copy the same eight bytes and do not look at head.type, so the caller picks the
// one that suits the type.
std::uint64_t ReadTag::ValueBits() const
{
    std::uint64_t v;
    std::memcpy(&v, head.value, 8);
    return v;
}

std::int64_t ReadTag::ValueInt() const
{
    std::int64_t v;
    std::memcpy(&v, head.value, 8);
    return v;
}

double ReadTag::ValueDouble() const
{
    double v;
    std::memcpy(&v, head.value, 8);
    return v;
}

namespace
{
// The inner cast keeps a negative index from spreading its sign over the hash: -1 fills just the
// low 32 bits.
std::uint64_t Key(std::uint32_t hash, std::int32_t index)
{
    return (static_cast<std::uint64_t>(hash) << 32) | static_cast<std::uint32_t>(index);
}
} // namespace

void TagList::Add(ReadTag tag)
{
    // The size before the push is the new tag's position, so these two lines must keep their
    // order. Tags with the same hash and index line up in the order they were added.
    m_index[Key(tag.identHash, tag.head.index)].push_back(static_cast<std::uint32_t>(m_tags.size()));
    m_tags.push_back(std::move(tag));
}

void TagList::Clear()
{
    m_tags.clear();
    m_index.clear();
}

// The pointer leads into m_index, so do not keep it past Clear().
const std::vector<std::uint32_t>* TagList::Lookup(std::uint32_t hash, std::int32_t index) const
{
    auto it = m_index.find(Key(hash, index));
    return it == m_index.end() ? nullptr : &it->second;
}

// Returns a position in the list or an error code. The first tag of the wanted type decides, even
// when its kind does not fit and a later duplicate might.
int TagFile_FindTag(int kind, const TagList& list, const char* ident, std::uint32_t type, std::int32_t index)
{
    const auto* positions = list.Lookup(TagFile_IdentHash(ident), index);
    if (!positions) return kTagErrNotFound;
    for (std::uint32_t pos : *positions) {
        const ReadTag& r = list[pos];
        if (type != kTagTypeAny && r.head.type != type) continue;
        int tagNo = (r.tagNo >= 0 && r.tagNo < kTagCount) ? r.tagNo : 0;
        return (g_TagDictionary[tagNo].kindMask & KindMask(kind)) ? static_cast<int>(pos) : kTagErrWrongKind;
    }
    return kTagErrNotFound;
}

// Returns the number of the first tag written too few times, or 0 if there is none. Call it after
// the last tag and before the next TagFile_InitWriter, which clears the tallies.
int TagFile_CheckValidity(int kind, int versionIndex)
{
    const std::uint32_t mask = KindMask(kind);
    Print("\n  %s - Validity Check :\n\n",
          kind >= 0 && kind < kTagKindCount ? g_TagFileKinds[kind].extension : "?");
    int first = 0;
    bool printed = false;
    for (int t = 1; t < kTagCount; ++t) {
        const TagDictionaryEntry& e = g_TagDictionary[t];
        if (!(e.kindMask & mask) || versionIndex < e.verLow || versionIndex > e.verHigh) continue;
        // mandatory is the least number of times the tag must appear; 0 makes it optional.
        if (g_w.written[t] >= e.mandatory) continue;
        if (!first) first = t;
        if (g_w.written[t] == 0) {
            Print("    missing mandatory tag %3d '%s'\n", t, e.ident);
            printed = true;
        }
    }
    Print(printed ? "                       : failed\n\n" : "                       : passed\n\n");
    return first;
}
