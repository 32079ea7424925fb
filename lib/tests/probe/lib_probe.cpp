// Runs library calls named on the command line in a process of its own, so
// that each simulated machine configuration gets a fresh machine. Prints one
// line per call: "<call> <device> <result> [values]"; the debug report
// follows its line between "<<<" and ">>>". "exit <code>" ends the process
// with exit() where it stands.
#include "devrecord.h"
#include "usb.h"
#include "vd470lib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace vd470;

int main(int argc, char** argv)
{
    // Arguments are taken in pairs, so "open 0 init 0:0" runs with i = 1 and i = 3. A last
    // argument without a partner is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string cmd = argv[i];
        const std::string arg = argv[i + 1];
        // atoi stops at the first non-digit, so "0:5" yields device 0 and the part after the colon
        // is parsed separately. For "exit" this number is the exit code.
        const int dev = std::atoi(arg.c_str());
        if (cmd == "open") {
            char serial[8];
            const int rc = VD470_OpenDevice(dev, serial);
            // The serial is printed only after a successful open; the dash keeps the number of
            // fields the same on failure.
            std::printf("open %d %d %s\n", dev, rc, rc == 0 ? serial : "-");
        } else if (cmd == "close") {
            std::printf("close %d %d\n", dev, VD470_CloseDevice(dev));
        } else if (cmd == "init") {
            // "init" takes "<device>:<mode>"
            const int mode = std::atoi(std::strchr(arg.c_str(), ':') + 1);
            std::printf("init %d %d\n", dev, VD470_Initialize(dev, mode));
        } else if (cmd == "start") {
            // "start" takes "<device>:<ms>"; it returns once records were binned,
            // so that the run's threads surely run.
            const int ms = std::atoi(std::strchr(arg.c_str(), ':') + 1);
            // The first failing step skips the rest, and its code is the one printed.
            int rc = VD470_SetSyncDiv(dev, 1);
            if (rc == 0) rc = VD470_StartMeas(dev, ms);
            std::vector<unsigned> bins(kHistoBins);
            bool binned = false;
            // Polls at most 2000 times with 5 ms sleeps, so about 10 seconds or more without
            // counts. An error or the first non-zero bin ends the loop early.
            for (int tries = 0; rc == 0 && tries < 2000 && !binned; ++tries) {
                vdwin::Sleep(5);
                rc = VD470_GetHistogram(dev, bins.data(), 0, 0);
                for (unsigned c : bins)
                    binned = binned || c != 0;
            }
            // Result 0 with a dash means the tries ran out before anything was binned.
            std::printf("start %d %d %s\n", dev, rc, binned ? "binned" : "-");
        } else if (cmd == "exit") {
            std::fflush(stdout);
            // exit() runs static destructors and atexit handlers, possibly while a measurement
            // begun by "start" is still going.
            std::exit(dev);
        } else if (cmd == "report") {
            static char text[16384];
            const int rc = VD470_GetHardwareDebugInfo(dev, text);
            // A failed call still prints both markers with nothing between them, so
            // ProbeResult::report() returns an empty string.
            std::printf("report %d %d\n<<<%s>>>\n", dev, rc, rc == 0 ? text : "");
        } else if (cmd == "hwinfo") {
            char model[16] = {}, part[8] = {}, version[16] = {};
            const int rc = VD470_GetHardwareInfo(dev, model, part, version);
            std::printf("hwinfo %d %d %s|%s|%s\n", dev, rc, model, part, version);
        } else if (cmd == "serial") {
            char serial[8] = {};
            const int rc = VD470_GetSerialNumber(dev, serial);
            std::printf("serial %d %d %s\n", dev, rc, serial);
        } else if (cmd == "features") {
            int f = 0;
            const int rc = VD470_GetFeatures(dev, &f);
            std::printf("features %d %d %d\n", dev, rc, f);
        } else if (cmd == "channels") {
            int n = 0;
            const int rc = VD470_GetNumOfInputChannels(dev, &n);
            std::printf("channels %d %d %d\n", dev, rc, n);
        } else if (cmd == "baseres") {
            double r = 0;
            int steps = 0;
            const int rc = VD470_GetBaseResolution(dev, &r, &steps);
            std::printf("baseres %d %d %.1f %d\n", dev, rc, r, steps);
        } else if (cmd == "syncrate") {
            int r = 0;
            // Prints just the result code; the rate itself is dropped.
            std::printf("syncrate %d %d\n", dev, VD470_GetSyncRate(dev, &r));
        } else if (cmd == "usbpath") {
            // The fixed 0 fills the result column, keeping the layout that ProbeResult::code()
            // parses.
            std::printf("usbpath %d 0 %d\n", dev, UsbDirectPath(UsbUnit(dev)) ? 1 : 0);
        } else if (cmd == "markers") {
            const DevRecord& d = g_dev[dev];
            // Masking to the low byte keeps the hexadecimal field at two digits.
            std::printf("markers %d 0 %d %02X\n", dev, d.markerEnables, d.reg.markerControl & 0xFF);
        } else {
            // This goes to stderr, which RunProbe does not capture; the exit code 2 is what
            // reaches the test. Later calls are not run.
            std::fprintf(stderr, "unknown call %s\n", cmd.c_str());
            return 2;
        }
        // Output to a pipe is block buffered, so without this flush a crash in a later call would
        // lose the lines already printed.
        std::fflush(stdout);
    }
    return 0;
}
