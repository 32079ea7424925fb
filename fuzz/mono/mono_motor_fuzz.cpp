// The motor module's Poll, Stop, CheckResponding and friends over arbitrary
// frames and status words from the CAN interface.
#include "canbus.h"
#include "fuzz_host.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzhost::feed(data, size);
    // Fewer than four bytes leave the setup at zero and the input empty, so the module is still
    // initialised but no round runs.
    std::uint8_t setup[4] = {};
    fuzzhost::take(setup, sizeof setup);
    mono::TMotor m("OSTRAVEL");
    if (!m.libraryLoaded) __builtin_trap();
    m.MBlock = setup[0] & 0x7F;
    m.NumModule = setup[1];
    m.TimeOut = setup[2];
    m.LowerSwitch = 1 + setup[3] % 4;
    m.Initialize();
    // CAN traffic inside an operation draws on the same input, so the rounds can end well before
    // eight.
    for (int round = 0; round < 8 && fuzzhost::g_left > 0; ++round) {
        std::uint8_t op = 0;
        fuzzhost::take(&op, 1);
        switch (op % 8) {
        case 0:
            m.Poll();
            break;
        case 1:
            m.ReadPosition();
            break;
        case 2:
            m.Stop();
            break;
        case 3:
            m.CheckResponding();
            break;
        case 4:
            m.resetSeen = op & 0x80;
            // The same byte picks the case and the distance, 0 to 31 steps: 0x8C selects this
            // case, sets resetSeen and moves 17 steps up.
            m.Goto(m.position + (op >> 3));
            break;
        case 5: {
            std::uint16_t st = 0;
            fuzzhost::take(&st, 2);
            int code = 0;
            m.ErrorText(st, code);
            // A nonzero status has to yield a code from -242 to -1; zero is not checked.
            if (st != 0 && (code >= 0 || code < -242)) __builtin_trap();
            break;
        }
        case 6:
            m.RequestSwitches();
            break;
        default:
            m.Reinit();
            break;
        }
        // Checked after every operation; -1 is the one negative position accepted.
        if (m.position < -1 || m.position > 0xFFFF) __builtin_trap();
    }
    return 0;
}
