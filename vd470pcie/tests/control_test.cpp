// Control requests: the table of codes, buffer sizes and BAR checks; BAR mapping.
#include "driver_fixture.h"

#include "vdhw/mmio.h"

#include <cstring>
#include <future>
#include <thread>

namespace vd470pcie_test
{
namespace
{

using namespace vd470pcie;

// One row of the table: input is counted in ULONGs and outSize in bytes, while status and bytes
// are the expected result. Rows are filled by position, so the field order must match them.
struct ControlCase {
    const char* name;
    ULONG code;
    std::vector<ULONG> input;
    ULONG outSize;
    NTSTATUS status;
    std::size_t bytes;
};

class ControlTable : public DriverTest, public testing::WithParamInterface<ControlCase>
{
};

TEST_P(ControlTable, ChecksAndResults)
{
    // Each case runs on its own fixture, so a register written by one row cannot affect another.
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    auto f = open();
    const ControlCase& c = GetParam();
    std::vector<ULONG> in = c.input;
    std::vector<std::uint8_t> out(c.outSize + 8, 0xAB);
    // An empty input or a zero outSize goes down as a null pointer with length 0. Otherwise the
    // length is words times four, so {0, 0x60} is sent as 8 bytes.
    Result r = Control(*f, c.code, in.empty() ? nullptr : in.data(), ULONG(in.size() * 4),
                       c.outSize ? out.data() : nullptr, c.outSize);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.bytes, c.bytes) << c.name;
}

// Offset of the last whole 32-bit register in the BAR. The rows with kLast + 2 start inside the
// BAR but would run two bytes past its end, so they must be refused.
constexpr ULONG kLast = ULONG(TestBoard::kBarSize - 4);
// Short rows sit just under a limit: 3 bytes for a 4-byte result, 7 for the serial, 40 for six
// 8-byte addresses (48). The offset 0xFFFFFFFE is there because adding 4 to it in 32 bits wraps to
// 2, which a check on the sum alone would accept. Row names become test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Driver, ControlTable,
    testing::Values(
        ControlCase{"version", IOCTL_VD470_GET_VERSION, {}, 4, STATUS_SUCCESS, 4},
        ControlCase{"version_short", IOCTL_VD470_GET_VERSION, {}, 3, STATUS_INVALID_BUFFER_SIZE, 0},
        ControlCase{"serial", IOCTL_VD470_GET_SERIAL, {}, 8, STATUS_SUCCESS, 8},
        ControlCase{"serial_short", IOCTL_VD470_GET_SERIAL, {}, 7, STATUS_INVALID_BUFFER_SIZE, 0},
        ControlCase{"write_short", IOCTL_VD470_WRITE_REGISTER, {0, 0x60}, 0, STATUS_INVALID_BUFFER_SIZE, 0},
        ControlCase{"write_bar1", IOCTL_VD470_WRITE_REGISTER, {1, 0x60, 5}, 0, STATUS_INVALID_PARAMETER_1, 0},
        ControlCase{
            "write_offset", IOCTL_VD470_WRITE_REGISTER, {0, kLast + 2, 5}, 0, STATUS_INVALID_PARAMETER_2, 0},
        ControlCase{"write_last", IOCTL_VD470_WRITE_REGISTER, {0, kLast, 5}, 0, STATUS_SUCCESS, 0},
        ControlCase{"read_short_in", IOCTL_VD470_READ_REGISTER, {0}, 4, STATUS_INVALID_BUFFER_SIZE, 0},
        ControlCase{"read_short_out", IOCTL_VD470_READ_REGISTER, {0, 0}, 3, STATUS_INVALID_BUFFER_SIZE, 0},
        ControlCase{"read_bar1", IOCTL_VD470_READ_REGISTER, {1, 0}, 4, STATUS_INVALID_PARAMETER_1, 0},
        ControlCase{
            "read_offset", IOCTL_VD470_READ_REGISTER, {0, kLast + 2}, 4, STATUS_INVALID_PARAMETER_2, 0},
        ControlCase{
            "read_huge_offset", IOCTL_VD470_READ_REGISTER, {0, 0xFFFFFFFE}, 4, STATUS_INVALID_PARAMETER_2, 0},
        ControlCase{"read_last", IOCTL_VD470_READ_REGISTER, {0, kLast}, 4, STATUS_SUCCESS, 4},
        ControlCase{"set_event", IOCTL_VD470_SET_EVENT, {0x1234}, 0, STATUS_SUCCESS, 0},
        ControlCase{"map_short", IOCTL_VD470_MAP_BARS, {}, 40, STATUS_INVALID_BUFFER_SIZE, 0},
        ControlCase{"unmap_unmapped", IOCTL_VD470_UNMAP_BARS, {}, 0, STATUS_SUCCESS, 0},
        ControlCase{"service_0x222088", 0x222088, {}, 0, STATUS_INVALID_DEVICE_REQUEST, 0},
        ControlCase{"service_0x22208C", 0x22208C, {7}, 0, STATUS_INVALID_DEVICE_REQUEST, 0},
        ControlCase{"unknown", 0x222FFC, {}, 4, STATUS_INVALID_DEVICE_REQUEST, 0}),
    [](const testing::TestParamInfo<ControlCase>& i) { return std::string(i.param.name); });

TEST_F(DriverTest, VersionSerialAndRegistersReachTheBoard)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    auto f = open();
    ULONG version = 0;
    ASSERT_EQ(Control(*f, IOCTL_VD470_GET_VERSION, nullptr, 0, &version, 4).status, STATUS_SUCCESS);
    EXPECT_EQ(version, 0x17000001u);

    // The serial fills all eight bytes and has no terminating zero, so the string below is built
    // with an explicit length.
    char serial[8] = {};
    ASSERT_EQ(Control(*f, IOCTL_VD470_GET_SERIAL, nullptr, 0, serial, 8).status, STATUS_SUCCESS);
    EXPECT_EQ(std::string(serial, 8), "VX123456"); // 0x140 then 0x144, little-endian

    // The three words are BAR index, byte offset and value; a read request sends only the first
    // two.
    ULONG write[3] = {0, 0x68, 0xCAFE0001};
    ASSERT_EQ(Control(*f, IOCTL_VD470_WRITE_REGISTER, write, 12, nullptr, 0).status, STATUS_SUCCESS);
    // Looks at the board directly, so a write and a read that were wrong in the same way could not
    // hide each other.
    EXPECT_EQ(board->reg(0x68), 0xCAFE0001u);
    ULONG read[2] = {0, 0x68}, value = 0;
    ASSERT_EQ(Control(*f, IOCTL_VD470_READ_REGISTER, read, 8, &value, 4).bytes, 4u);
    EXPECT_EQ(value, 0xCAFE0001u);
}

// A stop that comes while a register request is on the bus waits for it
// before the BAR goes; the request gets its value.
TEST_F(DriverTest, AStopWaitsForARegisterRequestOnTheBus)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    // Puts a known value in the register first, so the held read has a result that can be
    // recognised after the stop.
    ULONG write[3] = {0, 0x68, 0x5EED};
    auto f = open();
    ASSERT_EQ(Control(*f, IOCTL_VD470_WRITE_REGISTER, write, 12, nullptr, 0).status, STATUS_SUCCESS);
    // Reads of this register now block inside the board until releaseReads, which keeps the
    // request below in progress for as long as the test needs.
    board->holdReadsAt(0x68);
    ULONG read[2] = {0, 0x68}, value = 0;
    // Written by the reader thread, so it may be looked at only after the join.
    Result got{};
    std::thread reader([&] { got = Control(*f, IOCTL_VD470_READ_REGISTER, read, 8, &value, 4); });
    // The read must be on the bus before the stop begins; otherwise the stop could win the race
    // and the read would be refused instead of waited for.
    ASSERT_TRUE(board->waitHeldRead());
    // The stop blocks until the held read is released, so it needs its own thread; called from
    // here it would never return.
    auto stop = std::async(std::launch::async, [&] { return host->pnp(0, IRP_MN_STOP_DEVICE); });
    // The stop has begun to take the BAR back; it must wait for the read.
    ASSERT_TRUE(eventually([&] { return ReadBooleanAcquire(&ext()->BarUsers.removing) != 0; }));
    // Gives a stop that does not wait the time to take the BAR away under the held read, which the
    // checks below would then show.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    board->releaseReads();
    reader.join();
    // get() also waits for the stop to finish, so the two requests that follow meet a stopped
    // device.
    EXPECT_EQ(stop.get(), STATUS_SUCCESS);
    EXPECT_EQ(got.status, STATUS_SUCCESS);
    EXPECT_EQ(value, 0x5EEDu);
    // Stopped: register requests are refused, not sent to an unmapped BAR.
    EXPECT_EQ(Control(*f, IOCTL_VD470_READ_REGISTER, read, 8, &value, 4).status, STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(Control(*f, IOCTL_VD470_WRITE_REGISTER, write, 12, nullptr, 0).status, STATUS_DEVICE_NOT_READY);
}

// Checks the mapping from both sides: registers are used through the returned address and compared
// on the board, and the verifier's count of live mappings shows when one is made or ended.
TEST_F(DriverTest, MapBarsGivesOneAddressThroughWhichRegistersReachTheBoard)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    auto f = open();
    std::uint64_t bars[6];
    // Filled with ones so that the zeros expected in entries 1 to 5 must have been written by the
    // request and cannot be left over.
    std::memset(bars, 0xFF, sizeof bars);
    Result r = Control(*f, IOCTL_VD470_MAP_BARS, nullptr, 0, bars, sizeof bars);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.bytes, 48u);
    ASSERT_NE(bars[0], 0u);
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(bars[i], 0u) << i;

    auto* base = reinterpret_cast<volatile std::uint8_t*>(bars[0]);
    // The lowest byte, 0x56, is the first character, as in the serial request.
    EXPECT_EQ(vdhw::read32(base + 0x140), 0x32315856u); // "VX12"
    vdhw::write32(base + 0x70, 0x12345);
    EXPECT_EQ(board->reg(0x70), 0x12345u);
    // A byte write at 0x61 must change only bits 8 to 15 of the register at 0x60, hence the shift
    // by 8 in the check.
    vdhw::write8(base + 0x61, 3);
    EXPECT_EQ(board->reg(0x60) >> 8 & 0xFF, 3u);

    // A second request on the same handle keeps the one mapping.
    std::uint64_t again[6] = {};
    ASSERT_EQ(Control(*f, IOCTL_VD470_MAP_BARS, nullptr, 0, again, sizeof again).status, STATUS_SUCCESS);
    EXPECT_EQ(again[0], bars[0]);
    EXPECT_EQ(verifier::Live(verifier::Kind::UserMapping), 1u);

    // The mapping ends with the handle.
    f->close();
    // No unmap request was sent, so closing the handle alone has to release the mapping.
    EXPECT_EQ(verifier::Live(verifier::Kind::UserMapping), 0u);
}

TEST_F(DriverTest, MapBarsFailsUnlessTheBarIsMapped)
{
    // The device can already be opened in this state, so the refusal comes from the map request
    // and not from the open.
    ASSERT_EQ(host->addBoard(0, board), STATUS_SUCCESS); // not started
    auto f = open();
    std::uint64_t bars[6] = {};
    EXPECT_EQ(Control(*f, IOCTL_VD470_MAP_BARS, nullptr, 0, bars, sizeof bars).status,
              STATUS_DEVICE_NOT_READY);

    ASSERT_EQ(host->startBoard(0), STATUS_SUCCESS);
    // The query succeeds because no mapping exists; a live user mapping would make it fail.
    ASSERT_EQ(host->pnp(0, IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    ASSERT_EQ(host->pnp(0, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(Control(*f, IOCTL_VD470_MAP_BARS, nullptr, 0, bars, sizeof bars).status,
              STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(verifier::Live(verifier::Kind::UserMapping), 0u);
}

TEST_F(DriverTest, UserMappingsBelongToTheirFileAndBlockQueryStop)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    // Different process ids, so that ending process 2 later takes away only the second file's
    // mapping.
    auto first = open(0, 1);
    auto second = open(0, 2);
    std::uint64_t a[6] = {}, b[6] = {};
    ASSERT_EQ(Control(*first, IOCTL_VD470_MAP_BARS, nullptr, 0, a, sizeof a).status, STATUS_SUCCESS);
    ASSERT_EQ(Control(*second, IOCTL_VD470_MAP_BARS, nullptr, 0, b, sizeof b).status, STATUS_SUCCESS);
    // Each file gets an address of its own, although both lead to the same board.
    EXPECT_NE(a[0], b[0]);
    EXPECT_EQ(verifier::Live(verifier::Kind::UserMapping), 2u);

    // Refused while a process has the registers mapped.
    EXPECT_EQ(host->pnp(0, IRP_MN_QUERY_STOP_DEVICE), STATUS_UNSUCCESSFUL);

    // The second process ends; the first keeps its mapping, which still works.
    host->endProcess(2);
    EXPECT_EQ(verifier::Live(verifier::Kind::UserMapping), 1u);
    // In memory order these bytes are 33 34 35 36, the characters "3456" that end the serial.
    EXPECT_EQ(vdhw::read32(reinterpret_cast<volatile std::uint8_t*>(a[0]) + 0x144), 0x36353433u);

    // Unmapping twice skips the slots that hold nothing.
    EXPECT_EQ(Control(*first, IOCTL_VD470_UNMAP_BARS, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(Control(*first, IOCTL_VD470_UNMAP_BARS, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(verifier::Live(verifier::Kind::UserMapping), 0u);
    // The same query was refused above; it passes now that the last mapping is gone.
    EXPECT_EQ(host->pnp(0, IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    // A successful query leaves a stop pending, so it is cancelled to return the device to normal
    // work before teardown.
    EXPECT_EQ(host->pnp(0, IRP_MN_CANCEL_STOP_DEVICE), STATUS_SUCCESS);
}

// Four boards fill the device names 0 to 3. The fifth must fail as a whole, leaving neither a
// named device nor a physical device in its slot.
TEST_F(DriverTest, AFifthBoardGetsNoDevice)
{
    std::vector<std::shared_ptr<TestBoard>> boards;
    for (int slot = 0; slot < 4; ++slot) {
        boards.push_back(std::make_shared<TestBoard>());
        ASSERT_EQ(host->plugBoard(slot, boards.back()), STATUS_SUCCESS) << slot;
        EXPECT_TRUE(host->hasDevice("\\Device\\VD470PCIE_" + std::to_string(slot)));
    }
    boards.push_back(std::make_shared<TestBoard>());
    EXPECT_EQ(host->plugBoard(4, boards.back()), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(host->physicalDevice(4), nullptr);
    EXPECT_FALSE(host->hasDevice("\\Device\\VD470PCIE_4"));
}

// A slot set up to make the start fail at one point, with the status that startBoard must then
// return.
struct StartFailure {
    const char* name;
    SlotConfig config;
    NTSTATUS status;
};

class StartFailures : public DriverTest, public testing::WithParamInterface<StartFailure>
{
};

TEST_P(StartFailures, LeaveNothingBehind)
{
    // Adding and starting are separate steps here because adding must succeed and only the start
    // may fail.
    ASSERT_EQ(host->addBoard(0, board, GetParam().config), STATUS_SUCCESS);
    EXPECT_EQ(host->startBoard(0), GetParam().status);
    // Whichever step failed, what the start had acquired before it must have been given back, so
    // all three live counts are zero.
    EXPECT_EQ(verifier::Live(verifier::Kind::IoSpace), 0u);
    EXPECT_EQ(verifier::Live(verifier::Kind::Adapter), 0u);
    EXPECT_EQ(verifier::Live(verifier::Kind::Interrupt), 0u);
    // Requests still wait (the queue stays stalled) and removal cleans up.
    EXPECT_EQ(ext()->fx.state, vd470pcie::STOPPED);
    EXPECT_EQ(host->remove(0), STATUS_SUCCESS);
}

// The failure flags default to false, so a row turns on only the one it needs: cfg(1, true, false,
// true) has valid resources and fails only when the interrupt is connected.
SlotConfig cfg(int memory, bool interrupt, bool adapterFails = false, bool connectFails = false,
               bool busTypeFails = false)
{
    SlotConfig c;
    c.memoryRanges = memory;
    c.interrupt = interrupt;
    c.failAdapter = adapterFails;
    c.failConnectInterrupt = connectFails;
    c.failLegacyBusType = busTypeFails;
    return c;
}

// The first three rows have a wrong set of resources and share one status. The last three have one
// memory range and an interrupt, so they get past that check and each returns the status of its
// own failing step.
INSTANTIATE_TEST_SUITE_P(
    Driver, StartFailures,
    testing::Values(
        StartFailure{"two_memory_ranges", cfg(2, true), STATUS_DEVICE_CONFIGURATION_ERROR},
        StartFailure{"no_memory", cfg(0, true), STATUS_DEVICE_CONFIGURATION_ERROR},
        StartFailure{"no_interrupt", cfg(1, false), STATUS_DEVICE_CONFIGURATION_ERROR},
        StartFailure{"no_bus_type", cfg(1, true, false, false, true), STATUS_OBJECT_NAME_NOT_FOUND},
        StartFailure{"no_adapter", cfg(1, true, true), STATUS_UNSUCCESSFUL},
        StartFailure{"no_interrupt_connection", cfg(1, true, false, true), STATUS_INSUFFICIENT_RESOURCES}),
    [](const testing::TestParamInfo<StartFailure>& i) { return std::string(i.param.name); });

TEST_F(DriverTest, StartResetsTheBoardAndReadsTheBurstCode)
{
    // Replaces the fixture's board, which must happen before plug() because that hands over
    // whatever board is set at the time.
    board = std::make_shared<TestBoard>(3);
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    // The block size doubles with each burst code from 32 words at code 0, so code 3 gives 32 << 3
    // = 256.
    EXPECT_EQ(ext()->MaxBlockWords, 256u);
    // AlignmentRequirement is a mask, one less than the alignment: 127 asks for 128-byte
    // boundaries.
    EXPECT_EQ(host->functionDevice(0)->AlignmentRequirement, 127u);
    auto w = board->writes();
    // Guards the three lookups below; writes after the first three are not restricted.
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w[0], (std::pair<std::uint32_t, std::uint32_t>{0x04, 0x00800080}));
    // The reset is a pulse, 1 and then 0 at offset 0, and it must follow the write to 0x04.
    EXPECT_EQ(w[1], (std::pair<std::uint32_t, std::uint32_t>{0x00, 1}));
    EXPECT_EQ(w[2], (std::pair<std::uint32_t, std::uint32_t>{0x00, 0}));
}

} // namespace
} // namespace vd470pcie_test
