/*
 * Two separate mappings from the error word of a run: one to the negative stop reason, one to the
 * text shown to the user.
 */
#include "vdcore/tttr_run.h"

// Just kTTTRErrNone keeps current; any other word replaces it, and one that is not listed gives
// -1.
int TTTRStopReasonFor(int errorWord, int current)
{
    switch (errorWord) {
    case kTTTRErrNone:
        return current;
    case kTTTRErrStart:
    case kTTTRErrStatus:
        return -4; // API ret error
    case kTTTRErrFifoRead:
        return -10; // Slow storage
    case kTTTRErrSeek:
    case kTTTRErrWrite:
        return -5; // File I/O error
    case kTTTRErrFifoFull:
        return -2; // Fifo overrun
    case kTTTRErrRingFull:
        return -9; // Data xfer fail
    case kTTTRErrSysError:
        return -8; // SYSERROR
    case 9:
        return -11; // Invalid data
    case 10:
        return -7; // Power down
    case kTTTRErrSyncLost:
        return -13; // Sync signal lost
    case 12:
        return -12; // Reference clock lost
    default:
        return -1; // Unset error
    }
}

// Words without a text of their own get the numbered one: 9 gives "Error 9 in TTTR mode." That
// includes kTTTRErrNone, so test for an error before calling. debugReport is used for
// kTTTRErrSysError alone.
std::string TTTRErrorMessage(int errorWord, const std::string& debugReport)
{
    switch (errorWord) {
    case kTTTRErrStart:
        return "Error setting/starting TTTR mode.";
    case kTTTRErrStatus:
        return "Error getting status flags. Stopped.";
    case kTTTRErrFifoRead:
        return "FiFo data transfer error. Stopped.";
    case kTTTRErrSeek:
        return "File seek error. Stopped.\nThe TTTR file may be corrupt.";
    case kTTTRErrWrite:
        return "Error writing to data file. Stopped.\nDisk full?";
    case kTTTRErrFifoFull:
        return "FiFo overrun. Stopped.";
    case kTTTRErrRingFull:
        return "Storage queue overrun. Stopped.";
    case kTTTRErrSysError:
        return "System Error in TTTR mode. Stopped.\n\n" + debugReport +
               "\n\nPlease copy this message for support.";
    case kTTTRErrSyncLost:
        return "The sync signal was lost. Stopped.";
    default:
        return "Error " + std::to_string(errorWord) + " in TTTR mode.";
    }
}
