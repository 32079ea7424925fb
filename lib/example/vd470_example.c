/* A program outside the project: it knows only vd470lib.h and libvd470.so.
 * Opens the first board, initialises it for histogramming, sets it up, runs a
 * one-second measurement and checks that the curve shows a decay. */
#define _POSIX_C_SOURCE 199309L
#include "vd470lib.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static unsigned int counts[VD470_HISTCHAN];

/* Only a negative code ends the program; zero and positive results pass through to the caller. */
static int check(const char* what, int rc)
{
    if (rc < 0) {
        char name[40];
        VD470_GetErrorString(name, rc);
        fprintf(stderr, "%s failed: %d %s\n", what, rc, name);
        exit(1);
    }
    return rc;
}

/* Averages the bins from up to but not including to. The range must not be empty, as the sum is
   divided by its length. */
static double mean(int from, int to)
{
    double sum = 0;
    for (int i = from; i < to; ++i)
        sum += counts[i];
    return sum / (to - from);
}

int main(void)
{
    char serial[8], model[16], part[8], version[16], libversion[8];
    int dev = 0, len = 0, done = 0, channels = 0;
    double resolution = 0;

    check("VD470_GetLibraryVersion", VD470_GetLibraryVersion(libversion));
    check("VD470_OpenDevice", VD470_OpenDevice(dev, serial));
    check("VD470_Initialize", VD470_Initialize(dev, VD470_MODE_HIST));
    check("VD470_GetHardwareInfo", VD470_GetHardwareInfo(dev, model, part, version));
    check("VD470_GetNumOfInputChannels", VD470_GetNumOfInputChannels(dev, &channels));
    printf("library %s, board %s serial %s part %s version %s, %d channels\n", libversion, model, serial,
           part, version, channels);

    check("VD470_SetSyncDiv", VD470_SetSyncDiv(dev, 1));
    check("VD470_SetSyncCFD", VD470_SetSyncCFD(dev, -50, -10));
    for (int ch = 0; ch < channels; ++ch)
        check("VD470_SetInputCFD", VD470_SetInputCFD(dev, ch, -50, -10));
    check("VD470_SetSyncChannelOffset", VD470_SetSyncChannelOffset(dev, 0));
    check("VD470_SetBinning", VD470_SetBinning(dev, 0));
    check("VD470_SetOffset", VD470_SetOffset(dev, 0));
    /* len receives the curve length, which bounds the peak search and the window check below. */
    check("VD470_SetHistoLen", VD470_SetHistoLen(dev, 5, &len));
    check("VD470_SetStopOverflow", VD470_SetStopOverflow(dev, 0, 65535));
    check("VD470_GetResolution", VD470_GetResolution(dev, &resolution));
    check("VD470_ClearHistMem", VD470_ClearHistMem(dev));

    check("VD470_StartMeas", VD470_StartMeas(dev, 1000));
    /* Polls every 20 ms, about 50 times for the 1000 ms run, until the status call sets done. */
    while (!done) {
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, NULL);
        check("VD470_CTCStatus", VD470_CTCStatus(dev, &done));
    }
    check("VD470_StopMeas", VD470_StopMeas(dev));
    check("VD470_GetHistogram", VD470_GetHistogram(dev, counts, 0, 0));
    check("VD470_CloseDevice", VD470_CloseDevice(dev));

    /* The curve rises to a peak and then decays. */
    int peak = 0;
    double total = 0;
    for (int i = 0; i < len; ++i) {
        total += counts[i];
        /* The strict comparison keeps the first of several equally high bins. */
        if (counts[i] > counts[peak]) peak = i;
    }
    /* The resolution is in picoseconds: at 25 ps, tau is 100 bins. */
    const int tau = (int)(2500.0 / resolution); /* a few ns in bins */
    printf("%d bins of %.0f ps, %.0f counts, peak %u at bin %d\n", len, resolution, total, counts[peak],
           peak);
    /* Rejects an empty histogram, and a peak so late that the windows below could run past the
       curve. With tau 100 and the peak at bin 300, len must exceed 700. */
    if (total <= 0 || peak + 4 * tau >= len) {
        fprintf(stderr, "no decay curve\n");
        return 1;
    }
    /* With tau 100 the windows are bins 50 to 99 and 200 to 299 after the peak. */
    const double early = mean(peak + tau / 2, peak + tau), later = mean(peak + 2 * tau, peak + 3 * tau);
    printf("mean counts %.1f soon after the peak, %.1f later\n", early, later);
    /* Written as a negated condition so that a NaN fails too: a resolution coarser than 2500 ps
       makes tau 0, both windows empty and both means 0/0. */
    if (!(counts[peak] > early && early > later)) {
        fprintf(stderr, "the curve does not decay\n");
        return 1;
    }
    return 0;
}
