#pragma once
// A simulated USB unit: the same board model behind the requests of the USB
// units' driver (descriptors, versions, pipes, strings, control transfers, the
// bulk-only transport and, from driver 2.10 on, the direct register requests).
// It registers as "\\.\vxusb-N" in the device namespace.
#include "vdsim/board.h"
#include "vdsim/config.h"
#include "vdwin/device.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vdsim
{

namespace usbioctl
{
constexpr vdwin::DWORD kGetDescriptor = 0x222004;
constexpr vdwin::DWORD kGetDriverVersion = 0x222074;
constexpr vdwin::DWORD kGetInterfaceInfo = 0x222000;
constexpr vdwin::DWORD kGetString = 0x222044;
constexpr vdwin::DWORD kControlTransfer = 0x222059;
constexpr vdwin::DWORD kBulkRead = 0x22204E;
constexpr vdwin::DWORD kBulkWrite = 0x222051;
constexpr vdwin::DWORD kResetPipe = 0x22203D;
constexpr vdwin::DWORD kAbortPipe = 0x222035;
constexpr vdwin::DWORD kDirectRead = 0x22208A;
constexpr vdwin::DWORD kDirectWrite = 0x22208D;
} // namespace usbioctl

// Addresses of the register transport besides the registers themselves.
constexpr std::uint32_t kUsbFifoBlocks = 0x30000;  // whole blocks of 128 records
constexpr std::uint32_t kUsbFifoPartial = 0x40000; // one block, count in word 127
constexpr std::uint32_t kUsbFifoOld = 0x50000;     // older path: whole blocks of 128 records
constexpr std::uint32_t kUsbBlock = 512;

class UsbUnit : public vdwin::DeviceProvider, public std::enable_shared_from_this<UsbUnit>
{
  public:
    UsbUnit(int number, const UsbUnitConfig& config, std::shared_ptr<Clock> clock = nullptr);

    int number() const { return number_; }
    // "\\.\vxusb-N"
    std::string deviceName() const;
    Board& board() { return *board_; }
    const UsbUnitConfig& config() const { return cfg_; }
    bool cpuHeld() const;
    // Pulls the unit out of its port at run time: every request from then on,
    // and every open, fails with ERROR_DEVICE_REMOVED.
    void pullOut() { pulledOut_.store(true, std::memory_order_relaxed); }
    bool pulledOut() const { return pulledOut_.load(std::memory_order_relaxed); }
    std::uint8_t controllerByte(std::uint16_t address) const;

    std::unique_ptr<vdwin::DeviceFile> open(const std::string& name, vdwin::DWORD access, vdwin::DWORD share,
                                            vdwin::DWORD& error) override;
    // One driver request as a file on the unit serves it; returns a Win32 error.
    vdwin::DWORD request(vdwin::DWORD code, const void* in, vdwin::DWORD inSize, void* out,
                         vdwin::DWORD outSize, std::size_t& bytes);

  private:
    enum class Bot { Command, DataIn, DataOut, Status };

    bool directPath() const
    {
        return cfg_.driverMajor > 2 || (cfg_.driverMajor == 2 && cfg_.driverMinor >= 10);
    }
    vdwin::DWORD control(const std::uint8_t* setup, std::uint8_t* data, vdwin::DWORD length,
                         std::size_t& bytes);
    vdwin::DWORD bulkWrite(const std::uint8_t* data, vdwin::DWORD length, std::size_t& bytes);
    vdwin::DWORD bulkRead(std::uint8_t* data, vdwin::DWORD length, std::size_t& bytes);
    // The register transport: false when the unit refuses the access.
    bool transportRead(std::uint32_t addressWord, std::uint32_t blocks, std::uint8_t* data);
    bool transportWrite(std::uint32_t addressWord, std::uint32_t blocks, const std::uint8_t* data);
    void commandBlock(const std::uint8_t* cbw);
    std::vector<std::uint8_t> stringDescriptor(unsigned index) const;

    std::atomic<bool> pulledOut_{false};
    int number_;
    UsbUnitConfig cfg_;
    std::shared_ptr<Board> board_;
    mutable std::mutex mu_;
    std::array<std::uint8_t, 0x10000> controllerRam_{};
    bool cpuHeld_ = false;
    // Bulk-only transport state.
    Bot bot_ = Bot::Command;
    std::array<bool, 2> halted_{false, false}; // pipe 0 bulk in, pipe 1 bulk out
    std::uint32_t tag_ = 0;
    std::uint32_t expected_ = 0;
    std::uint8_t cswStatus_ = 0;
    std::vector<std::uint8_t> dataIn_;
    std::size_t dataInPos_ = 0;
    std::vector<std::uint8_t> dataOut_;
    std::uint32_t writeAddress_ = 0, writeBlocks_ = 0;
};

} // namespace vdsim
