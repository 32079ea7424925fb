// PCIe board access through the kernel driver.
#include "pcie.h"

#include "regio.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace vd470
{

namespace
{
PcieSlot g_slot[kPcieSlots];
std::atomic<int> g_slotTableFresh{1};

bool ValidHandle(vdwin::HANDLE h)
{
    return h != nullptr && h != vdwin::INVALID_HANDLE_VALUE;
}

void CloseIf(vdwin::HANDLE& h)
{
    if (h != nullptr) {
        vdwin::CloseHandle(h);
        h = nullptr;
    }
}

// Issues a request with the slot's request OVERLAPPED and waits for it.
bool OverlappedRequest(PcieSlot& s, vdwin::DWORD code, void* out, vdwin::DWORD outSize, vdwin::DWORD& bytes)
{
    bytes = 0;
    vdwin::ResetEvent(s.requestEvent);
    if (!vdwin::DeviceIoControl(s.device, code, nullptr, 0, out, outSize, &bytes, s.requestPtr)) {
        if (vdwin::GetLastError() != vdwin::ERROR_IO_PENDING) return false;
    }
    return vdwin::GetOverlappedResult(s.device, s.requestPtr, &bytes, vdwin::TRUE) != vdwin::FALSE;
}

void ReleaseBusy(PcieSlot& s)
{
    if (s.busyMutex) {
        vdwin::ReleaseMutex(s.busyMutex);
        vdwin::CloseHandle(s.busyMutex);
        s.busyMutex = nullptr;
    }
}

// Marks the slot closed after a failure during open, and free for others; the
// events stay until close.
void DropDevice(PcieSlot& s)
{
    vdwin::CloseHandle(s.device);
    s.device = nullptr;
    ReleaseBusy(s);
}
} // namespace

PcieSlot& PcieSlotOf(int devidx)
{
    return g_slot[devidx];
}

void PcieDeviceName(int slot, char* out, std::size_t size)
{
    std::snprintf(out, size, "\\\\?\\GLOBALROOT\\Device\\VD470PCIE_%1d", slot);
}

int PcieCheckHandle(int devidx)
{
    if (devidx < 0 || devidx >= kPcieSlots) return -1;
    return ValidHandle(g_slot[devidx].device) ? 0 : -1;
}

volatile std::uint8_t* PcieBar0(int devidx)
{
    return reinterpret_cast<volatile std::uint8_t*>(static_cast<std::uintptr_t>(g_slot[devidx].bar[0]));
}

int PcieOpenDevice(int devidx, char* serial)
{
    if (g_slotTableFresh.exchange(0) == 1) std::memset(static_cast<void*>(g_slot), 0, sizeof g_slot);
    if (devidx < 0 || devidx >= kPcieSlots) return -1;
    PcieSlot& s = g_slot[devidx];

    // The busy mark first: a board another process holds is not touched at
    // all (a child made by fork must not reach into its parent's board).
    if (!s.busyMutex) {
        char mutexName[64];
        std::snprintf(mutexName, sizeof mutexName, "Global\\Valdorix470_%1d_already_in_use", devidx);
        vdwin::SetLastError(vdwin::ERROR_SUCCESS);
        s.busyMutex = vdwin::CreateMutexA(nullptr, vdwin::FALSE, mutexName);
        const vdwin::DWORD err = vdwin::GetLastError();
        if (!s.busyMutex || err == vdwin::ERROR_ALREADY_EXISTS || err == vdwin::ERROR_ACCESS_DENIED) {
            // Never owned (no initial owner): only our handle goes. No release,
            // which would wait for a lock a forking parent's thread may have held.
            if (s.busyMutex) vdwin::CloseHandle(s.busyMutex);
            s.busyMutex = nullptr;
            return -2;
        }
    }

    char name[64];
    PcieDeviceName(devidx, name, sizeof name);
    // A refused open leaves the slot as it was: a board this process already
    // holds stays open and mapped.
    vdwin::HANDLE device = vdwin::CreateFileA(name, vdwin::GENERIC_READ | vdwin::GENERIC_WRITE, 0, nullptr,
                                              vdwin::OPEN_EXISTING, vdwin::FILE_FLAG_OVERLAPPED, nullptr);
    if (!ValidHandle(device)) {
        ReleaseBusy(s);
        return -1;
    }
    s.device = device;

    if (!s.requestEvent) s.requestEvent = vdwin::CreateEventA(nullptr, vdwin::TRUE, vdwin::FALSE, nullptr);
    if (!s.autoEvent) s.autoEvent = vdwin::CreateEventA(nullptr, vdwin::FALSE, vdwin::FALSE, nullptr);
    if (!s.secondEvent) s.secondEvent = vdwin::CreateEventA(nullptr, vdwin::TRUE, vdwin::FALSE, nullptr);
    if (!s.requestEvent || !s.autoEvent) {
        DropDevice(s);
        return -3;
    }

    vdwin::DWORD bytes = 0;
    vdwin::HANDLE ev = s.autoEvent;
    if (!vdwin::DeviceIoControl(s.device, IOCTL_VD470_SET_EVENT, &ev, sizeof ev, nullptr, 0, &bytes,
                                nullptr)) {
        DropDevice(s);
        return -4;
    }

    s.request = vdwin::OVERLAPPED{};
    s.request.hEvent = s.requestEvent;
    s.requestPtr = &s.request;
    s.second = vdwin::OVERLAPPED{};
    s.second.hEvent = s.secondEvent;
    s.secondPtr = &s.second;

    std::uint64_t bars[6] = {};
    if (!OverlappedRequest(s, IOCTL_VD470_MAP_BARS, bars, sizeof bars, bytes) || bytes != sizeof bars) {
        DropDevice(s);
        return -5;
    }
    std::memcpy(s.bar, bars, sizeof bars);

    char raw[8] = {};
    OverlappedRequest(s, IOCTL_VD470_GET_SERIAL, raw, sizeof raw, bytes);
    std::memcpy(serial, raw, 7);
    serial[7] = 0;

    return 0;
}

void PcieForgetAll()
{
    std::memset(static_cast<void*>(g_slot), 0, sizeof g_slot);
}

int PcieCloseDevice(int devidx)
{
    PcieSlot& s = g_slot[devidx];
    CloseIf(s.autoEvent);
    CloseIf(s.spareEvent);
    CloseIf(s.requestEvent);
    CloseIf(s.secondEvent);
    s.request.hEvent = nullptr;
    s.second.hEvent = nullptr;
    if (ValidHandle(s.device)) vdwin::CloseHandle(s.device);
    s.device = nullptr;
    std::memset(s.bar, 0, sizeof s.bar);
    ReleaseBusy(s);
    return 0;
}

int PcieGetDriverVersion(int devidx, std::uint8_t* version4)
{
    PcieSlot& s = g_slot[devidx];
    vdwin::DWORD bytes = 0;
    std::uint8_t v[4] = {};
    if (!ValidHandle(s.device) || !OverlappedRequest(s, IOCTL_VD470_GET_VERSION, v, sizeof v, bytes))
        return -1;
    std::memcpy(version4, v, 4);
    return 0;
}

std::uint32_t PcieDmaRead(void* buffer, int devidx, std::uint32_t words)
{
    if (!buffer) return 0;
    PcieSlot& s = g_slot[devidx];
    vdwin::DWORD bytes = 0;
    vdwin::ResetEvent(s.requestEvent);
    if (!vdwin::DeviceIoControl(s.device, IOCTL_VD470_DMA_READ, nullptr, 0, buffer, words * 4, &bytes,
                                s.requestPtr)) {
        if (vdwin::GetLastError() != vdwin::ERROR_IO_PENDING) return 0;
    }
    if (!vdwin::GetOverlappedResult(s.device, s.requestPtr, &bytes, vdwin::TRUE)) return 0;
    return bytes / 4;
}

} // namespace vd470
