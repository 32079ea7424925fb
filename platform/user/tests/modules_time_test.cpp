// Module loading and the time helpers.
#include "vdwin/win.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <math.h>

using namespace vdwin;

namespace
{

// Checks module loading and the time helpers. The module tests go from refused names to a real
// load of the C math library, whose path is asked from the running program instead of being
// written here. The time tests run with TZ set to UTC, so their expected values do not depend on
// the machine's time zone.
TEST(Modules, RelativeAndMissingNamesAreRefused)
{
    for (const char* name : {"libm.so.6", "./libm.so.6", ""}) {
        EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << name;
    }
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(LoadLibraryA("/nonexistent/libvdnothing.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA("/etc/hostname"), nullptr); // exists, but is no module
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
}

TEST(Modules, LoadsByAbsolutePathAndBindsExports)
{
    // The C math library, found where the program's own loader found it.
    Dl_info info{};
    // The cast picks the double version of cos, whose address would otherwise be ambiguous among
    // the overloads.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::cos)), &info), 0);
    std::string libm = info.dli_fname;
    // LoadLibraryA refuses relative names, so the test only makes sense with an absolute path.
    ASSERT_EQ(libm[0], '/');
    HMODULE m = LoadLibraryA(libm.c_str());
    ASSERT_NE(m, nullptr);
    auto* cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(m, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(GetProcAddress(m, "no_such_export_here"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(m));
    // The folder keeps its closing slash, hence the + 1: "/lib/libm.so.6" gives "/lib/".
    EXPECT_EQ(ModuleDirectoryOf(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::cos))),
              libm.substr(0, libm.rfind('/') + 1));
}

TEST(Modules, OwnModuleAndItsFolder)
{
    std::string dir = ModuleDirectoryOf(reinterpret_cast<void*>(&ModuleDirectoryOf));
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    EXPECT_EQ(dir.back(), '/');
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
}

class LocalTimeZone : public testing::Test
{
  protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        saved = tz ? tz : "";
        // An empty saved text could mean an empty TZ or none at all; this flag tells TearDown
        // whether to restore or unset it.
        hadTz = tz != nullptr;
        setenv("TZ", "UTC", 1);
        // Makes the C library read the changed TZ.
        tzset();
    }
    void TearDown() override
    {
        if (hadTz)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string saved;
    bool hadTz = false;
};

TEST_F(LocalTimeZone, AsctimeTextHasTheCLibraryLayout)
{
    EXPECT_EQ(AsctimeText(1797538999), "Thu Dec 17 20:23:19 2026\n");
    EXPECT_EQ(AsctimeText(0), "Thu Jan  1 00:00:00 1970\n"); // day padded to width 3
    EXPECT_EQ(AsctimeText(951782400), "Tue Feb 29 00:00:00 2000\n");
}

TEST_F(LocalTimeZone, LocalTimeMatchesTheClock)
{
    SYSTEMTIME st{};
    time_t before = time(nullptr);
    GetLocalTime(&st);
    std::tm tm{};
    // With TZ set to UTC, local time and gmtime_r agree. The clock moves between the two readings,
    // so only the year is compared and the finer fields are checked by range.
    gmtime_r(&before, &tm);
    EXPECT_EQ(st.wYear, tm.tm_year + 1900);
    EXPECT_GE(st.wMonth, 1);
    EXPECT_LE(st.wMonth, 12);
    EXPECT_LE(st.wDayOfWeek, 6);
    EXPECT_LT(st.wMilliseconds, 1000);
    EXPECT_LE(st.wHour, 23);
}

} // namespace
