/*
 * Turns the text of a machine description into a MachineConfig, or throws a ConfigError that names
 * the origin and line of the first mistake. The parser reads line by line and remembers which
 * section is open; each key goes to that section's handler. A handler passes keys it does not know
 * on, from USB unit to board to sample, and the sample handler at the end of the chain refuses
 * what is left. The value readers know nothing of lines: they throw a LineError, which the parser
 * catches and completes with the position. Limits that involve two keys are checked once the whole
 * text has been read.
 */
#include "vdsim/config.h"

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <tuple>

namespace vdsim
{

// Describes one board in slot 0 with the defaults of BoardConfig. ParseMachineConfig does not
// build on this: it starts from a bare MachineConfig and fills in the sections it finds.
MachineConfig DefaultMachineConfig()
{
    MachineConfig m;
    m.boards[0] = BoardConfig{};
    return m;
}

namespace
{

// Narrows the half-open range a..b from both ends. For a text of blanks only, the first loop runs
// a up to b, the second has nothing to do and the result is empty.
std::string Trim(const std::string& s)
{
    // The casts below matter: std::isspace is undefined for a negative char other than EOF, which
    // a byte above 0x7F can be.
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// Splits at blanks and commas alike. A run of separators counts as one, so "1, 2" and "1,,2" both
// give two words and no word is ever empty.
std::vector<std::string> Words(const std::string& s)
{
    std::vector<std::string> out;
    std::string w;
    for (char ch : s) {
        if (std::isspace(static_cast<unsigned char>(ch)) || ch == ',') {
            if (!w.empty()) out.push_back(w);
            w.clear();
        } else {
            w += ch;
        }
    }
    // The last word has no separator behind it to push it out.
    if (!w.empty()) out.push_back(w);
    return out;
}

// Errors inside one line; the parser adds the file and line.
struct LineError {
    // Becomes the tail of the ConfigError text, after origin and line number.
    std::string message;
};

// Reads a decimal number that must fill the whole text: "1.5ns" fails because the conversion stops
// at the n. Both bounds are allowed values.
double Number(const std::string& key, const std::string& text, double lo, double hi)
{
    const std::string t = Trim(text);
    // Whatever locale the process runs in, a number here is written with a point.
    double v = 0.0;
    const char* first = t.data();
    const char* last = first + t.size();
    // std::from_chars takes a minus sign but no plus sign, so a plus is stepped over here.
    if (first != last && *first == '+') ++first;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    // from_chars also reads "inf" and "nan". The finite test has to come before the range test,
    // since a NaN compares false with both bounds and would pass it.
    if (t.empty() || ec != std::errc() || ptr != last || !std::isfinite(v))
        throw LineError{"'" + key + "' needs a number, not '" + t + "'"};
    if (v < lo || v > hi) {
        std::ostringstream os;
        os << "'" << key << "' must lie between " << lo << " and " << hi << ", not " << t;
        throw LineError{os.str()};
    }
    return v;
}

// Reads a whole number in the notation of C: 0x10 is 16, and a leading 0 means octal, so 010 is 8.
// Both bounds are allowed values.
long long Integer(const std::string& key, const std::string& text, long long lo, long long hi)
{
    const std::string t = Trim(text);
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would otherwise be taken for this one's.
    errno = 0;
    const long long v = std::strtoll(t.c_str(), &end, 0);
    if (t.empty() || *end != '\0' || errno == ERANGE)
        throw LineError{"'" + key + "' needs a whole number, not '" + t + "'"};
    if (v < lo || v > hi)
        throw LineError{"'" + key + "' must lie between " + std::to_string(lo) + " and " +
                        std::to_string(hi) + ", not " + t};
    return v;
}

// The words are matched as written, in lower case: "Yes" is refused.
bool Flag(const std::string& key, const std::string& text)
{
    const std::string t = Trim(text);
    if (t == "yes" || t == "true" || t == "1" || t == "on") return true;
    if (t == "no" || t == "false" || t == "0" || t == "off") return false;
    throw LineError{"'" + key + "' needs yes or no, not '" + t + "'"};
}

// Returns the trimmed text if it has 1 to maxLen characters, or just maxLen of them when exact is
// set. Blanks inside the text are allowed; tabs and bytes beyond ASCII are not.
std::string Text(const std::string& key, const std::string& text, std::size_t maxLen, bool exact = false)
{
    const std::string t = Trim(text);
    if (t.empty() || t.size() > maxLen || (exact && t.size() != maxLen)) {
        throw LineError{"'" + key + "' needs " + (exact ? "exactly " : "1 to ") + std::to_string(maxLen) +
                        " characters, not '" + t + "'"};
    }
    for (char ch : t)
        if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E)
            throw LineError{"'" + key + "' holds a character that is not printable"};
    return t;
}

// Two numbers "major.minor", minor as given ("2.10" is ten, "2.05" five).
std::pair<int, int> Version(const std::string& key, const std::string& text, int maxMajor, int maxMinor)
{
    // The text is cut at the first point, so in "2.1.3" the minor part is "1.3", which the digits
    // test below refuses. That test also keeps out signs and hexadecimal, which Integer alone
    // would accept.
    const std::string t = Trim(text);
    const auto dot = t.find('.');
    if (dot == std::string::npos) throw LineError{"'" + key + "' needs major.minor, not '" + t + "'"};
    const int major = static_cast<int>(Integer(key, t.substr(0, dot), 0, maxMajor));
    const std::string minorText = t.substr(dot + 1);
    if (minorText.empty() || minorText.find_first_not_of("0123456789") != std::string::npos)
        throw LineError{"'" + key + "' needs major.minor, not '" + t + "'"};
    const int minor = static_cast<int>(Integer(key, minorText, 0, maxMinor));
    return {major, minor};
}

// Collects the command kinds named from word number `from` on into one bit mask. With no word
// there, the fault applies to all kinds: "command_never_done" alone means the same as
// "command_never_done all".
unsigned CommandKinds(const std::vector<std::string>& words, std::size_t from)
{
    if (words.size() <= from) return CmdAll;
    unsigned kinds = 0;
    for (std::size_t i = from; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "init")
            kinds |= CmdInit;
        else if (w == "timing")
            kinds |= CmdTimingMode;
        else if (w == "trigger")
            kinds |= CmdTrigger;
        else if (w == "dead_time")
            kinds |= CmdDeadTime;
        else if (w == "flash")
            kinds |= CmdFlash;
        else if (w == "config")
            kinds |= CmdConfig;
        else if (w == "all")
            kinds |= CmdAll;
        else
            throw LineError{"unknown command kind '" + w +
                            "' (init, timing, trigger, dead_time, flash, config or all)"};
    }
    return kinds;
}

// Adds one fault to those already set. Fault lines in a section add up, and none of them switches
// a fault off again.
void ApplyFault(Faults& f, const std::string& value)
{
    const auto w = Words(value);
    if (w.empty()) throw LineError{"'fault' needs the name of a fault"};
    const std::string& name = w[0];
    // Refuses extra words, so that an argument given to a fault without any is reported instead of
    // being ignored.
    auto noArgs = [&] {
        if (w.size() > 1) throw LineError{"fault '" + name + "' takes no arguments"};
    };
    if (name == "command_never_done") {
        f.commandNeverDone |= CommandKinds(w, 1);
    } else if (name == "command_error") {
        if (w.size() < 2) throw LineError{"fault 'command_error' needs the error bits"};
        // There is one set of error bits for all kinds. A second command_error line replaces the
        // bits but adds its kinds: "command_error 1 init" followed by "command_error 2 flash"
        // leaves bits 2 for both init and flash.
        f.commandErrorBits = static_cast<std::uint32_t>(Integer("command_error", w[1], 1, 0x7FFFFFFF));
        f.commandErrorOn |= CommandKinds(w, 2);
    } else if (name == "status_error") {
        if (w.size() != 2) throw LineError{"fault 'status_error' needs the error bits"};
        const auto bits = static_cast<std::uint32_t>(Integer("status_error", w[1], 1, 0xFFFFFFFF));
        // The mask is the two groups put together: 0xFF80 for bits 7..15 and 0x01E00000 for bits
        // 21..24. 0x80 passes, 0x40 is refused.
        if (bits & ~0x01E0FF80u)
            throw LineError{"'status_error' bits must lie in the error groups 7..15 and 21..24"};
        f.statusErrorBits |= bits;
    } else if (name == "fifo_never_empties") {
        noArgs();
        f.fifoNeverEmpties = true;
    } else if (name == "dma_never_completes") {
        noArgs();
        f.dmaNeverCompletes = true;
    } else if (name == "removed") {
        noArgs();
        f.removed = true;
    } else if (name == "wrong_crc") {
        noArgs();
        f.wrongCrc = true;
    } else if (name == "foreign_tag") {
        noArgs();
        f.foreignTag = true;
    } else if (name == "refused_revision") {
        noArgs();
        f.refusedRevision = true;
    } else if (name == "no_memory_resource") {
        noArgs();
        f.noMemoryResource = true;
    } else if (name == "no_interrupt_resource") {
        noArgs();
        f.noInterruptResource = true;
    } else {
        throw LineError{"unknown fault '" + name + "'"};
    }
}

// Reads a setting that exists per channel. A single value counts for both: "100" gives 100 and
// 100, "100 200" gives each channel its own.
void ApplyPair(std::array<double, 2>& out, const std::string& key, const std::string& value, double lo,
               double hi)
{
    const auto w = Words(value);
    if (w.empty() || w.size() > 2) throw LineError{"'" + key + "' needs one value or one per channel"};
    out[0] = Number(key, w[0], lo, hi);
    out[1] = w.size() == 2 ? Number(key, w[1], lo, hi) : out[0];
}

// The last handler in the chain, so a key unknown here is unknown altogether. Keys ending in _ns
// for lifetimes and delays are stored in picoseconds; the limits apply to the value as written,
// before the conversion.
void ApplySampleKey(SampleConfig& s, const std::string& key, const std::string& value)
{
    if (key == "sync_rate") {
        s.syncRateHz = Number(key, value, 1, 1e9);
    } else if (key == "count_rate") {
        s.countRateHz = Number(key, value, 0, 1e9);
    } else if (key == "decay") {
        // "amplitude:lifetime_ns" terms, or bare lifetimes with amplitude 1
        std::vector<DecayComponent> d;
        // Terms are separated by blanks, so none may stand around the colon: "2: 3.5" falls apart
        // into "2:" and "3.5", and the first fails for want of a lifetime. "2:3.5" gives amplitude
        // 2 and 3500 ps.
        for (const auto& term : Words(value)) {
            DecayComponent c;
            const auto colon = term.find(':');
            if (colon == std::string::npos) {
                c.lifetimePs = Number("decay", term, 0.001, 1e6) * 1000.0;
            } else {
                c.amplitude = Number("decay", term.substr(0, colon), 0, 1e9);
                c.lifetimePs = Number("decay", term.substr(colon + 1), 0.001, 1e6) * 1000.0;
            }
            d.push_back(c);
        }
        if (d.empty() || d.size() > 8) throw LineError{"'decay' needs 1 to 8 terms amplitude:lifetime_ns"};
        // Single amplitudes may be 0, but not all of them: "0:1 1:4" is accepted, "0:1" alone is
        // not.
        double sum = 0;
        for (const auto& c : d)
            sum += c.amplitude;
        if (!(sum > 0)) throw LineError{"'decay' needs a positive amplitude"};
        // Replaces the whole list, so a second decay line does not add to the first.
        s.decay = d;
    } else if (key == "irf_fwhm_ps") {
        s.irfFwhmPs = Number(key, value, 1, 1e6);
    } else if (key == "delay_ns") {
        s.delayPs = Number(key, value, -1e6, 1e6) * 1000.0;
    } else if (key == "dark_rate") {
        ApplyPair(s.darkRateHz, key, value, 0, 1e8);
    } else if (key == "split") {
        s.splitToChannel0 = Number(key, value, 0, 1);
    } else if (key == "dead_time_ns") {
        ApplyPair(s.deadTimeNs, key, value, 0, 1e6);
    } else if (key == "emitter") {
        const std::string t = Trim(value);
        if (t == "ensemble")
            s.emitter = Emitter::Ensemble;
        else if (t == "single")
            s.emitter = Emitter::SingleEmitter;
        else if (t == "diffusing")
            s.emitter = Emitter::Diffusing;
        else
            throw LineError{"'emitter' is ensemble, single or diffusing, not '" + t + "'"};
    } else if (key == "antibunching_ns") {
        s.antibunchingTimeNs = Number(key, value, 0.001, 1e6);
    } else if (key == "diffusion_us") {
        s.diffusionTimeUs = Number(key, value, 0.001, 1e9);
    } else if (key == "molecules") {
        s.molecules = Number(key, value, 0.001, 1e6);
    } else if (key == "marker_rates") {
        const auto w = Words(value);
        if (w.size() > 4) throw LineError{"'marker_rates' takes at most four rates"};
        // Cleared first so that channels without a rate in this line are at 0, whatever an earlier
        // line gave them.
        s.markerRateHz = {0, 0, 0, 0};
        for (std::size_t i = 0; i < w.size(); ++i)
            s.markerRateHz[i] = Number(key, w[i], 0, 1e7);
    } else if (key == "gate") {
        const auto w = Words(value);
        if (w.size() > 16) throw LineError{"'gate' takes at most 16 times"};
        std::vector<double> edges;
        for (const auto& t : w) {
            edges.push_back(Number(key, t, 0, 1e7));
            // Equal times are refused too. The run control takes the edges by position,
            // even-numbered ones as rising, and uses the first match it meets, so it depends on
            // this order.
            if (edges.size() > 1 && !(edges.back() > edges[edges.size() - 2]))
                throw LineError{"'gate' times must rise"};
        }
        s.gateEdgesMs = edges;
    } else if (key == "pulse_amplitude_mv") {
        s.pulseAmplitudeMv = Number(key, value, -2000, -1);
    } else if (key == "seed") {
        // The upper limit is that of the signed type Integer works with, although the seed is
        // stored unsigned.
        s.seed = static_cast<std::uint64_t>(Integer(key, value, 0, INT64_MAX));
    } else {
        throw LineError{"unknown key '" + key + "'"};
    }
}

// Handles the keys of the board itself and hands the rest to ApplySampleKey, so the sample's keys
// stand in the same section as the board's.
void ApplyBoardKey(BoardConfig& b, const std::string& key, const std::string& value)
{
    if (key == "model") {
        const std::string t = Trim(value);
        if (t == "Valdorix 470 F" || t == "F")
            b.model = Model::ConstantFraction;
        else if (t == "Valdorix 470 C" || t == "C")
            b.model = Model::EdgeTrigger;
        else
            throw LineError{"'model' is \"Valdorix 470 F\" or \"Valdorix 470 C\", not '" + t + "'"};
    } else if (key == "serial") {
        b.serial = Text(key, value, 7);
        // Text lets blanks inside a value pass, so the serial needs this check of its own.
        for (char ch : b.serial)
            if (ch == ' ') throw LineError{"'serial' holds a blank"};
    } else if (key == "channels") {
        b.channels = static_cast<int>(Integer(key, value, 1, 2));
    } else if (key == "revision") {
        b.revision = static_cast<int>(Integer(key, value, 0, 15));
    } else if (key == "firmware") {
        std::tie(b.firmwareMajor, b.firmwareMinor) = Version(key, value, 40, 99);
    } else if (key == "clock_code") {
        b.clockCode = static_cast<int>(Integer(key, value, 0, 15));
    } else if (key == "register_revision") {
        b.registerRevision = static_cast<int>(Integer(key, value, 0, 4095));
    } else if (key == "base_resolution_ps") {
        b.baseResolutionPs = Number(key, value, 1, 100000);
    } else if (key == "long_range_resolution_ps") {
        b.longRangeResolutionPs = Number(key, value, 1, 100000);
    } else if (key == "dead_time_capable") {
        b.deadTimeCapable = Flag(key, value);
    } else if (key == "part_number") {
        b.partNumber = Text(key, value, 8);
    } else if (key == "hw_version") {
        const std::string t = Trim(value);
        // With nine characters and the dash at index 4, both groups below have four characters.
        // Text still has to ask for the exact length, because it trims: "ABC -DEFG" passes here,
        // but its first group shrinks to three characters and is refused.
        if (t.size() != 9 || t[4] != '-')
            throw LineError{"'hw_version' is two groups of four characters, AAAA-BBBB"};
        b.hwVersion1 = Text(key, t.substr(0, 4), 4, true);
        b.hwVersion2 = Text(key, t.substr(5, 4), 4, true);
    } else if (key == "features") {
        b.features = static_cast<std::uint32_t>(Integer(key, value, 0, 0xFFFFFFFF));
    } else if (key == "fifo_records") {
        // The lower limit matters to Board::resetFifo, which with fifo_never_empties set pushes
        // until the FIFO holds 256 records.
        b.fifoRecords = static_cast<std::uint32_t>(Integer(key, value, 256, 1 << 22));
    } else if (key == "burst_code") {
        b.burstCode = static_cast<int>(Integer(key, value, 0, 7));
    } else if (key == "fpga_temperature") {
        b.fpgaTemperatureC = Number(key, value, -50, 200);
    } else if (key == "module_temperature") {
        b.moduleTemperatureC = Number(key, value, -50, 200);
    } else if (key == "fan_pwm") {
        b.fanPwmPercent = static_cast<int>(Integer(key, value, 0, 100));
    } else if (key == "command_latency_ms") {
        b.commandLatencyMs = Number(key, value, 0, 60000);
    } else if (key == "init_latency_ms") {
        b.initLatencyMs = Number(key, value, 0, 60000);
    } else if (key == "flash_latency_us") {
        b.flashLatencyUs = Number(key, value, 0, 1e7);
    } else if (key == "erase_latency_ms") {
        b.eraseLatencyMs = Number(key, value, 0, 60000);
    } else if (key == "fault") {
        ApplyFault(b.faults, value);
    } else {
        ApplySampleKey(b.sample, key, value);
    }
}

// A USB unit contains a complete BoardConfig. Keys that do not concern the USB side go to that
// board, so a [usb N] section takes every key a [board N] section does.
void ApplyUsbKey(UsbUnitConfig& u, const std::string& key, const std::string& value)
{
    if (key == "driver_version") {
        std::tie(u.driverMajor, u.driverMinor) = Version(key, value, 255, 255);
    } else if (key == "full_speed") {
        u.fullSpeed = Flag(key, value);
    } else if (key == "vendor_id") {
        u.vendorId = static_cast<std::uint16_t>(Integer(key, value, 0, 0xFFFF));
    } else if (key == "product_id") {
        u.productId = static_cast<std::uint16_t>(Integer(key, value, 0, 0xFFFF));
    } else if (key == "bcd_device") {
        u.bcdDevice = static_cast<std::uint16_t>(Integer(key, value, 0, 0xFFFF));
    } else {
        ApplyBoardKey(u.board, key, value);
    }
}

} // namespace

// Writes each byte outside printable ASCII as \x and two hex digits, so 0xE9 becomes \xe9. A
// backslash in the text is left as it is, so the result is for reading and cannot be turned back
// reliably.
std::string PrintableText(const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    // Unsigned, because a negative char shifted right would give an index below 0 into kHex.
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Stops at the first error. A key given twice in a section takes its last value, apart from fault,
// which accumulates.
MachineConfig ParseMachineConfig(const std::string& text, const std::string& origin)
{
    MachineConfig m;
    BoardConfig* board = nullptr;
    UsbUnitConfig* usb = nullptr;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    // Each section's board with the line of its header, for the checks after the loop. The
    // pointers lead into m and stay good because a slot is filled only once.
    std::vector<std::pair<const BoardConfig*, int>> sections;
    // Never returns: the code after a failed check relies on that. It reads lineNo at the moment
    // of the call, so lineNo must be right beforehand.
    auto fail = [&](const std::string& msg) {
        throw ConfigError(PrintableText(origin + ":" + std::to_string(lineNo) + ": " + msg));
    };
    while (std::getline(in, raw)) {
        ++lineNo;
        // A # starts a comment wherever it stands, so no value can contain one.
        const auto hash = raw.find('#');
        const std::string line = Trim(hash == std::string::npos ? raw : raw.substr(0, hash));
        if (line.empty()) continue;
        if (line.front() == '[') {
            // This also catches a line that is just "[", so the line has at least two characters
            // when 2 is taken from its size below.
            if (line.back() != ']') fail("a section header ends with ']'");
            const auto w = Words(line.substr(1, line.size() - 2));
            if (w.size() != 2 || (w[0] != "board" && w[0] != "usb"))
                fail("a section is [board N] (PCIe slot 0..3) or [usb N] (unit 0..3), not " + line);
            // Checked as a character, so that "01" or "+1" is refused and n below is a valid slot
            // index.
            if (w[1].size() != 1 || w[1][0] < '0' || w[1][0] > '3')
                fail("the number of " + line + " must be 0, 1, 2 or 3");
            const int n = w[1][0] - '0';
            if (w[0] == "board") {
                if (m.boards[n]) fail("board " + std::to_string(n) + " is described twice");
                m.boards[n] = BoardConfig{};
                board = &*m.boards[n];
                // Only one of board and usb is set at a time; the key lines below choose their
                // handler by it.
                usb = nullptr;
                sections.emplace_back(board, lineNo);
            } else {
                if (m.usbUnits[n]) fail("USB unit " + std::to_string(n) + " is described twice");
                m.usbUnits[n] = UsbUnitConfig{};
                usb = &*m.usbUnits[n];
                board = nullptr;
                // Registers the board inside the unit, so the checks across keys cover USB units
                // as well.
                sections.emplace_back(&usb->board, lineNo);
            }
            continue;
        }
        // Split at the first =, so a value may contain further ones.
        const auto eq = line.find('=');
        if (eq == std::string::npos) fail("expected key = value, not '" + line + "'");
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        if (!board && !usb) fail("'" + key + "' stands before the first [board N] or [usb N] section");
        if (value.empty()) fail("'" + key + "' has no value");
        try {
            if (board)
                ApplyBoardKey(*board, key, value);
            else
                ApplyUsbKey(*usb, key, value);
        } catch (const LineError& e) {
            // Adds the position that the value readers do not know.
            fail(e.message);
        }
    }
    // Checks across keys name the section's header line.
    for (const auto& [b, header] : sections) {
        // Set back so that fail names the header. The check has to wait until here because the two
        // rates may come in either order, or one may keep its default. A sync_rate of 1e6 allows a
        // count_rate up to 1e7.
        lineNo = header;
        if (b->sample.countRateHz > 10 * b->sample.syncRateHz)
            fail("in this section 'count_rate' may be at most ten times 'sync_rate'");
    }
    return m;
}

} // namespace vdsim
