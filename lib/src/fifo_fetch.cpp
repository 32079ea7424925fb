// Pulling event records out of the board's FIFO: DMA for PCIe boards, the
// USB register transport's FIFO blocks for USB units.
#include "measure_internal.h"
#include "regio.h"
#include "usb.h"

#include <algorithm>

namespace vd470
{

namespace
{
constexpr std::uint32_t kRecordsPerFullBlock = 256;
constexpr std::uint32_t kRecordsPerUsbBlock = 128;
constexpr int kUsbCountWord = 127;
// The driver's direct request moves at most this many blocks; the rest waits for the next read.
constexpr int kUsbDirectMaxBlocks = 256;
} // namespace

int FetchFifo(int devidx, std::uint32_t* buffer, std::uint32_t maximum, std::uint32_t& count)
{
    DevRecord& d = g_dev[devidx];
    count = 0;
    if (ReadShadow(devidx, kRegFifoLevel, d.reg.fifoLevel, 4)) return -1;
    const std::uint32_t level = d.reg.fifoLevel;
    const std::uint32_t fullRecords = std::min(((level >> 16) & 0x1FFFu) * kRecordsPerFullBlock, maximum);
    const std::uint32_t partialEntries = level & 0x3FFu;

    if (!IsUsb(devidx)) {
        std::uint32_t n = fullRecords;
        if (n == 0) n = std::min(partialEntries * 2, maximum);
        if (n > 0) {
            if (PcieDmaRead(buffer, devidx, n) != n) return -4;
            count = n;
        }
        return 0;
    }

    if (fullRecords >= kRecordsPerUsbBlock) {
        const bool direct = UsbDirectPath(UsbUnit(devidx));
        int blocks = static_cast<int>(fullRecords / kRecordsPerUsbBlock);
        if (direct) blocks = std::min(blocks, kUsbDirectMaxBlocks);
        const int got = UsbFifoRead(devidx, kUsbFifoBlocks, blocks, buffer);
        if (got < 0) return -2;
        // The direct path reports the bytes that arrived, the bulk-only path
        // 0 for a complete transfer; only whole blocks that arrived count.
        std::uint32_t gotBlocks = static_cast<std::uint32_t>(blocks);
        if (direct)
            gotBlocks = std::min<std::uint32_t>(static_cast<std::uint32_t>(got) / kUsbBlockBytes, gotBlocks);
        count = gotBlocks * kRecordsPerUsbBlock;
    } else if (partialEntries != 0) {
        if (UsbFifoRead(devidx, kUsbFifoPartial, 1, buffer) < 0) return -3;
        // The count word sits inside the block, so at most 127 records are valid.
        count = std::min<std::uint32_t>(buffer[kUsbCountWord], kUsbCountWord);
    }
    return 0;
}

} // namespace vd470
