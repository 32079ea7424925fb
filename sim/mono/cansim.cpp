// The simulated CAN library: one stepper-motor module on a bus, behind the
// four entry points the monochromator module binds. The module runs on the
// clock the test gives (or the real one) and does its work whenever the bus
// is written or read.
#include "cansim_control.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

// Plays a stepper-motor module on a CAN bus from one process-wide state object, with no thread of
// its own. Motion is worked out when CAN_Write, CAN_Read or vdcansim_physical calls advance with
// the current time. A written frame goes through handle, whose replies wait in a queue until
// CAN_Read finds the front one due. The vdcansim_ functions act on the same state from the test's
// side: they set options, force failures, add frames and inspect results.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

// The queue is strictly first in, first out: a frame whose due time (ms) has come still waits
// behind an earlier one that is not due.
struct Pending {
    std::int64_t due;
    TCanMessage frame;
};

struct Module {
    VdCanSimOptions o{0, 20000, 0, 0, 0, 0, 1};
    std::int64_t (*clock)(void*) = nullptr;
    void* clockUser = nullptr;
    bool open = false;
    int inits = 0, closes = 0;
    int block = 0;
    // Position in steps, with the lower switch at 0. Redefining the counter changes offset and
    // leaves this alone.
    long long phys = 20000;
    long long offset = 0; // counter = phys + offset (low 16 bits)
    bool moving = false;
    long long targetPhys = 0;
    std::int64_t lastTick = 0;
    // Part of a step left over from the last advance, carried on so that frequent polling does not
    // slow the motor.
    double frac = 0;
    bool pressedBefore = false;
    std::uint32_t writeFail = 0, readFail = 0;
    int writeFailCount = 0, readFailCount = 0;
    bool loseStop = false, silent = false;
    std::deque<Pending> rx;
    std::vector<TCanMessage> sent;
};

Module& mod()
{
    static Module m;
    return m;
}

std::int64_t now()
{
    Module& m = mod();
    if (m.clock) return m.clock(m.clockUser);
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int counter()
{
    Module& m = mod();
    // Wraps like a 16-bit register: phys 19999 with offset -20000 gives -1, read as 65535.
    return static_cast<int>((m.phys + m.offset) & 0xFFFF);
}

bool pressed()
{
    return mod().phys <= 0;
}

void queue(std::uint32_t id, int len, const std::uint8_t* data, std::int64_t t)
{
    Module& m = mod();
    // Silence drops the module's own replies; flooded and injected frames bypass this function and
    // still arrive.
    if (m.silent) return;
    TCanMessage f{};
    f.ID = id;
    f.LEN = static_cast<std::uint8_t>(len);
    for (int i = 0; i < len; ++i)
        f.DATA[i] = data[i];
    m.rx.push_back({t + m.o.latency_ms, f});
}

void queuePosition(int command, std::int64_t t)
{
    const int c = counter();
    // High byte first: 20000 (0x4E20) goes out as 0x4E, 0x20.
    const std::uint8_t d[2] = {static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c & 0xFF)};
    queue(static_cast<std::uint32_t>(mod().block * 16 + command), 2, d, t);
}

void queueSwitches(bool state, std::int64_t t)
{
    const int input = std::clamp(mod().o.lower_input, 1, 4);
    // Active low: with input 1 pressed the byte is 0x0E, with it open 0x0F.
    const std::uint8_t bits = static_cast<std::uint8_t>(0x0F & ~(state ? 1u << (input - 1) : 0u));
    queue(static_cast<std::uint32_t>(mod().block * 16 + 2), 1, &bits, t);
}

// Moves the motor on to time t; the switch and the end of a move announce themselves.
void advance(std::int64_t t)
{
    Module& m = mod();
    if (!m.moving) {
        m.lastTick = t;
        return;
    }
    // A speed of zero or less keeps this huge budget, so a move finishes at once.
    double budget = 1e300;
    if (m.o.steps_per_ms > 0) {
        budget = static_cast<double>(t - m.lastTick) * m.o.steps_per_ms + m.frac;
        m.lastTick = t;
    }
    long long limit = m.targetPhys;
    if (limit < 0) limit = 0; // the lower switch stops every move down
    const long long dist = std::llabs(limit - m.phys);
    // Comparing before the cast matters, since 1e300 does not fit a long long. A budget of 7.5
    // over distance 100 gives step 7 and carries 0.5; over distance 5 it gives 5 and carries
    // nothing.
    const long long step = budget >= static_cast<double>(dist) ? dist : static_cast<long long>(budget);
    m.frac = budget >= static_cast<double>(dist) ? 0 : budget - static_cast<double>(step);
    m.phys += limit > m.phys ? step : -step;
    const bool now_pressed = pressed();
    if (now_pressed != m.pressedBefore) {
        queueSwitches(now_pressed, t);
        // A bouncing switch closes and opens again a few times as it opens.
        if (!now_pressed)
            for (int i = 0; i < m.o.bounces; ++i) {
                queueSwitches(true, t);
                queueSwitches(false, t);
            }
        m.pressedBefore = now_pressed;
    }
    // Also true for a move to the current position, which therefore still reports its end.
    if (m.phys == limit) {
        m.moving = false;
        queuePosition(7, t);
    }
}

void handle(const TCanMessage& f, std::int64_t t)
{
    Module& m = mod();
    const int len = std::min<int>(f.LEN, 8);
    // Handled before the block filter, so the module can be given its block whatever block it has
    // now. With block 4 it then answers to IDs 64 to 79.
    if (f.ID == 30) {
        if (len >= 7 && f.DATA[5] == m.o.module_number) m.block = f.DATA[6];
        return;
    }
    if (static_cast<int>(f.ID) / 16 != m.block) return;
    switch (f.ID % 16) {
    case 0:
        if (len >= 2) {
            const int target = f.DATA[0] * 256 + f.DATA[1];
            // The target is a counter value, so the difference is applied to phys: counter 100,
            // target 300 and phys 20000 give 20200.
            m.targetPhys = m.phys + (target - counter());
            m.moving = true;
            m.lastTick = t;
            m.frac = 0;
            // No time has passed yet, but an instant or zero-length move completes here, within
            // the write.
            advance(t);
        }
        break;
    case 1:
        // The motor stays put; value 0 at phys 20000 makes the offset -20000.
        if (len >= 2) m.offset = (f.DATA[0] * 256 + f.DATA[1]) - m.phys;
        break;
    case 2:
        queueSwitches(pressed(), t);
        break;
    case 5:
        queuePosition(5, t);
        break;
    case 7:
        m.moving = false;
        // The motor has stopped even when the reply is withheld.
        if (!m.loseStop) queuePosition(7, t);
        break;
    default:
        break;
    }
}

} // namespace

SIM_EXPORT std::uint32_t CAN_Init(std::uint16_t, int)
{
    Module& m = mod();
    ++m.inits;
    if (m.o.init_status != 0) return m.o.init_status;
    m.open = true;
    return 0;
}

SIM_EXPORT std::uint32_t CAN_Close()
{
    Module& m = mod();
    ++m.closes;
    m.open = false;
    return 0;
}

SIM_EXPORT std::uint32_t CAN_Write(TCanMessage* frame)
{
    Module& m = mod();
    if (!m.open) return VD_CAN_NO_DRIVER;
    // A forced failure returns before the frame is recorded or handled.
    if (m.writeFailCount > 0) {
        --m.writeFailCount;
        return m.writeFail;
    }
    const std::int64_t t = now();
    // Motion up to now must follow the old command before the new frame changes it.
    advance(t);
    m.sent.push_back(*frame);
    handle(*frame, t);
    return 0;
}

SIM_EXPORT std::uint32_t CAN_Read(TCanMessage* frame)
{
    Module& m = mod();
    if (!m.open) return VD_CAN_NO_DRIVER;
    if (m.readFailCount > 0) {
        --m.readFailCount;
        return m.readFail;
    }
    const std::int64_t t = now();
    advance(t);
    if (m.rx.empty() || m.rx.front().due > t) return VD_CAN_RX_EMPTY;
    *frame = m.rx.front().frame;
    m.rx.pop_front();
    return 0;
}

// Keeps the clock, the open state and the call counts; the rest starts afresh, including the
// block, which returns to 0.
SIM_EXPORT void vdcansim_reset(const VdCanSimOptions* options)
{
    Module& m = mod();
    auto clock = m.clock;
    auto user = m.clockUser;
    const int inits = m.inits, closes = m.closes;
    const bool open = m.open;
    m = Module{};
    if (options) m.o = *options;
    if (m.o.lower_input < 1 || m.o.lower_input > 4) m.o.lower_input = 1;
    m.clock = clock;
    m.clockUser = user;
    m.inits = inits;
    m.closes = closes;
    m.open = open;
    m.phys = m.o.physical;
    // Needs phys set first, or the next move could announce a switch change that never happened.
    m.pressedBefore = pressed();
}

SIM_EXPORT void vdcansim_set_clock(std::int64_t (*fn)(void*), void* user)
{
    mod().clock = fn;
    mod().clockUser = user;
}

SIM_EXPORT int vdcansim_init_count()
{
    return mod().inits;
}

SIM_EXPORT int vdcansim_close_count()
{
    return mod().closes;
}

SIM_EXPORT int vdcansim_open()
{
    return mod().open ? 1 : 0;
}

SIM_EXPORT int vdcansim_physical()
{
    // Brings the motion up to date, which can queue frames.
    advance(now());
    return static_cast<int>(mod().phys);
}

SIM_EXPORT int vdcansim_counter()
{
    // Does not advance: the value is as of the last advance.
    return counter();
}

SIM_EXPORT void vdcansim_fail_writes(std::uint32_t status, int count)
{
    mod().writeFail = status;
    mod().writeFailCount = count;
}

SIM_EXPORT void vdcansim_fail_reads(std::uint32_t status, int count)
{
    mod().readFail = status;
    mod().readFailCount = count;
}

SIM_EXPORT void vdcansim_flood(int frames, std::uint32_t id, std::uint8_t msgtype)
{
    const std::int64_t t = now();
    for (int i = 0; i < frames; ++i) {
        TCanMessage f{};
        f.ID = id;
        f.MSGTYPE = msgtype;
        f.LEN = 2;
        f.DATA[0] = static_cast<std::uint8_t>(i >> 8);
        f.DATA[1] = static_cast<std::uint8_t>(i);
        // Due at once, without the configured latency.
        mod().rx.push_back({t, f});
    }
}

SIM_EXPORT void vdcansim_mod_on()
{
    Module& m = mod();
    // Ends the move without a position frame.
    m.moving = false;
    TCanMessage f{};
    f.ID = 39;
    m.rx.push_back({now(), f});
}

SIM_EXPORT void vdcansim_lose_stop_replies(int on)
{
    mod().loseStop = on != 0;
}

SIM_EXPORT void vdcansim_silent(int on)
{
    mod().silent = on != 0;
}

SIM_EXPORT int vdcansim_sent_count()
{
    return static_cast<int>(mod().sent.size());
}

SIM_EXPORT int vdcansim_sent(int index, TCanMessage* out)
{
    const auto& s = mod().sent;
    if (index < 0 || index >= static_cast<int>(s.size()) || !out) return 0;
    *out = s[static_cast<std::size_t>(index)];
    return 1;
}

SIM_EXPORT int vdcansim_queued()
{
    // Includes frames not yet due.
    return static_cast<int>(mod().rx.size());
}

SIM_EXPORT void vdcansim_inject(const TCanMessage* frame)
{
    if (frame) mod().rx.push_back({now(), *frame});
}
