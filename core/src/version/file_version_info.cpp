/*
 * Embeds a text block with version and product details in the module and reads such a block back
 * from a module file. A read goes from an address to a path through dladdr, from the file's bytes
 * to the block through its ELF section or marker, and from the block to the fields through "key="
 * lines. OwnModule returns the address of the embedded block, which leads to the file that holds
 * this code. Formatting and comparison use the numbers in the order major, minor, release, build.
 */
#include "vdcore/file_version_info.h"

#include "vdcore/build_version.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

// The version block that the build embeds in the module, in a section of its own: the
// marker text may appear elsewhere in a module (quoted in data or in another object file).
extern "C" __attribute__((used, section("vd_version"))) const char g_vdVersionBlock[] =
    "\x01VdVersionBlock\x01"
    "FileVersion=" VD_VERSION_TEXT "\n"
    "ProductName=" VD_PRODUCT_NAME "\n"
    "CompanyName=" VD_COMPANY_NAME "\n"
    "LegalCopyright=" VD_LEGAL_COPYRIGHT "\n"
    "PrivateBuild=" VD_PRIVATE_BUILD "\n"
    "\x02";

namespace
{
// 14 letters and a control byte at each end; this must follow a change of the marker text.
constexpr std::size_t kMarkerLen = 16;

constexpr char kSectionName[] = "vd_version";

// The contents of the named section of a 64-bit ELF image, or empty when there is none.
std::string_view ElfSection(const std::vector<char>& data, const char* name)
{
    Elf64_Ehdr eh;
    if (data.size() < sizeof eh) return {};
    std::memcpy(&eh, data.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return {};
    const std::uint64_t size = data.size();
    // Subtracting instead of adding keeps huge values from wrapping round: with size 100 and off
    // 90, len may be at most 10.
    auto within = [size](std::uint64_t off, std::uint64_t len) { return off <= size && len <= size - off; };
    // The index test also rejects an image with no sections, as no index is below 0.
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum ||
        !within(eh.e_shoff, std::uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr)))
        return {};
    auto header = [&](unsigned i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, data.data() + eh.e_shoff + std::uint64_t{i} * sizeof sh, sizeof sh);
        return sh;
    };
    const Elf64_Shdr names = header(eh.e_shstrndx);
    if (!within(names.sh_offset, names.sh_size)) return {};
    const std::size_t nameLen = std::strlen(name);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sh = header(i);
        // A NOBITS section has no bytes in the file. The name needs room for its terminator too:
        // for the 10 characters of "vd_version", 11 bytes must remain.
        if (sh.sh_type == SHT_NOBITS || sh.sh_name >= names.sh_size || names.sh_size - sh.sh_name <= nameLen)
            continue;
        const char* n = data.data() + names.sh_offset + sh.sh_name;
        // Comparing the terminator as well rejects longer names that begin the same way.
        if (std::memcmp(n, name, nameLen + 1) != 0) continue;
        if (!within(sh.sh_offset, sh.sh_size)) return {};
        // The view points into data, so the caller must keep the vector alive and unchanged.
        return {data.data() + sh.sh_offset, static_cast<std::size_t>(sh.sh_size)};
    }
    return {};
}

// The block of the file, or empty when it has none: the one in the build's section, or else
// the last marker of the file, since a block is written after whatever it describes.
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
    std::string_view area = ElfSection(data, kSectionName);
    const std::string_view marker(g_vdVersionBlock, kMarkerLen);
    std::size_t at = std::string_view::npos;
    // A section with contents settles the search: if it lacks the marker, the rest of the file is
    // not tried.
    if (!area.empty()) {
        at = area.find(marker);
    } else {
        area = std::string_view(data.data(), data.size());
        at = area.rfind(marker);
    }
    if (at == std::string_view::npos) return {};
    const std::string_view rest = area.substr(at + kMarkerLen);
    // A block without its end byte counts as absent.
    const std::size_t stop = rest.find('\x02');
    if (stop == std::string_view::npos) return {};
    return std::string(rest.substr(0, stop));
}

// The value of "key=" in the block; false when the key is absent.
bool QueryStringValue(const std::string& block, const char* key, std::string* out)
{
    // With the equals sign included and the match tied to a line's start, "Name" does not find
    // "ProductName=".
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

// Each 32-bit half packs two parts: fileVersionMS 0x00020005 gives major 2 and minor 5.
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

// m_text is left out, since GetVersionText refills it at each call.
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

// A null module clears the object; the other failures return 0 and leave the earlier values in
// place.
int CFileVersionInfo::ReadFromModule(ModuleHandle module)
{
    if (!module) {
        Clear();
        return 0;
    }
    Dl_info info{};
    // dladdr accepts an address inside a loaded module, not only its base.
    if (!dladdr(module, &info) || !info.dli_fname) return 0;
    // The main program may be reported by the name it was started with.
    if (std::strchr(info.dli_fname, '/') == nullptr) return ReadFromFile("/proc/self/exe");
    return ReadFromFile(info.dli_fname);
}

int CFileVersionInfo::Read(const char* path)
{
    return ReadFromFile(path);
}

// Without a FileVersion line this returns 0 and changes nothing, so a caller that reuses an object
// must check the result.
int CFileVersionInfo::ReadFromFile(const char* path)
{
    const std::string block = LoadVersionResource(path);
    std::string fixed;
    if (!QueryStringValue(block, "FileVersion", &fixed)) return 0;
    // The fixed information sets all four parts; the texts change only where the block has them.
    const CFileVersionInfo parts(fixed.c_str());
    m_major = parts.m_major;
    m_minor = parts.m_minor;
    m_release = parts.m_release;
    m_build = parts.m_build;
    std::string v;
    if (QueryStringValue(block, "ProductName", &v)) m_productName = v;
    if (QueryStringValue(block, "CompanyName", &v)) m_companyName = v;
    if (QueryStringValue(block, "LegalCopyright", &v)) m_legalCopyright = v;
    if (QueryStringValue(block, "PrivateBuild", &v)) m_privateBuild = v;
    return 1;
}

// Reads up to four numbers; parts that the text does not reach keep their values. Whatever follows
// the digits is skipped up to the next dot, so "3.12b.7" gives 3, 12 and 7, and "1..2" gives 1, 0
// and 2.
void CFileVersionInfo::ParseVersionString(const char* text)
{
    if (!text) return;
    std::uint16_t* parts[4] = {&m_major, &m_minor, &m_release, &m_build};
    const char* p = text;
    for (int i = 0; i < 4 && *p; ++i) {
        unsigned long v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + static_cast<unsigned long>(*p - '0');
            // The cap stops a long row of digits from overflowing. The cast below keeps the low 16
            // bits: 65537 is stored as 1, a capped value as 65535.
            if (v > 0xFFFFFFFFul) v = 0xFFFFFFFFul;
            ++p;
        }
        *parts[i] = static_cast<std::uint16_t>(v);
        const char* dot = std::strchr(p, '.');
        if (!dot) break;
        p = dot + 1;
    }
}

// buf must hold 24 bytes: "65535.65535.65535.65535" has 23 characters plus the terminator.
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

// The text lives inside the object: the next call overwrites it, and it ends with the object.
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

// An empty product name leaves a leading space, as in " 3.1".
void CFileVersionInfo::GetProductAndVersion(std::string& out) const
{
    char buf[24];
    out = m_productName + " " + FormatShort(buf);
}

// The first differing part decides, compared as a number: 2.10 against 2.9 gives 1, the reverse
// -1, and equal versions 0. The texts play no part.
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
