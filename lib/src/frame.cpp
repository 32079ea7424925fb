// The common frame of the device exports: checks, call lock and HistoLock.
#include "frame.h"

#include "pcie.h"
#include "usb.h"

#include <condition_variable>
#include <new>

namespace vd470
{

namespace
{
// Provides the locks and checks that device exports go through. The gate of a device admits
// several users at once or one taker alone. Frame's enter() goes through guard words, call lock,
// record lock, open check and initialised check in that order; a failed step returns its code and
// keeps what was taken until release() gives it back. HistoLock is separate, an atomic word polled
// with Sleep(0), which the FIFO thread also takes.
struct UseGate {
    std::mutex lock;
    std::condition_variable changed;
    int users = 0;
    int takersWaiting = 0;
    bool taken = false;
};
UseGate g_use[kMaxDevices];
std::mutex g_record[kMaxDevices];
} // namespace

std::mutex& RecordLock(int devidx)
{
    return g_record[devidx];
}

DeviceUse::DeviceUse(int devidx) : idx_(devidx)
{
    UseGate& g = g_use[idx_];
    std::unique_lock lock(g.lock);
    // A waiting taker holds back new users, so a steady stream of calls cannot starve it. For the
    // same reason a thread that holds a DeviceUse must not ask for a second one on that device:
    // with a taker waiting, both would block for good.
    g.changed.wait(lock, [&g] { return g.takersWaiting == 0 && !g.taken; });
    ++g.users;
}

DeviceUse::~DeviceUse()
{
    UseGate& g = g_use[idx_];
    std::lock_guard lock(g.lock);
    if (--g.users == 0) g.changed.notify_all();
}

DeviceTakeover::DeviceTakeover(int devidx) : idx_(devidx)
{
    UseGate& g = g_use[idx_];
    std::unique_lock lock(g.lock);
    ++g.takersWaiting;
    g.changed.wait(lock, [&g] { return g.users == 0 && !g.taken; });
    --g.takersWaiting;
    g.taken = true;
}

DeviceTakeover::~DeviceTakeover()
{
    UseGate& g = g_use[idx_];
    std::lock_guard lock(g.lock);
    g.taken = false;
    g.changed.notify_all();
}

// The objects are rebuilt in place without running destructors, since a mutex copied in the locked
// state has no owner in the child to unlock it.
void ResetDeviceUse()
{
    // Only the forking thread lives on in the child; whatever the parent's
    // other threads held or waited for is gone with them.
    for (UseGate& g : g_use)
        new (&g) UseGate;
    for (std::mutex& m : g_record)
        new (&m) std::mutex;
}

bool CheckOut(void* p, std::size_t size)
{
    return !vdwin::IsBadWritePtr(p, size);
}

bool DeviceIsOpen(int devidx)
{
    if (!ValidIndex(devidx)) return false;
    if (!IsUsb(devidx)) return PcieCheckHandle(devidx) == 0;
    return UsbTable().checkHandle(UsbUnit(devidx)) == 0;
}

int GetHistoLock(int devidx, int& held)
{
    std::atomic<std::int32_t>& word = g_dev[devidx].histoLock;
    for (long tries = 0; tries < 2000000000L; ++tries) {
        if (word.exchange(1, std::memory_order_acquire) == 0) {
            held = 1;
            return 0;
        }
        vdwin::Sleep(0);
    }
    held = 0;
    return -1;
}

void ReleaseHistoLock(int devidx, int& held)
{
    if (held == 1) {
        g_dev[devidx].histoLock.store(0, std::memory_order_release);
        held = 0;
    }
}

int SetErrorLine(int devidx, int code, int line)
{
    g_dev[devidx].errorCode = code;
    g_dev[devidx].errorLine = line;
    return code;
}

int Frame::lock()
{
    // The call lock is tried just once, so an overlapping call gets VD470_ERROR_DEVICE_LOCKED
    // immediately, while the record lock after it blocks.
    if (g_dev[idx_].callLock.exchange(1, std::memory_order_acquire) != 0) return VD470_ERROR_DEVICE_LOCKED;
    callLockHeld_ = true;
    record_ = std::unique_lock(RecordLock(idx_));
    return VD470_ERROR_NONE;
}

int Frame::initialised() const
{
    return g_dev[idx_].initialised.load(std::memory_order_acquire) ? VD470_ERROR_NONE
                                                                   : VD470_ERROR_NOT_INITIALIZED;
}

int Frame::enter()
{
    if (int rc = guards()) return rc;
    if (int rc = lock()) return rc;
    if (int rc = open()) return rc;
    return initialised();
}

int Frame::histoLock()
{
    if (GetHistoLock(idx_, histoHeld_) != 0) return VD470_ERROR_THREADLOCK_FAIL;
    return VD470_ERROR_NONE;
}

// Gives back only what is held, in the reverse order of taking, so it can run after a failed step
// or a second time.
void Frame::release()
{
    ReleaseHistoLock(idx_, histoHeld_);
    if (record_.owns_lock()) record_.unlock();
    if (callLockHeld_) {
        g_dev[idx_].callLock.store(0, std::memory_order_release);
        callLockHeld_ = false;
    }
}

} // namespace vd470
