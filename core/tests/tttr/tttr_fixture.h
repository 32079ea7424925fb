#pragma once
// Runs of the time-tagged acquisition on a simulated machine of the caller's own
// description, with the files read back through the tagged file core (for the tests and
// the benchmark).
#include "scripted_ui_host.h"
#include "vd470lib.h"
#include "vdcore/histogram.h"
#include "vdcore/tagfile.h"
#include "vdcore/tttr_run.h"
#include "vdmachine/machine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tttrtest
{

// A simulated machine described by `config` for the life of the object.
class SimMachine
{
  public:
    explicit SimMachine(const std::string& config)
    {
        Reset();
        // Board locks of our own, so that programs running beside this one never find our
        // boards busy, nor we theirs.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) m_savedRuntime = old, m_hadRuntime = true;
        char locks[] = "/tmp/vdtttrlocksXXXXXX";
        if (mkdtemp(locks)) {
            m_lockDir = locks;
            setenv("XDG_RUNTIME_DIR", locks, 1);
        }
        char tmpl[] = "/tmp/vdtttrcfgXXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0) {
            m_path = tmpl;
            if (write(fd, config.data(), config.size()) != static_cast<ssize_t>(config.size()))
                m_path.clear();
            close(fd);
        }
        setenv("VD470_SIM", m_path.c_str(), 1);
    }
    ~SimMachine()
    {
        Reset();
        unsetenv("VD470_SIM");
        if (!m_path.empty()) std::remove(m_path.c_str());
        if (m_hadRuntime)
            setenv("XDG_RUNTIME_DIR", m_savedRuntime.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        if (!m_lockDir.empty()) std::filesystem::remove_all(m_lockDir, ec);
    }
    SimMachine(const SimMachine&) = delete;
    SimMachine& operator=(const SimMachine&) = delete;

    // Closes every board and tears the machine down.
    static void Reset()
    {
        for (int i = 0; i < VD470_MAXDEVNUM; ++i)
            VD470_CloseDevice(i);
        g_nDevIdx = -1;
        vdmachine::ShutdownMachine();
    }

  private:
    std::string m_path, m_lockDir, m_savedRuntime;
    bool m_hadRuntime = false;
};

// A temporary folder removed with everything in it.
class TempDir
{
  public:
    TempDir()
    {
        char tmpl[] = "/tmp/vdtttrXXXXXX";
        if (mkdtemp(tmpl)) m_path = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path, m_lockDir, m_savedRuntime;
    bool m_hadRuntime = false;
};

// A time-tagged file read back: its tags and its records.
struct TTTRFile {
    bool ok = false;
    TagList tags;
    std::vector<std::uint32_t> records; // when read
    std::uint64_t recordCount = 0;      // whole records after the header
    std::uint64_t trailingBytes = 0;    // bytes after the last whole record

    const ReadTag* Find(const char* ident, std::int32_t index = -1) const
    {
        const auto* at = tags.Lookup(TagFile_IdentHash(ident), index);
        return at && !at->empty() ? &tags[at->front()] : nullptr;
    }
    std::int64_t Int(const char* ident, std::int32_t index = -1) const
    {
        const ReadTag* t = Find(ident, index);
        return t ? t->ValueInt() : INT64_MIN;
    }
    double Float(const char* ident, std::int32_t index = -1) const
    {
        const ReadTag* t = Find(ident, index);
        return t ? t->ValueDouble() : -1e300;
    }
    std::string Text(const char* ident) const
    {
        const ReadTag* t = Find(ident);
        if (!t) return "<missing>";
        std::string s(t->payload.begin(), t->payload.end());
        return s.substr(0, s.find('\0'));
    }
};

inline TTTRFile ReadTTTRFile(const std::string& path, bool readRecords = true)
{
    TTTRFile out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    int version = 0;
    if (TagFile_ReadPreamble(f, kTagKindVTU, &version) == 0) {
        for (;;) {
            ReadTag t;
            const int r = TagFile_ReadTagHeader(f, kTagKindVTU, version, &t);
            if (r < 0) break;
            out.tags.Add(std::move(t));
            if (r == 1) {
                out.ok = true;
                break;
            }
        }
    }
    if (out.ok && !readRecords) {
        const long here = std::ftell(f);
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        const std::uint64_t rest = here >= 0 && !ec ? size - static_cast<std::uint64_t>(here) : 0;
        out.recordCount = rest / 4;
        out.trailingBytes = rest % 4;
    } else if (out.ok) {
        std::vector<char> rest;
        char buf[1 << 16];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            rest.insert(rest.end(), buf, buf + n);
        out.records.resize(rest.size() / 4);
        if (!out.records.empty()) std::memcpy(out.records.data(), rest.data(), out.records.size() * 4);
        out.recordCount = out.records.size();
        out.trailingBytes = rest.size() % 4;
    }
    std::fclose(f);
    return out;
}

// One board opened and initialised for a time-tagged mode, and a CHistogram that runs on it.
class TTTRRun
{
  public:
    TTTRRun(const std::string& config, int mode, int dev = 0) : m_machine(config), m_dev(dev)
    {
        vdcore::SetUiHost(&ui);
        char serial[8] = {};
        m_openRc = VD470_OpenDevice(dev, serial);
        m_ready = m_openRc == 0 && VD470_Initialize(dev, mode) == 0 && VD470_SetSyncDiv(dev, 1) == 0;
        char model[16] = {}, part[8] = {}, version[16] = {};
        if (m_ready && VD470_GetHardwareInfo(dev, model, part, version) == 0) g_strHardwareID = model;
        double res = 0;
        int steps = 0;
        if (m_ready && VD470_GetBaseResolution(dev, &res, &steps) == 0) h.m_ResolutionTable[0] = res;
        int channels = 0;
        if (m_ready && VD470_GetNumOfInputChannels(dev, &channels) == 0)
            h.m_HardwareInfo.nInputChannels = channels;
        // The board as the program's set-up leaves it: open, and its trigger kind known.
        h.m_bHardwareActive = m_ready ? 1 : 0;
        h.m_HardwareInfo.dBaseResolution = h.m_ResolutionTable[0];
        const int kind = g_strHardwareID == kModelC ? 2 : 1;
        h.m_HardwareInfo.nSyncTrigKind = kind;
        for (auto& in : h.m_InputChannel)
            in.nTrigKind = kind;
        g_nDevIdx = dev;
        h.m_nTTTRMeasMode = mode;
        TTTRSetOnTheFly(0);
    }
    ~TTTRRun()
    {
        Join();
        if (h.m_pTTTRFile) std::fclose(h.m_pTTTRFile);
        h.m_pTTTRFile = nullptr;
        vdcore::SetUiHost(nullptr);
        TTTRSetOutput(nullptr);
        g_strHardwareID = kNoHardwareID;
    }
    bool ready() const { return m_ready; }
    int openRc() const { return m_openRc; }
    int dev() const { return m_dev; }

    // Opens the file, writes the header and starts the threads.
    bool Start(const std::string& path, int tacqMs)
    {
        h.m_nTTTRTacq = tacqMs;
        h.m_pTTTRFile = std::fopen(path.c_str(), "wb");
        if (!h.m_pTTTRFile) return false;
        if (h.WriteTTTRHeader() != 1) return false;
        h.StartTTTRThreads();
        return true;
    }

    // Waits until the run has ended and its measurement thread has returned.
    bool WaitEnd(std::chrono::seconds limit = std::chrono::seconds(60))
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (h.m_nTTTRState.load() <= 1) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Join();
        return true;
    }

    void Join()
    {
        if (h.m_pTTTRMeasThread && h.m_pTTTRMeasThread->joinable()) h.m_pTTTRMeasThread->join();
        if (h.m_pTTTRWriteThread && h.m_pTTTRWriteThread->joinable()) h.m_pTTTRWriteThread->join();
    }

    vdcore::testing::ScriptedUiHost ui;
    CHistogram h;

  private:
    SimMachine m_machine;
    int m_dev;
    bool m_ready = false;
    int m_openRc = 0;
};

} // namespace tttrtest
