// A second program that holds boards: opens the device indices named on the
// command line, says "held" and keeps them until its input closes.
#include "vd470lib.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        char serial[8] = {};
        const int dev = std::atoi(argv[i]);
        std::printf("open %d %d\n", dev, VD470_OpenDevice(dev, serial));
    }
    std::printf("held\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    for (int i = 1; i < argc; ++i)
        VD470_CloseDevice(std::atoi(argv[i]));
    return 0;
}
