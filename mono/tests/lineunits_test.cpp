// The serial line units against a device on the far end of a pseudo-terminal.
#include "device_fixture.h"
#include "lineunits.h"
#include "services.h"

#include <QPlainTextEdit>
#include <QWidget>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using mono::COMn_SP2155U;
using mono::COMn_SP275U;
using mono::COMnU;
using mono::SerialLine;

using LineUnits = DeviceTest;

TEST_F(LineUnits, PortNames)
{
    // COM ports count from 1 and ttyS devices from 0, so COM1 is ttyS0 and COM12 is ttyS11. The
    // case of "com" is ignored, and an absolute path is passed through as it is.
    EXPECT_EQ(SerialLine::DevicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(SerialLine::DevicePath("com12"), "/dev/ttyS11");
    EXPECT_EQ(SerialLine::DevicePath("/tmp/x"), "/tmp/x");
    // An empty path means refused: a number below 1 or missing, anything after the number, a bare
    // device name or a relative path.
    for (const char* bad : {"COM0", "COM", "COM-1", "COM1x", "ttyS0", "", "../COM1"})
        EXPECT_EQ(SerialLine::DevicePath(bad), "") << bad;
}

TEST_F(LineUnits, MissingNonTtyAndBusyPortsAreRefused)
{
    COMn_SP275U().ComOpen(link("nothing-here"));
    EXPECT_FALSE(COMn_SP275U().open());
    // This file exists and can be opened; it is refused because it is not a terminal.
    folder.write("plain file", "notatty");
    COMn_SP275U().ComOpen(link("notatty"));
    EXPECT_FALSE(COMn_SP275U().open());
    // A refused port sends nothing and reads nothing; the wait ends at once.
    EXPECT_FALSE(COMn_SP275U().ComSendAndWait("?NM", 1000));
    EXPECT_EQ(COMnU().ComSendAndWait("L", 1000), -1);

    auto& sim = gratingSim();
    COMn_SP275U().ComOpen(sim.link());
    ASSERT_TRUE(COMn_SP275U().open());
    // The same port for a second unit is busy.
    COMn_SP2155U().ComOpen(sim.link());
    EXPECT_FALSE(COMn_SP2155U().open());
    // The path behind the link is refused too, so a port is busy under either of its names.
    COMnU().ComOpen(sim.slavePath());
    EXPECT_FALSE(COMnU().open());
    // Closing gives up the hold on the port, and the other unit can then open it.
    COMn_SP275U().ComClose();
    COMn_SP2155U().ComOpen(sim.link());
    EXPECT_TRUE(COMn_SP2155U().open());
}

TEST_F(LineUnits, PortIsRawAt9600)
{
    auto& sim = gratingSim();
    COMnU().ComOpen(sim.link());
    ASSERT_TRUE(COMnU().open());
    termios t{};
    ASSERT_EQ(tcgetattr(COMnU().fd(), &t), 0);
    // With these off, the terminal neither echoes, nor waits for a full line, nor turns bytes into
    // signals.
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
    // CR and LF must arrive as sent; the reader finds the line ends itself.
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // Eight data bits, and below no parity and one stop bit.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    // CLOCAL ignores the modem lines, so a device that raises no carrier can still be used.
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));

    // Out: the command and a CR, untouched. Back: nothing echoed by the line itself.
    sim.setSilent(true);
    EXPECT_EQ(COMnU().ComSendAndWait("V1", 200), 0);
    EXPECT_EQ(sim.received(), "V1\r");
    // In: CR LF ends the line as it arrives.
    sim.sendRaw("L42\r\n");
    EXPECT_EQ(COMnU().ComReadReply(), 2);
    EXPECT_EQ(COMnU().position(), 42);
}

TEST_F(LineUnits, CloseOfAPortNeverOpenedClosesNothing)
{
    // A descriptor of the test's own, which must still be open after both closes.
    const int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // Standard input may already be closed where the test runs, so its state is compared, not
    // assumed. A unit that took 0 for its descriptor would close it here.
    const bool zeroOpen = fcntl(0, F_GETFD) != -1;
    COMnU().ComClose();
    COMn_SP275U().ComClose();
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(fcntl(0, F_GETFD) != -1, zeroOpen);
    ::close(fd);
}

TEST_F(LineUnits, GratingDialectClassifiesAndParses)
{
    mono::GratingUnit& u = COMn_SP275U();
    struct Case {
        const char* line;
        int result;
    };
    // The unit keeps state between lines: this one starts list mode, in which numbered lines are
    // stored as grating names until an "ok" ends it.
    EXPECT_EQ(u.Classify("?GRATINGS"), 0);
    EXPECT_TRUE(u.listMode());
    // The literal is split because a hex escape takes in all the hex digits that follow, and the 1
    // would become part of it. The control character before the number must not hide the entry.
    EXPECT_EQ(u.Classify("\x1a"
                         "1  1200 g/mm BLZ= 500NM"),
              0);
    EXPECT_EQ(u.Classify(" 2  600 g/mm BLZ= 1000NM "), 0);
    // A number with no slot, or no number at all, is passed over without ending the list.
    EXPECT_EQ(u.Classify("9 out of range"), 0);
    EXPECT_EQ(u.Classify("x not a number"), 0);
    EXPECT_EQ(u.Classify("ok"), 1);
    EXPECT_FALSE(u.listMode());
    EXPECT_EQ(u.gratingName(1), "1200 g/mm BLZ= 500NM");
    EXPECT_EQ(u.gratingName(2), "600 g/mm BLZ= 1000NM");
    EXPECT_EQ(u.gratingName(3), "");
    // Outside list mode a grating line changes nothing.
    EXPECT_EQ(u.Classify("3  other"), 0);
    EXPECT_EQ(u.gratingName(3), "");

    EXPECT_EQ(u.Classify("?GRATING 2  ok"), 1);
    EXPECT_EQ(u.currentGrating(), 2);
    // Where the query stands in the line, not at a fixed column.
    EXPECT_EQ(u.Classify("  echo ?GRATING 3  ok"), 1);
    EXPECT_EQ(u.currentGrating(), 3);
    // The reply still counts as complete, but without a number the last grating, 3, stays.
    EXPECT_EQ(u.Classify("?GRATING x  ok"), 1);
    EXPECT_EQ(u.currentGrating(), 3);

    EXPECT_EQ(u.Classify("?NM 500.000 nm  ok"), 1);
    EXPECT_FLOAT_EQ(u.wavelength(), 500.0f);
    EXPECT_EQ(u.Classify("junk ?NM 612.5 nm  ok"), 1);
    EXPECT_FLOAT_EQ(u.wavelength(), 612.5f);
    // No number, nothing at all, or one too large for a float: the last wavelength is kept.
    for (const char* bad : {"?NM abc nm  ok", "?NM  ok", "?NM 1e999 nm ok", "?NM "})
        u.Classify(bad);
    EXPECT_FLOAT_EQ(u.wavelength(), 612.5f);

    // Blank lines are -1, no reply yet. "ok" is looked for anywhere in the line and in lower case
    // only, so "booked" counts and "OK" does not.
    const Case cases[] = {{"", -1}, {"   ", -1}, {"booked", 1}, {"error", 0}, {"OK", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(u.Classify(c.line), c.result) << c.line;
}

TEST_F(LineUnits, StepperDialectClassifies)
{
    mono::StepperUnit& u = COMnU();
    // The stepper's answers are judged against the last command, since a line equal to it is an
    // echo.
    u.ComSend("L0"); // not open: remembered all the same
    struct Case {
        const char* line;
        int result;
        int position;
    };
    // The rows run in order and share the position. "L0" is the echo of the command, result 1,
    // though it would also read as a position. Lines that give no position, including one too
    // large for an int, leave the last one alone: after " L-45 " it stays at -45.
    const Case cases[] = {
        {"", 0, 0},         {" \t", 0, 0},  {"L0", 1, 0},      {"L123", 2, 123},
        {" L-45 ", 2, -45}, {"L", -2, -45}, {"L12x", -2, -45}, {"L99999999999", -2, -45},
        {"L+5", -2, -45},   {"-E", 3, -45}, {"+E", 4, -45},    {"?", -2, -45},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(u.Classify(c.line), c.result) << c.line;
        EXPECT_EQ(u.position(), c.position) << c.line;
    }
    u.ComSend("");
    EXPECT_EQ(u.Classify("x"), -2) << "an empty last command matches nothing";
}

TEST_F(LineUnits, FirstPauseOnlyOnTheSp275Unit)
{
    // Two devices are needed because one port cannot be open in two units at once.
    auto& a = gratingSim();
    auto& b = gratingSim();
    COMn_SP275U().ComOpen(a.link());
    COMn_SP2155U().ComOpen(b.link());
    ASSERT_TRUE(COMn_SP275U().open() && COMn_SP2155U().open());
    // With the same 50 ms latency on both sides, the difference must come from the unit: at least
    // 100 ms with the pause, less without.
    a.setLatency(50);
    b.setLatency(50);
    std::int64_t t0 = host().clock;
    EXPECT_TRUE(COMn_SP275U().ComSendAndWait("?NM", 1000));
    const std::int64_t withPause = host().clock - t0;
    t0 = host().clock;
    EXPECT_TRUE(COMn_SP2155U().ComSendAndWait("?NM", 1000));
    const std::int64_t without = host().clock - t0;
    EXPECT_GE(withPause, 100);
    EXPECT_LT(without, 100);
}

TEST_F(LineUnits, FaultsEndWithinTheTimeOut)
{
    // A named way to upset the device, applied after the port has opened so that the exchange
    // fails and not the opening.
    struct Case {
        const char* name;
        std::function<void(vdsim::PtyDevice&)> fault;
    };
    const Case cases[] = {
        {"silent", [](vdsim::PtyDevice& s) { s.setSilent(true); }},
        {"silent for the command", [](vdsim::PtyDevice& s) { s.setSilentFor("?NM"); }},
        {"garbled", [](vdsim::PtyDevice& s) { s.setGarbled(true); }},
        {"endless line", [](vdsim::PtyDevice& s) { s.setEndless(true); }},
        {"slow", [](vdsim::PtyDevice& s) { s.setLatency(3000); }},
        {"unplugged", [](vdsim::PtyDevice& s) { s.unplug(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fault stays with its device, and the shared unit may still hold the port, so both
        // start afresh for each case.
        sims.clear();
        COMn_SP2155U().reset();
        auto& sim = gratingSim();
        COMn_SP2155U().ComOpen(sim.link());
        ASSERT_TRUE(COMn_SP2155U().open());
        c.fault(sim);
        const std::int64_t t0 = host().clock;
        EXPECT_FALSE(COMn_SP2155U().ComSendAndWait("?NM", 1000));
        // The unit may overrun its time-out by two byte waits and 30 ms, but no fault may hold it
        // longer.
        EXPECT_LE(host().clock - t0, 1000 + 2 * mono::kByteWaitMs + 30);
    }
}

TEST_F(LineUnits, EndlessLineIsCutAndIsNoReply)
{
    auto& sim = stepperSim();
    COMnU().ComOpen(sim.link());
    ASSERT_TRUE(COMnU().open());
    sim.sendRaw(std::string(10000, 'L') + "\r\n");
    EXPECT_EQ(COMnU().ComSendAndWait("X", 2000), 0);
    // A line is at most 4 KiB: the first read of a longer one gives up at the cap, the next reads the rest.
    auto& grating = gratingSim();
    COMn_SP2155U().ComOpen(grating.link());
    ASSERT_TRUE(COMn_SP2155U().open());
    grating.sendRaw(std::string(5000, 'x') + " ok\r\n");
    // The deadline is 100 seconds away, so the -1 comes from the cap on the line and not from time
    // running out. What remains of the 5003 characters ends in " ok", which the later read reports
    // as 1.
    EXPECT_EQ(COMn_SP2155U().ComReadReply(host().clock + 100000), -1);
    // The terminal hands on the rest once the first 4 KiB were taken, a little later.
    int r = -1;
    for (int i = 0; i < 50 && r == -1; ++i)
        r = COMn_SP2155U().ComReadReply();
    EXPECT_EQ(r, 1);
}

TEST_F(LineUnits, HangUpClosesThePortAndItOpensAgain)
{
    auto& sim = stepperSim();
    COMnU().ComOpen(sim.link());
    ASSERT_TRUE(COMnU().open());
    EXPECT_EQ(COMnU().ComSendAndWait("L", 500), 2);
    sim.unplug();
    // Unlike a mute device, which gives 0, a lost one gives -1 and closes the port. Plugging it in
    // again is not enough; the unit must be opened anew.
    EXPECT_EQ(COMnU().ComSendAndWait("L", 500), -1);
    EXPECT_FALSE(COMnU().open());
    sim.plug();
    COMnU().ComOpen(sim.link());
    ASSERT_TRUE(COMnU().open());
    EXPECT_EQ(COMnU().ComSendAndWait("L", 500), 2);
}

TEST_F(LineUnits, EchoOnlyIntoAVisibleMemoThatStillExists)
{
    auto& sim = gratingSim();
    mono::GratingUnit& u = COMn_SP275U();
    u.ComOpen(sim.link());
    auto* window = new QWidget;
    auto* memo = new QPlainTextEdit(window);
    u.setEcho(memo);
    // The window is never shown, so what decides is whether the memo itself is hidden, not whether
    // it is on screen.
    memo->hide();
    EXPECT_TRUE(u.ComSendAndWait("?NM", 500));
    EXPECT_TRUE(u.echoList().isEmpty());
    memo->show();
    EXPECT_TRUE(u.ComSendAndWait("?NM", 500));
    EXPECT_EQ(u.echoList().size(), 1);
    EXPECT_TRUE(memo->toPlainText().contains(QStringLiteral("?NM 0.000 nm")));
    // With the one line already listed this makes 61, more than the 50 that the list holds.
    for (int i = 0; i < 60; ++i)
        sim.sendRaw("line " + std::to_string(i) + "\r\n");
    // Reads until nothing is left; -1 means that no line is waiting.
    while (u.ComReadReply() != -1) {
    }
    EXPECT_EQ(u.echoList().size(), 50);
    // Deleting the window deletes the memo as its child, while the unit still has it set as its
    // echo target.
    delete window;
    // The memo went with its window: the next reply is echoed nowhere.
    EXPECT_EQ(u.echo(), nullptr);
    EXPECT_TRUE(u.ComSendAndWait("?NM", 500));
}
