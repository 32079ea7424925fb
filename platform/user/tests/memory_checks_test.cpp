// IsBadWritePtr / IsBadReadPtr over the kinds of areas the library is handed.
#include "vdwin/win.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace vdwin;

namespace
{

// Three pages: read-write, then read-only, then no access.
class Pages : public testing::Test
{
  protected:
    void SetUp() override
    {
        page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        area = static_cast<char*>(p);
        // Fills all three pages while they are still writable; after the mprotect calls this write
        // would fault.
        std::memset(area, 0x5A, 3 * page);
        ASSERT_EQ(mprotect(area + page, page, PROT_READ), 0);
        ASSERT_EQ(mprotect(area + 2 * page, page, PROT_NONE), 0);
    }
    // Unmaps the three pages as one range, so a test that unmaps part of it puts that part back
    // first.
    void TearDown() override { munmap(area, 3 * page); }
    std::size_t page = 0;
    char* area = nullptr;
};

struct Case {
    const char* name;
    std::ptrdiff_t offset; // from the start of the read-write page
    std::size_t size;
    BOOL badWrite;
    BOOL badRead;
};

TEST_F(Pages, CasesTable)
{
    const std::ptrdiff_t P = static_cast<std::ptrdiff_t>(page);
    // Each area is placed against a page border. With 4096-byte pages, offset P - 8 and size 9
    // cover bytes 4088 to 4096: the last one lies in the read-only page, so writing is bad and
    // reading is not. P + 16 with a whole page of bytes ends 16 bytes into the no-access page, so
    // both are bad.
    const Case cases[] = {
        {"whole read-write page", 0, page, FALSE, FALSE},
        {"last byte of read-write page", P - 1, 1, FALSE, FALSE},
        {"unaligned 40 bytes", 3, 40, FALSE, FALSE},
        {"ends one byte into read-only page", P - 8, 9, TRUE, FALSE},
        {"inside read-only page", P + 16, 16, TRUE, FALSE},
        {"ends in no-access page", P + 16, page, TRUE, TRUE},
        {"inside no-access page", 2 * P, 4, TRUE, TRUE},
        {"size 0 on no-access page", 2 * P, 0, FALSE, FALSE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsBadWritePtr(area + c.offset, c.size), c.badWrite) << c.name;
        EXPECT_EQ(IsBadReadPtr(area + c.offset, c.size), c.badRead) << c.name;
    }
    // The probes left every byte as it was.
    for (std::size_t i = 0; i < 2 * page; ++i)
        ASSERT_EQ(area[i], 0x5A) << i;
}

TEST_F(Pages, UnmappedTailIsBad)
{
    ASSERT_EQ(munmap(area + 2 * page, page), 0);
    // Starts half a page in and runs for two pages, so it ends in the middle of the hole, after
    // crossing the read-only page.
    EXPECT_TRUE(IsBadWritePtr(area + page / 2, 2 * page));
    // Four bytes are readable and four lie in the hole, so one bad part makes the whole area bad.
    EXPECT_TRUE(IsBadReadPtr(area + 2 * page - 4, 8));
    // MAP_FIXED fills the hole at the same address, so TearDown again unmaps only memory that
    // belongs to this test.
    ASSERT_NE(mmap(area + 2 * page, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0),
              MAP_FAILED);
}

TEST(MemoryChecks, CommonAreas)
{
    std::vector<char> heap(100000);
    char stack[40];
    static char global[16];
    static const char text[] = "read only";
    EXPECT_FALSE(IsBadWritePtr(heap.data(), heap.size()));
    EXPECT_FALSE(IsBadWritePtr(stack, sizeof stack));
    EXPECT_FALSE(IsBadWritePtr(global, sizeof global));
    EXPECT_FALSE(IsBadReadPtr(text, sizeof text));
    EXPECT_TRUE(IsBadWritePtr(const_cast<char*>(text), sizeof text)); // .rodata
    EXPECT_TRUE(IsBadWritePtr(nullptr, 4));
    EXPECT_TRUE(IsBadReadPtr(nullptr, 1));
    // An empty area touches no byte, so even a null pointer is not bad here.
    EXPECT_FALSE(IsBadWritePtr(nullptr, 0));
    EXPECT_TRUE(IsBadWritePtr(reinterpret_cast<void*>(16), 4)); // low page, never mapped
    EXPECT_TRUE(IsBadWritePtr(heap.data(), SIZE_MAX));          // wraps around
}

} // namespace
