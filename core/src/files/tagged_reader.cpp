// The tagged file reader: the header into a tag list, then identification, settings,
// hardware, and either the curves of a histogram file or the chosen T3 records of a
// time-tagged file sorted into one histogram per input channel.
#include "files/file_texts.h"
#include "files/load_common.h"
#include "files/tag_writer.h"
#include "vdcore/histogram.h"
#include "vdcore/tagfile.h"
#include "vdcore/tttr_records.h"
#include "vdcore/ui_host.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using vdcore::LoadMessage;
using vdcore::TagEntry;

namespace
{

// Upper limit for the tag list. One more tag than this ends the header loop without its end mark,
// and the file is then refused as corrupt.
constexpr std::size_t kMaxTagRecords = 30000;

// The typed getters by ident, for the reader's many look-ups.
struct Tags {
    // Both are references, so the histogram and the list must outlive this object. The getters
    // return false for a missing tag; for a required one the message has been shown by then, and
    // the caller just returns.
    CHistogram& h;
    const TagList& list;

    bool Int(const char* id, int index, std::int32_t& out, bool required = true)
    {
        return h.GetTagInt(list, TagEntry(id, kTagTypeInt8), index, out, required) != 0;
    }
    bool UInt(const char* id, int index, std::uint32_t& out, bool required = true)
    {
        // The type of `out` picks the unsigned overload of GetTagInt.
        return h.GetTagInt(list, TagEntry(id, kTagTypeInt8), index, out, required) != 0;
    }
    bool Int64(const char* id, int index, std::int64_t& out, bool required = true)
    {
        return h.GetTagInt64(list, TagEntry(id, kTagTypeInt8), index, out, required) != 0;
    }
    bool Bool(const char* id, int index, std::int32_t& out, bool required = true)
    {
        return h.GetTagInt(list, TagEntry(id, kTagTypeBool8), index, out, required) != 0;
    }
    bool Bits(const char* id, int index, std::int32_t& out, bool required = true)
    {
        // The tag is a 64-bit set, but `out` receives its low 32 bits.
        return h.GetTagInt(list, TagEntry(id, kTagTypeBitSet64), index, out, required) != 0;
    }
    bool Double(const char* id, int index, double& out, bool required = true)
    {
        return h.GetTagDouble(list, TagEntry(id, kTagTypeFloat8), index, out, required) != 0;
    }
    bool Float(const char* id, int index, float& out, bool required = true)
    {
        return h.GetTagFloat(list, TagEntry(id, kTagTypeFloat8), index, out, required) != 0;
    }
    bool Day(const char* id, int index, double& out, bool required = true)
    {
        return h.GetTagDouble(list, TagEntry(id, kTagTypeTDateTime), index, out, required) != 0;
    }
    bool Field(const char* id, int index, char* field, int size, bool required = true)
    {
        return h.GetTagString(list, TagEntry(id, kTagTypeAnsiString), index, field, size, required) != 0;
    }
    bool Text(const char* id, int index, std::string& out, bool required = true)
    {
        return h.GetTagCString(list, TagEntry(id, kTagTypeAnsiString), index, out, required) != 0;
    }
};

// The payload of a text tag as a string: up to its first zero; wide texts as UTF-8.
std::string PayloadText(const ReadTag& t)
{
    const auto& p = t.payload;
    if (p.empty()) return {};
    // Narrow text is copied byte for byte. The payload need not end in a zero, so the search for
    // one is bounded by the payload's size.
    if (t.head.type != kTagTypeWideString) {
        const auto* s = reinterpret_cast<const char*>(p.data());
        return std::string(s, strnlen(s, p.size()));
    }
    std::string out;
    // Takes two bytes at a time, low byte first; the condition drops an odd byte at the end.
    for (std::size_t i = 0; i + 1 < p.size(); i += 2) {
        std::uint32_t c = p[i] | (p[i + 1] << 8);
        if (c == 0) break;
        // A high surrogate is joined with the low one after it, provided that two more bytes
        // exist. D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < p.size()) {
            const std::uint32_t lo = p[i + 2] | (p[i + 3] << 8);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                // Skips the low surrogate, which is already used; the loop's own step skips the
                // high one.
                i += 2;
            }
        }
        // The number of UTF-8 bytes follows from the size of the code point: 0xE9 becomes C3 A9,
        // 0x20AC becomes E2 82 AC, and 0x1F600 becomes F0 9F 98 80.
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A time the calendar cannot show (not a number, or a year outside 1..9999) leaves the
// text as it was.
void FormatFileTime(char (&field)[18], double day)
{
    // Rejects values that cannot be converted sensibly before the cast. The year is tested again
    // below, because the shift to local time can carry a day at either edge into a neighbouring
    // year.
    if (!std::isfinite(day) || day < -693593.0 || day > 2958466.0) return;
    const std::time_t when = static_cast<std::time_t>(DateTimeToTime(day));
    std::tm local{};
    char text[64];
    if (!localtime_r(&when, &local) || local.tm_year + 1900 < 1 || local.tm_year + 1900 > 9999 ||
        std::strftime(text, sizeof text, "%d/%m/%y %H:%M:%S", &local) == 0)
        return;
    // The format yields 17 characters, which with the terminating zero fill the field of 18
    // exactly.
    CopyStringToBuffer(field, sizeof field, text);
}

std::int32_t ClampToInt(std::int64_t v)
{
    // A plain cast would wrap: 2147483648 would turn negative, while here it becomes 2147483647.
    if (v > 2147483647) return 2147483647;
    if (v < -2147483647 - 1) return -2147483647 - 1;
    return static_cast<std::int32_t>(v);
}

bool IsModel(const char* field, std::size_t size, const char* model)
{
    // The lengths must agree, so a longer name that merely begins with the model text does not
    // match. strnlen stops at the field's size, which lets a field without a terminating zero be
    // compared too.
    return strnlen(field, size) == std::strlen(model) && std::strncmp(field, model, size) == 0;
}

// Which of the two trigger kinds a model text selects: 1, 2, or 0 for neither.
int TriggerKindOf(const char (&model)[16])
{
    // Kind 1 makes the reader ask for CFD level and zero cross tags, kind 2 for trigger level and
    // edge tags. With 0 it asks for neither and leaves the trigger fields as they are.
    if (IsModel(model, sizeof model, kModelF)) return 1;
    if (IsModel(model, sizeof model, kModelC)) return 2;
    return 0;
}

} // namespace

// --- typed getters --------------------------------------------------------

namespace
{

// The common look-up of the getters below. The returned pointer points into the list, so it holds
// only as long as the list is not changed; the reader fills the list completely before its first
// look-up.
const ReadTag* FindOrSay(const CHistogram& h, const TagList& list, const TagDictionaryEntry& entry, int index,
                         int required)
{
    const int pos = TagFile_FindTag(h.m_nLoadedKind, list, entry.ident, entry.type, index);
    if (pos >= 0) return &list[static_cast<std::size_t>(pos)];
    // The message is shown here, once, so that callers can give up without a word of their own. An
    // optional tag that is missing stays silent.
    if (required) LoadMessage(std::string(entry.ident) + "  not found. \nLoading aborted.");
    return nullptr;
}

std::int32_t IntValue(const ReadTag& t)
{
    // Any set bit counts as true, so the result is exactly 0 or 1.
    if (t.head.type == kTagTypeBool8) return t.ValueBits() != 0 ? 1 : 0;
    // Keeps the low 32 bits and reads them as signed: 0xFFFFFFFF gives -1, and 4294967301 gives 5.
    // Values that may be larger need GetTagInt64.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(t.ValueBits()));
}

} // namespace

int CHistogram::GetTagInt(const TagList& list, const TagDictionaryEntry& entry, int index, std::int32_t& out,
                          int required)
{
    const ReadTag* t = FindOrSay(*this, list, entry, index, required);
    // As in the other getters, a missing tag leaves `out` untouched. Callers rely on this by
    // setting a default before an optional look-up.
    if (!t) return 0;
    out = IntValue(*t);
    return 1;
}

int CHistogram::GetTagInt(const TagList& list, const TagDictionaryEntry& entry, int index, std::uint32_t& out,
                          int required)
{
    const ReadTag* t = FindOrSay(*this, list, entry, index, required);
    if (!t) return 0;
    // The way through the signed value loses nothing: 0xFFFFFFFF becomes -1 and then 4294967295
    // again.
    out = static_cast<std::uint32_t>(IntValue(*t));
    return 1;
}

int CHistogram::GetTagInt64(const TagList& list, const TagDictionaryEntry& entry, int index,
                            std::int64_t& out, int required)
{
    const ReadTag* t = FindOrSay(*this, list, entry, index, required);
    if (!t) return 0;
    // A truth value is brought to 0 or 1 as in IntValue; other types keep their full 64 bits.
    out = t->head.type == kTagTypeBool8 ? (t->ValueBits() != 0 ? 1 : 0) : t->ValueInt();
    return 1;
}

int CHistogram::GetTagFloat(const TagList& list, const TagDictionaryEntry& entry, int index, float& out,
                            int required)
{
    const ReadTag* t = FindOrSay(*this, list, entry, index, required);
    if (!t) return 0;
    // Narrowed to float, so digits beyond its precision are lost.
    out = static_cast<float>(t->ValueDouble());
    return 1;
}

int CHistogram::GetTagDouble(const TagList& list, const TagDictionaryEntry& entry, int index, double& out,
                             int required)
{
    const ReadTag* t = FindOrSay(*this, list, entry, index, required);
    if (!t) return 0;
    out = t->ValueDouble();
    return 1;
}

int CHistogram::GetTagString(const TagList& list, const TagDictionaryEntry& entry, int index, char* field,
                             int size, int required)
{
    const ReadTag* t = FindOrSay(*this, list, entry, index, required);
    if (!t) return 0;
    // With a size of 0 or less nothing is copied, yet the tag still counts as found.
    if (size > 0) CopyStringToBuffer(field, static_cast<std::size_t>(size), PayloadText(*t));
    return 1;
}

int CHistogram::GetTagCString(const TagList& list, const TagDictionaryEntry& entry, int index,
                              std::string& out, int required)
{
    const ReadTag* t = FindOrSay(*this, list, entry, index, required);
    if (!t) return 0;
    // Takes the text at full length, unlike GetTagString, which is bound to the size of a field.
    out = PayloadText(*t);
    return 1;
}

int CHistogram::GetTagIntFmt(const TagList& list, const TagDictionaryEntry& entry, int number, int index,
                             std::int32_t& out, int required)
{
    char ident[64];
    // entry.ident serves as the format here, so it must be a pattern with a single integer
    // conversion. Idents longer than 63 characters are cut.
    std::snprintf(ident, sizeof ident, entry.ident, number);
    // A copy of the row takes the finished ident, so the shared dictionary stays unchanged. The
    // copy points at the local buffer and must not outlive this call.
    TagDictionaryEntry named = entry;
    named.ident = ident;
    const ReadTag* t = FindOrSay(*this, list, named, index, required);
    if (!t) return 0;
    out = IntValue(*t);
    return 1;
}

// --- the reader -----------------------------------------------------------

int CHistogram::LoadTaggedFile(std::FILE* f)
{
    // Values go straight into the histogram's members as they are read, so a load that fails part
    // way leaves those read before the failure in place. The result is 1 for success and 0 for any
    // refusal.
    if (!f || TagFile_InitWriter() != 0) return 0;
    vdcore::Ui().RepaintPlotFrame();
    vdcore::Ui().SetStatusText("                           LOADING FILE... ");
    // Cleared before the first check of the content, so that flags of a previously loaded file do
    // not carry over.
    m_bFromTTTR = 0;
    m_bOldFormat = 0;

    // m_nLoadedKind has to be set before this call: the preamble, the tag headers and the getters'
    // searches all go by it.
    const int kind = m_nLoadedKind;
    int version = 0;
    if (TagFile_ReadPreamble(f, kind, &version) != 0) {
        LoadMessage("Expected file preamble not found.\nLoading aborted.");
        return 0;
    }

    TagList list;
    bool headerEnd = false;
    for (;;) {
        ReadTag t;
        const int r = TagFile_ReadTagHeader(f, kind, version, &t);
        // A negative result is a read failure and leaves headerEnd false; 1 is the regular end of
        // the header.
        if (r < 0) break;
        if (r == 1) {
            headerEnd = true;
            break;
        }
        // Tested after the end mark, so a header with exactly kMaxTagRecords tags still loads.
        if (list.size() >= kMaxTagRecords) break;
        list.Add(std::move(t));
    }
    // Reached by a read failure as well as by too many tags; in both cases the list is incomplete
    // and must not be used.
    if (!headerEnd) {
        LoadMessage(vdcore::kMsgCorrupt);
        return 0;
    }
    // The stream now stands right behind the header, where the T3 records begin. It has to be
    // noted here; the curves of a histogram file are found by their own offsets instead.
    const std::int64_t dataStart = ftello(f);
    Tags tags{*this, list};

    // Identification.
    std::string guid;
    // Required for both kinds of file, although only the T3 branch uses it, when it prepares the
    // curves.
    if (!tags.Text("File_GUID", -1, guid)) return 0;
    char content[62] = "?";
    // Looked up as optional, because a missing identifier gets a more helpful message than the
    // getter's: it names the hardware and the creating program as far as the file tells them.
    if (!tags.Field("File_AssuredContent", -1, content, sizeof content, false)) {
        std::string text = "Unable to find assured content identifier. Loading aborted.   ";
        std::string hwType, creator, creatorVersion;
        if (tags.Text("HW_Type", -1, hwType, false)) text += "\n\nFound Hardware Ident: " + hwType;
        if (tags.Text("CreatorSW_Name", -1, creator, false)) {
            text += "\n\nThe file was created by  " + creator;
            if (tags.Text("CreatorSW_Version", -1, creatorVersion, false))
                text += "  ver. " + creatorVersion + "   ";
            text += "\nPlease use this software to open the file.";
        }
        LoadMessage(text);
        return 0;
    }
    const std::string found(content);
    // All three texts must occur, at any place and in any order.
    if (found.find(vdcore::kIdentityText) == std::string::npos || found.find("HWSETG") == std::string::npos ||
        found.find("SWSETG") == std::string::npos) {
        LoadMessage("Inappropriate content identifier! \n\nFound: " + found +
                    "   \nNeed:   " + vdcore::kIdentityText + "   \n\nLoading aborted.");
        return 0;
    }
    // Keeps the part before the first colon; without a colon, find returns npos and substr takes
    // the whole text.
    CopyStringToBuffer(m_szIdent, sizeof m_szIdent, found.substr(0, found.find(':')));
    if (!tags.Field("CreatorSW_ContentVersion", -1, m_szFormatVersion, sizeof m_szFormatVersion)) return 0;
    // The version must match exactly; there is no range of accepted versions.
    if (std::strcmp(m_szFormatVersion, vdcore::kContentVersion) != 0) {
        LoadMessage("This file is of an unsupported content version.\nLoading aborted.");
        return 0;
    }
    if (!tags.Field("CreatorSW_Name", -1, m_szCreatorName, sizeof m_szCreatorName) ||
        !tags.Field("CreatorSW_Version", -1, m_szCreatorVersion, sizeof m_szCreatorVersion))
        return 0;
    double created = 0;
    // Without this tag, or with a time that cannot be shown, m_szFileTime keeps its previous text.
    if (tags.Day("File_CreatingTime", -1, created, false)) FormatFileTime(m_szFileTime, created);
    std::string comment;
    // Cleared first because the comment is optional: a file without one must not show the comment
    // of the file loaded before it.
    std::memset(m_szComment, 0, sizeof m_szComment);
    if (tags.Text("File_Comment", -1, comment, false))
        CopyStringToBuffer(m_szComment, sizeof m_szComment, comment);

    // Settings.
    if (kind == kTagKindVHU) {
        // Only a histogram file stores a curve count and an active curve.
        if (!tags.Int("HistoResult_NumberOfCurves", -1, m_nNumberOfCurves) ||
            !tags.Int("HistoResult_BitsPerBin", -1, m_nBitsPerHistoBin) ||
            !tags.Int("CurSWSetting_ActiveCurve", -1, m_nActiveCurve))
            return 0;
    } else {
        m_nActiveCurve = 0;
        // The record width shares the member that holds the bits per bin for histogram files, so
        // the check for 0..32 below covers both.
        if (!tags.Int("TTResultFormat_BitsPerRecord", -1, m_nBitsPerHistoBin)) return 0;
    }
    if (!tags.Int("Measurement_Mode", -1, m_nMeasMode) || !tags.Int("Measurement_SubMode", -1, m_nSubMode))
        return 0;
    std::int64_t factor = 0;
    // Read with 64 bits so that the sign test sees the whole value; cut to 32 bits, 4294967296
    // would look like 0.
    if (!tags.Int64("MeasDesc_BinningFactor", -1, factor)) return 0;
    if (factor <= 0) {
        LoadMessage(vdcore::kMsgCorrupt);
        return 0;
    }
    // Goes from the stored factor back to the code, the opposite of the ldexp in
    // WriteMeasDescTags.
    m_nBinning = vdcore::BinningCode(factor);
    double seconds = 0;
    if (!tags.Double("MeasDesc_Resolution", -1, seconds)) return 0;
    // Seconds become picoseconds: 4e-12 gives 4. The check follows the multiplication because a
    // huge finite value can overflow to infinity in it.
    m_dResolution = seconds * 1e12;
    if (!std::isfinite(m_dResolution) || !(m_dResolution > 0)) {
        LoadMessage(vdcore::kMsgCorrupt);
        return 0;
    }
    // The chain stops at the first missing tag, so the user gets one message and not one for each
    // tag.
    if (!tags.Int("MeasDesc_Offset", -1, m_nOffset) || !tags.Int("MeasDesc_AcquisitionTime", -1, m_nTacq) ||
        !tags.UInt("MeasDesc_StopAt", -1, m_nStopAt) ||
        !tags.Bool("MeasDesc_StopOnOvfl", -1, m_bStopOnOvfl) ||
        !tags.Bool("MeasDesc_Restart", -1, m_bRestart) ||
        !tags.Bool("CurSWSetting_DispLog", -1, m_bDispLog) ||
        !tags.UInt("CurSWSetting_DispAxisTimeFrom", -1, m_nTimeAxisFrom) ||
        !tags.UInt("CurSWSetting_DispAxisTimeTo", -1, m_nTimeAxisTo) ||
        !tags.UInt("CurSWSetting_DispAxisCountFrom", -1, m_nCountAxisFrom) ||
        !tags.UInt("CurSWSetting_DispAxisCountTo", -1, m_nCountAxisTo))
        return 0;
    std::int32_t traces = 0;
    if (!tags.Int("CurSWSetting_DispCurves", -1, traces)) return 0;
    // Traces beyond kDisplayTraces are ignored; if the file has fewer, the remaining ones keep
    // their settings.
    for (int i = 0; i < traces && i < kDisplayTraces; ++i) {
        if (!tags.Int("CurSWSetting_DispCurve_MapTo", i, m_DispCurves[i].nMapTo) ||
            !tags.Bool("CurSWSetting_DispCurve_Show", i, m_DispCurves[i].bShow))
            return 0;
        // The map target is a curve slot number and has to lie in 0..kCurveSlots-1.
        if (m_DispCurves[i].nMapTo < 0 || m_DispCurves[i].nMapTo >= kCurveSlots) {
            LoadMessage(vdcore::kMsgCorrupt);
            return 0;
        }
    }
    std::int32_t params = 0;
    // Optional: a file without this tag has 0 parameters. The limits below keep k inside the
    // arrays of kScanParams elements.
    tags.Int("MeasDesc_Params", -1, params, false);
    if (params < 0) params = 0;
    if (params > kScanParams) params = kScanParams;
    // The tag name is the ident under which each curve stores its own value of the parameter; the
    // curve loop below searches by it. The display name is read too, so its tag must exist.
    std::string paramNames[kScanParams], paramTagNames[kScanParams];
    for (int k = 0; k < params; ++k) {
        if (!tags.Text("MeasDesc_Param_Name", k, paramNames[k]) ||
            !tags.Text("MeasDesc_Param_TagName", k, paramTagNames[k]) ||
            !tags.Float("MeasDesc_Param_Start", k, m_Params[k].fStart) ||
            !tags.Float("MeasDesc_Param_Step", k, m_Params[k].fStep) ||
            !tags.Float("MeasDesc_Param_Stop", k, m_Params[k].fStop))
            return 0;
    }
    if (params >= 1) {
        // The getter leaves the string alone when the tag is missing, so the old device name has
        // to go first.
        m_strParamDevice.clear();
        tags.Text("MeasDesc_Param_Device", 0, m_strParamDevice, false);
    }
    // Range checks for values that later serve as indexes or sizes. A curve count above
    // kCurveSlots passes here; the histogram branch below deals with it.
    if (m_nNumberOfCurves < 0 || m_nBitsPerHistoBin < 0 || m_nBitsPerHistoBin > 32 || m_nActiveCurve < 0 ||
        m_nActiveCurve >= kCurveSlots || m_nMeasMode < 0 || m_nSubMode < 0 || m_nBinning < 0 ||
        m_nBinning >= kResolutionSteps || m_nOffset < 0 || m_nTacq < 0) {
        LoadMessage(vdcore::kMsgCorrupt);
        return 0;
    }

    // Hardware and input channels.
    HardwareInfo& hw = m_HardwareInfo;
    std::string serial;
    double baseRes = 0, trigOutPeriod = 0;
    if (!tags.Field("HW_Type", -1, hw.szModel, sizeof hw.szModel) ||
        !tags.Field("HW_PartNo", -1, hw.szPartNo, sizeof hw.szPartNo) ||
        !tags.Field("HW_Version", -1, hw.szVersion, sizeof hw.szVersion) ||
        !tags.Text("HW_SerialNo", -1, serial) || !tags.Bits("HW_Features", -1, hw.nFeatures) ||
        !tags.Double("HW_BaseResolution", -1, baseRes) || !tags.Int("HW_Timingmode", -1, hw.nTimingMode) ||
        !tags.Int("HW_ExternalDevices", -1, hw.nExternalDevices) ||
        !tags.Double("HWTriggerOut_Period", -1, trigOutPeriod) ||
        !tags.Bool("HWTriggerOut_On", -1, hw.bTrigOutOn) || !tags.Int("HWSync_Divider", -1, hw.nSyncDivider))
        return 0;
    // The serial number is stored as text and kept as a number.
    hw.nSerial = vdcore::LeadingNumber(serial);
    // The file gives both times in seconds; the base resolution is kept in picoseconds, the
    // trigger period in nanoseconds.
    hw.dBaseResolution = baseRes * 1e12;
    hw.nTrigOutPeriod = vdcore::TruncToInt(trigOutPeriod * 1e9);
    // Needs szModel from the chain above. The model decides which trigger tags the file must
    // contain, for the sync input here and for the input channels below.
    const int kindOfModel = TriggerKindOf(hw.szModel);
    if (kindOfModel == 1) {
        // Both kinds share the same two members: nSyncZeroCrossOrEdge holds the zero cross for
        // kind 1 and the edge for kind 2, so it can be read only together with nSyncTrigKind.
        hw.nSyncTrigKind = 1;
        if (!tags.Int("HWSync_CFDLevel", -1, hw.nSyncLevel) ||
            !tags.Int("HWSync_CFDZeroCross", -1, hw.nSyncZeroCrossOrEdge))
            return 0;
    } else if (kindOfModel == 2) {
        hw.nSyncTrigKind = 2;
        if (!tags.Int("HWSync_TrgLevel", -1, hw.nSyncLevel) ||
            !tags.Int("HWSync_TrgEdge", -1, hw.nSyncZeroCrossOrEdge))
            return 0;
    }
    if (!tags.Int("HWSync_Offset", -1, hw.nSyncOffset)) return 0;
    std::int32_t channels = 0;
    if (!tags.Int("HW_InpChannels", -1, channels)) return 0;
    if (channels < 0) {
        LoadMessage(vdcore::kMsgCorrupt);
        return 0;
    }
    hw.nInputChannels = channels;
    // Has to come before the loop, which uses c as an index into m_InputChannel.
    if (channels > kMaxInputChannels) {
        LoadMessage("The number of input channels in this file is wrong.\nLoading aborted.");
        return 0;
    }
    std::int32_t enabledMask = 0;
    for (int c = 0; c < channels; ++c) {
        InputChannelSettings& in = m_InputChannel[c];
        if (kindOfModel == 1) {
            in.nTrigKind = 1;
            if (!tags.Int("HWInpChan_CFDLevel", c, in.nLevel) ||
                !tags.Int("HWInpChan_CFDZeroCross", c, in.nZeroCrossOrEdge))
                return 0;
        } else if (kindOfModel == 2) {
            in.nTrigKind = 2;
            if (!tags.Int("HWInpChan_TrgLevel", c, in.nLevel) ||
                !tags.Int("HWInpChan_TrgEdge", c, in.nZeroCrossOrEdge))
                return 0;
        }
        std::int32_t enabled = 0;
        if (!tags.Int("HWInpChan_Offset", c, in.nOffset) || !tags.Bool("HWInpChan_Enabled", c, enabled))
            return 0;
        // Bit c stands for channel c: with channels 0 and 2 enabled the mask is 1 + 4 = 5.
        if (enabled) enabledMask |= 1 << c;
    }
    hw.nEnabledMask = enabledMask;

    // Comes after the header's settings and hardware have been accepted, so a file refused earlier
    // leaves the curve slots as they were.
    vdcore::ClearCurveSlots(*this);
    // The measurement mode chooses the branch, not the kind of file.
    if (m_nMeasMode == 0) {
        if (!vdcore::HistogramStorageSupported(*this)) return 0;
        const int n = m_nNumberOfCurves;
        // Not a failure: after the message the load goes on to ApplySettings and returns 1 with
        // the settings alone.
        if (n == 0 || n > kCurveSlots) {
            LoadMessage("The file contains no measured data.\nOnly settings are loaded.");
        } else {
            // Two numbers are in play: i is the curve's block in the file and the index of its
            // tags, s is the slot it goes to in memory. If block 0 names slot 5, slotOf[0] is 5
            // and m_Curves[5] is filled.
            std::vector<int> slotOf(static_cast<std::size_t>(n));
            bool named[kCurveSlots] = {};
            for (int i = 0; i < n; ++i) {
                std::int32_t s = 0;
                if (!tags.Int("HistResDscr_CurveIndex", i, s)) return 0;
                if (s < 0 || s >= kCurveSlots) {
                    LoadMessage("Invalid curve index, loading aborted.");
                    return 0;
                }
                // Two blocks with the same slot would overwrite each other, so the file is
                // refused.
                if (named[s]) {
                    LoadMessage(vdcore::kMsgCorrupt);
                    return 0;
                }
                named[s] = true;
                slotOf[static_cast<std::size_t>(i)] = s;
                // References into the slot: the chain below writes the description directly into
                // its final place.
                CurveDescriptor& d = m_Curves[s];
                HardwareInfo& ch = d.Hardware;
                double recorded = 0, chBase = 0, chPeriod = 0, res = 0;
                std::string chSerial;
                std::int64_t chFactor = 0, integral = 0;
                if (!tags.Day("HistResDscr_TimeOfRecording", i, recorded) ||
                    !tags.Field("HistResDscr_HWType", i, ch.szModel, sizeof ch.szModel) ||
                    !tags.Field("HistResDscr_HWPartNo", i, ch.szPartNo, sizeof ch.szPartNo) ||
                    !tags.Field("HistResDscr_HWVersion", i, ch.szVersion, sizeof ch.szVersion) ||
                    !tags.Text("HistResDscr_HWSerialNo", i, chSerial) ||
                    !tags.Bits("HistResDscr_HWFeatures", i, ch.nFeatures) ||
                    !tags.Double("HistResDscr_HWBaseResolution", i, chBase) ||
                    !tags.Int("HistResDscr_HWTimingmode", i, ch.nTimingMode) ||
                    !tags.Bits("HistResDscr_HWExternalDevices", i, ch.nExternalDevices) ||
                    !tags.Double("HistResDscr_HWTriggerOutPeriod", i, chPeriod) ||
                    !tags.Bool("HistResDscr_HWTriggerOutOn", i, ch.bTrigOutOn) ||
                    !tags.Int("HistResDscr_HWSyncDivider", i, ch.nSyncDivider) ||
                    !tags.Int("HistResDscr_HWSyncOffset", i, ch.nSyncOffset))
                    return 0;
                // Limited to 32 bits, so a time past the largest value stays at that value instead
                // of turning negative.
                d.tRecorded = ClampToInt(DateTimeToTime(recorded));
                ch.nSerial = vdcore::LeadingNumber(chSerial);
                // Same units as in the header's hardware: picoseconds and nanoseconds.
                ch.dBaseResolution = chBase * 1e12;
                ch.nTrigOutPeriod = vdcore::TruncToInt(chPeriod * 1e9);
                // Taken from the curve's own model, which may differ from the header's, since each
                // curve describes the hardware it was recorded with.
                const int curveKind = TriggerKindOf(ch.szModel);
                if (curveKind == 1) {
                    ch.nSyncTrigKind = 1;
                    if (!tags.Int("HistResDscr_HWSyncCFDZeroCross", i, ch.nSyncZeroCrossOrEdge) ||
                        !tags.Int("HistResDscr_HWSyncCFDLevel", i, ch.nSyncLevel))
                        return 0;
                } else if (curveKind == 2) {
                    ch.nSyncTrigKind = 2;
                    if (!tags.Int("HistResDscr_HWSyncTrgEdge", i, ch.nSyncZeroCrossOrEdge) ||
                        !tags.Int("HistResDscr_HWSyncTrgLevel", i, ch.nSyncLevel))
                        return 0;
                }
                if (!tags.Int("HistResDscr_HWInpChannels", i, ch.nInputChannels) ||
                    !tags.Bits("HistResDscr_HWInpChannelsEnabld", i, ch.nEnabledMask) ||
                    !tags.Int("HistResDscr_HWInpChanIdx", i, d.nChannel))
                    return 0;
                // Checked apart from the header's channel count: the limit is kMaxInputChannels,
                // whatever number of channels the curve states.
                if (d.nChannel < 0 || d.nChannel >= kMaxInputChannels) {
                    LoadMessage(vdcore::kMsgCorrupt);
                    return 0;
                }
                if (curveKind == 1) {
                    d.Channel.nTrigKind = 1;
                    if (!tags.Int("HistResDscr_HWInpChanCFDZCross", i, d.Channel.nZeroCrossOrEdge) ||
                        !tags.Int("HistResDscr_HWInpChanCFDLevel", i, d.Channel.nLevel))
                        return 0;
                } else if (curveKind == 2) {
                    d.Channel.nTrigKind = 2;
                    if (!tags.Int("HistResDscr_HWInpChanTrgEdge", i, d.Channel.nZeroCrossOrEdge) ||
                        !tags.Int("HistResDscr_HWInpChanTrgLevel", i, d.Channel.nLevel))
                        return 0;
                }
                if (!tags.Int("HistResDscr_HWInpChanOffset", i, d.Channel.nOffset)) return 0;
                // The dead time code is optional; setting 0 first gives a file without it a
                // defined value.
                d.Channel.nDeadTimeCode = 0;
                tags.Int("HistResDscr_HWInpChanTdCode", i, d.Channel.nDeadTimeCode, false);
                if (!tags.Int("HistResDscr_MDescMode", i, d.nMode) ||
                    !tags.Int("HistResDscr_MDescSubMode", i, d.nSubMode))
                    return 0;
                // A single curve of submode 2 is enough to set this for the whole histogram.
                if (d.nSubMode == 2) m_bParamIsWavelength = 1;
                for (int j = 0; j < params; ++j) {
                    // The ident comes from the file, not from the dictionary, so the typed getters
                    // cannot be used. The search takes the curve's block number i as index, and a
                    // missing value ends the load.
                    const int pos =
                        TagFile_FindTag(kTagKindVHU, list, paramTagNames[j].c_str(), kTagTypeFloat8, i);
                    if (pos < 0) {
                        LoadMessage("Cannot read curve parameter value. Loading aborted.");
                        return 0;
                    }
                    d.fParam[j] = static_cast<float>(list[static_cast<std::size_t>(pos)].ValueDouble());
                }
                // The curve's factor gets the same treatment as the header's: read in full width,
                // refused at 0 or below, then turned into a code.
                if (!tags.Int64("HistResDscr_MDescBinningFactor", i, chFactor)) return 0;
                if (chFactor <= 0) {
                    LoadMessage(vdcore::kMsgCorrupt);
                    return 0;
                }
                d.nBinning = vdcore::BinningCode(chFactor);
                if (!tags.Double("HistResDscr_MDescResolution", i, res) ||
                    !tags.Int("HistResDscr_HistogramBins", i, d.nBins) ||
                    !tags.Int("HistResDscr_MDescAcquisTime", i, d.nTacq) ||
                    !tags.Int("HistResDscr_MDescStopAfter", i, d.nStopAfter) ||
                    !tags.Int("HistResDscr_MDescStopReason", i, d.nStopReason) ||
                    !tags.Int("HistResDscr_SyncRate", i, d.nSyncRate) ||
                    !tags.Int("HistResDscr_InputRate", i, d.nInputRate) ||
                    !tags.Int("HistResDscr_HistCountRate", i, d.nHistCountRate) ||
                    !tags.Int64("HistResDscr_IntegralCount", i, integral))
                    return 0;
                // nBins is the number of bins read in the second loop, so a negative count has to
                // stop here.
                if (d.nBinning < 0 || d.nBinning >= kResolutionSteps || d.nBins < 0) {
                    LoadMessage(vdcore::kMsgCorrupt);
                    return 0;
                }
                d.dResolution = res * 1e12;
                d.nIntegralCount = static_cast<std::uint64_t>(integral);
                // Set after the description has been read in full and its checks have passed.
                m_CurveValid[s].bValid = 1;
            }
            // The bins of curve block i stand at its own data offset.
            for (int i = 0; i < n; ++i) {
                // A second pass, so that no bins are read until the descriptions of all curves
                // have been accepted.
                const int s = slotOf[static_cast<std::size_t>(i)];
                std::uint32_t* bins = vdcore::CurveBuffer(*this, s);
                if (!bins) return 0;
                std::int64_t offset = 0;
                if (!tags.Int64("HistResDscr_DataOffset", i, offset)) return 0;
                // The offset counts from the start of the file, so the blocks may lie in any
                // order. A negative one is refused before the seek.
                if (offset < 0 || fseeko(f, offset, SEEK_SET) != 0) {
                    LoadMessage("Unable to seek to histogram data block, aborted.");
                    return 0;
                }
                if (!vdcore::ReadCurveBins(f, bins, m_Curves[s].nBins)) return 0;
            }
        }
    } else if (m_nMeasMode == 2) {
        LoadMessage("Loading T2 mode data is currently not supported, aborted.");
        return 0;
    } else if (m_nMeasMode == 3) {
        std::int64_t recType = 0;
        if (!tags.Int64("TTResultFormat_TTTRRecType", -1, recType)) return 0;
        // These two record types are the ones accepted for T3 data; the test comes before anything
        // is prepared for the records.
        if (recType != kRecTypeT3C && recType != kRecTypeT3F) {
            LoadMessage("Unexpected TTTR record type, aborted.");
            return 0;
        }
        std::int32_t markers = 0;
        // Markers are optional and read only when the file states exactly 4 of them; otherwise the
        // marker members keep their values. Once they are announced, their tags are required.
        if (tags.Int("HW_Markers", -1, markers, false) && markers == 4) {
            for (int m = 0; m < 4; ++m) {
                if (!tags.Bool("HWMarkers_RisingEdge", m, m_nTTTRMarkerEdge[m]) ||
                    !tags.Bool("HWMarkers_Enabled", m, m_nTTTRMarkerEnable[m]))
                    return 0;
            }
            if (!tags.Int("HWMarkers_HoldOff", -1, m_nTTTRMarkerHoldoff)) return 0;
        }
        // Two of the tags below must be present, but their values are not used further.
        std::int32_t unused = 0;
        double unusedRes = 0;
        std::int32_t syncRate = 0, stopAfter = 0, stopReason = 0;
        if (!tags.Int("HW_ExternalDevices", -1, unused) ||
            !tags.Double("MeasDesc_GlobalResolution", -1, unusedRes) ||
            !tags.Int("TTResult_SyncRate", -1, syncRate))
            return 0;
        m_nTTResultSyncRate = syncRate;
        for (int c = 0; c < channels; ++c) {
            std::int32_t rate = 0;
            // c stays below kMaxInputChannels, as checked when the hardware was read.
            if (!tags.Int("TTResult_InputRate", c, rate)) return 0;
            m_nTTTRInputRate[c] = rate;
        }
        if (!tags.Int("TTResult_StopAfter", -1, stopAfter) ||
            !tags.Int("TTResult_StopReason", -1, stopReason))
            return 0;
        m_nTTResultStopAfter = stopAfter;
        m_nStopReason = stopReason;
        std::int64_t records = 0;
        if (!tags.Int64("TTResult_NumberOfRecords", -1, records)) return 0;
        // Also guards the conversion to unsigned below, where a negative count would become a huge
        // one.
        if (records <= 0) {
            LoadMessage("There are no records in this file. \n"
                        "This may be due to an unexpected shutdown during measurement.");
            return 0;
        }
        m_nTTResultRecords = static_cast<std::uint64_t>(records);
        // The curves must be ready before the records are sorted into them. The records are then
        // read from dataStart, noted right after the header, with a width of 32 bits.
        if (!vdcore::PrepareT3Curves(*this, guid)) return 0;
        if (!vdcore::LoadT3Records(*this, f, dataStart, static_cast<std::uint64_t>(records), 32)) return 0;
    } else {
        // Any other mode is refused without a message.
        return 0;
    }

    // Reached only when the chosen branch has succeeded, so settings are never applied for a load
    // that was refused.
    m_bAxisRefit = 1;
    ApplySettings();
    return 1;
}
