// The service routines against the simulated boards and USB units.
#include "measure_fixture.h"
#include "service_internal.h"
#include "vd470_service.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

using namespace vd470svc;

namespace
{

// Captured message texts in arrival order. They sit in a global because the handler is a plain
// function with no context argument to carry an object.
std::vector<std::string> g_messages;
void Capture(const char* text, const char*, int)
{
    // The text is copied into a string, so it can still be checked after the caller's buffer has
    // gone.
    g_messages.emplace_back(text);
}

// Scope guard around the message handler: construction drops older texts and installs Capture,
// destruction uninstalls it. Keep one instance alive at a time, since a second one would clear the
// first one's texts and remove the handler when it ends.
class Messages
{
  public:
    Messages()
    {
        g_messages.clear();
        SetMessageHandler(Capture);
    }
    ~Messages() { SetMessageHandler(nullptr); }
    const std::vector<std::string>& all() const { return g_messages; }
    // With nothing captured this is an empty string, so a missing message shows up as a failed
    // comparison instead of an access to an empty vector.
    std::string last() const { return g_messages.empty() ? std::string() : g_messages.back(); }
};

// Writes the bytes to a new file under /tmp and returns its path, or an empty string on failure.
// The caller removes the file.
std::string TempFile(const std::vector<std::uint8_t>& bytes)
{
    // A writable array is needed because mkstemp replaces the X characters in place.
    char name[] = "/tmp/vdsvcXXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return {};
    // A short write counts as a failure too: blanking the first character makes the returned path
    // empty. An empty vector skips the write and still yields a valid, empty file.
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        name[0] = 0;
    close(fd);
    return name;
}

// A .bit file: header, keys a..d with their texts, key e and the bitstream.
std::vector<std::uint8_t> BitFile(const std::vector<std::uint8_t>& stream, char keyB = 'b', char keyD = 'd',
                                  std::uint16_t nameLength = 0)
{
    std::vector<std::uint8_t> f = {0, 9, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0, 0, 1};
    // Appends the key, a 16-bit length with the high byte first, and the text without a
    // terminator. The length is taken as given and not from the text, so a test can make the two
    // disagree.
    auto field = [&](char key, const std::string& text, std::uint16_t len) {
        f.push_back(static_cast<std::uint8_t>(key));
        f.push_back(static_cast<std::uint8_t>(len >> 8));
        f.push_back(static_cast<std::uint8_t>(len));
        f.insert(f.end(), text.begin(), text.end());
    };
    const std::string design = "board_top;UserID=0xFFFFFFFF";
    // Zero means the true length of the design text, here 27. Another value is written instead, so
    // 0xFFFF claims 65535 bytes that the file does not have.
    field('a', design, nameLength ? nameLength : static_cast<std::uint16_t>(design.size()));
    field(keyB, "6slx45csg324", 12);
    field('c', "2024/05/17", 10);
    field(keyD, "12:34:56", 8);
    // Key e differs from the others: a 32-bit length follows it, high byte first, so a 10-byte
    // stream gives 0, 0, 0, 10.
    f.push_back('e');
    const auto n = static_cast<std::uint32_t>(stream.size());
    for (int s = 24; s >= 0; s -= 8)
        f.push_back(static_cast<std::uint8_t>(n >> s));
    f.insert(f.end(), stream.begin(), stream.end());
    return f;
}

// Runs the stream reader on bytes in memory. The size of `out` is passed as the reader's maximum,
// so the caller sets the limit by sizing the vector beforehand.
int ReadBitBytes(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& out, std::size_t& count)
{
    // Dropping const is acceptable because the stream is opened for reading only.
    std::FILE* f = fmemopen(const_cast<std::uint8_t*>(file.data()), file.size(), "rb");
    const int rc = ReadBitfileStream(f, "test.bit", out.data(), out.size(), &count);
    std::fclose(f);
    return rc;
}

} // namespace

TEST(ServiceFlash, PagesAreErasedWrittenAndReadBack)
{
    DeviceFixture fx("", 0);
    ASSERT_DEVICE_READY(fx);
    const int dev = fx.dev();
    EXPECT_EQ(GetFlashSizeCode(dev), 1);
    EXPECT_EQ(GetFlashSectorCount(dev), 64);
    EXPECT_EQ(GetLastSectorIndex(dev), 63);
    // Sectors are 64 KiB, so the last of the 64 starts at 63 * 0x10000 = 0x3F0000.
    EXPECT_EQ(GetLastSectorAddress(dev), 0x3F0000);

    std::uint8_t page[256];
    // Since 7 is odd, the 256 bytes are all different, and a shifted, swapped or repeated byte
    // cannot pass the comparison.
    for (int i = 0; i < 256; ++i)
        page[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // A sector holds 256 pages of 256 bytes, so this is page 2563, the fourth page of its sector.
    const int p = 10 * 256 + 3; // a page of sector 10
    ASSERT_EQ(FlashEraseSector(dev, 10), 0);
    ASSERT_EQ(FlashWritePage(dev, p, page), 0);
    std::uint8_t back[256] = {};
    ASSERT_EQ(vd470::FlashReadPage(dev, p, back), 0);
    EXPECT_EQ(std::memcmp(back, page, 256), 0);
    // The page holds known data at this point, so reading 0xFF afterwards proves that the erase
    // itself cleared it.
    ASSERT_EQ(FlashEraseSector(dev, 10), 0);
    ASSERT_EQ(vd470::FlashReadPage(dev, p, back), 0);
    for (std::uint8_t b : back)
        ASSERT_EQ(b, 0xFF);

    // Out of range, negative included, is refused before any command.
    EXPECT_EQ(FlashEraseSector(dev, 64), -1);
    EXPECT_EQ(FlashEraseSector(dev, -1), -1);
    // 64 sectors of 256 pages make 16384 pages, so this is the first page number past the end.
    EXPECT_EQ(FlashWritePage(dev, 16384, page), -1);
    EXPECT_EQ(FlashWritePage(dev, -5, page), -1);
    EXPECT_TRUE(vd470::CheckDeviceInfo(dev));
}

// Uses a board with 32 sectors, half the count of the default one, so the limits must follow the
// board's own flash size.
TEST(ServiceFlash, ImagesThatDoNotFitAreRefusedBeforeErasing)
{
    DeviceFixture fx("[board 0]\nrevision = 0\nfirmware = 1.07\n", 0);
    ASSERT_DEVICE_READY(fx);
    const int dev = fx.dev();
    EXPECT_EQ(GetFlashSectorCount(dev), 32);
    EXPECT_EQ(GetLastSectorAddress(dev), 0x1F0000);
    EXPECT_EQ(FlashEraseSector(dev, 32), -1);
    // Establishes that the device-info block is valid beforehand; without this the checks after
    // each refused image would prove nothing.
    ASSERT_EQ(vd470::ReadDeviceInfo(dev), 0);
    ASSERT_TRUE(vd470::CheckDeviceInfo(dev));
    Messages messages;

    struct Row {
        std::size_t size;
        int rc;
        const char* message;
    };
    // The first image is one byte larger than the 8192 pages of this flash. It gets as far as the
    // flash check, so the image buffer is larger than the flash; the second image therefore breaks
    // both limits, and its -1 shows that the buffer limit is applied first.
    const Row rows[] = {
        {8192 * 256 + 1, -11, "Image does not fit the flash"},
        {kImageBufferSize + 1, -1, "bytecount>maxlen"},
    };
    for (const Row& row : rows) {
        const std::string path = TempFile(std::vector<std::uint8_t>(row.size, 0x5A));
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(FlashBurnImage(dev, path.c_str()), row.rc);
        EXPECT_EQ(messages.last(), row.message);
        std::remove(path.c_str());
        // Nothing was erased: the device-info block reads back valid.
        ASSERT_EQ(vd470::ReadDeviceInfo(dev), 0);
        EXPECT_TRUE(vd470::CheckDeviceInfo(dev));
    }

    // An image that fits is burned from page 0; its last page is padded as erased flash.
    std::vector<std::uint8_t> image(1000);
    // 1000 bytes fill pages 0 to 2 (768 bytes) and leave 232 bytes for page 3, so index 232 of
    // that page is the first padded byte.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i);
    const std::string path = TempFile(image);
    EXPECT_EQ(FlashBurnImage(dev, path.c_str()), 0);
    std::remove(path.c_str());
    std::uint8_t back[256];
    ASSERT_EQ(vd470::FlashReadPage(dev, 3, back), 0);
    EXPECT_EQ(std::memcmp(back, image.data() + 768, 232), 0);
    EXPECT_EQ(back[232], 0xFF);
    // Page 8191 is the last one of the 32 sectors, far beyond the image, and must read as erased.
    ASSERT_EQ(vd470::FlashReadPage(dev, 8191, back), 0);
    EXPECT_EQ(back[0], 0xFF);
}

// The two files sit on either side of the limit: 1000 bytes are accepted and 999 are refused as a
// truncated file.
TEST(ServiceImage, RawImageNeedsAThousandBytes)
{
    Messages messages;
    std::vector<std::uint8_t> buf(4096);
    std::size_t count = 0;
    const std::string ok = TempFile(std::vector<std::uint8_t>(1000, 1));
    const std::string shortFile = TempFile(std::vector<std::uint8_t>(999, 1));
    EXPECT_EQ(ReadRawImageFile(ok.c_str(), buf.data(), buf.size(), &count), 0);
    EXPECT_EQ(count, 1000u);
    EXPECT_EQ(ReadRawImageFile(shortFile.c_str(), buf.data(), buf.size(), &count), -1);
    EXPECT_EQ(messages.last(), "Unexpected end of bitfile");
    EXPECT_EQ(ReadRawImageFile("/no/such/image.bin", buf.data(), buf.size(), &count), -1);
    EXPECT_EQ(messages.last(), "Cannot open /no/such/image.bin");
    std::remove(ok.c_str());
    std::remove(shortFile.c_str());
}

TEST(ServiceImage, BitFilesReadTheirStreamWordSwapped)
{
    const std::vector<std::uint8_t> stream = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct Row {
        const char* name;
        std::vector<std::uint8_t> file;
        // Becomes the size of the output vector and so the reader's limit. The row with 8 fails
        // because the stream has 10 bytes.
        std::size_t maximum;
        int rc;
        const char* message; // last box, or the printed line's absence
    };
    std::vector<std::uint8_t> badMagic = BitFile(stream);
    badMagic[5] = 0;
    // Only the stream loses bytes: its length field still says 10 while 7 remain.
    std::vector<std::uint8_t> cut = BitFile(stream);
    cut.resize(cut.size() - 3);
    std::vector<std::uint8_t> header = BitFile(stream);
    header.resize(5);
    const std::vector<Row> rows = {
        {"valid", BitFile(stream), 64, 0, nullptr},
        {"wrong magic", badMagic, 64, -1, "Invalid bitfile"},
        {"name longer than its field", BitFile(stream, 'b', 'd', 0xFFFF), 64, -1, "Invalid bitfile"},
        {"wrong key b", BitFile(stream, 'x'), 64, -1, nullptr},
        {"wrong key d", BitFile(stream, 'b', 'x'), 64, -1, nullptr},
        {"stream longer than the buffer", BitFile(stream), 8, -1, "bytecount>maxlen"},
        {"stream cut short", cut, 64, -1, "Unexpected end of bitfile"},
        {"header cut short", header, 64, -1, "Cannot read bitfile"},
    };
    for (const Row& row : rows) {
        // Created anew for each row, so last() cannot return a message left by an earlier row.
        Messages messages;
        std::vector<std::uint8_t> out(row.maximum, 0xEE);
        std::size_t count = 0;
        EXPECT_EQ(ReadBitBytes(row.file, out, count), row.rc) << row.name;
        // A null message means that the text is not checked for that row, only the return code.
        if (row.message) {
            EXPECT_EQ(messages.last(), row.message) << row.name;
        }
        if (row.rc == 0) {
            EXPECT_EQ(count, stream.size());
            // Each group of four bytes is reversed. The last two bytes, 9 and 10, are first filled
            // up with zeros to 9, 10, 0, 0 and come out as 0, 0, 10, 9. So 12 bytes are written
            // although the count is 10, and the buffer needs room for the whole last word.
            const std::uint8_t swapped[] = {4, 3, 2, 1, 8, 7, 6, 5, 0, 0, 10, 9};
            EXPECT_EQ(std::memcmp(out.data(), swapped, sizeof swapped), 0);
            // Must stop the test here, because front() on an empty vector is undefined.
            ASSERT_FALSE(messages.all().empty());
            // The length is reported in bits: 10 bytes give 80.
            EXPECT_NE(
                messages.all().front().find("\n > 2024/05/17\n > 12:34:56\n\nLength of bitstream = 80\n"),
                std::string::npos)
                << messages.all().front();
        }
    }
}

TEST(ServiceImage, BitHeaderInMemory)
{
    const std::vector<std::uint8_t> file = BitFile({1, 2, 3, 4});
    char date[81], time[81];
    ASSERT_EQ(ParseBitfileHeader(file.data(), file.size(), date, time), 0);
    EXPECT_STREQ(date, "2024/05/17");
    EXPECT_STREQ(time, "12:34:56");
    // Every prefix that stops before key e is refused without reading past it.
    const std::size_t keyE = file.size() - 4 - 4 - 1;
    for (std::size_t n = 0; n <= keyE; ++n) {
        // Each prefix is copied into a vector of its own, so a read past its end leaves the
        // allocation instead of finding the rest of the file. At n = 0 the data pointer may be
        // null.
        std::vector<std::uint8_t> prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(ParseBitfileHeader(prefix.data(), prefix.size(), date, time), -1) << n;
    }
    EXPECT_EQ(ByteSwap32(0x11223344u), 0x44332211u);
    EXPECT_EQ(SwapBitstreamWord(0xA1B2C3D4u), 0xD4C3B2A1u);
}

TEST(ServiceText, ModuleAndDriverVersions)
{
    struct Row {
        const char* text;
        int rc;
        ModuleVersion v;
    };
    // After "065." come four digits, one separator and four more digits, the latter split in
    // pairs: "1234x0709" gives 1234, 7 and 9. Text after that is ignored, while a wrong prefix, a
    // letter among the digits or a missing digit is refused.
    const Row rows[] = {
        {"065.1234x0709", 0, {1234, 7, 9}},
        {"065.0001.9955 and more", 0, {1, 99, 55}},
        {"066.1234x0709", VD470_ERROR_INVALID_RDATA, {}},
        {"065.12a4x0709", VD470_ERROR_INVALID_RDATA, {}},
        {"065.1234x07", VD470_ERROR_INVALID_RDATA, {}},
        {"065.", VD470_ERROR_INVALID_RDATA, {}},
    };
    for (const Row& row : rows) {
        ModuleVersion v{};
        EXPECT_EQ(ParseModuleVersionText(row.text, &v), row.rc) << row.text;
        if (row.rc == 0) {
            EXPECT_EQ(v.major, row.v.major);
            EXPECT_EQ(v.middle, row.v.middle);
            EXPECT_EQ(v.last, row.v.last);
        }
    }

    char text[32];
    MachineScope machine("");
    // Index 0 is valid but not open yet, while 8 is out of range, and the two cases must return
    // different codes.
    EXPECT_EQ(VD470_GetDriverVersion(0, text), VD470_ERROR_DEVICE_NOT_OPEN);
    EXPECT_EQ(VD470_GetDriverVersion(8, text), VD470_ERROR_INVALID_ARGUMENT);
    char serial[8];
    ASSERT_EQ(VD470_OpenDevice(0, serial), 0);
    // Opening is enough for the driver version; the device is initialised only later, before the
    // firmware text is requested.
    ASSERT_EQ(VD470_GetDriverVersion(0, text), 0);
    const std::uint8_t* v = vd470::g_dev[0].driverVersion;
    // to_string promotes the bytes to int, so they appear as numbers and not as characters.
    EXPECT_EQ(std::string(text), std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
                                     std::to_string(v[2]) + "." + std::to_string(v[3]));
    // The call lock must be free again after the version query, or later calls on this device
    // would find it held.
    EXPECT_EQ(vd470::g_dev[0].callLock.load(), 0);
    ASSERT_EQ(VD470_Initialize(0, 0), 0);
    char fw[10];
    // The result 3 matches the number of characters in "2.5", without the terminator.
    EXPECT_EQ(FormatDeviceVersionText(0, fw), 3);
    EXPECT_STREQ(fw, "2.5");
    VD470_CloseDevice(0);
}

TEST(ServiceReport, TemperaturesAndFanOfTheProfile)
{
    DeviceFixture fx("[board 0]\nfpga_temperature = 52.5\nmodule_temperature = 38.25\nfan_pwm = 40\n", 0);
    ASSERT_DEVICE_READY(fx);
    std::vector<char> text(2000);
    ASSERT_EQ(GetServiceStatusReport(fx.dev(), text.data(), static_cast<int>(text.size())), 0);
    const std::string report = text.data();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(report.rfind("Status:\r\n", 0), 0u);
    const auto fpga = report.find("FPGA Temp:         ");
    ASSERT_NE(fpga, std::string::npos) << report;
    // The label is 19 characters long, so the number is parsed right behind it.
    EXPECT_NEAR(std::atof(report.c_str() + fpga + 19), 52.5, 0.5);
    // 38.25 lies exactly between two values at one decimal and is printed as 38.2.
    EXPECT_NE(report.find("Module Temp1:    38.2\r\n\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Fan PWM:              40 % \r\n"), std::string::npos) << report;
    EXPECT_EQ(vd470::g_dev[fx.dev()].histoLock.load(), 0);

    // A buffer that ends at a guard page: too small gives -1 and nothing past its end.
    const long pageSize = sysconf(_SC_PAGESIZE);
    // Two pages are mapped and the second is made inaccessible. Each buffer is placed so that it
    // ends where the second page starts, and a single byte written too far stops the test with a
    // fault.
    auto* area = static_cast<char*>(
        mmap(nullptr, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(area + pageSize, pageSize, PROT_NONE), 0);
    for (int size : {1, 20, 64, 450}) {
        char* buf = area + pageSize - size;
        EXPECT_EQ(GetServiceStatusReport(fx.dev(), buf, size), -1) << size;
        // Even a refused report must leave a terminated string inside the buffer; for size 1 that
        // can only be the empty string.
        EXPECT_LT(std::strlen(buf), static_cast<std::size_t>(size));
    }
    char* buf = area + pageSize - 700;
    EXPECT_EQ(GetServiceStatusReport(fx.dev(), buf, 700), 0);
    munmap(area, 2 * pageSize);
}

TEST(ServiceDriver, RegisterRequestsAndRefusedControls)
{
    DeviceFixture fx("", 0);
    ASSERT_DEVICE_READY(fx);
    std::uint32_t v = 0;
    ASSERT_TRUE(DriverReadRegister(0, 0, vd470::kRegVersion, &v));
    EXPECT_EQ(v, fx.reg(vd470::kRegVersion));
    ASSERT_TRUE(DriverWriteRegister(0, 0, vd470::kRegHistoOffset, 1234));
    EXPECT_EQ(fx.reg(vd470::kRegHistoOffset), 1234u);
    ASSERT_TRUE(DriverReadRegister(0, 0, vd470::kRegHistoOffset, &v));
    EXPECT_EQ(v, 1234u);
    // 0x1000 is the first offset behind the register window, whose last byte is 0xFFF.
    EXPECT_FALSE(DriverReadRegister(0, 0, 0x1000, &v));
    EXPECT_FALSE(DriverReadRegister(0, 1, 0, &v));
    EXPECT_FALSE(PcieControlNoData(0));
    EXPECT_FALSE(PcieControlWord(0, 7));
    EXPECT_NE(PcieGetSlotHandle(0), nullptr);
    EXPECT_TRUE(BarWrite8(0, 0, vd470::kRegHistoOffset, 0x55));
    EXPECT_EQ(BarRead8(0, 0, vd470::kRegHistoOffset), 0x55);
    EXPECT_EQ(SetModeRegisterField(0, 2), 0);
    // The value 2 goes into the field starting at bit 3, and bit 2 is expected to be set as well:
    // 4 | 16 = 20 in the low five bits.
    EXPECT_EQ(fx.reg(vd470::kRegMode, 1) & 0x1F, 4u | 2u << 3);
}

// Byte access stays inside the board's register window: its last byte is
// reached, anything past it (or in a BAR the board does not have) is refused
// rather than touched.
TEST(ServiceDriver, ByteAccessStaysInsideTheBar)
{
    DeviceFixture fx("", 0);
    ASSERT_DEVICE_READY(fx);
    EXPECT_TRUE(BarWrite8(0, 0, 0xFFF, 0x5A));
    // The value is not compared; the point is that reading the last byte is allowed and does not
    // fault.
    BarRead8(0, 0, 0xFFF);
    // The largest offset matters most: adding an access size of 1 to it wraps to 0 in 32 bits, so
    // a bounds check written as a sum would accept it.
    for (std::uint32_t offset : {0x1000u, 0x2000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_FALSE(BarWrite8(0, 0, offset, 0x55)) << offset;
        // A refused read returns 0, which a caller cannot tell from a register byte that is really
        // 0.
        EXPECT_EQ(BarRead8(0, 0, offset), 0) << offset;
    }
    EXPECT_FALSE(BarWrite8(0, 1, 0, 0x55));
    EXPECT_EQ(BarRead8(0, 1, 0), 0);
    // Refusals leave the window usable.
    EXPECT_TRUE(BarWrite8(0, 0, vd470::kRegHistoOffset, 0x66));
    EXPECT_EQ(BarRead8(0, 0, vd470::kRegHistoOffset), 0x66);
}

TEST(ServiceConfig, ValuesAreMaskedToTheirFields)
{
    DeviceFixture fx("", 0);
    ASSERT_DEVICE_READY(fx);
    const int dev = fx.dev();
    // Every argument has more bits set than its field holds. Bits 18 and 19 and those above 24
    // must stay clear, and the shadow image must equal what reached the register.
    ASSERT_EQ(WriteConfigFields272(dev, 0xFF, 0xFF, 0xFF, 0x1FF, 0xFF), 0);
    EXPECT_EQ(Shadows(dev).config110, 0x01F3FFFFu);
    EXPECT_EQ(fx.reg(0x110), 0x01F3FFFFu);
    // The last five arguments keep their low four bits and are packed upwards from bit 8: 0x1F
    // gives F, 0x12 gives 2, 3 stays 3, 0x104 gives 4 and -1 gives F, together 0x0F432F00.
    ASSERT_EQ(WriteConfigRegister(dev, 0, 0x1F, 0x12, 0x3, 0x104, -1), 0);
    EXPECT_EQ(fx.reg(0x10C), 0x0F432F00u);
    // Each argument keeps its low byte, the second one placed above the first. This is the same
    // register as in the step before, and none of the earlier bits survive, because the two
    // writers keep separate shadow images.
    ASSERT_EQ(WriteConfigBytes268(dev, 0x1AB, 0x2CD), 0);
    EXPECT_EQ(fx.reg(0x10C), 0xCDABu);
    // Only bit 0 is kept, so 3 is written as 1.
    ASSERT_EQ(WriteConfigWord276(dev, 3), 0);
    EXPECT_EQ(fx.reg(0x114), 1u);
    EXPECT_EQ(WriteConfigRegister(dev, 3, 0, 0, 0, 0, 0), -2);
    std::uint8_t ident[12];
    EXPECT_EQ(ReadIdentBlock(dev, ident), 0);
}

// No device is opened here, so the index has to be refused before anything relies on an open
// device. -1 and 8 lie just outside the device range 0 to 7.
TEST(ServiceArguments, EveryRoutineChecksTheDeviceIndex)
{
    std::uint8_t page[256] = {};
    std::uint32_t words[128];
    int blocks = 0;
    char text[2048];
    for (int dev : {-1, 8}) {
        EXPECT_EQ(FlashEraseAll(dev), VD470_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(FlashEraseSector(dev, 0), VD470_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(FlashWritePage(dev, 0, page), VD470_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(FlashBurnImage(dev, "/dev/null"), VD470_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(GetFlashSizeCode(dev), VD470_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(WriteConfigRegister(dev, 0, 0, 0, 0, 0, 0), VD470_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(WriteConfigBytes268(dev, 0, 0), VD470_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(WriteConfigFields272(dev, 0, 0, 0, 0, 0), VD470_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(WriteConfigWord276(dev, 0), VD470_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(ReadIdentBlock(dev, page), VD470_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(GetServiceStatusReport(dev, text, sizeof text), VD470_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(SetModeRegisterField(dev, 0), VD470_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(FetchFifoOld(dev, words, 1, &blocks), VD470_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(FormatDeviceVersionText(dev, text), VD470_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(VD470_GetDriverVersion(dev, text), VD470_ERROR_INVALID_ARGUMENT);
    }
    // Slots run from 0 to 3. Most of these routines have no error code to return, so a refusal is
    // false, 0 or a null pointer.
    for (int slot : {-1, 4}) {
        std::uint32_t v;
        EXPECT_FALSE(DriverWriteRegister(slot, 0, 0, 0));
        EXPECT_FALSE(DriverReadRegister(slot, 0, 0, &v));
        EXPECT_FALSE(BarWrite8(slot, 0, 0, 0));
        EXPECT_EQ(BarRead8(slot, 0, 0), 0);
        EXPECT_EQ(PcieDmaStart(slot, 128, words), 0);
        EXPECT_EQ(PcieDmaWait(slot), 0u);
        EXPECT_FALSE(PcieControlNoData(slot));
        EXPECT_EQ(PcieGetSlotHandle(slot), nullptr);
    }
    EXPECT_EQ(UsbMsReportCapacity(4), VD470_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(UsbMsReportInquiry(-1), VD470_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(FetchFifoOld(0, words, -1, &blocks), VD470_ERROR_INVALID_ARGUMENT);
}

// Runs `body` for each transport of the older FIFO path, with a T2 run that
// has filled the FIFO for 100 ms.
void WithT2RunOnBothTransports(const std::function<void(int dev)>& body)
{
    struct Row {
        const char* config;
        int dev;
    };
    // Device 0 is a simulated board and device 4 the first USB unit, and together they cover both
    // transfer paths.
    const Row rows[] = {{"", 0}, {"[usb 0]\nserial = 2000001\n", 4}};
    for (const Row& row : rows) {
        DeviceFixture fx(row.config, VD470_MODE_T2, row.dev);
        ASSERT_DEVICE_READY(fx);
        // A failed ASSERT returns only from this helper: the remaining transport is skipped and
        // the calling test carries on.
        ASSERT_EQ(VD470_StartMeas(row.dev, 1000), 0);
        usleep(100000);
        body(row.dev);
        VD470_StopMeas(row.dev);
    }
}

TEST(ServiceFifo, OlderFetchOnBothTransports)
{
    WithT2RunOnBothTransports([](int dev) {
        // DMA wants an aligned buffer.
        alignas(4096) static std::uint32_t area[4 * 128];
        // The static buffer is shared by both transports, so it is cleared to keep records of the
        // first run out of the second count.
        std::memset(area, 0, sizeof area);
        std::span<std::uint32_t> buf(area);
        int blocks = -1;
        EXPECT_EQ(FetchFifoOld(dev, buf.data(), 4, &blocks), 0) << dev;
        EXPECT_EQ(blocks, 4);
        int nonZero = 0;
        for (std::uint32_t r : buf)
            nonZero += r != 0;
        // Four blocks are 512 words, and more than half must be non-zero, so a transfer that
        // delivers only part of the data is noticed.
        EXPECT_GT(nonZero, 256) << dev;
        // A request for zero blocks is valid: it succeeds and reports zero, unlike a negative
        // count.
        EXPECT_EQ(FetchFifoOld(dev, buf.data(), 0, &blocks), 0);
        EXPECT_EQ(blocks, 0);
    });
}

// A block count whose byte count no single transfer can carry is refused,
// not cut to its low bits: nothing is transferred, and the path still works.
TEST(ServiceFifo, OlderFetchRefusesCountsNoTransferCarries)
{
    WithT2RunOnBothTransports([](int dev) {
        alignas(4096) static std::uint32_t area[128];
        // 0x800000 blocks are 4 GiB; 0x2000001 blocks are 128 words past 2^32 words.
        for (int count : {0x800000, 0x2000001, 0x7FFFFFFF}) {
            // The buffer holds exactly one block of 128 words; the fill pattern reveals any word
            // that gets overwritten.
            std::fill(std::begin(area), std::end(area), 0xA5A5A5A5u);
            int blocks = -1;
            EXPECT_EQ(FetchFifoOld(dev, area, count, &blocks), VD470_ERROR_INVALID_ARGUMENT)
                << dev << " " << count;
            // 0x2000001 * 128 is 0x100000080, whose low 32 bits are 128. A count cut to 32 bits
            // would therefore fetch one block and look like a success.
            EXPECT_NE(blocks, 1) << dev << " " << count;
            EXPECT_EQ(std::count(std::begin(area), std::end(area), 0xA5A5A5A5u), 128)
                << dev << " " << count << ": records were transferred";
        }
        int blocks = -1;
        // Asks for one block from the same running measurement, to show that the refusals did not
        // disturb the transfer path.
        EXPECT_EQ(FetchFifoOld(dev, area, 1, &blocks), 0) << dev;
        EXPECT_EQ(blocks, 1);
    });
}

TEST(ServiceHelpers, InquiryMillisecondsAndTheLockTracer)
{
    // 0x1F is 31, the number of bytes that follow index 4 in this 36-byte block.
    std::uint8_t d[36] = {0x00, 0x80, 0x02, 0x02, 0x1F, 0, 0, 1};
    std::memcpy(d + 8, "VELTRIX ", 8);
    std::memcpy(d + 16, "Valdorix470 USB ", 16);
    std::memcpy(d + 32, "2.10", 4);
    InquiryData q{};
    // The text fields are padded with spaces and have no terminator in the raw block, so unpacking
    // has to add one before they can be compared as strings.
    UnpackInquiryData(d, &q);
    EXPECT_EQ(q.deviceType, 0);
    EXPECT_TRUE(q.removable);
    EXPECT_TRUE(q.hasResponseFormat);
    EXPECT_EQ(q.additionalLength, 0x1F);
    EXPECT_STREQ(q.vendor, "VELTRIX ");
    EXPECT_STREQ(q.product, "Valdorix470 USB ");
    EXPECT_STREQ(q.revision, "2.10");

    const std::uint64_t t0 = GetMilliseconds();
    usleep(30000);
    const std::uint64_t t1 = GetMilliseconds();
    EXPECT_GE(t1 - t0, 29u);
    // The upper bound also catches a wrong unit: in microseconds the difference would be at least
    // 30000.
    EXPECT_LT(t1 - t0, 1000u);

    // Not under a debugger: a held word does not stop the program.
    volatile long word = 0;
    EXPECT_EQ(DebugLock(&word, 1, "a.cpp", 1), 0);
    // Both lock calls return the value the word held before: 0 when it was free, 1 here because it
    // is already taken. The caller has to look at the result to know whether it got the lock.
    EXPECT_EQ(DebugLock(&word, 1, "a.cpp", 2), 1);
    EXPECT_EQ(DebugUnlock(&word, 0, "a.cpp", 3), 1);
    EXPECT_EQ(word, 0);
    EXPECT_EQ(ConfigDummy(), 0);
    char t[4] = "abc";
    // The buffer starts as "abc", so the empty result proves that the call wrote to it.
    EXPECT_EQ(GetEmptyText(t), 0);
    EXPECT_STREQ(t, "");
}
