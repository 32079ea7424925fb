/*
 * Emulates a USB device as seen through its driver's device file. UsbUnit::open hands out a
 * UsbFile, which passes each I/O request to UsbUnit::request; that answers descriptor queries
 * itself and sends control and bulk transfers to their own methods. The bulk pipes run a command,
 * data, status cycle held in bot_: bulkWrite takes a command block and outgoing data, bulkRead
 * returns data and then the status block. READ(10) and WRITE(10) end in transportRead and
 * transportWrite, which turn a block address into board register or FIFO access, and the direct
 * requests call these two without the cycle. The mutex mu_ guards the shared state, and those two
 * and commandBlock rely on their caller holding it.
 */
#include "vdsim/usb_unit.h"

#include <algorithm>
#include <cstring>

namespace vdsim
{

using vdwin::DWORD;

namespace
{

// Both signatures are compared or stored through the little-endian helpers, so 0x43425355 is the
// byte sequence 55 53 42 43 on the wire.
constexpr std::uint32_t kCbwSignature = 0x43425355; // "USBC"
constexpr std::uint32_t kCswSignature = 0x53425355; // "USBS"
constexpr std::uint16_t kCpuControlAddress = 0xE600;

std::uint32_t Le32(const std::uint8_t* p)
{
    // Bytes promote to signed int, so the top byte is cast first; shifted by 24 as an int, a value
    // of 0x80 or more would reach the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t Be32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
void PutLe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutBe32(std::uint8_t* p, std::uint32_t v)
{
    // The shift runs 24, 16, 8, 0, which puts the most significant byte first, as SCSI fields
    // need.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

class UsbFile : public vdwin::DeviceFile
{
  public:
    explicit UsbFile(std::shared_ptr<UsbUnit> unit) : unit_(std::move(unit)) {}
    // Completes the request before returning, with the byte count that request() filled in, so no
    // transfer stays pending between calls.
    void control(std::shared_ptr<vdwin::IoRequest> r) override
    {
        std::size_t bytes = 0;
        const DWORD err = unit_->request(r->code, r->inBuffer, r->inSize, r->outBuffer, r->outSize, bytes);
        r->complete(err, bytes);
    }
    void close() override {}

  private:
    std::shared_ptr<UsbUnit> unit_;
};

} // namespace

UsbUnit::UsbUnit(int number, const UsbUnitConfig& config, std::shared_ptr<Clock> clock)
    : number_(number), cfg_(config), board_(std::make_shared<Board>(config.board, std::move(clock)))
{
}

std::string UsbUnit::deviceName() const
{
    return "\\\\.\\vxusb-" + std::to_string(number_);
}

bool UsbUnit::cpuHeld() const
{
    std::lock_guard<std::mutex> lk(mu_);
    return cpuHeld_;
}

std::uint8_t UsbUnit::controllerByte(std::uint16_t address) const
{
    std::lock_guard<std::mutex> lk(mu_);
    return controllerRam_[address];
}

std::unique_ptr<vdwin::DeviceFile> UsbUnit::open(const std::string&, DWORD, DWORD, DWORD& error)
{
    // Checked here and again at the start of each request, because the unit can be pulled out
    // while files are open.
    if (pulledOut()) {
        error = vdwin::ERROR_DEVICE_REMOVED;
        return nullptr;
    }
    error = vdwin::ERROR_SUCCESS;
    // Files keep the unit alive after it left the namespace; a unit that no
    // shared pointer owns must outlive its files itself.
    std::shared_ptr<UsbUnit> self = weak_from_this().lock();
    // The aliasing constructor with an empty owner gives a non-null pointer that owns nothing, so
    // destroying the file does not delete the unit.
    if (!self) self = std::shared_ptr<UsbUnit>(std::shared_ptr<UsbUnit>{}, this);
    return std::make_unique<UsbFile>(std::move(self));
}

// Builds a descriptor of total length, type 3 and the text widened to two bytes per character:
// seven characters give a length byte of 2 + 14 = 16. An unknown index returns an empty vector,
// which request() reports as a failure.
std::vector<std::uint8_t> UsbUnit::stringDescriptor(unsigned index) const
{
    std::vector<std::uint8_t> d;
    if (index == 0) return {4, 3, 0x09, 0x04}; // English (United States)
    std::string text;
    switch (index) {
    case 1:
        text = "Veltrix";
        break;
    case 2:
        text = "Valdorix 470";
        break;
    case 3:
        text = cfg_.board.serial;
        break;
    default:
        return d;
    }
    d.push_back(static_cast<std::uint8_t>(2 + 2 * text.size()));
    d.push_back(3);
    for (char ch : text) {
        d.push_back(static_cast<std::uint8_t>(ch));
        d.push_back(0);
    }
    return d;
}

// Dispatches on the request code after zeroing the byte count, so an early error reports no data.
// For bulk transfers the input buffer holds just the pipe number, and the payload travels in the
// output buffer in both directions. The mutex must not be held on entry: control, bulkRead and
// bulkWrite lock it themselves and it is not recursive.
DWORD UsbUnit::request(DWORD code, const void* inVoid, DWORD inSize, void* outVoid, DWORD outSize,
                       std::size_t& bytes)
{
    const auto* in = static_cast<const std::uint8_t*>(inVoid);
    auto* out = static_cast<std::uint8_t*>(outVoid);
    bytes = 0;
    if (pulledOut()) return vdwin::ERROR_DEVICE_REMOVED;
    // Reported to the caller in the interface information; the bulk methods do not split transfers
    // by it.
    const std::uint16_t packet = cfg_.fullSpeed ? 64 : 512;
    switch (code) {
    case usbioctl::kGetDescriptor: {
        if (outSize < 18 || !out) return vdwin::ERROR_INSUFFICIENT_BUFFER;
        std::uint8_t d[18] = {18, 1};
        PutLe16(d + 2, cfg_.fullSpeed ? 0x0110 : 0x0200);
        d[4] = 0xFF; // vendor-specific class
        d[7] = 64;   // control endpoint packet size
        PutLe16(d + 8, cfg_.vendorId);
        PutLe16(d + 10, cfg_.productId);
        PutLe16(d + 12, cfg_.bcdDevice);
        d[14] = 1; // manufacturer string
        d[15] = 2; // product string
        d[16] = 3; // serial number string
        d[17] = 1; // configurations
        std::memcpy(out, d, 18);
        bytes = 18;
        return vdwin::ERROR_SUCCESS;
    }
    case usbioctl::kGetDriverVersion: {
        if (outSize < 6 || !out) return vdwin::ERROR_INSUFFICIENT_BUFFER;
        PutLe16(out, static_cast<std::uint16_t>(cfg_.driverMajor));
        PutLe16(out + 2, static_cast<std::uint16_t>(cfg_.driverMinor));
        PutLe16(out + 4, 0);
        bytes = 6;
        return vdwin::ERROR_SUCCESS;
    }
    case usbioctl::kGetInterfaceInfo: {
        // The interface-information layout of a 32-bit process: header of 16
        // bytes, pipe count at 12, then 20-byte pipe records.
        const DWORD size = 16 + 2 * 20;
        if (outSize < size || !out) return vdwin::ERROR_INSUFFICIENT_BUFFER;
        std::memset(out, 0, size);
        PutLe16(out, size);
        out[4] = 0xFF;
        PutLe32(out + 12, 2);
        // This order defines the pipe numbers used elsewhere: 0 is bulk in at 0x81, 1 is bulk out
        // at 0x02. The bulk requests and the indices of halted_ depend on it.
        const std::uint8_t endpoints[2] = {0x81, 0x02};
        for (int i = 0; i < 2; ++i) {
            std::uint8_t* pipe = out + 16 + 20 * i;
            PutLe16(pipe, packet);
            pipe[2] = endpoints[i];
            PutLe32(pipe + 4, 2); // bulk
            PutLe32(pipe + 8, 0x1000 + i);
            PutLe32(pipe + 12, 0x10000);
        }
        bytes = size;
        return vdwin::ERROR_SUCCESS;
    }
    case usbioctl::kGetString: {
        if (inSize < 4 || !in || !out) return vdwin::ERROR_INVALID_PARAMETER;
        const auto d = stringDescriptor(in[0]);
        if (d.empty()) return vdwin::ERROR_GEN_FAILURE; // the device stalls the request
        // A short buffer gets a truncated descriptor, not an error. Its first byte still tells the
        // full length, so a caller can ask for a few bytes and then repeat with the right size.
        bytes = std::min<std::size_t>(outSize, d.size());
        std::memcpy(out, d.data(), bytes);
        return vdwin::ERROR_SUCCESS;
    }
    case usbioctl::kControlTransfer:
        if (inSize < 10 || !in) return vdwin::ERROR_INVALID_PARAMETER;
        // A null buffer is passed on as length zero, so the callee has no bytes to copy through
        // it.
        return control(in, out, out ? outSize : 0, bytes);
    case usbioctl::kBulkRead:
    case usbioctl::kBulkWrite: {
        if (inSize < 4 || !in) return vdwin::ERROR_INVALID_PARAMETER;
        const std::uint32_t pipe = Le32(in);
        if (code == usbioctl::kBulkRead) {
            if (pipe != 0) return vdwin::ERROR_INVALID_PARAMETER;
            return bulkRead(out, out ? outSize : 0, bytes);
        }
        if (pipe != 1) return vdwin::ERROR_INVALID_PARAMETER;
        return bulkWrite(out, out ? outSize : 0, bytes);
    }
    case usbioctl::kResetPipe:
    case usbioctl::kAbortPipe: {
        if (inSize < 4 || !in) return vdwin::ERROR_INVALID_PARAMETER;
        const std::uint32_t pipe = Le32(in);
        if (pipe > 1) return vdwin::ERROR_INVALID_PARAMETER;
        std::lock_guard<std::mutex> lk(mu_);
        // Aborting changes nothing, since requests complete within the call. A reset clears the
        // halt but leaves bot_ in its current phase.
        if (code == usbioctl::kResetPipe) halted_[pipe] = false;
        return vdwin::ERROR_SUCCESS;
    }
    case usbioctl::kDirectRead:
    case usbioctl::kDirectWrite: {
        if (!directPath()) return vdwin::ERROR_INVALID_FUNCTION; // the older driver does not know it
        if (inSize < 12 || !in) return vdwin::ERROR_INVALID_PARAMETER;
        // The direction byte must agree with the request code; a value other than 1 counts as a
        // write.
        const bool read = in[0] == 1;
        if (read != (code == usbioctl::kDirectRead)) return vdwin::ERROR_INVALID_PARAMETER;
        const std::uint32_t address = Le32(in + 4), blocks = Le32(in + 8);
        // The block count is bounded before it is multiplied, so the size comparison works on a
        // small product.
        if (blocks == 0 || blocks > 256 || !out || outSize < blocks * kUsbBlock)
            return vdwin::ERROR_INVALID_PARAMETER;
        // The direct path ignores bot_ and halted_, but shares the board with the bulk path and so
        // takes the same lock.
        std::lock_guard<std::mutex> lk(mu_);
        const bool ok = read ? transportRead(address, blocks, out) : transportWrite(address, blocks, out);
        if (!ok) return vdwin::ERROR_GEN_FAILURE;
        bytes = std::size_t{blocks} * kUsbBlock;
        return vdwin::ERROR_SUCCESS;
    }
    default:
        return vdwin::ERROR_INVALID_FUNCTION;
    }
}

// Reads setup fields up to byte 9, which is why request() insists on at least 10 input bytes.
// Value and index are little-endian.
DWORD UsbUnit::control(const std::uint8_t* setup, std::uint8_t* data, DWORD length, std::size_t& bytes)
{
    const bool toHost = setup[0] == 1;
    const unsigned type = setup[1], recipient = setup[2], request = setup[4];
    const std::uint16_t value = static_cast<std::uint16_t>(setup[6] | setup[7] << 8);
    const std::uint16_t index = static_cast<std::uint16_t>(setup[8] | setup[9] << 8);
    std::lock_guard<std::mutex> lk(mu_);
    if (type == 2 && (request == 0xA0 || request == 0xA3)) {
        // Firmware load: 0xA0 reaches the controller's internal memory, 0xA3 the
        // external one; a write of 1 or 0 to 0xE600 holds or releases its CPU.
        if (request == 0xA0 && value + std::max<DWORD>(length, 1) > 0x2000 && value != kCpuControlAddress)
            return vdwin::ERROR_GEN_FAILURE;
        // Addresses below 0x2000 belong to request 0xA0, whose range ends there: one byte at
        // 0x1FFF is accepted, two are refused.
        if (request == 0xA3 && value < 0x2000) return vdwin::ERROR_GEN_FAILURE;
        if (std::size_t{value} + length > controllerRam_.size()) return vdwin::ERROR_GEN_FAILURE;
        if (toHost) {
            if (length && data) std::memcpy(data, controllerRam_.data() + value, length);
        } else {
            if (length && !data) return vdwin::ERROR_INVALID_PARAMETER;
            // This write is accepted while the CPU runs, otherwise it could not be held again. A
            // load therefore writes 1 here, then the code, then 0. The byte is also copied to the
            // RAM below, so it can be read back.
            if (value == kCpuControlAddress && length >= 1) {
                cpuHeld_ = (data[0] & 1) != 0;
            } else if (!cpuHeld_) {
                return vdwin::ERROR_GEN_FAILURE; // code memory is written only while the CPU is held
            }
            if (length) std::memcpy(controllerRam_.data() + value, data, length);
        }
        bytes = length;
        return vdwin::ERROR_SUCCESS;
    }
    // The halts stay set; the host clears them separately. The tag, status and read position need
    // no reset because commandBlock overwrites them.
    if (type == 1 && recipient == 1 && request == 0xFF && !toHost) {
        // Bulk-only mass-storage reset: ready for the next command block.
        bot_ = Bot::Command;
        dataIn_.clear();
        dataOut_.clear();
        return vdwin::ERROR_SUCCESS;
    }
    // The index is an endpoint address, not a pipe number, and is translated to the matching entry
    // of halted_.
    if (type == 0 && recipient == 2 && request == 1 && value == 0) {
        // CLEAR_FEATURE(ENDPOINT_HALT)
        if (index == 0x81)
            halted_[0] = false;
        else if (index == 0x02)
            halted_[1] = false;
        else
            return vdwin::ERROR_GEN_FAILURE;
        return vdwin::ERROR_SUCCESS;
    }
    return vdwin::ERROR_GEN_FAILURE; // anything else stalls
}

// The address word packs a byte count in its top 9 bits and an address in the low 23: 0x02000010
// reads 4 bytes at 0x10. A count of zero selects a FIFO address instead. The buffer must hold all
// requested blocks; it is zeroed first, so bytes past the data read as zero.
bool UsbUnit::transportRead(std::uint32_t addressWord, std::uint32_t blocks, std::uint8_t* data)
{
    const std::uint32_t count = addressWord >> 23, address = addressWord & 0x7FFFFF;
    std::memset(data, 0, std::size_t{blocks} * kUsbBlock);
    auto* words = reinterpret_cast<std::uint32_t*>(data);
    if (count == 0 && (address == kUsbFifoBlocks || address == kUsbFifoOld)) {
        // Whole blocks only: a block the FIFO cannot fill is refused, nothing taken.
        if (board_->fifoRecords() < blocks * 128u) return false;
        return board_->takeRecords(words, blocks * 128u) == blocks * 128u;
    }
    if (count == 0 && address == kUsbFifoPartial) {
        if (blocks != 1) return false;
        // The last word of the block carries the number of records taken, hence at most 127. With
        // 5 records waiting, words 0 to 4 hold them, word 127 holds 5 and the rest stay zero.
        words[127] = board_->takeRecords(words, 127);
        return true;
    }
    // Register access moves 1 to 128 bytes in a single block. The sum cannot wrap, as the address
    // has only 23 bits.
    if (count == 0 || count > 128 || blocks != 1 || address + count > Board::kBar0Size) return false;
    board_->readBytes(address, data, count);
    return true;
}

// Uses the same address word as transportRead but has no FIFO case, so a zero count is refused.
// Just the first count bytes of the block are written; the rest is padding.
bool UsbUnit::transportWrite(std::uint32_t addressWord, std::uint32_t blocks, const std::uint8_t* data)
{
    const std::uint32_t count = addressWord >> 23, address = addressWord & 0x7FFFFF;
    if (count == 0 || count > 128 || blocks != 1 || address + count > Board::kBar0Size) return false;
    board_->writeBytes(address, data, count);
    return true;
}

// Starts a command from a block that bulkWrite has already validated, and leaves bot_ at the phase
// that follows. The tag and the announced length are kept for the status block.
void UsbUnit::commandBlock(const std::uint8_t* cbw)
{
    tag_ = Le32(cbw + 4);
    expected_ = Le32(cbw + 8);
    const bool toHost = (cbw[12] & 0x80) != 0;
    const std::uint8_t* cb = cbw + 15;
    cswStatus_ = 0;
    dataIn_.clear();
    dataInPos_ = 0;
    // Cuts the answer to what the host announced. If nothing remains, the data phase is skipped,
    // since an empty answer could not be drained.
    auto in = [&](std::vector<std::uint8_t> answer) {
        answer.resize(std::min<std::size_t>(answer.size(), expected_));
        dataIn_ = std::move(answer);
        bot_ = dataIn_.empty() ? Bot::Status : Bot::DataIn;
    };
    switch (cb[0]) {
    case 0x28: { // READ(10): the block address is the transport's address word
        const std::uint32_t address = Be32(cb + 2);
        const std::uint32_t blocks = static_cast<std::uint32_t>(cb[7] << 8 | cb[8]);
        std::vector<std::uint8_t> answer(std::size_t{blocks} * kUsbBlock);
        // The transport read comes last in the condition, so a command with a wrong direction or
        // length takes no records from the FIFO. The data is fetched now; bulkRead later hands out
        // the stored bytes.
        if (!toHost || blocks == 0 || expected_ != answer.size() ||
            !transportRead(address, blocks, answer.data())) {
            cswStatus_ = 1;
            if (expected_ > 0 && toHost) halted_[0] = true; // no data: the device stalls bulk in
            bot_ = Bot::Status;
            return;
        }
        in(std::move(answer));
        return;
    }
    case 0x2A: { // WRITE(10)
        writeAddress_ = Be32(cb + 2);
        writeBlocks_ = static_cast<std::uint32_t>(cb[7] << 8 | cb[8]);
        if (toHost || writeBlocks_ == 0 || expected_ != writeBlocks_ * kUsbBlock) {
            cswStatus_ = 1;
            if (expected_ > 0 && !toHost) halted_[1] = true;
            bot_ = Bot::Status;
            return;
        }
        // Nothing reaches the board yet; bulkWrite collects the blocks first.
        dataOut_.clear();
        bot_ = Bot::DataOut;
        return;
    }
    case 0x12: { // INQUIRY
        std::vector<std::uint8_t> a(36, 0);
        a[0] = 0x00;
        a[1] = 0x80; // removable
        a[2] = 0x02;
        a[3] = 0x02;
        // Counts the bytes after this one: 36 - 5 = 31.
        a[4] = 31;
        std::memcpy(a.data() + 8, "Veltrix ", 8);
        std::memcpy(a.data() + 16, "Valdorix 470    ", 16);
        std::memcpy(a.data() + 32, "1.00", 4);
        in(std::move(a));
        return;
    }
    case 0x25: { // READ CAPACITY(10): the register transport's address space
        std::vector<std::uint8_t> a(8, 0);
        // The highest possible last block, so that any 32-bit address word lies within the
        // reported capacity.
        PutBe32(a.data(), 0xFFFFFFFF);
        PutBe32(a.data() + 4, kUsbBlock);
        in(std::move(a));
        return;
    }
    case 0x23: { // READ FORMAT CAPACITIES
        std::vector<std::uint8_t> a(12, 0);
        // Length of the one capacity record after the 4-byte header.
        a[3] = 8;
        PutBe32(a.data() + 4, 0xFFFFFFFF);
        a[8] = 0x02; // formatted media
        a[10] = kUsbBlock >> 8;
        in(std::move(a));
        return;
    }
    default:
        cswStatus_ = 1;
        // Halts the pipe on which the host expects data. Once the halt is cleared, the host can
        // read the failed status.
        if (expected_ > 0) halted_[toHost ? 0 : 1] = true;
        bot_ = Bot::Status;
        return;
    }
}

DWORD UsbUnit::bulkWrite(const std::uint8_t* data, DWORD length, std::size_t& bytes)
{
    std::lock_guard<std::mutex> lk(mu_);
    if (halted_[1]) return vdwin::ERROR_GEN_FAILURE;
    if (length > 0 && !data) return vdwin::ERROR_INVALID_PARAMETER;
    if (bot_ == Bot::Command) {
        // The length test comes first, as the others read inside the 31 bytes. Byte 13 is the
        // logical unit, where only 0 exists, and byte 14 the command length, 1 to 16.
        if (length != 31 || Le32(data) != kCbwSignature || data[13] != 0 || data[14] < 1 || data[14] > 16) {
            // Not a valid command block: both pipes stall until the reset recovery.
            halted_ = {true, true};
            return vdwin::ERROR_GEN_FAILURE;
        }
        commandBlock(data);
        bytes = length;
        return vdwin::ERROR_SUCCESS;
    }
    if (bot_ != Bot::DataOut) {
        halted_[1] = true;
        return vdwin::ERROR_GEN_FAILURE;
    }
    const std::size_t want = std::size_t{writeBlocks_} * kUsbBlock;
    // Data may arrive in several transfers. The subtraction cannot go below zero, because the
    // phase ends as soon as the buffer is full.
    const std::size_t take = std::min<std::size_t>(length, want - dataOut_.size());
    dataOut_.insert(dataOut_.end(), data, data + take);
    bytes = take;
    if (dataOut_.size() == want) {
        // A refused board write does not fail this call; the host learns of it from the status
        // block.
        if (!transportWrite(writeAddress_, writeBlocks_, dataOut_.data())) cswStatus_ = 1;
        bot_ = Bot::Status;
    }
    if (take < length) {
        halted_[1] = true; // more data than the command block announced
        return vdwin::ERROR_GEN_FAILURE;
    }
    return vdwin::ERROR_SUCCESS;
}

DWORD UsbUnit::bulkRead(std::uint8_t* data, DWORD length, std::size_t& bytes)
{
    std::lock_guard<std::mutex> lk(mu_);
    if (halted_[0]) return vdwin::ERROR_GEN_FAILURE;
    if (length > 0 && !data) return vdwin::ERROR_INVALID_PARAMETER;
    if (bot_ == Bot::DataIn) {
        // A short read leaves the rest for the next call, and the phase changes once the last byte
        // is out.
        const std::size_t n = std::min<std::size_t>(length, dataIn_.size() - dataInPos_);
        std::memcpy(data, dataIn_.data() + dataInPos_, n);
        dataInPos_ += n;
        bytes = n;
        if (dataInPos_ == dataIn_.size()) bot_ = Bot::Status;
        return vdwin::ERROR_SUCCESS;
    }
    if (bot_ == Bot::Status) {
        // The phase is kept, so the status can still be fetched with a larger buffer.
        if (length < 13) return vdwin::ERROR_INSUFFICIENT_BUFFER;
        std::uint8_t csw[13];
        PutLe32(csw, kCswSignature);
        PutLe32(csw + 4, tag_);
        // The residue is the announced length minus what moved: 64 announced for a 36-byte inquiry
        // answer leaves 28. A command refused before its data phase reports the whole length.
        const std::size_t moved = dataIn_.empty() ? dataOut_.size() : dataInPos_;
        PutLe32(csw + 8, static_cast<std::uint32_t>(expected_ > moved ? expected_ - moved : 0));
        csw[12] = cswStatus_;
        std::memcpy(data, csw, 13);
        bytes = 13;
        bot_ = Bot::Command;
        dataIn_.clear();
        // commandBlock does not clear this buffer for each command, so leftover bytes would count
        // as moved in a later status.
        dataOut_.clear();
        return vdwin::ERROR_SUCCESS;
    }
    halted_[0] = true; // nothing to send
    return vdwin::ERROR_GEN_FAILURE;
}

} // namespace vdsim
