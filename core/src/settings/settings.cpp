// Stored settings: one INI file per user (organisation "Veltrix", application
// "Valdorix470"), a group per board "<serial>/<section>", read once at start
// into the registry copy and written back at exit.
#include "settings_store.h"

#include "vd470lib.h"
#include "vdcore/file_access.h"
#include "vdcore/histogram.h"
#include "vdcore/ui_host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QString>

#include <charconv>
#include <climits>
#include <cstdint>
#include <sys/stat.h>

namespace vdcore::settings
{

// The caller owns the store, and gets null with the reason in why if the path check objects. On
// success why is empty.
std::unique_ptr<QSettings> OpenStore(std::string& why)
{
    // QSettings reads its file as it is made, so the path is checked first. It lies in the
    // organisation's folder beside the organisation's own file, which tells where that is
    // (the folder of the user's settings or the one a test set).
    why = vdcore::NotARegularFile(vdcore::SettingsFilePath());
    if (!why.empty()) return nullptr;
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Veltrix"),
                                       QStringLiteral("Valdorix470"));
}

// The slash makes a nested group: serial 1234567 and section Display give 1234567/Display.
// g_strSerial is read at each call, so it must be set before settings are loaded or saved, or they
// go to a different group.
std::string SectionName(const char* section)
{
    return g_strSerial + "/" + section;
}

// Accepts numbers from INT32_MIN to UINT32_MAX and returns their 32-bit pattern: both -1 and
// 4294967295 give -1, while 4294967296 gives nothing. Blanks at either end are dropped. Empty or
// blank text gives nothing, which the caller must tell from a stored 0.
std::optional<std::int32_t> ParseStoredInt(const std::string& text)
{
    // Stored words are 32 bits; unsigned values may have been written either way.
    long long v = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    while (first < last && *first == ' ')
        ++first;
    while (last > first && last[-1] == ' ')
        --last;
    if (first == last) return std::nullopt;
    if (*first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, v);
    // Text left over after the number makes the whole value unreadable: 12ab is refused instead of
    // being read as 12.
    if (ec != std::errc() || ptr != last) return std::nullopt;
    if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

} // namespace vdcore::settings

using namespace vdcore::settings;

namespace
{

// Reads one 32-bit word of the current group: missing gives the default,
// unreadable the default after a report. Without a store every word is missing.
class Reader
{
  public:
    explicit Reader(QSettings* s) : s_(s) {}

    std::int32_t Raw(const char* key, std::int32_t def)
    {
        if (!s_) return def;
        const QVariant v = s_->value(QString::fromLatin1(key));
        if (!v.isValid()) return def;
        const auto parsed = ParseStoredInt(v.toString().toStdString());
        if (!parsed) {
            ReportInvalidSetting(key);
            return def;
        }
        return *parsed;
    }
    // A value outside lo..hi is replaced by the default and not moved to the nearer end: with
    // DispRate 100..1000 and default 100, a stored 5000 becomes 100. The default goes through the
    // same test when the key is missing, so it has to lie in the range as well.
    std::int32_t Ranged(const char* key, std::int32_t def, std::int32_t lo, std::int32_t hi)
    {
        const std::int32_t v = Raw(key, def);
        if (v < lo || v > hi) {
            ReportInvalidSetting(key);
            return def;
        }
        return v;
    }
    std::string Text(const char* key)
    {
        if (!s_) return {};
        return s_->value(QString::fromLatin1(key), QString()).toString().toStdString();
    }

  private:
    QSettings* s_;
};

// What tells one version of a file from the next.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};

    static FileStamp Of(const QString& path)
    {
        FileStamp f;
        struct stat st {
        };
        // If stat fails the default stamp is returned, so two looks at a missing file compare
        // equal, and a file that appears in between compares different.
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) return f;
        f.exists = true;
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        f.size = st.st_size;
        f.mtime = st.st_mtim;
        return f;
    }
    bool operator==(const FileStamp& o) const
    {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// Writes words to the current group and ends at the first failure.
class Writer
{
  public:
    explicit Writer(QSettings& s) : s_(s) {}
    void Int(const char* key, std::int32_t v)
    {
        s_.setValue(QString::fromLatin1(key), v);
        pending_ = true;
    }
    // Large counts are stored as negative numbers: 4294967295 is written as -1, which Raw gives
    // back and the loader's cast to unsigned turns into 4294967295 again.
    void Uint(const char* key, std::uint32_t v) { Int(key, static_cast<std::int32_t>(v)); }
    void Text(const char* key, const std::string& v)
    {
        s_.setValue(QString::fromLatin1(key), QString::fromStdString(v));
        pending_ = true;
    }
    // Pushes what was written to the file; false when it could not be stored.
    bool Commit()
    {
        // The stamp must be taken before sync(), as the FormatError case compares the file before
        // and after it. With nothing pending, that case counts as success because there was no
        // write to lose.
        const FileStamp before = FileStamp::Of(s_.fileName());
        const bool wrote = pending_;
        pending_ = false;
        s_.sync();
        switch (s_.status()) {
        case QSettings::NoError:
            return true;
        case QSettings::FormatError:
            // A line QSettings could not read keeps this status from then on, also over a
            // write that fails; the file shows whether the write went through, as a write
            // puts a new file in place.
            return !wrote || FileStamp::Of(s_.fileName()) != before;
        default:
            return false;
        }
    }

  private:
    QSettings& s_;
    bool pending_ = false;
};

// Enters a section of the current board for the length of a scope and leaves it in the destructor,
// also on an early return. One Group must end before the next begins: QSettings nests groups, so a
// second one would look for its keys below the first. Copying is barred because two copies would
// call endGroup twice for one beginGroup.
class Group
{
  public:
    Group(QSettings* s, const char* section) : s_(s)
    {
        if (s_) s_->beginGroup(QString::fromStdString(SectionName(section)));
    }
    ~Group()
    {
        if (s_) s_->endGroup();
    }
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

  private:
    QSettings* s_;
};

// Holds for 0 to 9, where the number is one character: InpCFDLevel and 1 give InpCFDLevel1, but 10
// would append a colon.
std::string Digit(const char* stem, int c)
{
    return std::string(stem) + static_cast<char>('0' + c);
}

std::string Numbered(const char* stem, int n, const char* tail)
{
    return std::string(stem) + std::to_string(n) + tail;
}

} // namespace

void ReportInvalidSetting(const char* /*name*/) {}

// Changing the working directory serves as the test whether the folder can be used, so a valid
// folder also becomes the current directory of the process. LoadSettings calls this three times,
// which leaves the last valid folder in force. An empty or unusable folder gives the documents
// folder, and the directory stays as it was.
std::string GetValidPath(const std::string& folder)
{
    if (!folder.empty() && QDir::setCurrent(QString::fromStdString(folder))) return folder;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
}

// Fills m_Reg and works without a store too: Reader then returns the defaults, and they run
// through the same checks. The hardware identifier comes first because the control panel section
// picks its trigger keys by it.
void CHistogram::LoadSettings()
{
    std::string refused;
    auto store = OpenStore(refused);
    if (!store) vdcore::Ui().MessageBox(refused + "\nDefault settings are used.");
    QSettings* s = store.get();
    Reader r(s);
    RegistrySettings& g = m_Reg;

    // 1. identifier of the board that wrote the sections
    {
        Group grp(s, "DeviceInfo");
        const std::string stored = r.Text("HardwareIdent");
        // A stored text that is not empty proves that there is a store, so s can be used inside
        // this block. Without an active board there is nothing to compare.
        if (m_bHardwareActive && !stored.empty() && stored != g_strHardwareID) {
            vdcore::Ui().MessageBox("Oops, Registry value HardwareIdent is wrong! You may need to delete the "
                                    "registry key " +
                                    s->fileName().toStdString() + ", group " + g_strSerial);
        }
        // The identifier of the live board replaces the stored one, also after a mismatch; without
        // an active board it is empty.
        g.strHardwareIdent = m_bHardwareActive ? g_strHardwareID : std::string();
    }

    // 2., 3. main window and display
    {
        const vdcore::UiRect screen = vdcore::Ui().VirtualScreen();
        m_cxVirtualScreen = screen.width();
        m_cyVirtualScreen = screen.height();
        Group grp(s, "Display");
        auto window = [&](const char* key, std::int32_t hi, std::int32_t fallback) {
            // A missing key reads as 0 and passes, so the fallback serves stored values that are
            // out of range: on a screen 1920 wide, WindowX1 may go up to 1909, and a stored 1915
            // becomes 0.
            const std::int32_t v = r.Raw(key, 0);
            if (v < 0 || v > hi) {
                ReportInvalidSetting(key);
                return fallback;
            }
            return v;
        };
        g.nWindowX1 = window("WindowX1", m_cxVirtualScreen - 11, 0);
        g.nWindowY1 = window("WindowY1", m_cyVirtualScreen - 11, 0);
        g.nWindowX2 = window("WindowX2", m_cxVirtualScreen, m_cxVirtualScreen);
        g.nWindowY2 = window("WindowY2", m_cyVirtualScreen, m_cyVirtualScreen);
        g.nDispRate = r.Ranged("DispRate", 100, 100, 1000);
        g.nDrawMode = r.Ranged("DrawMode", 1, 0, 1);
        g.bGrid = r.Ranged("Grid", 1, 0, 1);
        g.nCPanOpen = r.Raw("CPanOpen", 0);
        if (g.nCPanOpen < 0) g.nCPanOpen = -2147483647;
        g.nAxisPanOpen = r.Raw("AxisPanOpen", 0);
        if (g.nAxisPanOpen < 0) g.nAxisPanOpen = -2147483647;
    }

    // 4. folders (paths keep their case here)
    {
        Group grp(s, "FileLoadSave");
        g.strLastPath = GetValidPath(r.Text("LastPath"));
        g.bPromptOverwrite = r.Ranged("PromptOverwrite", 1, 0, 1);
        g.strLastPathContMode = GetValidPath(r.Text("LastPathContMode"));
        g.strLastPathTTTRMode = GetValidPath(r.Text("LastPathTTTRMode"));
    }

    // 5. axes
    {
        Group grp(s, "AxisPanel");
        g.nTAxisMin = static_cast<std::uint32_t>(r.Raw("TAxisMin", 0));
        if (g.nTAxisMin == UINT32_MAX) {
            // No upper limit can lie above it.
            ReportInvalidSetting("TAxisMin");
            g.nTAxisMin = 0;
        }
        g.nTAxisMax = static_cast<std::uint32_t>(r.Raw("TAxisMax", 820));
        // Equal limits pass. A stored TAxisMin of 900 with no TAxisMax meets the default 820, and
        // the upper limit becomes 901. The sum cannot wrap, as UINT32_MAX was ruled out for the
        // lower limit above.
        if (g.nTAxisMax < g.nTAxisMin) {
            ReportInvalidSetting("TAxisMax");
            g.nTAxisMax = g.nTAxisMin + 1;
        }
        g.nCAxisLinLog = r.Ranged("CAxisLinLog", 1, 0, 1);
        g.nCAxisMin = static_cast<std::uint32_t>(r.Raw("CAxisMin", 0));
        g.nCAxisMax = static_cast<std::uint32_t>(r.Raw("CAxisMax", -1));
        // The upper count limit must lie above the lower one when CAxisLinLog is 1 and may equal
        // it when it is 0: limits 10 and 10 pass in the second case and become 10 and UINT32_MAX
        // in the first.
        const bool fits = g.nCAxisLinLog ? g.nCAxisMax > g.nCAxisMin : g.nCAxisMax >= g.nCAxisMin;
        if (!fits) {
            ReportInvalidSetting("CAxisMax");
            g.nCAxisMax = UINT32_MAX;
        }
    }

    // 6. control panel; the trigger keys of the stored model
    {
        Group grp(s, "ControlPanel");
        g.nSyncDivider = r.Raw("SyncDivider", 1);
        if (g.nSyncDivider != 1 && g.nSyncDivider != 2 && g.nSyncDivider != 4 && g.nSyncDivider != 8 &&
            g.nSyncDivider != 16) {
            ReportInvalidSetting("SyncDivider");
            g.nSyncDivider = 1;
        }
        // Two sets of keys share this section. For kModelC there is an edge of 0 or 1 and a level
        // of either sign; otherwise there is a zero cross and a level, both 0 or below. The fields
        // of the set not chosen keep what they held.
        if (g.strHardwareIdent != kModelC) {
            g.nSyncCFDZeroCross = r.Ranged("SyncCFDZeroCross", -10, -40, 0);
            g.nSyncCFDLevel = r.Ranged("SyncCFDLevel", -50, -1200, 0);
            for (int c = 0; c < kMaxInputChannels; ++c) {
                g.nInpCFDZeroCross[c] = r.Ranged(Digit("InpCFDZeroCross", c).c_str(), -10, -40, 0);
                g.nInpCFDLevel[c] = r.Ranged(Digit("InpCFDLevel", c).c_str(), -50, -1200, 0);
            }
        } else {
            g.nSyncTriggerEdge = r.Ranged("SyncTriggerEdge", 0, 0, 1);
            g.nSyncTriggerLevel = r.Ranged("SyncTriggerLevel", -50, -1200, 1200);
            for (int c = 0; c < kMaxInputChannels; ++c) {
                g.nInpTriggerEdge[c] = r.Ranged(Digit("InpTriggerEdge", c).c_str(), 0, 0, 1);
                g.nInpTriggerLevel[c] = r.Ranged(Digit("InpTriggerLevel", c).c_str(), -50, -1200, 1200);
            }
        }
        g.nSyncChanOffs = r.Ranged("SyncChanOffs", -10000, -99999, 99999);
        for (int c = 0; c < kMaxInputChannels; ++c)
            g.nInpChanOffs[c] = r.Ranged(Digit("InpChanOffs", c).c_str(), 0, -99999, 99999);
        g.nAcqResol = r.Ranged("AcqResol", 0, 0, 21);
        g.nAcqBlock = r.Ranged("AcqBlock", 0, 0, 511);
        g.nAcqOffset = r.Ranged("AcqOffset", 0, 0, 99999);
        g.nAcqMode = r.Ranged("AcqMode", 0, 0, 2);
        g.nAcqTacq = r.Ranged("AcqTacq", 1000, 1, 360000000);
        // The default -1 becomes UINT32_MAX as an unsigned count, the highest stop value. A stored
        // 0 is refused and replaced by the same value.
        g.nAcqStopAt = static_cast<std::uint32_t>(r.Raw("AcqStopAt", -1));
        if (g.nAcqStopAt == 0) {
            ReportInvalidSetting("AcqStopAt");
            g.nAcqStopAt = UINT32_MAX;
        }
        g.bAcqRestart = r.Ranged("AcqRestart", 0, 0, 1);
        g.bAcqStopOFlow = r.Ranged("AcqStopOFlow", 0, 0, 1);
        g.nTimingMode = r.Ranged("TimingMode", 0, 0, 1);
        // The control panel's range, 0.1 .. 1600000 µs.
        g.nTrigOutP = r.Ranged("TrigOutP", 1000, 100, 1600000000);
        g.nDeadTimeCode = r.Ranged("DeadTimeCode", 0, 0, 7);
    }

    // 7. continuous mode, time-tagged mode, trace map, warnings
    {
        Group grp(s, "ContMode");
        g.nMM1Tacq = r.Ranged("MM1Tacq", 10, 0, 65535);
        g.nNoOfBlocks = r.Ranged("NoOfBlocks", 1, 1, 65535);
        g.nClockSource = r.Ranged("ClockSource", 0, 0, 1);
    }
    {
        Group grp(s, "TTTRMode");
        g.nTTTRTacq = r.Ranged("TTTRTacq", 60000, 0, 360000000);
        g.nTTTRMeasMode = r.Ranged("TTTRMeasMode", 2, 2, 3);
        g.nTTTRSubMode = r.Ranged("TTTRSubMode", 0, 0, 3);
        // The keys count markers from 1 and the array from 0, so TTTRMarker1Edge fills element 0.
        for (int m = 0; m < 4; ++m)
            g.nTTTRMarkerEdge[m] = r.Ranged(Numbered("TTTRMarker", m + 1, "Edge").c_str(), 1, 0, 1);
        for (int m = 0; m < 4; ++m)
            g.nTTTRMarkerEnable[m] = r.Ranged(Numbered("TTTRMarker", m + 1, "Enable").c_str(), 1, 0, 1);
        g.nTTTRMarkerHoldoff = r.Ranged("TTTRMarkerHoldoff", 0, 0, 25500);
    }
    {
        Group grp(s, "TraceMap");
        // Bit i stands for trace i: 5 shows traces 0 and 2, and the default 1 shows trace 0 alone.
        // SaveSettings builds the word the same way.
        g.nCurveShow = r.Ranged("CurveShow", 1, 0, 255);
        for (int i = 0; i < kDisplayTraces; ++i)
            g.nCurveMapTo[i] = r.Ranged(Numbered("Curve", i, "MapTo").c_str(), i, 0, 511);
    }
    {
        Group grp(s, "Warnings");
        // Read without a range because each bit counts by itself; the default -1 has all bits set,
        // so masking with it changes nothing.
        g.nWarningsMask = r.Raw("WarningsMask", -1);
    }
}

// Brings m_Reg up to date from the live values and writes it section by section, with a commit
// after each one, so a failure leaves the earlier sections stored. Returns 0 when the file could
// not be written and 1 otherwise; 1 also covers the cases in which the user was told that settings
// will not be saved.
int CHistogram::SaveSettings()
{
    std::string refused;
    auto store = OpenStore(refused);
    if (!store) {
        vdcore::Ui().MessageBox(refused + "\nSettings will not be saved");
        return 1;
    }
    QSettings* s = store.get();
    Writer w(*s);
    RegistrySettings& g = m_Reg;

    // A file we may not write fails before anything is touched.
    if (!s->isWritable()) return 0;

    // 1. which board wrote the sections
    if (g_strHardwareID == kNoHardwareID) {
        Group grp(s, "DeviceInfo");
        w.Text("HardwareIdent", kNoHardwareID);
    } else if (g_strHardwareID != kHardwareFail) {
        char serial[8] = {};
        char model[16] = {}, partNo[8] = {}, version[16] = {};
        // The board is asked again, so that settings are not filed under the serial or model of a
        // different one. Both queries must succeed for the comparison; if one fails, it is left
        // out and saving goes on with the known identifier. With kHardwareFail the DeviceInfo
        // section stays as it is, while the later sections are still written.
        const int rcSerial = VD470_GetSerialNumber(g_nDevIdx, serial);
        const int rcInfo = VD470_GetHardwareInfo(g_nDevIdx, model, partNo, version);
        if (rcSerial == 0 && rcInfo == 0) {
            serial[sizeof serial - 1] = '\0';
            model[sizeof model - 1] = '\0';
            if (g_strSerial != serial) {
                vdcore::Ui().MessageBox("Inconsistent serial info! \nSettings will not be saved");
                return 1;
            }
            if (g_strHardwareID != model) {
                vdcore::Ui().MessageBox("Inconsistent hardware identifier! \nSettings will not be saved");
                return 1;
            }
        }
        Group grp(s, "DeviceInfo");
        w.Text("HardwareIdent", g_strHardwareID);
    }
    if (!w.Commit()) return 0;

    // 2. display and main window
    {
        Group grp(s, "Display");
        w.Int("DispRate", g.nDispRate);
        g.nDrawMode = m_nDrawMode;
        w.Int("DrawMode", g.nDrawMode);
        w.Int("Grid", g.bGrid);
        const vdcore::UiRect rect = vdcore::Ui().MainWindowRect();
        // An empty rectangle keeps the former position. X2 and Y2 hold the width and height, not
        // the right and bottom edges: a window reaching from 100 to 900 is stored as X1 100 and X2
        // 800.
        if (rect.width() > 0 && rect.height() > 0) {
            g.nWindowX1 = rect.left;
            g.nWindowX2 = rect.width();
            g.nWindowY1 = rect.top;
            g.nWindowY2 = rect.height();
        }
        w.Int("WindowX1", g.nWindowX1);
        w.Int("WindowX2", g.nWindowX2);
        w.Int("WindowY1", g.nWindowY1);
        w.Int("WindowY2", g.nWindowY2);
        w.Int("CPanOpen", g.nCPanOpen);
        w.Int("AxisPanOpen", g.nAxisPanOpen);
    }
    if (!w.Commit()) return 0;

    // 3. folders
    {
        Group grp(s, "FileLoadSave");
        const std::string path = m_GetDocPathName ? m_GetDocPathName() : std::string();
        if (!path.empty()) {
            const auto slash = path.rfind('/');
            // A document /data/run1/a.dat gives /data/run1. A bare file name gives an empty path,
            // which GetValidPath turns into the documents folder at the next load. With no
            // document path at all the stored key is left alone.
            g.strLastPath = slash == std::string::npos ? std::string() : path.substr(0, slash);
            w.Text("LastPath", g.strLastPath);
        }
        w.Int("PromptOverwrite", g.bPromptOverwrite);
        w.Text("LastPathContMode", g.strLastPathContMode);
        w.Text("LastPathTTTRMode", g.strLastPathTTTRMode);
    }
    if (!w.Commit()) return 0;

    // 4. axes from the live fields
    {
        Group grp(s, "AxisPanel");
        g.nTAxisMin = m_nTimeAxisFrom;
        g.nTAxisMax = m_nTimeAxisTo;
        g.nCAxisMin = m_nCountAxisFrom;
        g.nCAxisMax = m_nCountAxisTo;
        g.nCAxisLinLog = m_bDispLog;
        w.Uint("TAxisMin", g.nTAxisMin);
        w.Uint("TAxisMax", g.nTAxisMax);
        w.Uint("CAxisMin", g.nCAxisMin);
        w.Uint("CAxisMax", g.nCAxisMax);
        w.Int("CAxisLinLog", g.nCAxisLinLog);
    }
    if (!w.Commit()) return 0;

    // 5. control panel from the live board settings and header
    {
        Group grp(s, "ControlPanel");
        const HardwareInfo& hw = m_HardwareInfo;
        g.nSyncDivider = hw.nSyncDivider;
        w.Int("SyncDivider", g.nSyncDivider);
        // The same test as in LoadSettings, so the trigger keys written here are the ones read
        // there for this model. nSyncZeroCrossOrEdge and nZeroCrossOrEdge carry either meaning,
        // and the model decides which.
        if (g.strHardwareIdent != kModelC) {
            g.nSyncCFDZeroCross = hw.nSyncZeroCrossOrEdge;
            g.nSyncCFDLevel = hw.nSyncLevel;
            w.Int("SyncCFDZeroCross", g.nSyncCFDZeroCross);
            w.Int("SyncCFDLevel", g.nSyncCFDLevel);
            for (int c = 0; c < kMaxInputChannels; ++c) {
                g.nInpCFDZeroCross[c] = m_InputChannel[c].nZeroCrossOrEdge;
                g.nInpCFDLevel[c] = m_InputChannel[c].nLevel;
                w.Int(Digit("InpCFDZeroCross", c).c_str(), g.nInpCFDZeroCross[c]);
                w.Int(Digit("InpCFDLevel", c).c_str(), g.nInpCFDLevel[c]);
            }
        } else {
            g.nSyncTriggerEdge = hw.nSyncZeroCrossOrEdge;
            g.nSyncTriggerLevel = hw.nSyncLevel;
            w.Int("SyncTriggerEdge", g.nSyncTriggerEdge);
            w.Int("SyncTriggerLevel", g.nSyncTriggerLevel);
            for (int c = 0; c < kMaxInputChannels; ++c) {
                g.nInpTriggerEdge[c] = m_InputChannel[c].nZeroCrossOrEdge;
                g.nInpTriggerLevel[c] = m_InputChannel[c].nLevel;
                w.Int(Digit("InpTriggerEdge", c).c_str(), g.nInpTriggerEdge[c]);
                w.Int(Digit("InpTriggerLevel", c).c_str(), g.nInpTriggerLevel[c]);
            }
        }
        g.nSyncChanOffs = hw.nSyncOffset;
        w.Int("SyncChanOffs", g.nSyncChanOffs);
        for (int c = 0; c < kMaxInputChannels; ++c) {
            g.nInpChanOffs[c] = m_InputChannel[c].nOffset;
            w.Int(Digit("InpChanOffs", c).c_str(), g.nInpChanOffs[c]);
        }
        g.nAcqResol = m_nBinning;
        g.nAcqBlock = m_nActiveCurve;
        g.nAcqOffset = m_nOffset;
        g.nAcqMode = m_nSubMode;
        g.nAcqTacq = m_nTacq;
        g.nAcqStopAt = m_nStopAt;
        g.bAcqRestart = m_bRestart;
        g.bAcqStopOFlow = m_bStopOnOvfl;
        w.Int("AcqResol", g.nAcqResol);
        w.Int("AcqBlock", g.nAcqBlock);
        w.Int("AcqOffset", g.nAcqOffset);
        w.Int("AcqMode", g.nAcqMode);
        w.Int("AcqTacq", g.nAcqTacq);
        w.Uint("AcqStopAt", g.nAcqStopAt);
        w.Int("AcqRestart", g.bAcqRestart);
        w.Int("AcqStopOFlow", g.bAcqStopOFlow);
        w.Int("RefClockSource", g.nRefClockSource);
        g.nTimingMode = hw.nTimingMode;
        g.nTrigOutP = hw.nTrigOutPeriod;
        w.Int("TimingMode", g.nTimingMode);
        w.Int("TrigOutP", g.nTrigOutP);
        w.Int("DeadTimeCode", g.nDeadTimeCode);
    }
    if (!w.Commit()) return 0;

    // 6. continuous mode
    {
        Group grp(s, "ContMode");
        // A negative number is not written, so the file keeps the value it had.
        if (g.nMM1Tacq >= 0) w.Int("MM1Tacq", g.nMM1Tacq);
        if (g.nNoOfBlocks >= 0) w.Int("NoOfBlocks", g.nNoOfBlocks);
        w.Int("ClockSource", g.nClockSource);
    }
    if (!w.Commit()) return 0;

    // 7. time-tagged mode
    {
        Group grp(s, "TTTRMode");
        // Here 0 is left out as well, and the stored time remains.
        if (g.nTTTRTacq > 0) w.Int("TTTRTacq", g.nTTTRTacq);
        if (g.nTTTRMeasMode >= 0) w.Int("TTTRMeasMode", g.nTTTRMeasMode);
        if (g.nTTTRSubMode >= 0) w.Int("TTTRSubMode", g.nTTTRSubMode);
        for (int m = 0; m < 4; ++m)
            if (g.nTTTRMarkerEdge[m] >= 0)
                w.Int(Numbered("TTTRMarker", m + 1, "Edge").c_str(), g.nTTTRMarkerEdge[m]);
        for (int m = 0; m < 4; ++m)
            if (g.nTTTRMarkerEnable[m] >= 0)
                w.Int(Numbered("TTTRMarker", m + 1, "Enable").c_str(), g.nTTTRMarkerEnable[m]);
        if (g.nTTTRMarkerHoldoff >= 0) w.Int("TTTRMarkerHoldoff", g.nTTTRMarkerHoldoff);
    }
    if (!w.Commit()) return 0;

    // 8. trace map from the live map
    {
        Group grp(s, "TraceMap");
        std::int32_t show = 0;
        for (int i = 0; i < kDisplayTraces; ++i) {
            if (m_DispCurves[i].bShow) show |= 1 << i;
            g.nCurveMapTo[i] = m_DispCurves[i].nMapTo;
            w.Int(Numbered("Curve", i, "MapTo").c_str(), g.nCurveMapTo[i]);
        }
        g.nCurveShow = show;
        w.Int("CurveShow", show);
    }
    if (!w.Commit()) return 0;

    // 9. warnings
    {
        Group grp(s, "Warnings");
        w.Int("WarningsMask", g.nWarningsMask);
    }
    return w.Commit() ? 1 : 0;
}

std::string vdcore::SettingsFilePath()
{
    // Made for its file name alone: with no application given, that is the organisation's own
    // file, and the settings of this program lie in a subfolder beside it. The names here must
    // match those in OpenStore, or the check there would look at a different file from the one
    // that is opened.
    const QSettings organisation(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Veltrix"));
    const QString folder = QFileInfo(organisation.fileName()).path();
    return QFile::encodeName(folder + QStringLiteral("/Veltrix/Valdorix470.ini")).toStdString();
}
