#pragma once
// The simulated machine as the composition seam sees it: which boards sit in
// which PCIe slots, and the USB units, all described by the configuration file
// that VD470_SIM names (no configuration: one default board in slot 0).
#include "vdhw/pci.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vdsim {

class Board;
class UsbUnit;

// A bad configuration file: the text names the file and the line.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PcieBoardSlot {
    int slot = 0; // 0..3
    std::shared_ptr<vdhw::PciDevice> device;
    // Resources the simulated PCI bus hands the driver for this board
    // (failure cases can take them away).
    bool hasMemoryResource = true;
    bool hasInterruptResource = true;
};

class SimMachine {
public:
    // From the file that VD470_SIM names, or the default single board.
    // Throws ConfigError on a bad file.
    static std::unique_ptr<SimMachine> fromEnvironment();
    // From configuration text; `origin` names it in errors.
    static std::unique_ptr<SimMachine> fromText(const std::string& text, const std::string& origin);

    virtual ~SimMachine() = default;
    virtual std::vector<PcieBoardSlot> pcieBoards() const = 0;
    // The board in a PCIe slot and the USB unit of a number (null when there
    // is none), for tests that act on the hardware while it runs.
    virtual std::shared_ptr<Board> board(int slot) const = 0;
    virtual std::shared_ptr<UsbUnit> usbUnit(int unit) const = 0;
    // The machine built last and still alive, or null.
    static SimMachine* current();
    // Registers "\\.\vxusb-N" for each configured USB unit; undone at destruction.
    virtual void registerUsbUnits() = 0;
};

} // namespace vdsim
