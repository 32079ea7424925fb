#pragma once
// Four-part version number and the version texts of a module, formatted and compared.
// On this platform a module's "version resource" is the block that the build embeds in
// it (see build_version.h); a file without such a block has no version information.
#include <cstdint>
#include <string>

// An address inside a loaded module (the program or a shared library); null for none.
using ModuleHandle = const void*;

struct FixedFileInfo {
    std::uint32_t fileVersionMS; // major << 16 | minor
    std::uint32_t fileVersionLS; // release << 16 | build
};

class CFileVersionInfo
{
  public:
    CFileVersionInfo();
    explicit CFileVersionInfo(ModuleHandle module);
    explicit CFileVersionInfo(const char* versionText);
    explicit CFileVersionInfo(const FixedFileInfo& info);
    CFileVersionInfo(const CFileVersionInfo& other);
    CFileVersionInfo& operator=(const CFileVersionInfo& other);
    virtual ~CFileVersionInfo();

    void Assign(const CFileVersionInfo& other);
    void Clear();

    int ReadFromModule(ModuleHandle module);
    int Read(const char* path);
    int ReadFromFile(const char* path);
    void ParseVersionString(const char* text);

    void SetMajor(std::uint16_t v) { m_major = v; }
    void SetMinor(std::uint16_t v) { m_minor = v; }
    void SetRelease(std::uint16_t v) { m_release = v; }
    void SetBuild(std::uint16_t v) { m_build = v; }
    std::uint16_t Major() const { return m_major; }
    std::uint16_t Minor() const { return m_minor; }
    std::uint16_t Release() const { return m_release; }
    std::uint16_t Build() const { return m_build; }

    // The caller's buffer must hold 24 characters (four 5-digit parts and separators).
    char* FormatDotted(char* buf) const;
    char* FormatShort(char* buf) const;
    char* FormatCommas(char* buf) const;
    const char* GetVersionText();
    void FormatDottedString(std::string& out) const;
    void FormatShortString(std::string& out) const;
    void GetProductAndVersion(std::string& out) const;

    const std::string& GetProductName() const { return m_productName; }
    const std::string& GetCompanyName() const { return m_companyName; }
    const std::string& GetLegalCopyright() const { return m_legalCopyright; }
    const std::string& GetPrivateBuild() const { return m_privateBuild; }

    int Compare(const CFileVersionInfo& other) const;
    bool operator==(const CFileVersionInfo& o) const { return Compare(o) == 0; }
    bool operator<(const CFileVersionInfo& o) const { return Compare(o) == -1; }
    bool operator>(const CFileVersionInfo& o) const { return Compare(o) == 1; }

    // An address inside the module that carries this code (the program itself when linked statically).
    static ModuleHandle OwnModule();

  private:
    char m_text[128] = {};
    std::uint16_t m_build = 0, m_release = 0, m_minor = 0, m_major = 0;
    std::string m_productName, m_companyName, m_legalCopyright, m_privateBuild;
};
