// A time-tagged run in a process of its own, for limits that would hurt the test program:
//   child_run disk-full <file> <report>   one T3 run under the file size limit its parent set
//   child_run no-memory <file> <report>   the start of a run when the ring cannot be had
// The report holds what the run ended with: error word, stop reason, messages shown,
// whether the file was closed, records read, and the last message.
#include "tttr_fixture.h"
#include "vdcore/file_access.h"

#include <cstring>
#include <sys/resource.h>

namespace
{

// Address space in use now, from the kernel's own account.
rlim_t AddressSpaceInUse()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmSize: %llu kB", &kb) == 1) break;
    std::fclose(f);
    return static_cast<rlim_t>(kb) * 1024;
}

} // namespace

int main(int argc, char** argv)
{
    // As the program starts: a write beyond the file size limit fails instead of ending it.
    vdcore::IgnoreFileSizeSignal();
    if (argc != 4) return 2;
    const bool noMemory = std::strcmp(argv[1], "no-memory") == 0;
    int rc = 1;
    {
        tttrtest::TTTRRun run("[board 0]\ncount_rate = 1000000\nseed = 7\n", 3);
        if (!run.ready()) {
            std::fprintf(stderr, "device not ready: open %d\n", run.openRc());
            return 3;
        }
        if (noMemory) {
            // Room for what runs already, not for the ring.
            const rlim_t limit = AddressSpaceInUse() + (128u << 20);
            rlimit lim{limit, limit};
            if (setrlimit(RLIMIT_AS, &lim) != 0) return 4;
        }
        if (run.Start(argv[2], 2000) && run.WaitEnd()) {
            if (std::FILE* r = std::fopen(argv[3], "w")) {
                std::string last = run.ui.LastMessage();
                for (char& ch : last)
                    if (ch == '\n') ch = '|';
                std::fprintf(r, "%d %d %d %d %llu\n%s\n", run.h.m_nTTTRError.load(),
                             run.h.m_nStopReason.load(), static_cast<int>(run.ui.messages.size()),
                             run.h.m_pTTTRFile == nullptr ? 1 : 0,
                             static_cast<unsigned long long>(run.h.m_nTTTRRecords.load()), last.c_str());
                rc = std::fclose(r) == 0 ? 0 : 1;
            }
        }
    }
    return rc;
}
