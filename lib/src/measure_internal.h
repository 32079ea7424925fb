#pragma once
// The measurement run's internals, shared by the run exports, the rate
// exports and the tests.
#include "vdwin/win.h"

#include <atomic>
#include <cstdint>

namespace vd470
{

// Flags word bits.
enum : std::uint32_t {
    kFlagOverflow = 0x1,
    kFlagFifoFull = 0x2,
    kFlagSyncLost = 0x4,
    kFlagEventsDropped = 0x8,
    kFlagSysError = 0x10,
    kFlagHistoLockFail = 0x20,
};

// Thread errors.
enum : std::int32_t {
    kThreadErrHistoLock = -1,
    kThreadErrStatus = -2,
    kThreadErrFetch = -3,
    kThreadErrHistoThread = -4,
};

// Reads the status and folds it into the flags word: 0, or -36 when the
// status could not be read.
int EvaluateStatus(int devidx);

// Reads the status until the measurement-active bit equals `wanted`, at most
// 1000 reads: 0, -43 when it never does, -36 on a failed read.
int WaitMeasActive(int devidx, bool wanted);

// Fetches what the board's FIFO holds, at most `maximum` records (even, and
// at least 128), into `buffer` (4096-byte aligned for PCIe). 0; -1 FIFO level
// not read; -2 / -3 USB block read failed; -4 short DMA transfer.
int FetchFifo(int devidx, std::uint32_t* buffer, std::uint32_t maximum, std::uint32_t& count);

// Records the FIFO thread of a device fetched and handed over since its last
// start (for checks that every record of a run was binned).
extern std::atomic<std::uint64_t> g_recordsHandedOver[8];
// Rounds the FIFO thread of a device ran after its stop request, the last
// one included (for checks of the rules that end a run).
extern std::atomic<std::int32_t> g_roundsAfterStop[8];

// The acquisition threads; the parameter is the record's device index field.
vdwin::DWORD FifoThreadProc(void* param);
vdwin::DWORD HistoThreadProc(void* param);

} // namespace vd470
