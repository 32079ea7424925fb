// Unloading libvd470.so while a histogram measurement runs stops the
// measurement's threads and closes the board: after the unload the process
// has the threads it had before the load, and a fresh load opens the board.
#include "vd470lib.h"

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <dlfcn.h>
#include <thread>

namespace
{

int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

template <class F> F Bind(void* lib, const char* name)
{
    return reinterpret_cast<F>(dlsym(lib, name));
}

int Fail(const char* what, int rc)
{
    std::fprintf(stderr, "%s: %d\n", what, rc);
    return 1;
}

} // namespace

int main()
{
    // A runtime may start a helper thread of its own with the first thread of
    // the process (the thread checker does); start one first, so that such a
    // helper counts among the threads before the load.
    std::thread([] {}).join();
    const int before = ThreadCount();
    void* lib = dlopen(VD470_SHARED_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return Fail(dlerror(), 0);
    auto open = Bind<int (*)(int, char*)>(lib, "VD470_OpenDevice");
    auto init = Bind<int (*)(int, int)>(lib, "VD470_Initialize");
    auto syncDiv = Bind<int (*)(int, int)>(lib, "VD470_SetSyncDiv");
    auto start = Bind<int (*)(int, int)>(lib, "VD470_StartMeas");
    auto histogram = Bind<int (*)(int, unsigned*, int, int)>(lib, "VD470_GetHistogram");
    char serial[8];
    if (int rc = open(0, serial)) return Fail("open", rc);
    if (int rc = init(0, VD470_MODE_HIST)) return Fail("init", rc);
    if (int rc = syncDiv(0, 1)) return Fail("sync divider", rc);
    if (int rc = start(0, 100000)) return Fail("start", rc);
    // Wait until the threads have binned something, so that they surely run.
    static unsigned counts[VD470_HISTCHAN];
    unsigned long total = 0;
    for (int tries = 0; tries < 2000 && total == 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (int rc = histogram(0, counts, 0, 0)) return Fail("histogram", rc);
        for (unsigned c : counts)
            total += c;
    }
    if (total == 0) return Fail("no counts during the run", 0);
    const int during = ThreadCount();
    if (dlclose(lib) != 0) return Fail(dlerror(), 0);
    const int after = ThreadCount();
    std::printf("threads: %d before load, %d during the run, %d after unload\n", before, during, after);
    if (during <= before || after != before) return Fail("threads left after unload", after - before);

    // The board was closed: a fresh load opens it again.
    lib = dlopen(VD470_SHARED_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return Fail(dlerror(), 0);
    open = Bind<int (*)(int, char*)>(lib, "VD470_OpenDevice");
    if (int rc = open(0, serial)) return Fail("open after reload", rc);
    dlclose(lib);
    return 0;
}
