// The module's 18 exported functions and the one device object behind them.
#include "demo.h"
#include "gratingmono.h"
#include "mono/mono_api.h"
#include "services.h"
#include "st9030ov.h"
#include "stcom.h"

#include <QApplication>
#include <cstring>
#include <string>

namespace mono
{
namespace
{

// The device classes Configure tries, in this order, until one accepts the
// file. The serial and CAN monochromators join after the simulation:
// ST-9055, ST-9030 on the CAN motor, ST-9030 via QM250, SP-2155, SP-275.
struct DeviceClass {
    const char* name;
    TStpMonoBase* (*create)();
};
const DeviceClass kDeviceClasses[] = {
    {"Simulation", [] { return static_cast<TStpMonoBase*>(new TDemo()); }},
    {"Mono ST-9055", [] { return static_cast<TStpMonoBase*>(new TST9055()); }},
    {"Mono ST-9030", [] { return static_cast<TStpMonoBase*>(new TST9030OV()); }},
    {"Mono ST-9030 via QM250", [] { return static_cast<TStpMonoBase*>(new TST9030COM()); }},
    {"Mono SP-2155", [] { return static_cast<TStpMonoBase*>(new TSP2155()); }},
    {"Mono SP-275", [] { return static_cast<TStpMonoBase*>(new TSP275()); }},
};

// An unexpected failure inside the module; no exception reaches the host.
constexpr int kInternalFailure = -1;

TStpMonoBase* g_device = nullptr;
bool g_configured = false;

// A step under way: the device object is on the stack of a call that pumps the host's events.
constexpr int kBusy = -5;

bool deviceInUse()
{
    return g_device && g_device->InUse();
}

void freeDevice()
{
    delete g_device;
    g_device = nullptr;
}

// Copies a text into a caller's buffer of cap bytes, cut to fit.
void copyOut(char* buffer, const std::string& text, std::size_t cap)
{
    if (!buffer || cap == 0) return;
    const std::size_t n = std::min(text.size(), cap - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

// A host that unloads the module with the form still in place must not be left
// with a window whose code is gone; once the host's application object has
// ended, there is no window left to free.
struct UnloadGuard {
    UnloadGuard() { prepareTimerRegistry(); }
    ~UnloadGuard()
    {
        if (QCoreApplication::instance()) freeDevice();
    }
} g_unloadGuard;

template <typename F> int guarded(F&& f)
{
    try {
        return f();
    } catch (...) {
        return kInternalFailure;
    }
}

} // namespace
} // namespace mono

using namespace mono;

#define MONO_EXPORT extern "C" __attribute__((visibility("default")))

MONO_EXPORT int GetVersion(char* buffer)
{
    return guarded([&] {
        copyOut(buffer, "1.0.9", MONO_NAME_BUFFER);
        return 0;
    });
}

MONO_EXPORT int GetSize(int* width, int* height)
{
    return guarded([&] {
        if (!g_device) return -2;
        const QSize s = g_device->frameGeometry().size();
        if (width) *width = s.width();
        if (height) *height = s.height();
        return 0;
    });
}

MONO_EXPORT int SetTestMode(int mode)
{
    return guarded([&] {
        if (!g_device) return -2;
        g_device->SetTestMode(mode);
        return 0;
    });
}

MONO_EXPORT int ShowDlg(int left, int top)
{
    return guarded([&] {
        if (!g_device || (!g_configured && !g_device->IsTestMode())) return -2;
        return g_device->ShowDlg(left, top);
    });
}

MONO_EXPORT int HideDlg()
{
    return guarded([&] {
        if (!g_configured || !g_device) return -2;
        return g_device->HideDlg();
    });
}

MONO_EXPORT int DockDlg(int, int, int, int* x, int* y)
{
    return guarded([&] {
        if (x) *x = -1;
        if (y) *y = -1;
        return 0;
    });
}

MONO_EXPORT int NextPos(int* curve, float* position, float* param2, float* param3)
{
    return guarded([&] {
        int c = 0;
        float p = 0, p2 = 0, p3 = 0;
        int* cp = curve ? curve : &c;
        float* pp = position ? position : &p;
        float* p2p = param2 ? param2 : &p2;
        float* p3p = param3 ? param3 : &p3;
        if (!g_configured || !g_device) {
            *cp = -1;
            *pp = *p2p = *p3p = 0.0f;
            return -2;
        }
        return g_device->NextPos(*cp, *pp, *p2p, *p3p);
    });
}

MONO_EXPORT int StopScan()
{
    return guarded([&] {
        if (!g_configured || !g_device) return -2;
        return g_device->StopScan();
    });
}

MONO_EXPORT int Rewind()
{
    return guarded([&] {
        if (!g_configured || !g_device) return -2;
        return g_device->Rewind();
    });
}

MONO_EXPORT int GetName(char* buffer)
{
    return guarded([&] {
        if (!g_configured || !g_device) {
            copyOut(buffer, "Not configured", MONO_NAME_BUFFER);
            return -2;
        }
        std::string name;
        const int r = g_device->GetName(name);
        copyOut(buffer, name, MONO_NAME_BUFFER);
        return r;
    });
}

MONO_EXPORT int GetStatusString(char* buffer)
{
    return guarded([&] {
        if (!g_configured || !g_device) {
            copyOut(buffer, "Monochromator/TRES: Not configured", MONO_STATUS_BUFFER);
            return -2;
        }
        std::string text;
        const int r = g_device->GetStatusString(text);
        copyOut(buffer, text, MONO_STATUS_BUFFER);
        return r;
    });
}

MONO_EXPORT int GetParameterNumber()
{
    return guarded([&] {
        if (!g_configured || !g_device) return -2;
        return g_device->GetParameterNumber();
    });
}

MONO_EXPORT int GetUnitLabel(int index, char* unit, char* label)
{
    return guarded([&] {
        if (!g_configured || !g_device) {
            copyOut(unit, "Not configured", MONO_NAME_BUFFER);
            copyOut(label, "Not configured", MONO_NAME_BUFFER);
            return -2;
        }
        std::string u, l;
        const int r = g_device->GetUnitLabel(index, u, l);
        if (r == 0) {
            copyOut(unit, u, MONO_NAME_BUFFER);
            copyOut(label, l, MONO_NAME_BUFFER);
        }
        return r;
    });
}

MONO_EXPORT int GetStartStepStop(int index, float* start, float* step, float* stop)
{
    return guarded([&] {
        float a = 0, b = 0, c = 0;
        float* sp = start ? start : &a;
        float* dp = step ? step : &b;
        float* ep = stop ? stop : &c;
        if (!g_configured || !g_device) {
            *sp = *dp = *ep = -1.0f;
            return -2;
        }
        return g_device->GetStartStepStop(index, *sp, *dp, *ep);
    });
}

MONO_EXPORT int Configure(const char* fileName, int maxCurves)
{
    return guarded([&] {
        // The forms live on the host's application object; without one there is nothing to show them on.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return kInternalFailure;
        // Asking again without a name keeps the device that is configured.
        if (!fileName && g_configured && g_device) return 0;
        if (deviceInUse()) return kBusy;
        freeDevice();
        if (fileName) g_configured = false;
        g_device = kDeviceClasses[0].create();
        if (!fileName) return 0;
        const QString name = QString::fromLocal8Bit(fileName);
        int r = g_device->SetConfigurationName(name);
        for (std::size_t i = 1; r < 0 && i < std::size(kDeviceClasses); ++i) {
            freeDevice();
            g_device = kDeviceClasses[i].create();
            r = g_device->SetConfigurationName(name);
        }
        // A stop the tried classes requested belongs to no device that is left.
        TScanMode::ClearStopRequest();
        g_configured = r == 0;
        if (g_configured) g_device->setMaxCurves(maxCurves);
        return r;
    });
}

MONO_EXPORT int GetCurveNumber(int* count)
{
    return guarded([&] {
        int c = 0;
        int* cp = count ? count : &c;
        if (!g_configured || !g_device) {
            *cp = -1;
            return -2;
        }
        return g_device->GetCurveNumber(*cp);
    });
}

MONO_EXPORT int FreeDLL()
{
    return guarded([&] {
        if (deviceInUse()) return kBusy;
        freeDevice();
        g_configured = false;
        return 0;
    });
}

MONO_EXPORT int SetHelpFile(const char* fileName)
{
    return guarded([&] {
        if (fileName && strnlen(fileName, 4095) >= 4095) return -1;
        if (!g_device) return -2;
        g_device->SetHelpFileName(fileName ? QString::fromLocal8Bit(fileName) : QString());
        return 0;
    });
}
