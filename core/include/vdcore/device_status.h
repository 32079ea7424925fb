#pragma once
// What the program's windows ask of the open board outside the measurement cycle: flags,
// rates and warnings, the debug report, the identity texts, the removal notice of a USB
// unit, and closing it. The windows reach the board through this, the data model and the
// time-tagged session only, never through the library.
#include <string>

class CHistogram;

namespace vdcore
{

// The board's flags as DeviceStatus::Flags reports them.
inline constexpr int kDeviceFlagOverflow = 0x0001; // a bin reached the stop-on-overflow limit
inline constexpr int kDeviceFlagSysError = 0x0010; // status check or record fetch failed

// The identity of the open board, as the About box and the support text show it.
struct DeviceIdentity {
    bool accessible = false; // the hardware information could be read
    int devIdx = -1;
    std::string model, partNo, version;
    bool serialOk = false;
    std::string serial;
    bool driverOk = false;
    std::string driver;
    int featuresRc = 0;
    int features = 0;
    int resolutionRc = 0;
    double resolution = 0;
};

// The library's debug report of a board (empty when it cannot be read).
std::string ReadDebugReport(int devIdx);

class DeviceStatus
{
  public:
    virtual ~DeviceStatus() = default;
    // The open board's index, -1 in file viewing mode.
    virtual int DeviceIndex() const = 0;
    // The library's result; flags as the data model keeps them.
    virtual int Flags(int& flags) = 0;
    // 0 the sync rate, 1 the count rate of the rate channel (or the sum of the inputs).
    virtual int Rate(int which) = 0;
    // One input channel's count rate; the library's result (negative: not read).
    virtual int InputRate(int channel, int& rate) = 0;
    // The text of the warnings that the settings' mask lets through; empty when none. The
    // library computes warnings from the last rates, so this is safe during a run.
    virtual std::string WarningsText() = 0;
    // The same from the two warning queries alone, without reading rates: for a running
    // time-tagged run, whose reader owns every other device call.
    virtual std::string RunWarningsText() = 0;
    virtual std::string DebugReport() = 0;
    virtual DeviceIdentity Identity() = 0;
    // The USB layer runs a bridge to another system's driver.
    virtual bool UsbBridged() = 0;
    // A USB unit's removal reaches `onRemoved(owner, unit)` from a library thread; false for
    // a PCIe board or no board. `handle` receives the notification's handle.
    virtual bool WatchRemoval(void* owner, void** handle, void (*onRemoved)(void* owner, int unit)) = 0;
    // Closes the board (a pulled unit): the data model goes to file viewing mode.
    virtual void Close() = 0;
};

// The program's board, through the data model it belongs to.
class HistogramDeviceStatus : public DeviceStatus
{
  public:
    explicit HistogramDeviceStatus(CHistogram& h) : m_h(h) {}
    int DeviceIndex() const override;
    int Flags(int& flags) override;
    int Rate(int which) override;
    int InputRate(int channel, int& rate) override;
    std::string WarningsText() override;
    std::string RunWarningsText() override;
    std::string DebugReport() override;
    DeviceIdentity Identity() override;
    bool UsbBridged() override;
    bool WatchRemoval(void* owner, void** handle, void (*onRemoved)(void* owner, int unit)) override;
    void Close() override;

  private:
    CHistogram& m_h;
};

} // namespace vdcore
