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
    int histoHeld_ = 0;
};

// Provided by the measurement run: ends the device's acquisition threads
// (0, or -1 when they do not end within 10 s).
int StopThreads(int devidx);

} // namespace vd470
