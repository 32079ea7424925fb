// The CAN binding, the frame log and the motor module's message set against
// the simulated CAN library.
#include "canbus.h"
#include "device_fixture.h"

#include <QFile>
#include <QTemporaryDir>

using mono::TMotor;

class Motor : public DeviceTest
{
  public:
    std::unique_ptr<TMotor> make()
    {
        auto m = std::make_unique<TMotor>("vdcansim");
        m->MBlock = 1;
        m->Current = 40;
        m->TimeOut = 200;
        return m;
    }
    static TCanMessage frame(std::uint32_t id, std::initializer_list<int> data, std::uint8_t type = 0)
    {
        TCanMessage f{};
        f.ID = id;
        f.MSGTYPE = type;
        f.LEN = static_cast<std::uint8_t>(data.size());
        int i = 0;
        for (int d : data)
            f.DATA[i++] = static_cast<std::uint8_t>(d);
        return f;
    }
    void TearDown() override
    {
        mono::CanSetLogging(false);
        DeviceTest::TearDown();
    }
};

TEST_F(Motor, StatusTable)
{
    auto m = make();
    ASSERT_TRUE(m->libraryLoaded);
    ASSERT_EQ(m->Initialize(), 0);
    struct Case {
        std::uint32_t status;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {0x0011, -224, "Error $E0: Motor hardware not responding."},
        {0x0002, -225, "Error $E1: Motor hardware not responding."},
        {0x1400, -233, "Error $E9: Motor hardware not responding."},
        {0x1000, -235, "Error $EB: Motor hardware not responding."},
        {0x2000, -239, "Error $EF: Motor hardware not responding."},
        {0x4000, -240, "Error $F0: Motor hardware not responding."},
        {0x8000, -241, "Error $F1: Motor hardware not responding."},
        // Matching no row is a fault all the same, never success.
        {0x0020, -238, "Error $EE: Motor hardware not responding."},
        {0x10000, -238, "Error $EE: Motor hardware not responding."},
    };
    for (const Case& c : cases) {
        int code = 0;
        const int sentBefore = canSim().sentCount();
        m->ErrorText(c.status, code);
        EXPECT_EQ(code, c.code) << std::hex << c.status;
        EXPECT_EQ(m->lastError, c.text);
        EXPECT_EQ(canSim().sentSince(sentBefore).at(0), "23:0:") << "every fault stops the motor first";
    }
    int code = 5;
    m->ErrorText(0, code);
    EXPECT_EQ(code, 0);
}

TEST_F(Motor, InitializeSendsTheSetUpAndPollTakesReplies)
{
    const int before = canSim().sentCount();
    const int inits = canSim().initCount();
    auto m = make();
    EXPECT_EQ(m->status, -1);
    EXPECT_EQ(m->position, -1);
    EXPECT_EQ(canSim().initCount(), inits + 1);
    ASSERT_EQ(m->Initialize(), 0);
    EXPECT_EQ(
        canSim().sentSince(before),
        (std::vector<std::string>{"30:8:0 0 0 0 0 0 1 10", "20:8:0 0 0 0 0 0 0 0", "19:1:40", "17:2:128 0"}));
    EXPECT_EQ(m->position, 0x8000);
    EXPECT_EQ(m->status, 0);

    const TCanMessage sw = frame(18, {0x0E});
    canSim().inject(&sw);
    const TCanMessage pos = frame(21, {0x12, 0x34});
    canSim().inject(&pos);
    EXPECT_EQ(m->Poll(), 0);
    EXPECT_TRUE(m->switchPressed(1));
    EXPECT_FALSE(m->switchPressed(2) || m->switchPressed(3) || m->switchPressed(4));
    EXPECT_EQ(m->position, 4660);

    // Frames of another kind, and replies too short to carry a position, are skipped.
    const TCanMessage remote = frame(21, {0x00, 0x01}, VD_CAN_MSGTYPE_REMOTE);
    const TCanMessage ext = frame(21, {0x00, 0x02}, VD_CAN_MSGTYPE_EXTENDED);
    const TCanMessage odd = frame(21, {0x00, 0x03}, 0x80);
    TCanMessage shortReply = frame(21, {0x00});
    TCanMessage longLen = frame(21, {0x00, 0x05});
    longLen.LEN = 200;
    for (const TCanMessage* f : std::initializer_list<const TCanMessage*>{&remote, &ext, &odd, &shortReply})
        canSim().inject(f);
    EXPECT_EQ(m->Poll(), 0);
    EXPECT_EQ(m->position, 4660);
    canSim().inject(&longLen);
    EXPECT_EQ(m->Poll(), 0);
    EXPECT_EQ(m->position, 5);
}

TEST_F(Motor, PollTakesAtMost21Frames)
{
    auto m = make();
    ASSERT_EQ(m->Initialize(), 0);
    canSim().flood(30, 0x300, 0);
    EXPECT_EQ(m->Poll(), 0);
    EXPECT_EQ(canSim().queued(), 9);
}

TEST_F(Motor, ReadErrorsGoThroughTheStatusTable)
{
    auto m = make();
    ASSERT_EQ(m->Initialize(), 0);
    canSim().failReads(VD_CAN_BUS_HEAVY, 1);
    EXPECT_EQ(m->Poll(), -227);
    EXPECT_EQ(m->lastError, "Error $E3: Motor hardware not responding.");
    canSim().failWrites(VD_CAN_TX_FULL, 1);
    EXPECT_EQ(m->ReadPosition(), -230);
}

TEST_F(Motor, GotoAfterModOnIsRefused)
{
    auto m = make();
    ASSERT_EQ(m->Initialize(), 0);
    m->resetSeen = false;
    EXPECT_EQ(m->Goto(0x8010), 0);
    EXPECT_EQ(m->status, 1);
    canSim().modOn();
    EXPECT_EQ(m->Poll(), 1);
    EXPECT_TRUE(m->resetSeen);
    const int before = canSim().sentCount();
    EXPECT_EQ(m->Goto(0x8020), -3);
    EXPECT_EQ(m->lastError, "Calibration position passed or power down.");
    EXPECT_EQ(canSim().sentCount(), before);
}

TEST_F(Motor, StopEndsAfterItsTimeOutWhateverArrives)
{
    auto m = make();
    ASSERT_EQ(m->Initialize(), 0);
    EXPECT_EQ(m->Stop(), 0);
    canSim().loseStop(1);
    std::int64_t t0 = host().clock;
    EXPECT_EQ(m->Stop(), -2);
    EXPECT_LE(host().clock - t0, 200 + 20);
    EXPECT_EQ(m->lastError, "Error $F2: Motor hardware not responding.");
    canSim().loseStop(0);
    // A bus that never runs dry does not hold the stop either.
    canSim().flood(100000, 0x300, 0);
    t0 = host().clock;
    m->Stop();
    EXPECT_LE(host().clock - t0, 200 + 20);
}

TEST_F(Motor, CheckResponding)
{
    auto m = make();
    ASSERT_EQ(m->Initialize(), 0);
    EXPECT_EQ(m->CheckResponding(), 0);
    canSim().silent(1);
    const std::int64_t t0 = host().clock;
    EXPECT_EQ(m->CheckResponding(), -242);
    EXPECT_LE(host().clock - t0, 200 + 20);
    ASSERT_EQ(host().boxes.size(), 1u);
    EXPECT_EQ(host().boxes[0].text, "Error $F2: Motor hardware not responding.");
    EXPECT_EQ(m->lastError, host().boxes[0].text);
}

TEST_F(Motor, LibraryNamesAndLifetime)
{
    for (const char* bad : {"../vdcansim", "/tmp/vdcansim", "nosuchlib", ""}) {
        host().boxes.clear();
        TMotor m(bad);
        EXPECT_FALSE(m.libraryLoaded) << bad;
        ASSERT_EQ(host().boxes.size(), 1u);
        EXPECT_EQ(host().boxes[0].text, "Unable to load motor library.");
    }
    const int inits = canSim().initCount(), closes = canSim().closeCount();
    {
        TMotor m("vdcansim");
        EXPECT_TRUE(m.libraryLoaded);
        EXPECT_EQ(m.canStatus, 0);
        EXPECT_TRUE(mono::CanLibraryBound());
    }
    EXPECT_EQ(canSim().initCount(), inits + 1);
    EXPECT_EQ(canSim().closeCount(), closes + 1);
    EXPECT_FALSE(mono::CanLibraryBound());
}

TEST_F(Motor, FrameTextAndLog)
{
    EXPECT_EQ(mono::CanMessageText(frame(3, {40})), "SET CURR. ; Type:  00; Data:  28");
    EXPECT_EQ(mono::CanMessageText(frame(0x123, {1, 0xAB}, 2)), "ID:  0123 ; Type:  02; Data:  01 ab");
    EXPECT_EQ(mono::CanMessageText(frame(39, {})), "MOD ON    ; Type:  00; Data: ");

    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("protocol.txt")).toStdString();
    mono::CanLogCreate(path);
    auto m = make();
    m->MBlock = 0;
    ASSERT_EQ(m->Initialize(), 0);
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.exists());
    EXPECT_EQ(f.size(), 0) << "logging is off: the file is never touched";
    mono::CanSetLogging(true);
    m->Reinit();
    canSim().failWrites(VD_CAN_BUS_OFF | VD_CAN_TX_FULL, 1);
    m->RequestSwitches();
    mono::CanLogLine("START CALIBRATION");
    mono::CanSetLogging(false);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString log = QString::fromLatin1(f.readAll());
    EXPECT_TRUE(log.contains(QStringLiteral("SENT              : SET CURR. ; Type:  00; Data:  28\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR SENDING     : BUS_OFF QXMT_FULL \n")));
    EXPECT_TRUE(log.contains(QStringLiteral("\n*** START CALIBRATION ***\n\n")));
}
