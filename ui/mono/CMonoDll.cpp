#include "CMonoDll.h"

#include "vdcore/ui_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstring>
#include <dlfcn.h>

namespace vdui
{

namespace
{

// Handed out by the unbound GetStatusString, so a caller that shows the status text gets the
// reason without a special case.
constexpr char kNotLoadedText[] = "Required DLL is not loaded.";

// Out-values and buffers are cleared before each call and texts end inside the
// buffer afterwards, whatever the module wrote or left.
void ClearText(char* buffer, int size)
{
    if (buffer) std::memset(buffer, 0, static_cast<std::size_t>(size));
}
void EndText(char* buffer, int size)
{
    // The size must be at least 1, and it is the full buffer size, so the last byte is given up
    // for the terminator.
    if (buffer) buffer[size - 1] = '\0';
}

template <class Fn> Fn Symbol(void* module, const char* name)
{
    // The name alone is looked up, so nothing checks that Fn matches the module's real signature.
    // A missing export gives null.
    return reinterpret_cast<Fn>(dlsym(module, name));
}

using VersionFn = int (*)(char*);
using IntFn = int (*)(int);
using SizeFn = int (*)(int*, int*);
using ShowFn = int (*)(int, int);
using VoidFn = int (*)();
using DockFn = int (*)(int, int, int, int*, int*);
using NextPosFn = int (*)(int*, float*, float*, float*);
using TextFn = int (*)(char*);
using UnitLabelFn = int (*)(int, char*, char*);
using CurveNumberFn = int (*)(int*);
using StartStepStopFn = int (*)(int, float*, float*, float*);
using ConfigureFn = int (*)(const char*, int);
using HelpFileFn = int (*)(const char*);

// The bound exports in the order they are looked up; the first missing one ends the binding.
struct Exports {
    IntFn setTestMode = nullptr;
    SizeFn getSize = nullptr;
    ShowFn showDlg = nullptr;
    VoidFn hideDlg = nullptr;
    DockFn dockDlg = nullptr;
    ConfigureFn configure = nullptr;
    NextPosFn nextPos = nullptr;
    VoidFn stopScan = nullptr;
    VoidFn rewind = nullptr;
    TextFn getName = nullptr;
    UnitLabelFn getUnitLabel = nullptr;
    TextFn getStatusString = nullptr;
    CurveNumberFn getCurveNumber = nullptr;
    StartStepStopFn getStartStepStop = nullptr;
    HelpFileFn setHelpFile = nullptr;
    VersionFn getVersion = nullptr;
};

bool FindRequired(void* m, Exports& e)
{
    // Each assignment doubles as the test, and && stops at the first null. The result is true only
    // when all these pointers are set; getVersion and setHelpFile are looked up by Bind.
    return (e.setTestMode = Symbol<IntFn>(m, "SetTestMode")) && (e.getSize = Symbol<SizeFn>(m, "GetSize")) &&
           (e.showDlg = Symbol<ShowFn>(m, "ShowDlg")) && (e.hideDlg = Symbol<VoidFn>(m, "HideDlg")) &&
           (e.dockDlg = Symbol<DockFn>(m, "DockDlg")) &&
           (e.configure = Symbol<ConfigureFn>(m, "Configure")) &&
           (e.nextPos = Symbol<NextPosFn>(m, "NextPos")) && (e.stopScan = Symbol<VoidFn>(m, "StopScan")) &&
           (e.rewind = Symbol<VoidFn>(m, "Rewind")) && (e.getName = Symbol<TextFn>(m, "GetName")) &&
           (e.getUnitLabel = Symbol<UnitLabelFn>(m, "GetUnitLabel")) &&
           (e.getStatusString = Symbol<TextFn>(m, "GetStatusString")) &&
           (e.getCurveNumber = Symbol<CurveNumberFn>(m, "GetCurveNumber")) &&
           (e.getStartStepStop = Symbol<StartStepStopFn>(m, "GetStartStepStop"));
}

// The table over the module's functions; each entry holds the module.
MonoTable TableOf(const Exports& e, const std::shared_ptr<void>& m)
{
    MonoTable t;
    // The captured shared pointer keeps the library mapped for as long as the entry exists, so f
    // cannot point into unloaded code.
    t.SetTestMode = [m, f = e.setTestMode](int mode) { return f(mode); };
    // The out pointers are written before the call and must not be null. If the module fails
    // without setting them, the caller reads the preset values and not leftovers.
    t.GetSize = [m, f = e.getSize](int* w, int* h) {
        *w = 0;
        *h = 0;
        return f(w, h);
    };
    t.ShowDlg = [m, f = e.showDlg](int left, int top) { return f(left, top); };
    t.HideDlg = [m, f = e.hideDlg] { return f(); };
    t.DockDlg = [m, f = e.dockDlg](int a, int b, int c, int* x, int* y) {
        *x = 0;
        *y = 0;
        return f(a, b, c, x, y);
    };
    t.Configure = [m, f = e.configure](const char* name, int maxCurves) { return f(name, maxCurves); };
    // The curve reads -1 unless the module sets it, which keeps an untouched result apart from
    // curve 0.
    t.NextPos = [m, f = e.nextPos](int* curve, float* pos, float* p2, float* p3) {
        *curve = -1;
        *pos = *p2 = *p3 = 0.0f;
        return f(curve, pos, p2, p3);
    };
    t.StopScan = [m, f = e.stopScan] { return f(); };
    t.Rewind = [m, f = e.rewind] { return f(); };
    // Builds the three entries that fill a single text. The size is fixed here and not passed by
    // the caller, whose buffer must hold at least that many bytes because all of them are cleared.
    auto text = [m](TextFn f, int size) {
        return [m, f, size](char* buffer) {
            ClearText(buffer, size);
            const int r = f(buffer);
            EndText(buffer, size);
            return r;
        };
    };
    t.GetName = text(e.getName, kMonoNameBuffer);
    t.GetVersion = text(e.getVersion, kMonoNameBuffer);
    t.GetStatusString = text(e.getStatusString, kMonoStatusBuffer);
    t.GetUnitLabel = [m, f = e.getUnitLabel](int index, char* unit, char* label) {
        ClearText(unit, kMonoNameBuffer);
        ClearText(label, kMonoNameBuffer);
        const int r = f(index, unit, label);
        EndText(unit, kMonoNameBuffer);
        EndText(label, kMonoNameBuffer);
        return r;
    };
    t.GetCurveNumber = [m, f = e.getCurveNumber](int* count) {
        *count = 0;
        return f(count);
    };
    t.GetStartStepStop = [m, f = e.getStartStepStop](int index, float* start, float* step, float* stop) {
        *start = *step = *stop = 0.0f;
        return f(index, start, step, stop);
    };
    t.SetHelpFile = [m, f = e.setHelpFile](const char* name) { return f(name); };
    return t;
}

} // namespace

// Unlike the bound entries, these leave the out-values as they are, so a caller must look at the
// return code before using them. GetStatusString alone writes something.
MonoTable NotLoadedTable()
{
    MonoTable t;
    t.SetTestMode = [](int) { return kMonoNotLoaded; };
    t.GetSize = [](int*, int*) { return kMonoNotLoaded; };
    t.ShowDlg = [](int, int) { return kMonoNotLoaded; };
    t.HideDlg = [] { return kMonoNotLoaded; };
    t.DockDlg = [](int, int, int, int*, int*) { return kMonoNotLoaded; };
    t.Configure = [](const char*, int) { return kMonoNotLoaded; };
    t.NextPos = [](int*, float*, float*, float*) { return kMonoNotLoaded; };
    t.StopScan = [] { return kMonoNotLoaded; };
    t.Rewind = [] { return kMonoNotLoaded; };
    t.GetName = [](char*) { return kMonoNotLoaded; };
    t.GetVersion = [](char*) { return kMonoNotLoaded; };
    t.GetUnitLabel = [](int, char*, char*) { return kMonoNotLoaded; };
    t.GetStatusString = [](char* buffer) {
        // sizeof counts the terminator, so 28 bytes are copied.
        if (buffer) std::memcpy(buffer, kNotLoadedText, sizeof kNotLoadedText);
        return kMonoNotLoaded;
    };
    t.GetCurveNumber = [](int*) { return kMonoNotLoaded; };
    t.GetStartStepStop = [](int, float*, float*, float*) { return kMonoNotLoaded; };
    t.SetHelpFile = [](const char*) { return kMonoNotLoaded; };
    return t;
}

QString CMonoDll::DefaultPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libmono.so"));
}

CMonoDll::CMonoDll(const QString& path) : m_table(NotLoadedTable())
{
    // An absolute path only: a bare name would send the loader through the search path.
    if (!QDir::isAbsolutePath(path)) return;
    // RTLD_NOW makes an unresolved function fail here and not in the middle of a scan; RTLD_LOCAL
    // keeps the module's names from satisfying lookups by libraries loaded later.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return; // no module: unbound, and nothing to say
    // The library is closed when the last holder lets go, which may be a table entry and not this
    // member.
    m_module = std::shared_ptr<void>(handle, [](void* h) { dlclose(h); });
    Bind();
}

CMonoDll::~CMonoDll()
{
    Unload();
}

void CMonoDll::Bind()
{
    void* m = m_module.get();
    Exports e;
    // The version comes first, so that an unsuitable module is reported as such and not as one
    // with missing routines.
    e.getVersion = Symbol<VersionFn>(m, "GetVersion");
    if (e.getVersion) {
        char version[kMonoNameBuffer] = {};
        e.getVersion(version);
        version[kMonoNameBuffer - 1] = '\0';
        // Only the first three characters count: "1.0.4" and "1.1.2" pass, "1.2.0" does not.
        if (std::strncmp(version, "1.0", 3) != 0 && std::strncmp(version, "1.1", 3) != 0) {
            vdcore::Ui().MessageBox(
                "Wrong version of libmono.so.\nThis program needs version 1.0.x or 1.1.x");
            return;
        }
        if (FindRequired(m, e)) {
            // Looked up apart from the others so that its absence gets a message naming the
            // version needed.
            e.setHelpFile = Symbol<HelpFileFn>(m, "SetHelpFile");
            if (!e.setHelpFile) {
                vdcore::Ui().MessageBox(
                    "Wrong version of libmono.so.\nThis program needs version 1.0.4 or higher.");
                return;
            }
            m_table = TableOf(e, m_module);
            m_bound = true;
            return;
        }
    }
    vdcore::Ui().MessageBox("Could not load required routines from libmono.so.");
}

void CMonoDll::Unload()
{
    // The scan has to be stopped while the table still leads to the module. An unbound or already
    // unloaded object skips this, so a second call does nothing more.
    if (m_bound) m_table.StopScan();
    m_bound = false;
    // The old entries hold the module as well, so both they and m_module must go before the
    // library can close.
    m_table = NotLoadedTable();
    m_module.reset();
}

} // namespace vdui
