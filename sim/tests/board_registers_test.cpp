// The register side of the board: identity, info block in flash, command
// handshake, timing mode, FIFO, status bits, measurement timer and faults.
#include "sim_test_support.h"
#include "vdsim/fifo.h"
#include "vdsim/info_block.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace vdsim;
using vdsim::test::BoardRig;

namespace
{

// Goes through the command handshake for the page and then copies 64 window words of 4 bytes, 256
// bytes in all, into an array of its own. The check is an EXPECT, since an ASSERT can't be used in
// a function that returns a value; a failed command is reported, but the copy still happens.
std::array<std::uint8_t, 256> ReadPage(BoardRig& rig, std::uint32_t page)
{
    // The library's page read: clear, command 1 with the page, wait, window.
    EXPECT_EQ(rig.command(reg::kFlashCommand, 1u << 28 | page << 8, 1), 0x80000000u);
    std::array<std::uint8_t, 256> out{};
    for (int i = 0; i < 64; ++i) {
        // The operation sits in bits 28 and up of the command word and the page number starts at
        // bit 8, while the window is addressed in bytes, hence the step of 4.
        const std::uint32_t w = rig.board->read32(reg::kFlashWindow + 4 * i);
        std::memcpy(out.data() + 4 * i, &w, 4);
    }
    return out;
}

// The info block is 300 bytes long, so it takes one whole page and the first 44 bytes of the next.
// It starts 256 pages before the end of the flash: with 8192 pages that is page 7936.
std::array<std::uint8_t, 300> ReadInfoBlock(BoardRig& rig)
{
    const std::uint32_t first = rig.board->flashPageCount() - 256;
    // Both pages come through the same window. The declarators run in order, so the first page is
    // already copied out when the second command replaces the window's contents.
    const auto a = ReadPage(rig, first), b = ReadPage(rig, first + 1);
    std::array<std::uint8_t, 300> block{};
    std::memcpy(block.data(), a.data(), 256);
    std::memcpy(block.data() + 256, b.data(), 44);
    return block;
}

// Puts four bytes together with the lowest first, whatever the byte order of the host. The top
// byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted by 24 would
// not fit a signed int.
std::uint32_t Le32(const std::uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
}

} // namespace

TEST(Crc32, StandardCheckValue)
{
    // The well-known check value of CRC-32 for these nine digits. A wrong polynomial, bit order,
    // start value or final inversion would give a different number, so the info block tests below
    // can rely on this function.
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32("", 0), 0u);
}

TEST(BoardIdentity, DefaultBoardShowsItsIdentity)
{
    BoardRig rig;
    Board& b = *rig.board;
    // Only the low two bits carry the model: 1 here, 2 for the edge-trigger model in the next
    // test.
    EXPECT_EQ(b.read8(reg::kModelCode) & 3, 1);  // constant-fraction
    EXPECT_EQ(b.read8(reg::kCapability) & 1, 1); // dead time available
    const std::uint32_t version = b.read32(reg::kVersion);
    EXPECT_EQ(version >> 28, 1u);
    // The low 12 bits hold the firmware version as a plain number, major times 100 plus minor:
    // 2.05 gives 205. The top four bits, checked just above, hold the revision.
    EXPECT_EQ(version & 0xFFF, 205u); // firmware 2.05
    char serial[9] = {};
    const std::uint64_t s = b.mmioRead(0, reg::kSerial, 8);
    // Seven characters and a zero fill the 8-byte register. The buffer has a ninth byte, so the
    // string ends even if all eight bytes read were non-zero. Copying the integer this way expects
    // a little-endian host.
    std::memcpy(serial, &s, 8);
    EXPECT_STREQ(serial, "1000001");
    // A 32-bit read at the same offset gives just the first four characters, so narrow and wide
    // accesses must agree on the byte order.
    EXPECT_EQ(b.read32(reg::kSerial), Le32(reinterpret_cast<const std::uint8_t*>("1000")));
    EXPECT_EQ(b.read32(reg::kBaseResolution), 25u);
    EXPECT_EQ(b.read8(reg::kChannelEnable), 7);
    EXPECT_EQ(b.barSize(0), Board::kBar0Size);
    EXPECT_EQ(b.barSize(1), 0u);
}

TEST(BoardIdentity, EdgeTriggerModelAndRevisionZero)
{
    BoardConfig c;
    c.model = Model::EdgeTrigger;
    c.revision = 0;
    c.firmwareMajor = 1;
    c.firmwareMinor = 3;
    BoardRig rig(c);
    EXPECT_EQ(rig.board->read8(reg::kModelCode) & 3, 2);
    EXPECT_EQ(rig.board->read8(reg::kCapability) & 1, 0);
    EXPECT_EQ(rig.board->read32(reg::kVersion) >> 28, 0u);
    // 1 times 100 plus 3. Minor 3 takes two decimal places, so the result is 103 and not 13.
    EXPECT_EQ(rig.board->read32(reg::kVersion) & 0xFFF, 103u);
    EXPECT_EQ(rig.board->flashPageCount(), 8192u);
}

TEST(BoardIdentity, TemperaturesDecodeToTheConfiguredValues)
{
    BoardRig rig;
    // The 10-bit reading counts steps of 503.975 / 1024, about 0.49 degrees, from absolute zero.
    // 46.5 falls between the codes 649 (46.26) and 650 (46.76), which is why the check allows half
    // a degree.
    const double fpga = (rig.board->read32(reg::kFpgaTemp) & 0x3FF) * 503.975 / 1024 - 273.15;
    EXPECT_NEAR(fpga, 46.5, 0.5);
    rig.board->write32(reg::kModuleTemp, 0);
    // One step is 1/16 degree, so 38.25 is exactly 612 steps and the comparison needs no
    // tolerance.
    EXPECT_DOUBLE_EQ((rig.board->read32(reg::kModuleTemp) & 0xFFFF) * 0.0625, 38.25);
    EXPECT_EQ(rig.board->read8(reg::kFanPwm) & 0x7F, 40);
}

TEST(InfoBlock, ReadThroughTheFlashWindowWithValidCrcAndFields)
{
    BoardRig rig;
    const auto block = ReadInfoBlock(rig);
    // The first word is the checksum of everything after it: 300 bytes less its own 4 leaves 296.
    // It can't cover itself, so any change to the block's contents needs it computed again.
    EXPECT_EQ(Le32(block.data()), Crc32(block.data() + 4, 296));
    EXPECT_EQ(Le32(block.data() + 4), 0x20002u);
    EXPECT_STREQ(reinterpret_cast<const char*>(block.data() + 0x48), "Valdorix 470 F");
    // Taken with an explicit length, so the check doesn't depend on a terminating zero after the
    // field. The two four-character fields below are read the same way.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 0x70), 7), "1000001");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 0x69), 4), "1.0A");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 0xF1), 4), "2.1B");
    EXPECT_EQ(Le32(block.data() + 0xE0), 0x3Du);
    // Offset 0x104 is 260, byte 4 of the second page. This field therefore also shows that the two
    // pages were joined at the right place.
    EXPECT_EQ(block[0x104] | block[0x105] << 8, 3); // two channels plus one
}

TEST(InfoBlock, InjectedFaults)
{
    BoardConfig bad;
    bad.faults.wrongCrc = true;
    BoardRig crcRig(bad);
    auto block = ReadInfoBlock(crcRig);
    // Only the stored checksum is expected to disagree here.
    EXPECT_NE(Le32(block.data()), Crc32(block.data() + 4, 296));

    BoardConfig foreign;
    foreign.faults.foreignTag = true;
    BoardRig tagRig(foreign);
    block = ReadInfoBlock(tagRig);
    // The checksum is still right for a block with the other tag, so a reader that looks at the
    // checksum alone would accept this block. The tag has to be compared as well.
    EXPECT_EQ(Le32(block.data()), Crc32(block.data() + 4, 296));
    EXPECT_EQ(Le32(block.data() + 4), 0x20001u);
}

TEST(Flash, EraseAndPageWriteProgramOnlyClearsBits)
{
    BoardRig rig;
    const std::uint32_t page = 10;
    // A page nobody has written reads as erased, all bits one; the programming below starts from
    // that state.
    EXPECT_EQ(ReadPage(rig, page)[0], 0xFF);
    for (int i = 0; i < 64; ++i)
        rig.board->write32(reg::kFlashWindow + 4 * i, 0x12345678u + i);
    EXPECT_EQ(rig.command(reg::kFlashCommand, 2u << 28 | page << 8, 1), 0x80000000u);
    // Reading the page back also loads it into the window. The next program command therefore
    // changes only the first word: the other 63 words meet their own values.
    EXPECT_EQ(Le32(ReadPage(rig, page).data()), 0x12345678u);
    // A second program without erasing can only clear more bits.
    rig.board->write32(reg::kFlashWindow, 0xFFFF0000u);
    EXPECT_EQ(rig.command(reg::kFlashCommand, 2u << 28 | page << 8, 1), 0x80000000u);
    // Programming works as an AND of old and new: 0x12345678 & 0xFFFF0000 is 0x12340000. The ones
    // in the new upper half leave the old bits as they were.
    EXPECT_EQ(Le32(ReadPage(rig, page).data()), 0x12340000u);
    // Sector 0 holds pages 0..255.
    EXPECT_EQ(rig.command(reg::kFlashCommand, 3u << 28 | 0u << 16, 100), 0x80000000u);
    // Page 10 lies in the erased sector. The sector number goes in from bit 16, which is the page
    // position, bit 8, plus 8 more for the 256 pages of a sector.
    EXPECT_EQ(Le32(ReadPage(rig, page).data()), 0xFFFFFFFFu);
    // Erase all removes the info block too.
    EXPECT_EQ(rig.command(reg::kFlashCommand, 4u << 28, 1000), 0x80000000u);
    // The word at offset 4, the tag, shows the erase. The pages can still be read, they just hold
    // nothing but ones.
    EXPECT_EQ(Le32(ReadInfoBlock(rig).data() + 4), 0xFFFFFFFFu);
    // A page beyond the flash completes with an error bit.
    EXPECT_EQ(rig.command(reg::kFlashCommand, 1u << 28 | 16384u << 8, 1), 0x80000001u);
}

TEST(Command, CompletesAfterTheConfiguredLatency)
{
    BoardConfig c;
    c.commandLatencyMs = 5;
    BoardRig rig(c);
    Board& b = *rig.board;
    // The status is cleared before the command is written, because done is sticky: a done bit left
    // over from an earlier command would look like this one completing.
    b.write32(reg::kCommandStatus, 0);
    b.write32(reg::kTimingMode, 0);
    EXPECT_EQ(b.read32(reg::kCommandStatus), 0u);
    // The two advances stand on either side of the 5 ms latency, at 4.9 and 5.1 ms, so a command
    // that finishes early or late fails one of the two checks.
    rig.clock->advanceMs(4.9);
    EXPECT_EQ(b.read32(reg::kCommandStatus), 0u);
    rig.clock->advanceMs(0.2);
    EXPECT_EQ(b.read32(reg::kCommandStatus), 0x80000000u);
    // Done stays until the next clear.
    rig.clock->advanceMs(100);
    EXPECT_EQ(b.read32(reg::kCommandStatus), 0x80000000u);
    // Clearing without a new command leaves the status at zero; the finished command doesn't
    // report itself again.
    b.write32(reg::kCommandStatus, 0);
    EXPECT_EQ(b.read32(reg::kCommandStatus), 0u);
}

TEST(Command, InitialisationLatencyAndReadyBits)
{
    BoardConfig c;
    c.initLatencyMs = 40;
    BoardRig rig(c);
    Board& b = *rig.board;
    b.write32(reg::kCommandStatus, 0);
    b.write32(reg::kInitCommand, 1);
    // The ready bits drop as soon as the initialisation command is written and come back along
    // with its done bit, not before.
    EXPECT_EQ(b.read32(reg::kStatus) & (status::kReady | status::kReady2), 0u);
    rig.clock->advanceMs(30);
    EXPECT_EQ(b.read32(reg::kCommandStatus), 0u);
    // 30 plus 10 is exactly the configured 40 ms, so a command counts as complete at the end of
    // its latency and not just after it.
    rig.clock->advanceMs(10);
    EXPECT_EQ(b.read32(reg::kCommandStatus), 0x80000000u);
    EXPECT_EQ(b.read32(reg::kStatus) & (status::kReady | status::kReady2), status::kReady | status::kReady2);
}

// One handshake with faults injected. neverDone and errorOn are masks of command kinds, 0 for
// none; errorBits matter only for the kinds in errorOn. expected is the whole status word, so a
// stray bit fails the case as well.
struct CommandFaultCase {
    const char* name;
    unsigned neverDone;
    unsigned errorOn;
    std::uint32_t errorBits;
    std::uint32_t reg;
    std::uint32_t value;
    std::uint32_t expected;
};

class CommandFaults : public ::testing::TestWithParam<CommandFaultCase>
{
};

TEST_P(CommandFaults, StatusAsInjected)
{
    const auto& p = GetParam();
    BoardConfig c;
    c.faults.commandNeverDone = p.neverDone;
    c.faults.commandErrorOn = p.errorOn;
    c.faults.commandErrorBits = p.errorBits;
    BoardRig rig(c);
    // The limit is far above the latencies, so a status of 0 means that the command didn't
    // complete at all, not that the wait was too short.
    EXPECT_EQ(rig.command(p.reg, p.value, 10000), p.expected) << p.name;
}

// Error bits are added to the done bit and don't replace it: 0x80000000 with 0x5 gives 0x80000005,
// and with 0x40000000 gives 0xC0000000. The third case sets an error on another kind of command
// and expects the trigger to stay unaffected. A command that never completes leaves the word at 0.
INSTANTIATE_TEST_SUITE_P(
    Handshake, CommandFaults,
    ::testing::Values(CommandFaultCase{"good trigger", 0, 0, 0, reg::kSyncTrigger, 0x000A0064, 0x80000000u},
                      CommandFaultCase{"error bits on trigger", 0, CmdTrigger, 0x5, reg::kSyncTrigger,
                                       0x000A0064, 0x80000005u},
                      CommandFaultCase{"error only on init, trigger fine", 0, CmdInit, 0x5, reg::kSyncTrigger,
                                       0x000A0064, 0x80000000u},
                      CommandFaultCase{"init never done", CmdInit, 0, 0, reg::kInitCommand, 1, 0u},
                      CommandFaultCase{"dead time never done", CmdDeadTime, 0, 0, reg::kDeadTime, 0x103, 0u},
                      CommandFaultCase{"flash error", 0, CmdFlash, 0x40000000, reg::kFlashCommand, 1u << 28,
                                       0xC0000000u}));

TEST(TimingMode, SwitchesTheBaseResolutionBetweenRanges)
{
    BoardRig rig;
    EXPECT_EQ(rig.command(reg::kTimingMode, 1, 10), 0x80000000u);
    // The resolution is in picoseconds, and going back to mode 0 must restore 25: the register
    // follows the mode and isn't fixed by the first switch.
    EXPECT_EQ(rig.board->read32(reg::kBaseResolution), 1000u);
    EXPECT_EQ(rig.command(reg::kTimingMode, 0, 10), 0x80000000u);
    EXPECT_EQ(rig.board->read32(reg::kBaseResolution), 25u);

    BoardConfig edge;
    edge.model = Model::EdgeTrigger;
    BoardRig edgeRig(edge);
    // The command completes normally on this model too, so the done bit alone doesn't tell whether
    // the range changed. The resolution register has to be read back.
    EXPECT_EQ(edgeRig.command(reg::kTimingMode, 1, 10), 0x80000000u);
    EXPECT_EQ(edgeRig.board->read32(reg::kBaseResolution), 25u); // the edge-trigger model has one range
}

TEST(Faults, RemovedBoardReadsAllOnesAndIgnoresWrites)
{
    BoardConfig c;
    c.faults.removed = true;
    BoardRig rig(c);
    // All ones at each access width is what a PCI read gives when no device answers, so a driver
    // has to take this value as a missing board and not as a status with all its bits set.
    EXPECT_EQ(rig.board->read32(reg::kStatus), 0xFFFFFFFFu);
    EXPECT_EQ(rig.board->read8(reg::kModelCode), 0xFF);
    EXPECT_EQ(rig.board->mmioRead(0, reg::kSyncPeriod, 8), ~std::uint64_t{0});
    // On a working board this write clears the status to 0. Here the read after it still gives all
    // ones, so the write had no effect.
    rig.board->write32(reg::kCommandStatus, 0);
    EXPECT_EQ(rig.board->read32(reg::kCommandStatus), 0xFFFFFFFFu);
}

TEST(Faults, RefusedRevisionAndStatusErrorBits)
{
    BoardConfig c;
    c.faults.refusedRevision = true;
    c.faults.statusErrorBits = 1u << 9 | 1u << 22;
    BoardRig rig(c);
    // The revision field reads 2, where the boards above show 1 or 0. The injected status bits
    // must show in the status word without any command or measurement having been started.
    EXPECT_EQ(rig.board->read32(reg::kVersion) >> 28, 2u);
    const std::uint32_t s = rig.board->read32(reg::kStatus);
    EXPECT_TRUE(s & (1u << 9));
    EXPECT_TRUE(s & (1u << 22));
}

TEST(Access, OutOfRangeAndOddSizesAreHarmless)
{
    BoardRig rig;
    // The access starts two bytes before the end and would run two bytes past it. It is refused as
    // a whole, so even the bytes inside the range read as ones.
    EXPECT_EQ(rig.board->mmioRead(0, Board::kBar0Size - 2, 4), 0xFFFFFFFFu);
    EXPECT_EQ(rig.board->mmioRead(1, 0, 4), 0xFFFFFFFFu);
    // Three bytes is no supported width, and the all-ones answer is cut to the width asked for: 24
    // bits.
    EXPECT_EQ(rig.board->mmioRead(0, 0, 3), 0xFFFFFFu);
    rig.board->mmioWrite(0, Board::kBar0Size, 1, 4); // ignored
    // Byte writes of a 32-bit register land in their byte only.
    rig.board->write32(reg::kTriggerOutput, 0x01000010);
    // Offset 1 is bits 8 to 15, so 0x01000010 becomes 0x01002210 and the other three bytes stay.
    rig.board->write8(reg::kTriggerOutput + 1, 0x22);
    EXPECT_EQ(rig.board->read32(reg::kTriggerOutput), 0x01002210u);
}

TEST(Run, TimerCountsDownAndEndsTheMeasurement)
{
    BoardRig rig;
    Board& b = *rig.board;
    rig.start(0x22, 1000);
    EXPECT_TRUE(b.read32(reg::kStatus) & status::kMeasActive);
    EXPECT_FALSE(b.read32(reg::kStatus) & status::kAcqOver);
    rig.clock->advanceMs(250);
    // 1000 ms less the 250 that have passed leaves 750 ms, or 7500 units.
    EXPECT_EQ(b.read32(reg::kMeasTime), 7500u); // remaining, 0.1 ms units
    // Brings the total to exactly the 1000 ms asked for. No stop is written, so the timer itself
    // has to end the measurement.
    rig.clock->advanceMs(750);
    const std::uint32_t s = b.read32(reg::kStatus);
    EXPECT_FALSE(s & status::kMeasActive);
    EXPECT_TRUE(s & status::kAcqOver);
    EXPECT_EQ(b.read32(reg::kMeasTime), 0u);
    // The acquisition-over bit stays until the next start.
    b.write8(reg::kRunControl, 0);
    EXPECT_TRUE(b.read32(reg::kStatus) & status::kAcqOver);
    b.write8(reg::kRunControl, 1);
    EXPECT_FALSE(b.read32(reg::kStatus) & status::kAcqOver);
}

TEST(Run, GatedControlCountsElapsedTimeAndStopEndsTheRun)
{
    BoardRig rig;
    Board& b = *rig.board;
    b.write32(reg::kMeasTime, 20000);
    b.write8(reg::kRunControl, 1u | 1u << 1); // measurement control 1
    rig.clock->advanceMs(300);
    // This control mode counts up: 300 ms are 3000 units. A countdown from the 20000 written above
    // would read 17000.
    EXPECT_EQ(b.read32(reg::kMeasTime), 3000u);
    b.write8(reg::kRunControl, 0);
    EXPECT_FALSE(b.read32(reg::kStatus) & status::kMeasActive);
    rig.clock->advanceMs(300);
    // The stop freezes the counter, so the elapsed time can still be read after the clock has gone
    // on.
    EXPECT_EQ(b.read32(reg::kMeasTime), 3000u);
}

namespace
{

// A clock that moves on at every reading: an access generates up to the moment it
// reads, and the stop it carries reads a later one, so the stop always finds the
// generation behind the clock.
class SteppingClock : public Clock
{
  public:
    explicit SteppingClock(std::int64_t stepNs) : stepNs_(stepNs) {}
    // fetch_add gives the value before the addition, so adding the step again returns the new
    // time: the first reading is one step, the second two. Being atomic, no two readings are equal
    // even from different threads; mutable lets this const method move the clock.
    std::int64_t nowNs() const override { return now_.fetch_add(stepNs_) + stepNs_; }

  private:
    std::int64_t stepNs_;
    mutable std::atomic<std::int64_t> now_{0};
};

} // namespace

// The events dropped bit means records lost at a full FIFO; what a stop finds not
// yet generated never existed.
TEST(Run, StopBehindTheClockDropsNothingButAFullFifoStillCounts)
{
    struct Case {
        const char* name;
        std::uint8_t mode;
        std::uint32_t fifoRecords;
        // The one expectation for the dropped bit, the full bit and the dropped count, which must
        // agree with each other in each case.
        bool dropped;
    };
    const Case cases[] = {
        {"T2", 0x01, 1u << 21, false},
        {"T3", 0x02, 1u << 21, false},
        {"histogram", 0x22, 1u << 21, false},
        {"T2 into a full FIFO", 0x01, 256, true}, // a sync record a microsecond fills it in 0.3 ms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.sample.syncRateHz = 1e6;
        config.fifoRecords = c.fifoRecords;
        // The board is built here without the rig, because it has to run on the stepping clock.
        Board b(config, std::make_shared<SteppingClock>(100'000)); // 0.1 ms a reading
        b.write8(reg::kMode, c.mode);
        b.write32(reg::kControl, 2);
        b.write32(reg::kControl, 0);
        b.write32(reg::kMeasTime, 0); // no time limit: only the stop ends the run
        b.write8(reg::kRunControl, 1);
        // Twenty readings move the clock by at least 2 ms, some 2000 sync records at 1 MHz. That
        // overflows 256 records but is far from filling 1 << 21, about two million.
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(b.read32(reg::kStatus) & status::kMeasActive);
        // Without records in the FIFO the checks after the stop would pass for a run that
        // generated nothing.
        EXPECT_GT(b.fifoRecords(), 0u);
        b.write8(reg::kRunControl, 0);
        const std::uint32_t s = b.read32(reg::kStatus);
        EXPECT_FALSE(s & status::kMeasActive);
        EXPECT_EQ((s & status::kEventsDropped) != 0, c.dropped);
        EXPECT_EQ((s & status::kFifoFull) != 0, c.dropped);
        EXPECT_EQ(b.recordsDropped() > 0, c.dropped);
        // Nothing of the run comes after the stop.
        const std::uint32_t stopped = b.fifoRecords();
        // The clock moves on with these readings too, so a board that went on generating after the
        // stop would show a higher level.
        for (int i = 0; i < 20; ++i)
            b.read32(reg::kStatus);
        EXPECT_EQ(b.fifoRecords(), stopped);
    }
}

TEST(Fifo, LevelRegisterCountsBlocksAndPairs)
{
    BoardRig rig;
    Board& b = *rig.board;
    rig.start(0x22, 0);
    rig.clock->advanceMs(20); // about 4000 records at 2e5 per second
    const std::uint32_t n = b.fifoRecords();
    ASSERT_GT(n, 1000u);
    const std::uint32_t level = b.read32(reg::kFifoLevel);
    // The upper half counts whole blocks of 256 records and the low bits the pairs left over. For
    // 4001 records that is 15 blocks, and the remaining 161 records make 80 pairs; the odd one
    // isn't shown.
    EXPECT_EQ(level >> 16, n / 256);
    EXPECT_EQ(level & 0x3FF, (n % 256) / 2);
    // The reset pulse empties it.
    b.write32(reg::kControl, 2);
    b.write32(reg::kControl, 0);
    EXPECT_EQ(b.read32(reg::kFifoLevel), 0u);
}

TEST(Fifo, FullFifoRaisesFullAndDroppedUntilReset)
{
    BoardConfig c;
    c.fifoRecords = 4096;
    BoardRig rig(c);
    Board& b = *rig.board;
    rig.start(0x22, 0);
    // At about 2e5 records a second, 4096 records take some 20 ms. After 10 ms the FIFO is about
    // half full, and the second advance goes far past its end.
    rig.clock->advanceMs(10);
    EXPECT_FALSE(b.read32(reg::kStatus) & (status::kFifoFull | status::kEventsDropped));
    rig.clock->advanceMs(1000);
    const std::uint32_t s = b.read32(reg::kStatus);
    EXPECT_TRUE(s & status::kFifoFull);
    EXPECT_TRUE(s & status::kEventsDropped);
    // 4096 / 256: the level stops at the capacity however many records were lost.
    EXPECT_EQ(b.read32(reg::kFifoLevel) >> 16, 16u);
    // Draining does not clear the latches; the reset does.
    std::vector<std::uint32_t> buf(4096);
    EXPECT_EQ(b.takeRecords(buf.data(), 4096), 4096u);
    EXPECT_TRUE(b.read32(reg::kStatus) & status::kEventsDropped);
    b.write32(reg::kControl, 2);
    b.write32(reg::kControl, 0);
    EXPECT_FALSE(b.read32(reg::kStatus) & (status::kFifoFull | status::kEventsDropped));
}

// A run of records goes in whole across the ring's end; what does not fit is
// lost and counted, in the order given.
TEST(Fifo, RunsWrapAroundTheRingAndLoseOnlyWhatDoesNotFit)
{
    Fifo f(256);
    std::vector<std::uint32_t> run(300);
    for (std::uint32_t i = 0; i < run.size(); ++i)
        run[i] = i + 1;
    f.push(run.data(), 200);
    std::vector<std::uint32_t> out(256);
    ASSERT_EQ(f.pop(out.data(), 150), 150u); // head at 150, 50 left
    f.push(run.data() + 200, 100);           // wraps: 106 at the end, the rest from 0
    // 50 records left plus the 100 just pushed make 150, so 256 - 150 = 106 places are free. The
    // run is cut at its end: its first 106 records are kept.
    f.push(run.data(), 120);                 // 106 fit, 14 lost
    EXPECT_TRUE(f.full());
    EXPECT_EQ(f.dropped(), 14u);
    ASSERT_EQ(f.pop(out.data(), 256), 256u);
    // The 50 records left from the first push come out first, then the 100 of the second, so the
    // wrap must not disturb their order.
    for (std::uint32_t i = 0; i < 150; ++i)
        ASSERT_EQ(out[i], 151 + i) << i; // records 151..300
    for (std::uint32_t i = 0; i < 106; ++i)
        ASSERT_EQ(out[150 + i], 1 + i) << i;
    EXPECT_EQ(f.size(), 0u);
    // An empty run must leave the FIFO as it is, here at a size of 0.
    f.push(run.data(), 0);
    EXPECT_EQ(f.size(), 0u);
}

TEST(Fifo, NeverEmptiesFault)
{
    BoardConfig c;
    c.faults.fifoNeverEmpties = true;
    BoardRig rig(c);
    for (int i = 0; i < 11; ++i) {
        rig.board->write32(reg::kControl, 2);
        rig.board->write32(reg::kControl, 0);
        // The same pulse of 2 and 0 empties the FIFO on a working board. A caller that waits for
        // level 0 needs a limit on its tries.
        EXPECT_NE(rig.board->read32(reg::kFifoLevel), 0u);
    }
}

TEST(Status, SyncLostWhenTheSyncDiscriminatorNeverFires)
{
    BoardRig rig;
    EXPECT_FALSE(rig.board->read32(reg::kStatus) & status::kSyncLost);
    // Constant-fraction level -1500 mV lies beyond the -500 mV pulses.
    rig.command(reg::kSyncTrigger, 1500, 10);
    EXPECT_TRUE(rig.board->read32(reg::kStatus) & status::kSyncLost);
    rig.clock->advanceMs(200);
    EXPECT_EQ(rig.board->read32(reg::kSyncRate), 0u);
    // With no sync detected the period reads 0, not the last value measured.
    EXPECT_EQ(rig.board->mmioRead(0, reg::kSyncPeriod, 8), 0u);
}

TEST(SyncPeriod, CounterInBaseResolutionUnitsTimesDivider)
{
    BoardRig rig; // 20 MHz sync, 25 ps
    // 20 MHz is a period of 50000 ps, and 50000 / 25 is 2000.
    EXPECT_EQ(rig.board->mmioRead(0, reg::kSyncPeriod, 8), 2000u);
    // The register holds a power of two: 3 stands for 2 to the third, so the period counted is
    // eight times longer.
    rig.board->write8(reg::kSyncDivider, 3); // divider 8
    EXPECT_EQ(rig.board->mmioRead(0, reg::kSyncPeriod, 8), 16000u);

    BoardConfig slow;
    slow.sample.syncRateHz = 1; // one second: beyond 32 bits of 25 ps
    slow.sample.countRateHz = 0;
    BoardRig slowRig(slow);
    const std::uint64_t v = slowRig.board->mmioRead(0, reg::kSyncPeriod, 8);
    // One second is 1e12 ps, or 40000000000 units of 25 ps. That is 9 times 2^32 and a rest, so
    // the low word alone would be wrong; the upper word must hold the 9, which fits its four bits.
    EXPECT_EQ(v & 0xFFFFFFFFu, 40000000000ull & 0xFFFFFFFFu);
    EXPECT_EQ(v >> 32, (40000000000ull >> 32) & 0xF);
}

TEST(Fifo, FullFifoLeftAloneForAnHourKeepsTheBoardResponsive)
{
    BoardConfig c;
    c.fifoRecords = 4096;
    BoardRig rig(c);
    Board& b = *rig.board;
    rig.start(0x02, 0); // T3, no time limit
    // An hour at some 2e5 records a second would be about 7e8 records for a FIFO of 4096. The test
    // ends in reasonable time only if the board doesn't work through them one by one.
    rig.clock->advanceMs(3600.0 * 1000);
    const std::uint32_t s = b.read32(reg::kStatus);
    EXPECT_TRUE(s & status::kFifoFull);
    EXPECT_TRUE(s & status::kEventsDropped);
    EXPECT_TRUE(s & status::kMeasActive);
    EXPECT_NEAR(b.read32(reg::kInputRate0), 9915, 500);
    // After a reset the records flow again, from the present.
    b.write32(reg::kControl, 2);
    b.write32(reg::kControl, 0);
    rig.clock->advanceMs(5);
    const std::uint32_t n = b.fifoRecords();
    // 5 ms give about 1000 records. A board that first caught up on the past hour would be full
    // again at 4096, and one that stayed stuck would have none.
    EXPECT_GT(n, 500u);
    EXPECT_LT(n, 4096u);
}
