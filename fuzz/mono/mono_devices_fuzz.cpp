// The device forms' configuration readers over arbitrary files, and their
// conversions between positions and motor steps over arbitrary numbers.
#include "fuzz_host.h"
#include "gratingmono.h"
#include "st9030ov.h"
#include "stcom.h"

#include <QApplication>
#include <QFontDatabase>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

struct Forms {
    std::unique_ptr<mono::TST9055> st9055 = std::make_unique<mono::TST9055>();
    std::unique_ptr<mono::TST9030COM> st9030com = std::make_unique<mono::TST9030COM>();
    std::unique_ptr<mono::TST9030OV> st9030ov = std::make_unique<mono::TST9030OV>();
    std::unique_ptr<mono::TSP275> sp275 = std::make_unique<mono::TSP275>();
    std::unique_ptr<mono::TSP2155> sp2155 = std::make_unique<mono::TSP2155>();
};

Forms& forms()
{
    static int argc = 1;
    static char name[] = "fuzz_mono_devices";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    (void)app;
    // Kept to the end of the process: the widgets must not outlive the toolkit's own statics.
    static Forms* f = new Forms;
    return *f;
}

template <typename T> T pick(const std::uint8_t*& p, std::size_t& n)
{
    T v{};
    if (n >= sizeof v) {
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        n -= sizeof v;
    }
    return v;
}

} // namespace

// The font library keeps caches it never frees; they are not the module's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

// The application, the forms and the fonts once, before inputs are checked for leaks.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Forms& f = forms();
    for (QWidget* w : std::initializer_list<QWidget*>{f.st9055.get(), f.st9030com.get(), f.st9030ov.get(),
                                                      f.sp275.get(), f.sp2155.get()})
        w->grab();
    (void)QFontDatabase::families();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Forms& f = forms();
    fuzzhost::feed(nullptr, 0);
    const std::uint8_t* p = data;
    std::size_t n = size;
    const float x = pick<float>(p, n);
    const int s = pick<int>(p, n);
    const float turn = pick<float>(p, n);
    const int steps = pick<int>(p, n);
    const int minPos = pick<int>(p, n);
    const std::uint8_t choice = pick<std::uint8_t>(p, n);

    // The file lives in memory only: nothing is left behind, however the run ends.
    static const int fd = memfd_create("fuzz_mono_devices", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (ftruncate(fd, 0) != 0) return 0;
    for (std::size_t at = 0; at < n;) {
        const ssize_t w = pwrite(fd, p + at, n - at, static_cast<off_t>(at));
        if (w <= 0) return 0;
        at += static_cast<std::size_t>(w);
    }
    const QString qpath = QString::fromStdString(path);
    f.st9055->ReadConfig(qpath);
    f.st9030com->ReadConfig(qpath);
    f.st9030ov->ReadConfig(qpath);
    f.sp275->ReadConfig(qpath);
    f.sp2155->ReadConfig(qpath);

    int out = 0;
    f.st9055->setGratingChoice(choice % 5);
    f.st9055->setGeometry(turn, steps, x, -x);
    mono::GratingRecord& g = f.st9055->grating(1 + choice % 3);
    g.present = choice & 0x10;
    g.Pitch = steps;
    g.ZeroPos = minPos;
    g.FromStep = std::min(s, minPos);
    g.ToStep = std::max(s, minPos);
    f.st9055->WavelengthToSteps(x, out);
    f.st9055->StepsToWavelength(s);
    f.st9030com->setGeometry(turn, steps, minPos);
    if (f.st9030com->PositionToSteps(x, out) == 0 && out < 0) __builtin_trap();
    f.st9030com->StepsToPosition(s);
    f.st9030ov->setGeometry(turn, steps, minPos);
    if (f.st9030ov->PositionToSteps(x, out) == 0 && (out < minPos || out > 65535)) __builtin_trap();
    f.st9030ov->StepsToPosition(s);
    f.sp275->MoveText(x);
    f.sp2155->MoveText(x);
    return 0;
}
