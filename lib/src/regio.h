#pragma once
// Register access of every device: PCIe boards through the mapping of BAR 0,
// USB units through the USB register transport. All of it runs under the
// calling export's call lock (and HistoLock where the export takes it).
#include "devrecord.h"
#include "vdwin/win.h"

#include <atomic>
#include <cstdint>

namespace vd470
{

// Raw access: `count` bytes at register `reg`. 0, or a negative transport code
// (USB only; the mapping cannot fail). Callers turn failures into -36.
int WrReg(int devidx, std::uint16_t reg, std::uint16_t count, const void* src);
int RdReg(int devidx, std::uint16_t reg, std::uint16_t count, void* dst);

// Shadow access: `bytes` (1, 2, 4 or 8) of the image are written / read. 0 or
// VD470_ERROR_USB_VCMD_FAIL.
int WriteShadow(int devidx, std::uint16_t reg, std::uint32_t& shadow, unsigned bytes);
int ReadShadow(int devidx, std::uint16_t reg, std::uint32_t& shadow, unsigned bytes);
// Read-modify-write of the image: the bits of `mask` become those of `value`,
// then the whole image is written. 0 or VD470_ERROR_USB_VCMD_FAIL.
int UpdateShadow(int devidx, std::uint16_t reg, std::uint32_t& shadow, std::uint32_t mask,
                 std::uint32_t value, unsigned bytes);

// Command handshake.
int ClearCmdStatus(int devidx); // 0 or -36
// Up to `count` polls of the command status, `ms` apart: 0 when done without
// error bits, -48 done with error bits, -42 never done, -36 a failed read.
int WaitCmdStatus(int devidx, vdwin::DWORD ms, int count);
// ClearCmdStatus (-36), write the image (-36), WaitCmdStatus (its code).
int RunCommand(int devidx, std::uint16_t reg, std::uint32_t& shadow, unsigned bytes, vdwin::DWORD ms,
               int count);

// The status image: the FIFO thread refreshes it while an export may read it
// (a run being stopped), so it is loaded as one word.
inline std::uint32_t StatusImage(DevRecord& d)
{
    return std::atomic_ref<std::uint32_t>(d.reg.status).load(std::memory_order_relaxed);
}

// Status check (reads the status register into its image): 0 ok; -1 read
// failed; -2 not ready; -3 error bits.
int CheckStatus(int devidx);

// Pulses the FIFO reset until the FIFO level reads 0: 0; -1 after 11 pulses;
// -36 a failed register access. Callers report any failure as -28.
int FifoReset(int devidx);

// PCIe FIFO: DMA of `words` records into `buffer` (128-byte aligned, even
// count). Returns the number of words transferred (0 on failure).
std::uint32_t PcieDmaRead(void* buffer, int devidx, std::uint32_t words);

// USB FIFO: whole blocks of 128 records at 0x30000, or the partial block at
// 0x40000 (one 512-byte block whose word 127 holds the count of valid records).
constexpr std::uint32_t kUsbFifoBlocks = 0x30000;
constexpr std::uint32_t kUsbFifoPartial = 0x40000;
constexpr int kUsbBlockBytes = 512;
// Reads `blocks` 512-byte blocks from FIFO address `address` of the unit of
// device `devidx`; bytes transferred (>= 0) or a negative transport code.
int UsbFifoRead(int devidx, std::uint32_t address, int blocks, void* buffer);

// Flash and device-info block.
int GetFlashPageCount(int devidx);
int FlashReadPage(int devidx, int page, std::uint8_t* dest256);
int ReadDeviceInfo(int devidx);
bool CheckDeviceInfo(int devidx);
std::uint32_t Crc32(const std::uint8_t* data, std::size_t length);

} // namespace vd470
