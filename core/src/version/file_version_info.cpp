#include "vdcore/file_version_info.h"

#include "vdcore/build_version.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The version block that the build embeds in the module; readers find it by its first
// 16 bytes, so a module built with this code carries exactly one copy of them.
extern "C" __attribute__((used)) const char g_vdVersionBlock[] = "\x01VdVersionBlock\x01"
                                                                 "FileVersion=" VD_VERSION_TEXT "\n"
                                                                 "ProductName=" VD_PRODUCT_NAME "\n"
                                                                 "CompanyName=" VD_COMPANY_NAME "\n"
                                                                 "LegalCopyright=" VD_LEGAL_COPYRIGHT "\n"
                                                                 "PrivateBuild=" VD_PRIVATE_BUILD "\n"
                                                                 "\x02";

namespace
{
constexpr std::size_t kMarkerLen = 16;

// The block of the file, or empty when it has none.
std::string LoadVersionResource(const char* path)
{
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return {};
    std::vector<char> data;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    const void* hit = memmem(data.data(), data.size(), g_vdVersionBlock, kMarkerLen);
    if (!hit) return {};
    const char* start = static_cast<const char*>(hit) + kMarkerLen;
    const char* end = data.data() + data.size();
    const char* stop =
        static_cast<const char*>(std::memchr(start, '\x02', static_cast<std::size_t>(end - start)));
    if (!stop) return {};
    return std::string(start, stop);
}

// The value of "key=" in the block; false when the key is absent.
bool QueryStringValue(const std::string& block, const char* key, std::string* out)
{
    std::string k = std::string(key) + "=";
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t eol = block.find('\n', pos);
        if (eol == std::string::npos) eol = block.size();
        if (block.compare(pos, k.size(), k) == 0) {
            *out = block.substr(pos + k.size(), eol - pos - k.size());
            return true;
        }
        pos = eol + 1;
    }
    return false;
}
} // namespace

CFileVersionInfo::CFileVersionInfo() = default;

CFileVersionInfo::CFileVersionInfo(ModuleHandle module)
{
    ReadFromModule(module);
}

CFileVersionInfo::CFileVersionInfo(const char* versionText)
{
    ParseVersionString(versionText);
}

CFileVersionInfo::CFileVersionInfo(const FixedFileInfo& info)
    : m_build(static_cast<std::uint16_t>(info.fileVersionLS & 0xFFFF)),
      m_release(static_cast<std::uint16_t>(info.fileVersionLS >> 16)),
      m_minor(static_cast<std::uint16_t>(info.fileVersionMS & 0xFFFF)),
      m_major(static_cast<std::uint16_t>(info.fileVersionMS >> 16))
{
}

CFileVersionInfo::CFileVersionInfo(const CFileVersionInfo& other)
{
    Assign(other);
}

CFileVersionInfo& CFileVersionInfo::operator=(const CFileVersionInfo& other)
{
    Assign(other);
    return *this;
}

CFileVersionInfo::~CFileVersionInfo() = default;

void CFileVersionInfo::Assign(const CFileVersionInfo& other)
{
    if (this == &other) return;
    m_build = other.m_build;
    m_release = other.m_release;
    m_minor = other.m_minor;
    m_major = other.m_major;
    m_productName = other.m_productName;
    m_companyName = other.m_companyName;
    m_legalCopyright = other.m_legalCopyright;
    m_privateBuild = other.m_privateBuild;
}

void CFileVersionInfo::Clear()
{
    m_build = m_release = m_minor = m_major = 0;
    m_productName.clear();
    m_companyName.clear();
    m_legalCopyright.clear();
    m_privateBuild.clear();
}

int CFileVersionInfo::ReadFromModule(ModuleHandle module)
{
    if (!module) {
        Clear();
        return 0;
    }
    Dl_info info{};
    if (!dladdr(module, &info) || !info.dli_fname) return 0;
    // The main program may be reported by the name it was started with.
    if (std::strchr(info.dli_fname, '/') == nullptr) return ReadFromFile("/proc/self/exe");
    return ReadFromFile(info.dli_fname);
}

int CFileVersionInfo::Read(const char* path)
{
    return ReadFromFile(path);
}

int CFileVersionInfo::ReadFromFile(const char* path)
{
    const std::string block = LoadVersionResource(path);
    std::string fixed;
    if (!QueryStringValue(block, "FileVersion", &fixed)) return 0;
    Clear();
    ParseVersionString(fixed.c_str());
    std::string v;
    if (QueryStringValue(block, "ProductName", &v)) m_productName = v;
    if (QueryStringValue(block, "CompanyName", &v)) m_companyName = v;
    if (QueryStringValue(block, "LegalCopyright", &v)) m_legalCopyright = v;
    if (QueryStringValue(block, "PrivateBuild", &v)) m_privateBuild = v;
    return 1;
}

void CFileVersionInfo::ParseVersionString(const char* text)
{
    if (!text) return;
    std::uint16_t* parts[4] = {&m_major, &m_minor, &m_release, &m_build};
    const char* p = text;
    for (int i = 0; i < 4 && *p; ++i) {
        unsigned long v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + static_cast<unsigned long>(*p - '0');
            if (v > 0xFFFFFFFFul) v = 0xFFFFFFFFul;
            ++p;
        }
        *parts[i] = static_cast<std::uint16_t>(v);
        const char* dot = std::strchr(p, '.');
        if (!dot) break;
        p = dot + 1;
    }
}

char* CFileVersionInfo::FormatDotted(char* buf) const
{
    std::snprintf(buf, 24, "%u.%u.%u.%u", m_major, m_minor, m_release, m_build);
    return buf;
}

char* CFileVersionInfo::FormatShort(char* buf) const
{
    std::snprintf(buf, 24, "%u.%u", m_major, m_minor);
    return buf;
}

char* CFileVersionInfo::FormatCommas(char* buf) const
{
    std::snprintf(buf, 24, "%u,%u,%u,%u", m_major, m_minor, m_release, m_build);
    return buf;
}

const char* CFileVersionInfo::GetVersionText()
{
    return FormatDotted(m_text);
}

void CFileVersionInfo::FormatDottedString(std::string& out) const
{
    char buf[24];
    out = FormatDotted(buf);
}

void CFileVersionInfo::FormatShortString(std::string& out) const
{
    char buf[24];
    out = FormatShort(buf);
}

void CFileVersionInfo::GetProductAndVersion(std::string& out) const
{
    char buf[24];
    out = m_productName + " " + FormatShort(buf);
}

int CFileVersionInfo::Compare(const CFileVersionInfo& o) const
{
    const std::uint16_t a[4] = {m_major, m_minor, m_release, m_build};
    const std::uint16_t b[4] = {o.m_major, o.m_minor, o.m_release, o.m_build};
    for (int i = 0; i < 4; ++i)
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    return 0;
}

ModuleHandle CFileVersionInfo::OwnModule()
{
    return g_vdVersionBlock;
}
