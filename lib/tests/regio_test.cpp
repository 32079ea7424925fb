// Register access of PCIe boards through the mapped BAR 0: aligned runs as
// 32-bit accesses, anything else byte by byte; and the command handshake.
#include "devrecord.h"
#include "pcie.h"
#include "regio.h"
#include "vd470lib.h"
#include "vdhw/mmio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

using namespace vd470;

namespace
{

constexpr int kSlot = 2; // never open in the default machine

// The defaulted comparison covers direction, offset, width and value, so comparing a log with an
// expected list checks the order and the number of accesses too.
struct Access {
    bool write;
    std::uint64_t offset;
    unsigned size;
    std::uint64_t value;
    bool operator==(const Access&) const = default;
};

struct FakeBar {
    std::mutex lock;
    std::vector<Access> log;
    // The array's size is also the size of the mapped window. Read and Write index it without a
    // range check, so offsets used by a test must stay below 0x1000.
    std::uint8_t bytes[0x1000] = {};
    // Command status: how many polls before done, and the error bits it shows then.
    int pollsUntilDone = 0;
    std::uint32_t errorBits = 0;
    int polls = 0;
};

// A 4-byte read of the command status is answered from the poll counter and not from bytes. With
// pollsUntilDone at 3, reads one and two give 0 and the third gives 0x80000000 plus the error
// bits. Other reads copy size bytes into a zeroed value, so the upper part of the logged value is
// 0.
std::uint64_t Read(void* opaque, std::uint64_t offset, unsigned size)
{
    auto* bar = static_cast<FakeBar*>(opaque);
    std::lock_guard g(bar->lock);
    std::uint64_t v = 0;
    if (offset == kRegCmdStatus && size == 4) {
        ++bar->polls;
        v = bar->polls >= bar->pollsUntilDone ? 0x80000000u | bar->errorBits : 0;
    } else {
        std::memcpy(&v, bar->bytes + offset, size);
    }
    bar->log.push_back({false, offset, size, v});
    return v;
}

// What is written lands in bytes and can be read back, except for the command status, whose 4-byte
// reads ignore the array.
void Write(void* opaque, std::uint64_t offset, std::uint64_t value, unsigned size)
{
    auto* bar = static_cast<FakeBar*>(opaque);
    std::lock_guard g(bar->lock);
    std::memcpy(bar->bytes + offset, &value, size);
    bar->log.push_back({true, offset, size, value});
}

class PcieRegisters : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The callbacks receive the address of bar_, so the window must be unmapped before the
        // fixture's members go away; TearDown does that.
        window_ = vdhw::MmioMap(sizeof bar_.bytes, vdhw::MmioOps{Read, Write, &bar_});
        ASSERT_NE(window_, nullptr);
        PcieSlotOf(kSlot).bar[0] = reinterpret_cast<std::uintptr_t>(window_);
    }
    void TearDown() override
    {
        // The slot gives up the address before the window is unmapped, so it does not keep a
        // pointer to memory that is gone.
        PcieSlotOf(kSlot).bar[0] = 0;
        vdhw::MmioUnmap(window_);
    }
    FakeBar bar_;
    volatile void* window_ = nullptr;
};

TEST_F(PcieRegisters, UnalignedRunsGoByteByByteAlignedOnesAs32Bit)
{
    const std::uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    // The offset is aligned but six bytes are no whole number of words. The entire run then goes
    // byte by byte, not as one word and two bytes; the same offset with eight bytes gives two
    // words.
    ASSERT_EQ(WrReg(kSlot, 0x118, 6, six), 0);
    std::vector<Access> expected;
    for (unsigned i = 0; i < 6; ++i)
        expected.push_back({true, 0x118 + i, 1, six[i]});
    EXPECT_EQ(bar_.log, expected);

    bar_.log.clear();
    const std::uint32_t two[2] = {0x11223344, 0x55667788};
    ASSERT_EQ(WrReg(kSlot, 0x118, 8, two), 0);
    EXPECT_EQ(bar_.log, (std::vector<Access>{{true, 0x118, 4, 0x11223344}, {true, 0x11C, 4, 0x55667788}}));

    bar_.log.clear();
    std::uint8_t model = 0;
    ASSERT_EQ(RdReg(kSlot, 0x56, 1, &model), 0);
    EXPECT_EQ(bar_.log, (std::vector<Access>{{false, 0x56, 1, 0}}));

    bar_.log.clear();
    std::uint32_t shadow = 0xABCD0000;
    // Under the mask 0x30 the shadow takes 0x10 and keeps its other bits. The upper half 0xABCD
    // stays in the shadow and does not reach the board with this one-byte write.
    ASSERT_EQ(UpdateShadow(kSlot, kRegRunControl, shadow, 0x30, 0x10, 1), 0);
    EXPECT_EQ(shadow, 0xABCD0010u);
    EXPECT_EQ(bar_.log, (std::vector<Access>{{true, 0x63, 1, 0x10}})); // one byte of the image
}

TEST_F(PcieRegisters, WaitForCommandStatus)
{
    struct Case {
        int pollsUntilDone;
        std::uint32_t errorBits;
        int count;
        int expected;
    };
    const Case cases[] = {
        {1, 0, 1, VD470_ERROR_NONE},        // done at the first poll
        {1, 1, 1, VD470_ERROR_STATUS_FAIL}, // done with error bit 0
        {3, 0, 3, VD470_ERROR_NONE},        // done on the last poll
        {4, 0, 3, VD470_ERROR_MB_ACK_TIMEOUT}, {1, 0, 0, VD470_ERROR_MB_ACK_TIMEOUT}, // no poll at all
    };
    for (const Case& c : cases) {
        // The fake counts polls across calls, so without this reset a later case would find the
        // command done too early.
        bar_.polls = 0;
        bar_.pollsUntilDone = c.pollsUntilDone;
        bar_.errorBits = c.errorBits;
        EXPECT_EQ(WaitCmdStatus(kSlot, 0, c.count), c.expected) << c.pollsUntilDone << " " << c.count;
        // Waiting stops at the first poll that reports done, or after count polls. For 4 polls
        // needed and 3 allowed that is 3, and for a count of 0 the register is not read.
        EXPECT_EQ(bar_.polls, std::min(c.count, c.pollsUntilDone));
    }
}

TEST_F(PcieRegisters, FifoResetGivesUpAfterElevenPulses)
{
    bar_.bytes[kRegFifoLevel] = 1; // never empties
    bar_.log.clear();
    EXPECT_EQ(FifoReset(kSlot), -1);
    int pulses = 0;
    // A pulse is a write of 2 followed by a write of 0. Counting the 2 alone counts each pulse
    // once.
    for (const Access& a : bar_.log)
        pulses += a.write && a.offset == kRegControl && a.value == 2;
    EXPECT_EQ(pulses, 11);

    bar_.bytes[kRegFifoLevel] = 0;
    bar_.log.clear();
    EXPECT_EQ(FifoReset(kSlot), 0);
    // With an empty FIFO one pulse is enough: set, clear, then a single read of the level, in that
    // order.
    EXPECT_EQ(bar_.log, (std::vector<Access>{{true, 0, 4, 2}, {true, 0, 4, 0}, {false, 0x48, 4, 0}}));
}

TEST(DeviceInfo, CrcOfTheStandardCheckString)
{
    const char* text = "123456789";
    // The length 9 leaves out the string's terminator. 0xCBF43926 is the published check value of
    // the common CRC-32 for these digits.
    EXPECT_EQ(Crc32(reinterpret_cast<const std::uint8_t*>(text), 9), 0xCBF43926u);
}

// The checksum sits in the first four bytes and covers everything from byte 4 on, so the tag and
// the text must be in place before it is computed. The row with 0x20001 has a matching checksum
// and fails on its tag alone.
TEST(DeviceInfo, BlockNeedsItsCrcAndTag)
{
    struct Case {
        std::uint32_t tag;
        bool spoilCrc;
        bool valid;
    };
    for (const Case c :
         {Case{0x20002, false, true}, Case{0x20001, false, false}, Case{0x20002, true, false}}) {
        std::uint8_t* block = g_dev[kSlot].info;
        std::memset(block, 0, kInfoBlockSize);
        std::memcpy(block + 4, &c.tag, 4);
        std::memcpy(block + 0x48, "Valdorix 470 F", 14);
        std::uint32_t crc = Crc32(block + 4, kInfoBlockSize - 4) ^ (c.spoilCrc ? 1u : 0u);
        std::memcpy(block, &crc, 4);
        EXPECT_EQ(CheckDeviceInfo(kSlot), c.valid) << std::hex << c.tag << " " << c.spoilCrc;
    }
    // The block lives in the global device record and outlasts the test, so it is emptied for
    // whatever uses this slot next.
    std::memset(g_dev[kSlot].info, 0, kInfoBlockSize);
}

} // namespace
