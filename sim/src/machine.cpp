/*
 * Builds a simulated machine from a configuration and makes it findable by the rest of the
 * program. Text, a file named in the environment or built-in defaults all lead to one class, which
 * creates the boards and USB units and publishes itself as the current machine. USB names are
 * registered in a separate call and withdrawn on destruction.
 */
#include "vdsim/machine.h"

#include "vdsim/board.h"
#include "vdsim/config.h"
#include "vdsim/usb_unit.h"
#include "vdwin/device.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vdsim
{

namespace
{

// Does not own the machine; null while none is published.
std::atomic<SimMachine*> g_current{nullptr};

class ConfiguredMachine : public SimMachine
{
  public:
    explicit ConfiguredMachine(const MachineConfig& config)
    {
        // One clock is shared by all devices, so they run on the same time base.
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
        // Comes last, once the device lists are complete. A newer machine replaces an older one
        // here.
        g_current.store(this);
    }
    ~ConfiguredMachine() override
    {
        SimMachine* self = this;
        // Clears the pointer only if it still names this machine. With A then B created,
        // destroying A leaves B current; destroying B then leaves null, not A.
        g_current.compare_exchange_strong(self, nullptr);
        for (const auto& name : registered_)
            vdwin::UnregisterDeviceName(name);
    }

    std::vector<PcieBoardSlot> pcieBoards() const override { return slots_; }

    std::shared_ptr<Board> board(int slot) const override
    {
        // Searches by slot number, not by index: empty slots are not stored, so a lone board in
        // slot 2 sits at index 0.
        for (const auto& s : slots_)
            if (s.slot == slot) return std::dynamic_pointer_cast<Board>(s.device);
        return nullptr;
    }

    std::shared_ptr<UsbUnit> usbUnit(int unit) const override
    {
        for (const auto& u : units_)
            if (u->number() == unit) return u;
        return nullptr;
    }

    void registerUsbUnits() override
    {
        for (const auto& unit : units_) {
            const std::string name = unit->deviceName();
            // Makes repeated calls harmless. A name that failed to register is not kept, so a
            // later call tries it again and the destructor does not withdraw it.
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

SimMachine* SimMachine::current()
{
    return g_current.load();
}

std::unique_ptr<SimMachine> SimMachine::fromText(const std::string& text, const std::string& origin)
{
    return std::make_unique<ConfiguredMachine>(ParseMachineConfig(text, origin));
}

std::unique_ptr<SimMachine> SimMachine::fromEnvironment()
{
    const char* env = std::getenv("VD470_SIM");
    // An unset and an empty variable both select the defaults.
    if (!env || !*env) return std::make_unique<ConfiguredMachine>(DefaultMachineConfig());
    std::string path = env;
    std::ifstream in(path, std::ios::binary);
#ifdef VD_SIM_PROFILE_DIR
    // A bare name picks one of the shipped profiles.
    if (!in && path.find('/') == std::string::npos) {
        const std::string profile = std::string(VD_SIM_PROFILE_DIR) + "/" + path + ".cfg";
        // Tried only after the name failed to open as a path, so a readable file of that name
        // wins. Updating path makes later errors name the profile.
        in.open(profile, std::ios::binary);
        if (in) path = profile;
    }
#endif
    if (!in)
        throw ConfigError(PrintableText(path) +
                          ": cannot read the simulation configuration named by VD470_SIM");
    // A directory opens as a stream that reads nothing; a device can read for ever.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw ConfigError(PrintableText(path) + ": is a directory, not a simulation configuration");
    // One byte more than allowed tells a file of exactly the limit, which passes, from a larger
    // one, without reading to its end.
    std::string text(kMaxConfigBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the end and fail bits, which is normal here; only bad()
    // means a read error.
    if (in.bad()) throw ConfigError(PrintableText(path) + ": cannot read the simulation configuration");
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxConfigBytes)
        throw ConfigError(PrintableText(path) + ": larger than " + std::to_string(kMaxConfigBytes) +
                          " bytes: not a simulation configuration");
    return fromText(text, path);
}

} // namespace vdsim
