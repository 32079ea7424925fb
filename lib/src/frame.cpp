// The common frame of the device exports: checks, call lock and HistoLock.
#include "frame.h"

#include "pcie.h"
#include "usb.h"

namespace vd470
{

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
    if (g_dev[idx_].callLock.exchange(1, std::memory_order_acquire) != 0) return VD470_ERROR_DEVICE_LOCKED;
    callLockHeld_ = true;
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

void Frame::release()
{
    ReleaseHistoLock(idx_, histoHeld_);
    if (callLockHeld_) {
        g_dev[idx_].callLock.store(0, std::memory_order_release);
        callLockHeld_ = false;
    }
}

} // namespace vd470
