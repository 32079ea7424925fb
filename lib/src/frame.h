#pragma once
// The frame of checks every device export runs, in this order:
//   1. index and scalar arguments        -> VD470_ERROR_INVALID_ARGUMENT  (the export, ValidIndex)
//   2. output areas writable, in order   -> VD470_ERROR_INVALID_MEMORY    (CheckOut)
//   3. both guard words                  -> VD470_ERROR_INVALID_MEMORY    (Frame::guards)
//   4. call lock, never waits            -> VD470_ERROR_DEVICE_LOCKED     (Frame::lock)
//   5. device open                       -> VD470_ERROR_DEVICE_NOT_OPEN   (Frame::open)
//   6. initialised                       -> VD470_ERROR_NOT_INITIALIZED   (Frame::initialised)
//   7. mode / model / capability         -> -18 / -80 / -19               (the export)
//   8. channel below the channel count   -> VD470_ERROR_INVALID_ARGUMENT  (the export)
//   9. HistoLock where the export takes it -> VD470_ERROR_THREADLOCK_FAIL (Frame::histoLock)
//  10. the work; register failures give VD470_ERROR_USB_VCMD_FAIL
//  11. the Frame's destructor releases HistoLock, then the call lock.
//
// Typical use:
//   int VD470_SetBinning(int devidx, int binning) {
//       if (!ValidIndex(devidx) || binning < 0) return VD470_ERROR_INVALID_ARGUMENT;
//       Frame f(devidx);
//       if (int rc = f.enter()) return rc;           // steps 3..6
//       DevRecord& d = f.rec();
//       if (binning >= d.numBinSteps) return VD470_ERROR_INVALID_ARGUMENT;
//       if (int rc = f.histoLock()) return rc;
//       ...work...
//       return VD470_ERROR_NONE;                     // locks released on the way out
//   }
// Exports with an order of their own (start/stop: guards, stop threads, then
// lock; warning queries: no lock) call the single steps instead of enter().
// Lock order is always the call lock, then HistoLock.
#include "devrecord.h"
#include "vd470lib.h"

#include <cstddef>
#include <mutex>

namespace vd470
{

// Step 2: true when `size` bytes at `p` may be written.
bool CheckOut(void* p, std::size_t size);

// Guard words armed and intact.
bool GuardsOk(int devidx);
// Arms the guard words of all eight records once per process (first open).
void ArmTable();
bool TableArmed();

// The open test: PCIe slot handle valid, or the USB table's check-handle slot says open.
bool DeviceIsOpen(int devidx);

// HistoLock: yields while held by another; gives up after 2,000,000,000 tries.
// Sets `held` to 1 and returns 0, or sets it to 0 and returns -1.
int GetHistoLock(int devidx, int& held);
// Frees HistoLock when `held` is 1 and clears it; otherwise does nothing.
void ReleaseHistoLock(int devidx, int& held);

// Records the code and line of a failed VD470_Initialize and returns the code.
int SetErrorLine(int devidx, int code, int line);

class Frame
{
  public:
    explicit Frame(int devidx) : idx_(devidx) {}
    ~Frame() { release(); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    int guards() const { return GuardsOk(idx_) ? VD470_ERROR_NONE : VD470_ERROR_INVALID_MEMORY; }
    int lock();
    int open() const { return DeviceIsOpen(idx_) ? VD470_ERROR_NONE : VD470_ERROR_DEVICE_NOT_OPEN; }
    int initialised() const;
    // guards, lock, open, initialised.
    int enter();
    int histoLock();

    // Releases HistoLock (if held), then the call lock (if held); idempotent.
    void release();

    DevRecord& rec() const { return g_dev[idx_]; }
    int index() const { return idx_; }
    bool locked() const { return callLockHeld_; }

  private:
    int idx_;
    bool callLockHeld_ = false;
    std::unique_lock<std::mutex> record_;
    int histoHeld_ = 0;
};

// Held with the call lock by every export that takes it, and by the debug
// report, which takes no call lock: the report waits for the call in progress
// instead of reading the record while that call rewrites it. Lock order: call
// lock, record lock, device use, HistoLock.
std::mutex& RecordLock(int devidx);

// The calls that take no call lock (the debug report, the warning queries)
// hold the device in use while they look at it; a close or a re-open takes it
// over (DeviceTakeover) before it closes or replaces the handles and the
// mapping, so it waits for them and they never read a board being unmapped.
// Takers come first: a new use waits while a close waits, so that callers
// looping on the debug report cannot keep a close waiting for ever.
class DeviceUse
{
  public:
    explicit DeviceUse(int devidx);
    ~DeviceUse();
    DeviceUse(const DeviceUse&) = delete;
    DeviceUse& operator=(const DeviceUse&) = delete;

  private:
    int idx_;
};
class DeviceTakeover
{
  public:
    explicit DeviceTakeover(int devidx);
    ~DeviceTakeover();
    DeviceTakeover(const DeviceTakeover&) = delete;
    DeviceTakeover& operator=(const DeviceTakeover&) = delete;

  private:
    int idx_;
};
// In a child made by fork: every device use, takeover and record lock is free again.
void ResetDeviceUse();

// Provided by the measurement run: ends the device's acquisition threads
// (0, or -1 when they do not end within 10 s, all waits together).
int StopThreads(int devidx);
// Guards the thread handles of a device: StopThreads and the creation of the
// FIFO thread hold it, as they run before or without the call lock.
std::mutex& ThreadHandlesLock(int devidx);
// In a child made by fork: the thread handle locks are free again.
void ResetThreadHandlesLocks();

} // namespace vd470
