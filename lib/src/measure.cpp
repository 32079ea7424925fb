// Measurement run: start and stop, the acquisition threads' lifetime, the
// histogram and FIFO reads and the flags word.
#include "frame.h"
#include "histo_bin.h"
#include "measure_internal.h"
#include "regio.h"
#include "vd470lib.h"

#include <cstring>
#include <new>

namespace vd470
{

namespace
{
// 100 hours. In units of 0.1 ms that is 3,600,000,000, below the unsigned 32-bit limit of
// 4,294,967,295.
constexpr int kMaxAcqTimeMs = 360000000;
// A number of register reads, not a time; how long the wait lasts depends on how fast the reads
// are.
constexpr int kMeasActiveReads = 1000;
constexpr vdwin::DWORD kStopWaitMs = 10000;
constexpr vdwin::DWORD kStopPollMs = 10;
constexpr int kMinFifoRead = 128;
} // namespace

// Turns one status check into flag bits. The bits are only added here and so pile up until
// VD470_StartMeas clears them, while countsDropped follows the latest status in both directions.
int EvaluateStatus(int devidx)
{
    DevRecord& d = g_dev[devidx];
    const int cs = CheckStatus(devidx);
    // Only -1 means that the read itself failed. Any other negative result is an error the device
    // reports: it becomes a flag, and the call still succeeds.
    if (cs == -1) return VD470_ERROR_USB_VCMD_FAIL;
    if (cs < 0) d.flags.fetch_or(kFlagSysError);
    const std::uint32_t st = StatusImage(d);
    if (st & kStatusFifoFull) d.flags.fetch_or(kFlagFifoFull);
    // The low three mode bits are 2 for measurement modes 0, 3 and 8, as ProgramMeasMode writes
    // 0x22 or 0x02 for them. Mode 2 writes 0x01 and never gets this flag.
    if ((st & kStatusSyncLost) && (d.reg.mode & 0x7u) == 2) d.flags.fetch_or(kFlagSyncLost);
    if (st & kStatusEventsDropped) {
        d.flags.fetch_or(kFlagEventsDropped);
        d.countsDropped.store(1);
    } else {
        d.countsDropped.store(0);
    }
    return VD470_ERROR_NONE;
}

// Reads the status without pausing until the active bit equals the wanted value, so it serves both
// start and stop.
int WaitMeasActive(int devidx, bool wanted)
{
    DevRecord& d = g_dev[devidx];
    for (int i = 0; i < kMeasActiveReads; ++i) {
        if (ReadShadow(devidx, kRegStatus, d.reg.status, 4)) return VD470_ERROR_USB_VCMD_FAIL;
        if (((StatusImage(d) & kStatusMeasActive) != 0) == wanted) return VD470_ERROR_NONE;
    }
    return VD470_ERROR_MACTIVE_TIMEOUT;
}

namespace
{
std::mutex g_threadHandles[kMaxDevices];
}

std::mutex& ThreadHandlesLock(int devidx)
{
    return g_threadHandles[devidx];
}

// Builds new mutexes over the old ones instead of unlocking them: a thread that held one at the
// fork does not exist in the child and could never release it.
void ResetThreadHandlesLocks()
{
    for (std::mutex& m : g_threadHandles)
        new (&m) std::mutex;
}

int StopThreads(int devidx)
{
    DevRecord& d = g_dev[devidx];
    std::lock_guard lock(ThreadHandlesLock(devidx));
    const vdwin::DWORD begin = vdwin::GetTickCount();
    const auto left = [begin] {
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 0x20, that is 32 ms.
        const vdwin::DWORD spent = vdwin::GetTickCount() - begin;
        return spent >= kStopWaitMs ? vdwin::DWORD{0} : kStopWaitMs - spent;
    };
    std::int32_t running = kThreadRunning;
    // Changes the state only if it is running. An ended state stays ended, so stopping a device
    // without threads passes the loop below at once.
    d.threadState.compare_exchange_strong(running, kThreadStopRequested);
    while (d.threadState.load(std::memory_order_acquire) != kThreadEnded) {
        // Giving up leaves the handles open and stored, so a later call can wait for the same
        // threads again.
        if (left() == 0) return -1;
        vdwin::Sleep(kStopPollMs);
    }
    // The state word drops to 0 just before the FIFO thread returns, and the
    // histogram thread ends a moment after it; wait for both, within what is
    // left of the same 10 s, so that no thread of this run is left when the
    // next one starts.
    for (vdwin::HANDLE* h : {&d.fifoThread, &d.histoThread}) {
        if (*h && vdwin::WaitForSingleObject(*h, left()) != vdwin::WAIT_OBJECT_0) return -1;
    }
    // Handles are closed only after both waits succeeded. Setting them to null prevents a second
    // close and tells VD470_StartMeas that no earlier run is left.
    for (vdwin::HANDLE* h : {&d.fifoThread, &d.histoThread}) {
        if (*h) vdwin::CloseHandle(*h);
        *h = nullptr;
    }
    d.fifoThreadId = 0;
    d.histoThreadId = 0;
    return 0;
}

} // namespace vd470

using namespace vd470;

int VD470_ClearHistMem(int devidx)
{
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    // Modes 0 and 8 go on from here; 2 and 3 are refused.
    if (d.measMode == 2 || d.measMode == 3) return VD470_ERROR_INVALID_MODE;
    if (int rc = f.histoLock()) return rc;
    // The histogram thread may be adding to the bins meanwhile.
    ClearBins(d.bins[0], 2 * kHistoBins);
    return VD470_ERROR_NONE;
}

int VD470_StartMeas(int devidx, int tacq)
{
    if (!ValidIndex(devidx) || tacq < 0 || tacq > kMaxAcqTimeMs) return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.guards()) return rc;
    DevRecord& d = f.rec();
    d.devState.store(kStateStarting);
    // Comes before the call lock, so a start that is then refused as locked, not open or not
    // initialised has already ended the previous run's threads. VD470_StopMeas works the same way.
    if (StopThreads(devidx) != 0) return VD470_ERROR_THREADSTATE_FAIL;
    if (int rc = f.lock()) return rc;
    if (int rc = f.open()) return rc;
    if (int rc = f.initialised()) return rc;

    d.acqTime = tacq;
    // Puts the edge choices in bits 4 and 5 and leaves bit 0, the start bit, clear. The default
    // edges of 1 and 1 give 0x30.
    d.reg.runControl = ((d.startEdge & 1u) << 4) | ((d.stopEdge & 1u) << 5);
    d.countsDropped.store(0);
    if (WriteShadow(devidx, kRegRunControl, d.reg.runControl, 1)) return VD470_ERROR_USB_VCMD_FAIL;
    // The old measurement must be inactive before the FIFO is reset, or it could go on filling it.
    if (WaitMeasActive(devidx, false)) return VD470_ERROR_MACTIVE_TIMEOUT;
    if (FifoReset(devidx)) return VD470_ERROR_FIFORESET_FAIL;
    CheckStatus(devidx);
    if (CheckStatus(devidx) < 0) return VD470_ERROR_STATUS_FAIL;
    // Units of 0.1 ms; the whole range fits the 32-bit register only unsigned.
    d.reg.measTime = static_cast<std::uint32_t>(tacq) * 10u;
    if (WriteShadow(devidx, kRegMeasTime, d.reg.measTime, 4)) return VD470_ERROR_USB_VCMD_FAIL;
    const std::uint8_t control = d.measControl.load(std::memory_order_relaxed);
    // The control value goes to bits 1 to 3 above the start bit: 0 gives 1, and 4 gives 9. The
    // mask of 0xF in the update leaves the edge bits alone.
    const std::uint32_t run = (static_cast<std::uint32_t>(control) * 2u + 1u) & 0xFu;
    if (UpdateShadow(devidx, kRegRunControl, d.reg.runControl, 0xFu, run, 1))
        return VD470_ERROR_USB_VCMD_FAIL;
    // Only with control 0 is the measurement expected to be active at once; with other values the
    // wait would time out while nothing is wrong, so it is skipped.
    if (control != 0)
        d.gateState.store(0);
    else if (WaitMeasActive(devidx, true))
        return VD470_ERROR_MACTIVE_TIMEOUT;

    // The flags are cleared before the FIFO thread exists, so nothing it
    // reports is wiped; its state is running before it can first end.
    d.flags.store(0);
    // Only mode 0 gets a FIFO thread. In the other modes the caller fetches the records with
    // VD470_ReadFiFo.
    if (d.measMode == 0) {
        std::unique_lock handles(ThreadHandlesLock(devidx));
        // Another caller may have started a run between our stop and our call
        // lock; this run replaces it rather than running beside it.
        if (d.fifoThread) {
            // StopThreads takes this same mutex, which is not recursive, so holding it across the
            // call would deadlock.
            handles.unlock();
            if (StopThreads(devidx) != 0) return VD470_ERROR_THREADSTATE_FAIL;
            handles.lock();
        }
        d.threadState.store(kThreadRunning);
        d.fifoThread = vdwin::CreateThread(nullptr, 0, FifoThreadProc, &d.devIdx, 0, &d.fifoThreadId);
        if (!d.fifoThread) {
            // Without this the state would stay at running, and the next StopThreads would wait
            // its full 10 s for a thread that was never created.
            d.threadState.store(kThreadEnded);
            return VD470_ERROR_DEVICE_CALLBSET_FAIL;
        }
    }
    d.startTime = NowSeconds();
    d.devState.store(kStateStarted);
    return VD470_ERROR_NONE;
}

int VD470_StopMeas(int devidx)
{
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.guards()) return rc;
    DevRecord& d = f.rec();
    d.devState.store(kStateStopping);
    if (StopThreads(devidx) != 0) return VD470_ERROR_THREADSTATE_FAIL;
    if (int rc = f.lock()) return rc;
    if (int rc = f.open()) return rc;
    if (int rc = f.initialised()) return rc;
    // Clears the edge bits along with the start bit; the next start builds them again from the
    // stored settings.
    d.reg.runControl = 0;
    if (WriteShadow(devidx, kRegRunControl, d.reg.runControl, 1)) return VD470_ERROR_USB_VCMD_FAIL;
    if (WaitMeasActive(devidx, false)) return VD470_ERROR_MACTIVE_TIMEOUT;
    d.devState.store(kStateStopped);
    return VD470_ERROR_NONE;
}

int VD470_CTCStatus(int devidx, int* ctcstatus)
{
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    if (!CheckOut(ctcstatus, sizeof(int))) return VD470_ERROR_INVALID_MEMORY;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    if (d.threadState.load() == kThreadRunning) {
        if (d.measMode != 0) return VD470_ERROR_THREADSTATE_FAIL;
        std::int32_t seen = 1;
        // Moves gateState from 1 to 2, which succeeds for one caller only. That call reports the
        // measurement as still running without looking at the status image.
        if (d.measControl.load(std::memory_order_relaxed) != 0 && d.gateState.compare_exchange_strong(seen, 2)) {
            *ctcstatus = 0;
            return VD470_ERROR_NONE;
        }
        vdwin::Sleep(10);
    } else {
        // With no thread running, the status has to be read here; otherwise the call pauses 10 ms
        // and uses the image already in the record.
        if (EvaluateStatus(devidx)) return VD470_ERROR_USB_VCMD_FAIL;
    }
    // Inactive hardware or the overflow flag each count as the end, so an overflow gives 1 even
    // while the status still shows the measurement active.
    const std::uint32_t st = StatusImage(d);
    *ctcstatus = (!(st & kStatusMeasActive) || (d.flags.load() & kFlagOverflow)) ? 1 : 0;
    return VD470_ERROR_NONE;
}

int VD470_GetElapsedMeasTime(int devidx, double* elapsed)
{
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    if (!CheckOut(elapsed, sizeof(double))) return VD470_ERROR_INVALID_MEMORY;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    if (int rc = f.histoLock()) return rc;
    if (ReadShadow(devidx, kRegMeasTime, d.reg.measTime, 4)) return VD470_ERROR_USB_VCMD_FAIL;
    // Held in 64 bits because the register can reach 3,600,000,000, more than a signed 32-bit
    // value takes.
    const std::int64_t read = d.reg.measTime;
    std::int64_t tenths;
    switch (d.measControl.load(std::memory_order_relaxed)) {
    case 1:
    case 3:
        tenths = read;
        break;
    case 4:
    case 5:
    case 6:
        tenths = 0;
        break;
    default:
        // Here the register is taken as the time left. With 1000 ms set and 4000 read, 10000 -
        // 4000 = 6000 tenths, which gives 600 ms.
        tenths = static_cast<std::int64_t>(d.acqTime) * 10 - read;
        break;
    }
    *elapsed = static_cast<double>(tenths) * 0.1;
    return VD470_ERROR_NONE;
}

int VD470_GetHistogram(int devidx, unsigned int* chcount, int channel, int clear)
{
    if (!ValidIndex(devidx) || clear < 0 || clear > 1 || channel < 0) return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    if (d.measMode != 0) return VD470_ERROR_INVALID_MODE;
    if (channel >= d.numChannels || channel >= 2) return VD470_ERROR_INVALID_ARGUMENT;
    // The output size depends on this length, so the buffer can be checked only after the device
    // state is known. Limiting it to 0..kHistoBins keeps the copy inside one histogram.
    const int len = d.histoLen < 0 ? 0 : (d.histoLen > kHistoBins ? kHistoBins : d.histoLen);
    if (!CheckOut(chcount, static_cast<std::size_t>(len) * sizeof(unsigned int)))
        return VD470_ERROR_INVALID_MEMORY;
    std::memcpy(chcount, d.bins[channel], static_cast<std::size_t>(len) * sizeof(unsigned int));
    // Clears the channel's whole histogram, also the bins beyond the length that was copied out.
    if (clear) std::memset(d.bins[channel], 0, sizeof d.bins[channel]);
    return VD470_ERROR_NONE;
}

int VD470_ReadFiFo(int devidx, unsigned int* buffer, int count, int* nactual)
{
    if (!ValidIndex(devidx) || count < kMinFifoRead || count > kFifoWords)
        return VD470_ERROR_INVALID_ARGUMENT;
    if (!CheckOut(buffer, static_cast<std::size_t>(count) * sizeof(unsigned int)) ||
        !CheckOut(nactual, sizeof(int)))
        return VD470_ERROR_INVALID_MEMORY;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    if (d.measMode == 0) return VD470_ERROR_INVALID_MODE;
    // Rounds down to an even number of records: 129 becomes 128. The minimum is even itself, so
    // the result never falls below it.
    const auto wanted = static_cast<std::uint32_t>(count) & ~1u;
    const bool direct = (reinterpret_cast<std::uintptr_t>(buffer) % kFifoAlign) == 0;
    // The device's own buffer is free for this detour, as mode 0, whose histogram thread reads
    // from it, was refused above.
    std::uint32_t* target = direct ? buffer : d.fifoBuf[0];
    std::uint32_t got = 0;
    if (FetchFifo(devidx, target, wanted, got) != 0) {
        *nactual = 0;
        return VD470_ERROR_USB_BULKRD_FAIL;
    }
    if (!direct && got > 0) std::memcpy(buffer, target, got * sizeof(std::uint32_t));
    *nactual = static_cast<int>(got);
    return VD470_ERROR_NONE;
}

int VD470_GetFlags(int devidx, int* flags)
{
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    if (!CheckOut(flags, sizeof(int))) return VD470_ERROR_INVALID_MEMORY;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    if (d.threadState.load() == kThreadRunning) {
        if (d.measMode != 0) return VD470_ERROR_THREADSTATE_FAIL;
        vdwin::Sleep(10);
    } else {
        int held = 0;
        // Taken with a local variable rather than through the frame, so that it is released right
        // after the status check and not at the end of the call.
        if (GetHistoLock(devidx, held) != 0) return VD470_ERROR_THREADLOCK_FAIL;
        const int rc = EvaluateStatus(devidx);
        ReleaseHistoLock(devidx, held);
        if (rc) return rc;
    }
    const std::uint32_t w = d.flags.load();
    // The time is renewed by every call that finds the bit set, so it tells when the error was
    // last reported, not when it first arose.
    if (w & kFlagSysError) d.sysErrTime.store(NowSeconds());
    *flags = static_cast<int>(w);
    return VD470_ERROR_NONE;
}
