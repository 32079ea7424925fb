#pragma once
// Service routines of the board beside the library: the driver's version text,
// flash erasing and burning with its image and .bit readers, configuration
// registers, the service status report, driver-level register access, a split
// DMA read, byte access to the mapped BARs, the older FIFO fetch, USB
// mass-storage diagnostics, a debug lock tracer and small helpers.
//
// They belong to the program only (never to the shared library). None takes
// the device's call lock; they are meant for a caller that holds the device
// alone. Device indices are 0..7, PCIe slots 0..3; an index or slot out of
// range gives VD470_ERROR_INVALID_ARGUMENT (or false / 0 where a routine
// answers with a truth value or a count).
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The kernel driver's version "%u.%u.%u.%u" into text (32 bytes).
int VD470_GetDriverVersion(int devidx, char* text);

namespace vd470svc
{

// Where the service routines' message boxes go (text, caption, icon as the
// user interface's MsgIcon). Default: standard error. nullptr restores it.
using MessageHandler = void (*)(const char* text, const char* caption, int icon);
void SetMessageHandler(MessageHandler handler);
constexpr int kIconWarning = 0x30;
constexpr int kIconInformation = 0x40;

// Firmware version "%1d.%1d" into text (10 bytes): the text length, or a
// negative code when the area is not writable.
int FormatDeviceVersionText(int devidx, char* text);

// Flash geometry by hardware revision.
int GetFlashSizeCode(int devidx);
int GetFlashSectorCount(int devidx);
int GetLastSectorAddress(int devidx);
int GetLastSectorIndex(int devidx);
int GetFlashPages(int devidx);

int FlashEraseAll(int devidx);
int FlashEraseSector(int devidx, int sector);
int FlashWritePage(int devidx, int page, const std::uint8_t* data256);
// Erases the whole flash and writes the image file from page 0. An image that
// does not fit the flash or the image buffer is refused before anything is
// erased (-11).
int FlashBurnImage(int devidx, const char* path);
constexpr std::size_t kImageBufferSize = 0x400000;

int ReadRawImageFile(const char* path, std::uint8_t* buffer, std::size_t maximum, std::size_t* count);
int ReadBitfile(const char* path, std::uint8_t* buffer, std::size_t maximum, std::size_t* count);
// The same on an open stream; `name` is what the messages call it.
int ReadBitfileStream(std::FILE* f, const char* name, std::uint8_t* buffer, std::size_t maximum,
                      std::size_t* count);
// Checks a .bit header held in memory (size bytes) and copies its date and
// time texts (each at most 80 characters) into date81 and time81.
int ParseBitfileHeader(const std::uint8_t* header, std::size_t size, char* date81, char* time81);
std::uint32_t SwapBitstreamWord(std::uint32_t word);
std::uint32_t ByteSwap32(std::uint32_t word);

// Configuration registers; every value is masked to the width of its field.
int WriteConfigRegister(int devidx, int type, int v0, int v1, int v2, int v3, int v4);
int WriteConfigBytes268(int devidx, int byte0, int byte1);
int WriteConfigFields272(int devidx, int v0, int v1, int v2, int v3, int v4);
int WriteConfigWord276(int devidx, int bit);
int ReadIdentBlock(int devidx, std::uint8_t* out12);
int ConfigDummy();
int GetEmptyText(char* text);

// Status, temperatures and fan of the board as text. -30 HistoLock not had,
// -2 a register read failed, -1 the buffer is too small; 0.
int GetServiceStatusReport(int devidx, char* buffer, int size);

// Driver-level access to a PCIe slot.
bool DriverWriteRegister(int slot, int bar, std::uint32_t offset, std::uint32_t value);
bool DriverReadRegister(int slot, int bar, std::uint32_t offset, std::uint32_t* value);
// Byte access to a mapped BAR; an offset outside the BAR is refused as a slot
// out of range is (false / 0).
bool BarWrite8(int slot, int bar, std::uint32_t offset, std::uint8_t value);
std::uint8_t BarRead8(int slot, int bar, std::uint32_t offset);
int PcieDmaStart(int slot, std::uint32_t words, void* buffer);
std::uint32_t PcieDmaWait(int slot);
bool PcieControlNoData(int slot);
bool PcieControlWord(int slot, std::uint32_t value);
void* PcieGetSlotHandle(int slot);

int SetModeRegisterField(int devidx, int value);
// Older FIFO path: `count` blocks of 128 records in one transfer; blocks out
// is what arrived. More blocks than one transfer carries (its byte count must
// fit 32 bits, 31 on USB) are refused with VD470_ERROR_INVALID_ARGUMENT.
int FetchFifoOld(int devidx, std::uint32_t* buffer, int count, int* blocks);

// USB mass-storage diagnostics over the bulk-only transport.
struct InquiryData {
    std::uint8_t deviceType;
    bool removable;
    bool hasResponseFormat;
    std::uint8_t additionalLength;
    char vendor[9];
    char product[17];
    char revision[5];
};
int UsbMsReportCapacity(int unit);
int UsbMsReportInquiry(int unit, InquiryData* out = nullptr);
void UnpackInquiryData(const std::uint8_t* data36, InquiryData* out);

// Lock tracer: logs to standard error and stops in the debugger when one is
// attached and the word was already held.
int DebugLock(volatile long* word, long value, const char* file, int line);
int DebugUnlock(volatile long* word, long value, const char* file, int line);

// Milliseconds of a monotonic clock.
std::uint64_t GetMilliseconds();

struct ModuleVersion {
    std::uint16_t major;
    std::uint8_t middle;
    std::uint8_t last;
};
// "065." then a 4-digit number below 65536 and two 2-digit numbers below 256
// at positions 9 and 11: 0, else -21.
int ParseModuleVersionText(const char* text, ModuleVersion* out);

} // namespace vd470svc
