#include "vdsim/machine.h"

#include "vdsim/board.h"
#include "vdsim/config.h"
#include "vdsim/usb_unit.h"
#include "vdwin/device.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vdsim
{

namespace
{

class ConfiguredMachine : public SimMachine
{
  public:
    explicit ConfiguredMachine(const MachineConfig& config)
    {
        auto clock = std::make_shared<SteadyClock>();
        for (int i = 0; i < 4; ++i) {
            if (config.boards[i]) {
                const auto& b = *config.boards[i];
                PcieBoardSlot slot;
                slot.slot = i;
                slot.device = std::make_shared<Board>(b, clock);
                slot.hasMemoryResource = !b.faults.noMemoryResource;
                slot.hasInterruptResource = !b.faults.noInterruptResource;
                slots_.push_back(slot);
            }
            if (config.usbUnits[i])
                units_.push_back(std::make_shared<UsbUnit>(i, *config.usbUnits[i], clock));
        }
    }
    ~ConfiguredMachine() override
    {
        for (const auto& name : registered_)
            vdwin::UnregisterDeviceName(name);
    }

    std::vector<PcieBoardSlot> pcieBoards() const override { return slots_; }

    void registerUsbUnits() override
    {
        for (const auto& unit : units_) {
            const std::string name = unit->deviceName();
            if (std::find(registered_.begin(), registered_.end(), name) != registered_.end()) continue;
            if (vdwin::RegisterDeviceName(name, unit)) registered_.push_back(name);
        }
    }

  private:
    std::vector<PcieBoardSlot> slots_;
    std::vector<std::shared_ptr<UsbUnit>> units_;
    std::vector<std::string> registered_;
};

} // namespace

std::unique_ptr<SimMachine> SimMachine::fromText(const std::string& text, const std::string& origin)
{
    return std::make_unique<ConfiguredMachine>(ParseMachineConfig(text, origin));
}

std::unique_ptr<SimMachine> SimMachine::fromEnvironment()
{
    const char* env = std::getenv("VD470_SIM");
    if (!env || !*env) return std::make_unique<ConfiguredMachine>(DefaultMachineConfig());
    std::string path = env;
    std::ifstream in(path, std::ios::binary);
#ifdef VD_SIM_PROFILE_DIR
    // A bare name picks one of the shipped profiles.
    if (!in && path.find('/') == std::string::npos) {
        const std::string profile = std::string(VD_SIM_PROFILE_DIR) + "/" + path + ".cfg";
        in.open(profile, std::ios::binary);
        if (in) path = profile;
    }
#endif
    if (!in) throw ConfigError(path + ": cannot read the simulation configuration named by VD470_SIM");
    std::ostringstream text;
    text << in.rdbuf();
    return fromText(text.str(), path);
}

} // namespace vdsim
