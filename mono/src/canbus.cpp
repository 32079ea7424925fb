/*
 * Binds a CAN interface library at run time, passes frames through it with an optional text log,
 * and drives one stepper-motor module over that bus. The binding is a single shared record, so the
 * free functions and the motor object work on the same library, and destroying the motor releases
 * it for both. Commands go out through send, CanWrite and ErrorText; answers come back through
 * CanRead in Poll, Stop and CheckResponding. Position must first be set by Initialize or
 * SetPosition, because Poll reads nothing while it is -1.
 */
#include "canbus.h"

#include "cfgfile.h"
#include "lineunits.h"
#include "scanmode.h"
#include "services.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace mono
{
namespace
{

// The four function pointers are set and cleared together with handle, so a non-null handle means
// that all four can be called. The name and the log settings outlive an unload.
struct Binding {
    void* handle = nullptr;
    bool own = false; // false: the host program's own module, never closed
    CAN_InitFn init = nullptr;
    CAN_CloseFn close = nullptr;
    CAN_WriteFn write = nullptr;
    CAN_ReadFn read = nullptr;
    std::string name;
    std::string logPath;
    bool logging = false;
};

Binding& bus()
{
    static Binding b;
    return b;
}

// Digits is a minimum, filled with leading zeros, and longer values are not cut: with 4 digits,
// 0x1C gives 001c and 0x12345 gives 12345.
std::string hex(unsigned value, int digits, bool upper)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, upper ? "%.*X" : "%.*x", digits, value);
    return buf;
}

// LEN comes from the bus library and may exceed 8; the limit keeps every loop over DATA inside the
// array.
int frameLength(const TCanMessage& f)
{
    return std::min<int>(f.LEN, 8);
}

// Opens and closes the file for each line, so that a line is handed to the system before the next
// bus call. A file that cannot be opened drops the line silently.
void logRaw(const std::string& line)
{
    Binding& b = bus();
    if (!b.logging || b.logPath.empty()) return;
    if (FILE* f = std::fopen(b.logPath.c_str(), "ab")) {
        std::fputs(line.c_str(), f);
        std::fputs("\n", f);
        std::fclose(f);
    }
}

// Sending and reading name different bits. A status with none of the listed bits is given as a
// number instead: 0x0008 while sending becomes " 0008", while reading it is BUS_HEAVY.
std::string statusNames(std::uint32_t status, bool sending)
{
    struct Bit {
        std::uint32_t bit;
        const char* name;
    };
    static const Bit sendBits[] = {{VD_CAN_NO_DRIVER, "NO_VXD "},
                                   {VD_CAN_RESOURCE, "RESOURCE "},
                                   {VD_CAN_BUS_OFF, "BUS_OFF "},
                                   {VD_CAN_TX_FULL, "QXMT_FULL "}};
    static const Bit readBits[] = {
        {VD_CAN_NO_DRIVER, "NO_VXD "}, {VD_CAN_BUS_LIGHT, "BUS_LIGHT "}, {VD_CAN_BUS_HEAVY, "BUS_HEAVY "}};
    std::string out;
    if (sending)
        for (const Bit& b : sendBits)
            out += status & b.bit ? b.name : "";
    else
        for (const Bit& b : readBits)
            out += status & b.bit ? b.name : "";
    if (out.empty()) out = " " + hex(status, 4, false);
    return out;
}

} // namespace

// Asks the dynamic linker which file holds this very function, then cuts the path after its last
// slash: /opt/x/mod.so gives /opt/x/. An empty result means the folder is unknown, and
// CanLoadLibrary then fails.
std::string ModuleFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) == 0 || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    // The main program may be named as it was started; its link names it in full.
    if (path.empty() || path[0] != '/') {
        char exe[4096];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return {};
        // readlink writes no terminating zero, so the length has to come from its result.
        path.assign(exe, static_cast<std::size_t>(n));
    }
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Takes effect at the next load only; a library that is already bound stays bound whatever the
// name.
void CanSetLibraryName(const std::string& name)
{
    bus().name = name;
}

bool CanLibraryBound()
{
    return bus().handle != nullptr;
}

// Tries libX.so before X.so and changes the shared binding only once everything has been found. A
// second call while bound returns true without loading again.
bool CanLoadLibrary()
{
    Binding& b = bus();
    if (b.handle) return true;
    // Only a plain name: the library is always the one beside the module.
    if (b.name.empty() || b.name.find('/') != std::string::npos) return false;
    const std::string folder = ModuleFolder();
    if (folder.empty()) return false;
    void* h = dlopen((folder + "lib" + b.name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) h = dlopen((folder + b.name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    bool own = h != nullptr;
    const std::string upper = upperAscii(b.name);
    // A null file name makes dlopen return the running program itself, so for these two names the
    // host's own exported CAN functions can serve.
    if (!h && (upper == "OSTRAVEL" || upper == "MARIVONEL")) h = dlopen(nullptr, RTLD_NOW);
    if (!h) return false;
    auto init = reinterpret_cast<CAN_InitFn>(dlsym(h, "CAN_Init"));
    auto close = reinterpret_cast<CAN_CloseFn>(dlsym(h, "CAN_Close"));
    auto write = reinterpret_cast<CAN_WriteFn>(dlsym(h, "CAN_Write"));
    auto read = reinterpret_cast<CAN_ReadFn>(dlsym(h, "CAN_Read"));
    // A library lacking even one function is refused whole; callers such as the TMotor constructor
    // call init without checking the pointer.
    if (!init || !close || !write || !read) {
        dlclose(h);
        return false;
    }
    b.handle = h;
    b.own = own;
    b.init = init;
    b.close = close;
    b.write = write;
    b.read = read;
    return true;
}

// Does not call CAN_Close. The caller must do that first, while the library's code is still
// loaded. Clearing the pointers makes later CanWrite and CanRead calls report VD_CAN_NO_DRIVER
// instead of jumping into unloaded code.
void CanFreeLibrary()
{
    Binding& b = bus();
    if (!b.handle) return;
    dlclose(b.handle);
    b.handle = nullptr;
    b.init = nullptr;
    b.close = nullptr;
    b.write = nullptr;
    b.read = nullptr;
}

// The names match raw identifiers, without taking off the module's block. With MBlock 1 a READ
// POS. frame has ID 1 * 16 + 5 = 21 and is therefore shown as "ID:  0015 ".
std::string CanMessageText(const TCanMessage& f)
{
    static const char* const names[8] = {"TARGETPOS ", "POSITION  ", "SWITCH    ", "SET CURR. ",
                                         "SET RAMP  ", "READ POS. ", "ACCEL. END", "STOP      "};
    std::string out;
    if (f.ID <= 7)
        out = names[f.ID];
    else if (f.ID == 30)
        out = "SET MBLOCK";
    else if (f.ID == 39)
        out = "MOD ON    ";
    else
        out = "ID:  " + hex(f.ID, 4, false) + " ";
    out += "; Type:  " + hex(f.MSGTYPE, 2, false) + "; Data: ";
    for (int i = 0; i < frameLength(f); ++i)
        out += " " + hex(f.DATA[i], 2, false);
    return out;
}

std::uint32_t CanWrite(TCanMessage& frame)
{
    Binding& b = bus();
    const std::uint32_t st = b.write ? b.write(&frame) : std::uint32_t{VD_CAN_NO_DRIVER};
    if (b.logging) {
        if (st == 0)
            logRaw("SENT              : " + CanMessageText(frame));
        else
            logRaw("ERROR SENDING     : " + statusNames(st, true));
    }
    return st;
}

std::uint32_t CanRead(TCanMessage& frame)
{
    Binding& b = bus();
    const std::uint32_t st = b.read ? b.read(&frame) : std::uint32_t{VD_CAN_NO_DRIVER};
    // An empty queue is the normal result of polling and would flood the log, so it is not
    // written.
    if (b.logging && !(st & VD_CAN_RX_EMPTY)) {
        if (st == 0)
            logRaw("   RECEIVED       : " + CanMessageText(frame));
        else
            logRaw("   ERROR RECEIVING: " + statusNames(st, false));
    }
    return st;
}

// Empties an existing file or creates a new one. Logging itself is switched on separately by
// CanSetLogging.
void CanLogCreate(const std::string& path)
{
    bus().logPath = path;
    if (FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
}

void CanLogLine(const std::string& text)
{
    if (!bus().logging) return;
    logRaw("");
    logRaw("*** " + text + " ***");
    logRaw("");
}

void CanSetLogging(bool on)
{
    bus().logging = on;
}

bool CanLogging()
{
    return bus().logging;
}

// A failed load is reported in a message box and leaves libraryLoaded false; the object still
// exists, and its sends then fail with VD_CAN_NO_DRIVER. The result of CAN_Init is only kept in
// canStatus, not acted on here.
TMotor::TMotor(const std::string& libraryBaseName)
{
    resetSeen = true;
    lastError.clear();
    CanSetLibraryName(libraryBaseName);
    libraryLoaded = CanLoadLibrary();
    if (!libraryLoaded)
        services::messageBox(Icon::Warning, QStringLiteral("Unable to load motor library."), Buttons::Ok);
    else
        canStatus = static_cast<int>(bus().init(VD_CAN_BITRATE_500K, VD_CAN_STANDARD_FRAMES));
    setStatus(-1);
    position = -1;
}

// The bus is closed before the unload because CAN_Close lives in the library. The binding is
// shared, so a second TMotor alive at this time would lose it too.
TMotor::~TMotor()
{
    if (!libraryLoaded) return;
    if (bus().close) bus().close();
    CanFreeLibrary();
}

void TMotor::setStatus(int s)
{
    status = s;
    CanLogLine("Motor: Status=" + std::to_string(s));
}

void TMotor::idle()
{
    idleWait(-1, 1);
}

// The caller must keep len between 0 and 8, the size of DATA; data may be null when len is 0.
// Returns 0 or the negative code from ErrorText, which on failure has also tried to stop the motor
// and filled lastError.
int TMotor::send(std::uint32_t ident, int len, const std::uint8_t* data)
{
    TCanMessage f{};
    f.ID = ident;
    f.MSGTYPE = 0;
    f.LEN = static_cast<std::uint8_t>(len);
    for (int i = 0; i < len; ++i)
        f.DATA[i] = data[i];
    const std::uint32_t st = CanWrite(f);
    int code = 0;
    ErrorText(st, code);
    return code;
}

// Positions travel as 16 bits, high byte first: 0x8010 is sent as 80 10. Higher bits are dropped,
// so value must lie in 0 to 65535.
int TMotor::sendPosition(int command, int value)
{
    const std::uint8_t d[2] = {static_cast<std::uint8_t>((value >> 8) & 0xFF),
                               static_cast<std::uint8_t>(value & 0xFF)};
    return send(id(command), 2, d);
}

// Sends the block assignment on the fixed identifier 30 first, since the ramp and current frames
// that follow use identifiers built from MBlock by id(). The first failure ends the sequence and
// is returned.
int TMotor::Reinit()
{
    const std::uint8_t mblock[8] = {
        0, 0, 0, 0, 0, static_cast<std::uint8_t>(NumModule), static_cast<std::uint8_t>(MBlock), 10};
    if (int r = send(30, 8, mblock)) return r;
    const std::uint8_t ramp[8] = {static_cast<std::uint8_t>(RampStart), static_cast<std::uint8_t>(RampEnd)};
    if (int r = send(id(4), 8, ramp)) return r;
    const std::uint8_t curr[1] = {static_cast<std::uint8_t>(Current)};
    return send(id(3), 1, curr);
}

// Declares the present place to be 0x8000, the middle of the 16-bit range, which leaves room for
// travel both ways. Position has to be set before Poll, which would otherwise return -1 at once.
int TMotor::Initialize()
{
    if (int r = Reinit()) return r;
    if (int r = sendPosition(1, 0x8000)) return r;
    position = 0x8000;
    setStatus(0);
    target = position;
    const int p = Poll();
    return p < 0 ? p : 0;
}

int TMotor::SetPosition(int value)
{
    if (int r = sendPosition(1, value)) return r;
    position = value;
    target = value;
    return 0;
}

int TMotor::RequestSwitches()
{
    return send(id(2), 0, nullptr);
}

// Poll takes in whatever frames are waiting, and position then holds the last value received. A
// negative result is a fault, not a position.
int TMotor::ReadPosition()
{
    if (int r = send(id(5), 0, nullptr)) return r;
    const int p = Poll();
    return p < 0 ? p : position;
}

// Only starts the move and returns; status stays 1 until Poll sees the motor's stop frame at
// target. While resetSeen is set, as it is from construction and after a frame 39, the move is
// refused with -3.
int TMotor::Goto(int value)
{
    CanLogLine("Motor: Goto position...");
    if (resetSeen) {
        lastError = "Calibration position passed or power down.";
        CanLogLine("Motor: Goto position..." + lastError);
        return -3;
    }
    const std::uint8_t curr[1] = {static_cast<std::uint8_t>(Current)};
    int r = send(id(3), 1, curr);
    if (r == 0) r = sendPosition(0, value);
    if (r != 0) {
        CanLogLine("Motor: Goto position..." + lastError);
        return r;
    }
    setStatus(1);
    target = value;
    CanLogLine("Motor: Goto position...stop");
    return 0;
}

void TMotor::echo(const TCanMessage& f)
{
    std::string line = (f.MSGTYPE & VD_CAN_MSGTYPE_EXTENDED ? hex(f.ID, 8, true) : hex(f.ID, 4, true)) +
                       "  " + std::to_string(f.LEN) + " ";
    if (!(f.MSGTYPE & VD_CAN_MSGTYPE_REMOTE))
        for (int i = 0; i < frameLength(f); ++i)
            line += " " + hex(f.DATA[i], 2, true);
    QPlainTextEdit* m = memo.data();
    // Frames that arrive while the memo is gone or hidden within its window are not collected for
    // it either. The QPointer turns null when the widget is destroyed.
    if (!m || !m->isVisibleTo(m->window())) return;
    echoList << QString::fromStdString(line);
    while (echoList.size() > 50)
        echoList.removeFirst();
    m->setPlainText(echoList.join(QLatin1Char('\n')));
    m->verticalScrollBar()->setValue(m->verticalScrollBar()->maximum());
}

// Takes in waiting frames without blocking and returns status, or a negative code when a read
// fails.
int TMotor::Poll()
{
    if (position == -1) {
        setStatus(-1);
        return -1;
    }
    // The limit of 21 frames lets the caller go on even when the bus never falls silent; the rest
    // wait for the next call.
    for (int i = 0; i < 21; ++i) {
        TCanMessage f{};
        const std::uint32_t st = CanRead(f);
        if (st & VD_CAN_RX_EMPTY) break;
        if (st != 0) {
            // A failed read carries no frame: its status is the fault.
            int code = 0;
            ErrorText(st, code);
            return code;
        }
        echo(f);
        // Remote and extended frames are not the motor's; they are logged and skipped.
        if (f.MSGTYPE != 0) continue;
        const int len = frameLength(f);
        if (f.ID == id(2) && len >= 1) {
            // The inputs are active low: a data byte of 0x0E has only bit 0 clear, so switches[0]
            // becomes true and the other three false.
            for (int j = 0; j < 4; ++j)
                switches[j] = (f.DATA[0] & (1u << j)) == 0;
        } else if (f.ID == 39) {
            resetSeen = true;
        } else if ((f.ID == id(5) || f.ID == id(6) || f.ID == id(7)) && len >= 2) {
            // The high byte comes first: 80 10 gives 128 * 256 + 16 = 32784. Only a stop frame at
            // exactly target ends the move; position reports on the way leave status alone.
            position = f.DATA[0] * 256 + f.DATA[1];
            if (f.ID == id(7) && position == target) setStatus(0);
        }
    }
    return status;
}

// Uses CanWrite directly, not send: send calls ErrorText on a fault, which calls Stop again. Waits
// until the stop frame has come and the queue is empty, so that no old position report is left for
// Poll. Target follows position, as the interrupted move is given up.
int TMotor::Stop()
{
    TCanMessage stop{};
    stop.ID = id(7);
    CanWrite(stop);
    const std::int64_t began = services::nowMs();
    bool seen = false;
    for (;;) {
        TCanMessage f{};
        const std::uint32_t st = CanRead(f);
        if (st == 0 && f.MSGTYPE == 0 && frameLength(f) >= 2 &&
            (f.ID == id(5) || f.ID == id(6) || f.ID == id(7))) {
            position = f.DATA[0] * 256 + f.DATA[1];
            target = position;
            if (f.ID == id(7)) {
                seen = true;
                setStatus(0);
            }
        }
        if ((st & VD_CAN_RX_EMPTY) && seen) break;
        // A bus that keeps sending does not hold the stop beyond its time-out.
        if (services::nowMs() - began > TimeOut) break;
        if (st & VD_CAN_RX_EMPTY) idle();
    }
    if (seen) return 0;
    lastError = "Error $F2: Motor hardware not responding.";
    return -2;
}

void TMotor::ErrorText(std::uint32_t st, int& code)
{
    code = 0;
    if (st == 0) return;
    // Has to come before lastError is written, because a Stop that times out writes its own text
    // there.
    Stop();
    struct Row {
        std::uint32_t bits;
        int code;
    };
    static const Row rows[] = {{0x0001, -224}, {0x0002, -225}, {0x0004, -226}, {0x0008, -227}, {0x0010, -228},
                               {0x0040, -229}, {0x0080, -230}, {0x0100, -231}, {0x0200, -232}, {0x0400, -233},
                               {0x0800, -234}, {0x1400, -235}, {0x1800, -236}, {0x1C00, -237}, {0x2000, -239},
                               {0x4000, -240}, {0x8000, -241}};
    // A fault the table does not name is still a fault.
    code = -238;
    // The first matching row wins, so the order ranks faults when several bits are set. Status
    // 0x0200 gives -232, shown as $E8; 0x0020 matches no row and keeps -238, shown as $EE.
    for (const Row& r : rows)
        if (st & r.bits) {
            code = r.code;
            break;
        }
    char buf[64];
    std::snprintf(buf, sizeof buf, "Error $%X: Motor hardware not responding.", static_cast<unsigned>(-code));
    lastError = buf;
}

// Any frame read without error counts as a sign of life and is dropped, without updating switches
// or position. Read errors are tolerated until TimeOut milliseconds have passed.
int TMotor::CheckResponding()
{
    const std::int64_t began = services::nowMs();
    if (int r = RequestSwitches()) return r;
    for (;;) {
        TCanMessage f{};
        const std::uint32_t st = CanRead(f);
        if (st == 0) return 0;
        if (services::nowMs() - began > TimeOut) break;
        idle();
    }
    lastError = "Error $F2: Motor hardware not responding.";
    services::messageBox(Icon::Warning, QString::fromStdString(lastError), Buttons::Ok);
    return -242;
}

} // namespace mono
