#pragma once
// What a simulated board or USB unit is: its identity, the sample in front of
// its inputs and the faults it has. Parsed from the configuration file (see
// sim/README.md for the format) or left at the defaults of one good board.
#include "vdsim/machine.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vdsim
{

enum class Model {
    ConstantFraction, // "Valdorix 470 F": model code 1
    EdgeTrigger,      // "Valdorix 470 C": model code 2
};
const char* ModelText(Model m);

struct DecayComponent {
    double amplitude = 1.0;
    double lifetimePs = 2500.0;
};

enum class Emitter {
    Ensemble,      // many independent emitters: a plain pulsed fluorescence decay
    SingleEmitter, // one emitter: antibunching in the cross-correlation
    Diffusing,     // molecules diffusing through the focus: bunching
};

// The light in front of the inputs.
struct SampleConfig {
    double syncRateHz = 20e6;
    // Photons reaching the detectors per second (both together), before dead time.
    double countRateHz = 2e5;
    std::vector<DecayComponent> decay{DecayComponent{}};
    double irfFwhmPs = 150.0;
    double delayPs = 5000.0;
    std::array<double, 2> darkRateHz{100.0, 100.0};
    double splitToChannel0 = 0.5; // beam splitter, with two channels
    std::array<double, 2> deadTimeNs{86.0, 86.0};
    Emitter emitter = Emitter::Ensemble;
    double antibunchingTimeNs = 10.0; // re-excitation time of a single emitter
    double diffusionTimeUs = 100.0;
    double molecules = 2.0; // mean number in the focus
    std::array<double, 4> markerRateHz{0, 0, 0, 0};
    double pulseAmplitudeMv = -500.0; // detector and sync pulses are negative
    // The external gate input: times (ms after a run's start bit, ascending)
    // at which its level changes, low at first, so the first change is a
    // rising edge. Empty: the input never changes.
    std::vector<double> gateEdgesMs;
    std::uint64_t seed = 1;
};

enum CommandKind : unsigned {
    CmdInit = 1u << 0,
    CmdTimingMode = 1u << 1,
    CmdTrigger = 1u << 2,
    CmdDeadTime = 1u << 3,
    CmdFlash = 1u << 4,
    CmdConfig = 1u << 5,
    CmdAll = 0x3F,
};

struct Faults {
    unsigned commandNeverDone = 0;      // CommandKind bits
    unsigned commandErrorOn = 0;        // CommandKind bits that complete with error bits
    std::uint32_t commandErrorBits = 0; // bits 0..30
    std::uint32_t statusErrorBits = 0;  // forced into the status register (bits 7..15, 21..24)
    bool fifoNeverEmpties = false;
    bool dmaNeverCompletes = false;
    bool removed = false; // every read gives all ones
    bool wrongCrc = false;
    bool foreignTag = false;
    bool refusedRevision = false; // hardware revision 2 in the version word
    bool noMemoryResource = false;
    bool noInterruptResource = false;
};

struct BoardConfig {
    Model model = Model::ConstantFraction;
    std::string serial = "1000001";
    int channels = 2;
    int revision = 1;
    int firmwareMajor = 2;
    int firmwareMinor = 5;
    int clockCode = 1;
    int registerRevision = 3;
    double baseResolutionPs = 25.0;        // timing mode 0
    double longRangeResolutionPs = 1000.0; // timing mode 1 (constant-fraction model)
    bool deadTimeCapable = true;
    std::string partNumber = "930044";
    std::string hwVersion1 = "1.0A";
    std::string hwVersion2 = "2.1B";
    std::uint32_t features = 0x3D;
    std::uint32_t fifoRecords = 1u << 21;
    int burstCode = 7; // largest DMA block 32 << code words
    double fpgaTemperatureC = 46.5;
    double moduleTemperatureC = 38.25;
    int fanPwmPercent = 40;
    double commandLatencyMs = 1.0;
    double initLatencyMs = 40.0;
    double flashLatencyUs = 20.0;
    double eraseLatencyMs = 50.0;
    SampleConfig sample;
    Faults faults;
};

struct UsbUnitConfig {
    BoardConfig board;
    int driverMajor = 2;
    int driverMinor = 10;
    bool fullSpeed = false; // 64-byte pipes instead of 512
    std::uint16_t vendorId = 0x1F47;
    std::uint16_t productId = 0x0470;
    std::uint16_t bcdDevice = 0x0100;
};

struct MachineConfig {
    std::array<std::optional<BoardConfig>, 4> boards;
    std::array<std::optional<UsbUnitConfig>, 4> usbUnits;
};

// The machine with no configuration: one default board in slot 0.
MachineConfig DefaultMachineConfig();
// Parses configuration text; throws ConfigError naming `origin` and the line.
MachineConfig ParseMachineConfig(const std::string& text, const std::string& origin);

// The largest configuration text read from a file.
constexpr std::size_t kMaxConfigBytes = 1 << 20;
// The text with every byte outside printable ASCII written as \xNN, for messages that
// quote what a file holds.
std::string PrintableText(const std::string& text);

} // namespace vdsim
