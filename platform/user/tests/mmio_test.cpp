// Register windows: dispatch of every width and offset, faults on raw access,
// strays outside any window, and unmapping under load.
#include "vdhw/mmio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <csignal>
#include <thread>
#include <vector>

namespace
{

// Checks that the vdhw accessors bring each register access to the right device model with its
// offset, width and value, and that other accesses are stopped. A window is mapped with read and
// write callbacks and an opaque pointer; an accessor used on an address inside it ends in a
// callback that gets the offset from the window's start. Model logs these calls in order for the
// tests to compare. Further tests cover refused mappings, unmapping during a read, a raw
// dereference and strays.
struct Access {
    bool write;
    std::uint64_t offset;
    std::uint64_t value;
    unsigned size;
};

// A device model that logs accesses and answers reads with offset + size.
struct Model {
    std::vector<Access> log;
    static std::uint64_t Read(void* opaque, std::uint64_t offset, unsigned size)
    {
        static_cast<Model*>(opaque)->log.push_back({false, offset, 0, size});
        // The constant's low byte is zero, so offset and size show up in the low bits of even a
        // narrow read: offset 0x56 with size 1 gives 0x57, and offset 0x84 with size 4 gives
        // 0x55667788 after truncation.
        return 0x1122334455667700ull + offset + size;
    }
    static void Write(void* opaque, std::uint64_t offset, std::uint64_t value, unsigned size)
    {
        static_cast<Model*>(opaque)->log.push_back({true, offset, value, size});
    }
    // The opaque pointer is this model, so it must stay alive and in place while its window is
    // mapped.
    vdhw::MmioOps ops() { return {Read, Write, this}; }
};

TEST(Mmio, AccessorsDispatchWidthsAndOffsets)
{
    Model model;
    volatile void* bar = vdhw::MmioMap(0x1000, model.ops());
    ASSERT_NE(bar, nullptr);
    auto at = [&](std::uint64_t off) { return static_cast<volatile std::uint8_t*>(bar) + off; };

    EXPECT_EQ(vdhw::read8(at(0x56)), static_cast<std::uint8_t>(0x00 + 0x56 + 1));
    EXPECT_EQ(vdhw::read16(at(0x10)), static_cast<std::uint16_t>(0x7700 + 0x10 + 2));
    EXPECT_EQ(vdhw::read32(at(0x84)), static_cast<std::uint32_t>(0x55667700u + 0x84 + 4));
    // 0x7C is not a multiple of 8, yet the read must arrive as one access of 8 bytes.
    EXPECT_EQ(vdhw::read64(at(0x7C)), 0x1122334455667700ull + 0x7C + 8);
    vdhw::write8(at(0x63), 0x81);
    vdhw::write16(at(0x2), 0xBEEF);
    vdhw::write32(at(0x104), 0x80000000u);
    vdhw::write64(at(0xFF8), 0x0102030405060708ull); // last 8 bytes of the window

    // One log entry per accessor call; the loop below indexes eight entries, so a wrong count has
    // to stop the test here.
    ASSERT_EQ(model.log.size(), 8u);
    const Access expected[] = {{false, 0x56, 0, 1},           {false, 0x10, 0, 2},
                               {false, 0x84, 0, 4},           {false, 0x7C, 0, 8},
                               {true, 0x63, 0x81, 1},         {true, 0x2, 0xBEEF, 2},
                               {true, 0x104, 0x80000000u, 4}, {true, 0xFF8, 0x0102030405060708ull, 8}};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(model.log[i].write, expected[i].write) << i;
        EXPECT_EQ(model.log[i].offset, expected[i].offset) << i;
        EXPECT_EQ(model.log[i].value, expected[i].value) << i;
        EXPECT_EQ(model.log[i].size, expected[i].size) << i;
    }
    vdhw::MmioUnmap(bar);
}

TEST(Mmio, WindowsAreKeptApart)
{
    Model a, b;
    volatile void* wa = vdhw::MmioMap(256, a.ops());
    volatile void* wb = vdhw::MmioMap(256, b.ops());
    ASSERT_NE(wa, nullptr);
    ASSERT_NE(wb, nullptr);
    // The second window is written first, so the logs show that the address picks the model, not
    // the order of mapping or use.
    vdhw::write32(static_cast<volatile char*>(wb) + 8, 1);
    vdhw::write32(static_cast<volatile char*>(wa) + 4, 2);
    ASSERT_EQ(a.log.size(), 1u);
    ASSERT_EQ(b.log.size(), 1u);
    EXPECT_EQ(a.log[0].offset, 4u);
    EXPECT_EQ(b.log[0].offset, 8u);
    vdhw::MmioUnmap(wa);
    vdhw::MmioUnmap(wb);
    vdhw::MmioUnmap(wb); // unknown now: ignored
    vdhw::MmioUnmap(nullptr);
}

TEST(Mmio, RefusesEmptyWindowsAndMissingOps)
{
    Model m;
    EXPECT_EQ(vdhw::MmioMap(0, m.ops()), nullptr);
    vdhw::MmioOps noRead{nullptr, Model::Write, &m};
    EXPECT_EQ(vdhw::MmioMap(16, noRead), nullptr);
}

TEST(Mmio, UnmapWaitsForAnAccessInFlight)
{
    // A read that is inside the device model when the window goes away.
    struct Blocking {
        std::atomic<bool> inside{false};
        std::atomic<bool> release{false};
        static std::uint64_t Read(void* o, std::uint64_t, unsigned)
        {
            auto* b = static_cast<Blocking*>(o);
            // Tells the test that the read is inside the callback; it then stays there until
            // release is set.
            b->inside = true;
            while (!b->release.load())
                std::this_thread::yield();
            return 0xCAFE;
        }
        static void Write(void*, std::uint64_t, std::uint64_t, unsigned) {}
    } model;
    volatile void* w = vdhw::MmioMap(64, {Blocking::Read, Blocking::Write, &model});
    ASSERT_NE(w, nullptr);
    std::uint32_t value = 0;
    std::thread reader([&] { value = vdhw::read32(static_cast<volatile char*>(w) + 4); });
    // Unmapping must not start before the read is inside, or there would be no access in flight to
    // wait for.
    while (!model.inside.load())
        std::this_thread::yield();
    std::atomic<bool> unmapped{false};
    std::thread unmapper([&] {
        vdhw::MmioUnmap(w);
        unmapped = true;
    });
    // Gives the unmapper time to return, which it would do if it did not wait for the read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(unmapped.load()); // cannot return while the read is inside
    // Must come before the joins, since the reader spins until it is set and the unmapper waits
    // for the reader.
    model.release = true;
    reader.join();
    unmapper.join();
    EXPECT_TRUE(unmapped.load());
    EXPECT_EQ(value, 0xCAFEu);
}

// Global because a signal handler of this form receives only the signal number.
sigjmp_buf g_jump;
void OnFault(int)
{
    // Jumps out because returning would run the faulting instruction again.
    siglongjmp(g_jump, 1);
}

TEST(Mmio, RawDereferenceFaults)
{
    Model m;
    volatile void* w = vdhw::MmioMap(64, m.ops());
    ASSERT_NE(w, nullptr);
    struct sigaction action {
    }, old{};
    action.sa_handler = OnFault;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGSEGV, &action, &old), 0);
    volatile bool faulted = false;
    // Returns 0 on the direct call and 1 after the jump. The second argument saves the signal
    // mask, so the jump out of the handler does not leave SIGSEGV blocked.
    if (sigsetjmp(g_jump, 1) == 0)
        (void)*static_cast<volatile std::uint32_t*>(w);
    else
        faulted = true;
    // Put back before the checks, so that a later fault no longer jumps into this finished test.
    sigaction(SIGSEGV, &old, nullptr);
    EXPECT_TRUE(faulted);
    EXPECT_TRUE(m.log.empty());
    vdhw::MmioUnmap(w);
}

TEST(MmioDeathTest, AccessOutsideEveryWindowAborts)
{
    // In this style the child process runs the test again from its start up to the death
    // statement, so the mapping is made anew there.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    static std::uint32_t plain = 0;
    EXPECT_DEATH(vdhw::read32(&plain), "lies in no mapped window");
    Model m;
    volatile void* w = vdhw::MmioMap(16, m.ops());
    ASSERT_NE(w, nullptr);
    // Runs past the window's end.
    EXPECT_DEATH(vdhw::write64(static_cast<volatile char*>(w) + 12, 0), "lies in no mapped window");
    vdhw::MmioUnmap(w);
    EXPECT_DEATH(vdhw::write8(w, 1), "lies in no mapped window");
}

} // namespace
