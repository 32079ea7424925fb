// The real start-up on the simulated machine, in this process, and the
// command line, help and support texts around it.
#include "AppTexts.h"
#include "CommandLine.h"
#include "Help.h"
#include "AboutDlg.h"
#include "board_probe.h"
#include "child_process.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace vdui;
using vdtest::ProgramRun;

namespace
{

using StartupTest = vdtest::ProgramTest;

// Checks a start with no arguments and no named profile from several sides: the chosen index, the
// toolbar label, the rate timer, the hardware text and the About box must agree on one board.
TEST_F(StartupTest, DefaultBoardNamesItselfInTheToolbarAndTheAboutBox)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    // The joined messages are printed on failure, so an unexpected box shows its words and not
    // just a false result.
    EXPECT_TRUE(run.MessageTexts().isEmpty()) << run.MessageTexts().join(QStringLiteral("|")).toStdString();
    EXPECT_EQ(g_nDevIdx, 0);
    EXPECT_EQ(run.Frame()->DeviceLabel()->text(), QStringLiteral("Valdorix 470 F  S/N 1000001"));
    EXPECT_TRUE(run.Frame()->isVisible());
    EXPECT_TRUE(run.Doc()->m_Histogram.m_bHardwareActive);
    // Calibrated once by the first activation; the board keeps the program awake.
    EXPECT_FALSE(run.View()->m_strResultText.isEmpty());
    EXPECT_TRUE(run.services.power.KeepingAwake());
    EXPECT_TRUE(run.View()->TimerActive(kRateTimer)); // the rate display

    const std::string hw = run.app.HardwareText();
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    // The later find calls accept their line anywhere after it.
    EXPECT_EQ(hw.rfind("Device # 0    Serial #  1000001\nHardware part number  ", 0), 0u) << hw;
    EXPECT_NE(hw.find("\nHardware version   "), std::string::npos) << hw;
    EXPECT_NE(hw.find("\nDriver version  "), std::string::npos) << hw;
    EXPECT_NE(hw.find("\nFeature set  "), std::string::npos) << hw;
    EXPECT_NE(hw.find("\nBase resolution  "), std::string::npos) << hw;
    EXPECT_EQ(hw.find("ERROR"), std::string::npos) << hw;
    const std::string& about = run.app.AboutText();
    EXPECT_EQ(about.rfind("Valdorix 470\nSoftware version ", 0), 0u) << about;
    EXPECT_NE(about.find("\nBuild  "), std::string::npos);

    // The dialog is built from the same app object, so its labels must equal the strings already
    // checked above.
    CAboutDlg dlg(&run.app);
    EXPECT_EQ(dlg.HardwareLabel()->text().toStdString(), hw);
    EXPECT_EQ(dlg.VersionLabel()->text().toStdString(), run.app.VersionText());

    // Idle updates show the program state.
    run.app.OnIdle(0);
    // The comparison is exact, so the 35 leading spaces belong to the expected pane text; a change
    // of padding fails here.
    EXPECT_EQ(run.Frame()->StatePane()->text(), QString(35, QLatin1Char(' ')) + QStringLiteral("READY"));
}

// The configuration holds only a comment line and so describes no board. Start still succeeds,
// with one message and no rate timer.
TEST_F(StartupTest, WithoutABoardTheProgramRunsInFileViewingMode)
{
    QTemporaryDir dir;
    const QString cfg = vdtest::WriteFile(dir, QStringLiteral("none.cfg"), "# no hardware at all\n");
    ASSERT_FALSE(cfg.isEmpty());
    ProgramRun run({}, cfg.toLocal8Bit().constData());
    ASSERT_TRUE(run.Start());
    // ASSERT leaves the test on a wrong count, so the element read below is not taken from an
    // empty list.
    ASSERT_EQ(run.MessageTexts().size(), 1);
    // The whole text is compared, including the blanks before line breaks and at the end.
    EXPECT_EQ(run.MessageTexts()[0],
              QStringLiteral("Could not open any Valdorix 470 device. \nHave device and driver "
                             "been installed properly?  \n\n\nProgram will run in file viewing "
                             "mode.  "));
    EXPECT_EQ(run.Frame()->DeviceLabel()->text(), QStringLiteral("File Viewing Mode"));
    EXPECT_EQ(run.app.HardwareText(), "Valdorix hardware is not accessible.");
    // The line breaks on both sides require the sentence to be a line of its own inside the longer
    // About text.
    EXPECT_NE(run.app.AboutText().find("\nValdorix hardware is not accessible.\n"), std::string::npos);
    EXPECT_FALSE(run.View()->TimerActive(kRateTimer));
    CAboutDlg dlg(&run.app);
    EXPECT_EQ(dlg.HardwareLabel()->text(), QStringLiteral("Valdorix hardware is not accessible."));
}

// Serial 1000002 belongs to index 1, so a start that ignored the switch and took the first board
// would fail on the index, the label and the hardware text.
TEST_F(StartupTest, TwoBoardsAndAWantedSerialTakeThatBoard)
{
    ProgramRun run({QStringLiteral("/SERIAL=1000002")}, "two-boards");
    ASSERT_TRUE(run.Start());
    EXPECT_TRUE(run.MessageTexts().isEmpty()) << run.MessageTexts().join(QStringLiteral("|")).toStdString();
    EXPECT_EQ(g_nDevIdx, 1);
    EXPECT_EQ(run.Frame()->DeviceLabel()->text(), QStringLiteral("Valdorix 470 C  S/N 1000002"));
    EXPECT_EQ(run.app.HardwareText().rfind("Device # 1    Serial #  1000002\n", 0), 0u);
}

// Here a board is found but its initialisation fails. The label therefore keeps the serial number
// instead of changing to File Viewing Mode, while the hardware stays inactive and the rate timer
// is off.
TEST_F(StartupTest, AFailingInitialisationReportsAndViewsFiles)
{
    ProgramRun run({}, "faults");
    ASSERT_TRUE(run.Start());
    ASSERT_FALSE(run.MessageTexts().isEmpty());
    EXPECT_TRUE(run.MessageTexts()[0].startsWith(QStringLiteral("Hardware_Init: ")))
        << run.MessageTexts()[0].toStdString();
    // Only the start and the end are fixed; the error text between them is left open. This ending
    // has no trailing blanks, unlike the message for no device.
    EXPECT_TRUE(run.MessageTexts()[0].endsWith(QStringLiteral("\n\nProgram will run in file viewing mode.")));
    EXPECT_FALSE(run.Doc()->m_Histogram.m_bHardwareActive);
    EXPECT_EQ(run.Frame()->DeviceLabel()->text(), QStringLiteral("Device S/N 1000010"));
    EXPECT_FALSE(run.View()->TimerActive(kRateTimer));
}

TEST_F(StartupTest, ABadSimulationFileIsReportedOnStderrThenFilesAreViewed)
{
    QTemporaryDir dir;
    const QString cfg = vdtest::WriteFile(dir, QStringLiteral("bad.cfg"), "[board 0]\nno_such_key = 1\n");
    ASSERT_FALSE(cfg.isEmpty());
    // The simulator writes its complaint to stderr: catch it in a file.
    const QString errPath = dir.filePath(QStringLiteral("stderr.txt"));
    // Text buffered so far must go out before descriptor 2 is switched, or it would land in the
    // file.
    fflush(stderr);
    // This duplicate keeps the original stderr reachable; without it the dup2 below would lose it
    // for the rest of the test program.
    const int saved = dup(2);
    const int fd = open(errPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Descriptor 2 now refers to the file and keeps it open by itself, so the extra descriptor can
    // be closed.
    dup2(fd, 2);
    close(fd);
    // Results are copied out of the block and checked only after stderr is back. An ASSERT inside
    // would return from the test with stderr still going to the file.
    bool started;
    QStringList messages;
    QString label;
    {
        ProgramRun run({}, cfg.toLocal8Bit().constData());
        started = run.Start();
        messages = run.MessageTexts();
        // The frame may be null when the start fails; the label is then empty and the checks below
        // report the failure.
        label = run.Frame() ? run.Frame()->DeviceLabel()->text() : QString();
    }
    // Flushed while descriptor 2 is still the file, so that buffered complaints end up there and
    // not on the restored stderr.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    ASSERT_TRUE(started);
    QFile err(errPath);
    ASSERT_TRUE(err.open(QIODevice::ReadOnly));
    const QString text = QString::fromLocal8Bit(err.readAll());
    EXPECT_TRUE(text.contains(cfg + QStringLiteral(":2:"))) << text.toStdString();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Could not open any Valdorix 470 device.")));
    EXPECT_EQ(label, QStringLiteral("File Viewing Mode"));
}

// A child process takes board 0 first, then the program starts in this process with the same
// profile. With one board it falls back to viewing files; with two it skips the busy one and takes
// serial 1000002 without any message.
TEST_F(StartupTest, ABoardHeldByAnotherCopyIsBusyAndALaterCopyTakesTheNextFreeOne)
{
    struct Case {
        const char* profile;
        const char* message; // empty: none
        const char* label;
    } cases[] = {
        {nullptr,
         "Could not open any Valdorix 470 device. \nThe device may be in use by other software  \n(1 busy "
         "device was "
         "found).\n\nProgram will run in file viewing mode.  ",
         "File Viewing Mode"},
        {"two-boards", "", "Valdorix 470 C  S/N 1000002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile ? c.profile : "default");
        // The fixture is set up once for the test, not once for each pass of the loop, so every
        // case clears the profile itself.
        vdtest::ClearProfile();
        // Declared before the child process and so destroyed after it: the child's settings folder
        // outlasts the child.
        QTemporaryDir other;
        // Ended by this guard however the case ends.
        vdtest::ChildProcess first;
        QProcessEnvironment env = vdtest::HeadlessEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), other.path());
        // Must come before the getenv below, which hands the child the simulation setting in force
        // for this case.
        vdtest::UseProfile(c.profile);
        const QString simVariable = QLatin1String(vdmachine::kSimConfigVariable);
        // The environment was built before the profile was chosen, so the variable is set or
        // removed explicitly. Both copies then see the same simulated boards.
        if (const char* sim = std::getenv(vdmachine::kSimConfigVariable))
            env.insert(simVariable, QString::fromLocal8Bit(sim));
        else
            env.remove(simVariable);
        ASSERT_TRUE(first.Start(QStringLiteral(VALDORIX_PATH), {}, env));
        // Wait until the first copy holds board 0: the library then finds it busy.
        bool busy = false;
        // Sleeps before each probe and stops at the first result of -2. A hundred rounds of 100 ms
        // give the other copy about ten seconds to take the board.
        for (int i = 0; i < 100 && !busy; ++i) {
            QThread::msleep(100);
            busy = vdcore::testing::ProbeBoard(0) == -2;
        }
        // Comes after the last probe and before the program starts here. It stands ahead of the
        // ASSERT so that it also runs when the wait has failed.
        vdmachine::ShutdownMachine();
        ASSERT_TRUE(busy) << "the other copy never took the board";
        {
            ProgramRun run({}, c.profile);
            ASSERT_TRUE(run.Start());
            // An empty expected message starts with the terminating zero, which selects the branch
            // that demands no message at all.
            if (*c.message) {
                ASSERT_EQ(run.MessageTexts().size(), 1);
                EXPECT_EQ(run.MessageTexts()[0], QString::fromLatin1(c.message));
            } else {
                EXPECT_TRUE(run.MessageTexts().isEmpty()) << run.MessageTexts().join('|').toStdString();
            }
            EXPECT_EQ(run.Frame()->DeviceLabel()->text(), QString::fromLatin1(c.label));
        }
        // Sent only after the block above has ended, so the first copy held its board during the
        // whole second run.
        first.Terminate(); // SIGTERM: closes as the close button does, exit 0
        ASSERT_TRUE(first.WaitForFinished(20000));
        // A process killed by SIGTERM would count as signalled; this and exit code 0 together show
        // that the program handled the signal and closed in order.
        EXPECT_FALSE(first.Signalled());
        EXPECT_EQ(first.ExitCode(), 0) << first.StandardError().toStdString();
    }
}

// ---------------------------------------------------------------------------
// Command line

TEST(CommandLineTest, SwitchesSerialAndFile)
{
    // The rows fix these rules: a switch starts with a slash or a dash, its name ignores case,
    // unknown switches are dropped, and the first of two file names wins. Without a leading mark,
    // "serial=1234567" is a file name.
    struct Case {
        QStringList args;
        const char* serial;
        const char* file;
    } cases[] = {
        {{QStringLiteral("/SERIAL=1234567")}, "1234567", ""},
        {{QStringLiteral("-serial=1234567")}, "1234567", ""},
        {{QStringLiteral("/Serial=1234567")}, "1234567", ""},
        {{QStringLiteral("-SeRiAl=Ab12cD")}, "Ab12cD", ""}, // the serial keeps its case
        {{QStringLiteral("serial=1234567")}, "", "serial=1234567"},
        {{QStringLiteral("/data/run1.vhu")}, "", "/data/run1.vhu"}, // a path, not a switch
        {{QStringLiteral("/data/run1.vhu"), QStringLiteral("-serial=7")}, "7", "/data/run1.vhu"},
        {{QStringLiteral("-serial=7"), QStringLiteral("/data/run1.vhu")}, "7", "/data/run1.vhu"},
        {{QStringLiteral("-p"), QStringLiteral("/data/a.vhu")}, "", "/data/a.vhu"}, // printing is not done
        {{QStringLiteral("-Embedding"), QStringLiteral("-unknown=3")}, "", ""},
        {{QStringLiteral("/a.vhu"), QStringLiteral("/b.vhu")}, "", "/a.vhu"},
    };
    for (const Case& c : cases) {
        // A new object for each row, so a serial or file from the row before cannot hide a missing
        // one.
        CDeviceCommandLineInfo info;
        info.Parse(c.args);
        EXPECT_EQ(info.m_strWantedSerial, QString::fromLatin1(c.serial)) << c.args.join(' ').toStdString();
        EXPECT_EQ(info.m_strFileName, QString::fromLatin1(c.file)) << c.args.join(' ').toStdString();
    }
}

// The data file is written by a first run of the program, so it is valid for the second run, which
// gets the path ahead of the switch.
TEST_F(StartupTest, AFileNamedBeforeTheSerialSwitchOpens)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("decay.vhu"));
    {
        ProgramRun run;
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(run.Doc()->OnSaveDocument(path.toStdString()));
    }
    ASSERT_TRUE(QFile::exists(path));
    ProgramRun run({path, QStringLiteral("-serial=1000001")});
    ASSERT_TRUE(run.Start());
    // The document takes the path only from the opened file, as the unreadable file in the next
    // test leaves it empty.
    EXPECT_EQ(QString::fromStdString(run.Doc()->GetPathName()), path);
    EXPECT_EQ(g_nDevIdx, 0);
}

TEST_F(StartupTest, AnUnreadableFileGivesTheDocumentsMessageAndAnEmptyDocument)
{
    QTemporaryDir dir;
    const QString path = vdtest::WriteFile(dir, QStringLiteral("broken.vhu"), "this is not a data file");
    ASSERT_FALSE(path.isEmpty());
    ProgramRun run({path});
    ASSERT_TRUE(run.Start());
    // The wording is left open here; what counts is that something is said and the start goes on.
    EXPECT_FALSE(run.MessageTexts().isEmpty());
    EXPECT_TRUE(run.Doc()->GetPathName().empty());
    EXPECT_TRUE(run.Frame()->isVisible());
}

// The text is first taken from a run in this process, then a separate process is started on the
// same file and must print that same text after the caption.
TEST_F(StartupTest, HeadlessAMessageBoxAlsoWritesItsCaptionAndTextToStderr)
{
    QTemporaryDir dir;
    const QString path = vdtest::WriteFile(dir, QStringLiteral("corrupt.vhu"), "this is not a data file");
    ASSERT_FALSE(path.isEmpty());
    QString text; // what the program says about the file
    {
        ProgramRun run({path});
        ASSERT_TRUE(run.Start());
        ASSERT_EQ(run.MessageTexts().size(), 1);
        text = run.MessageTexts()[0];
    }
    // The child gets a settings folder of its own, apart from the one used by the run above.
    QTemporaryDir config;
    QProcessEnvironment env = vdtest::HeadlessEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    vdtest::ChildProcess program;
    ASSERT_TRUE(program.Start(QStringLiteral(VALDORIX_PATH), {path}, env));
    const QByteArray expected = (QStringLiteral("Valdorix470: ") + text).toLocal8Bit();
    // Stderr grows while the child runs, so it is read again until the text appears. A contains
    // test allows other output around it.
    EXPECT_TRUE(vdtest::WaitFor([&] { return program.StandardError().contains(expected); }, 30000))
        << program.StandardError().toStdString();
    // The box is still there for a signal to close, as a user would.
    EXPECT_TRUE(program.Running());
    program.Terminate();
    ASSERT_TRUE(program.WaitForFinished(20000));
    EXPECT_FALSE(program.Signalled());
    EXPECT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();
}

// ---------------------------------------------------------------------------
// Help

TEST(HelpTest, TheHelpPageIsNamedFromTheProgramsBaseName)
{
    // An extension is replaced and a name without one gets .html added, so "Valdorix" and
    // "Valdorix.bin" share one page.
    EXPECT_EQ(HelpRouter::HelpPathFor(QStringLiteral("/opt/vd/Valdorix")),
              QStringLiteral("/opt/vd/Valdorix.html"));
    EXPECT_EQ(HelpRouter::HelpPathFor(QStringLiteral("/opt/vd/Valdorix.bin")),
              QStringLiteral("/opt/vd/Valdorix.html"));
    EXPECT_EQ(HelpRouter::HelpPathFor(QStringLiteral("/usr/bin/vd")), QStringLiteral("/usr/bin/vd.html"));
}

TEST(HelpTest, RequestsOpenTheirTopic)
{
    // The router is not handed this object, yet its requests are recorded in it, so it must exist
    // while the router is used.
    ScriptedServices services;
    HelpRouter help;
    help.SetHelpPath(QStringLiteral("/opt/vd/Valdorix.html"));
    // Several context numbers can share a topic: 0x200E2 and 0x200E3 both lead to 20084, while
    // 0x20080 keeps its own. The fragment carries the hexadecimal digits without the 0x.
    struct Case {
        unsigned data, command;
        const char* url; // empty: nothing opens
    } cases[] = {
        {0x200E3, kHelpContext, "file:///opt/vd/Valdorix.html#context-20084"},
        {0x200E2, kHelpContextPopup, "file:///opt/vd/Valdorix.html#context-20084"},
        {0x20080, kHelpContext, "file:///opt/vd/Valdorix.html#context-20080"},
        {0, kHelpIndex, "file:///opt/vd/Valdorix.html#index"},
        {0, kHelpFinder, "file:///opt/vd/Valdorix.html"},
        {0, kHelpQuit, ""},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so the count of one below means this request alone.
        services.urls.opened.clear();
        help.WinHelp(c.data, c.command);
        if (*c.url) {
            ASSERT_EQ(services.urls.opened.size(), 1u);
            EXPECT_EQ(services.urls.opened[0].toString(), QString::fromLatin1(c.url));
            EXPECT_EQ(help.HelpWindow(), 1);
        } else {
            EXPECT_TRUE(services.urls.opened.empty());
            // The quit row comes last, after rows that left the value at 1, so 0 shows that
            // quitting resets it.
            EXPECT_EQ(help.HelpWindow(), 0);
        }
    }
    services.urls.opened.clear();
    help.HelpSearch();
    ASSERT_EQ(services.urls.opened.size(), 1u);
    EXPECT_EQ(services.urls.opened[0].fragment(), QStringLiteral("search"));
}

TEST_F(StartupTest, HelpInAMessageBoxOpensTheTopicAndTheBoxStays)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    // The 2 in the scripted answer matches the two pages expected below: help is asked for twice
    // before the box returns No.
    run.services.messages.Push(ScriptedMessageBoxes::Answer{vdcore::kIdNo, 2, 0, {}});
    const int r = run.app.MessageBoxWithHelp(run.Frame(), QStringLiteral("Question?"),
                                             int(vdcore::kMsgYesNo) | int(vdcore::kMsgIconQuestion), 0x200E2);
    EXPECT_EQ(r, vdcore::kIdNo); // the answer given after the help presses
    ASSERT_EQ(run.services.urls.opened.size(), 2u);
    EXPECT_EQ(run.services.urls.opened[0].fragment(), QStringLiteral("context-20084"));
    const auto& shown = run.services.messages.shown.back().request;
    EXPECT_EQ(shown.caption, QStringLiteral("Valdorix470"));
    // The single flag value passed in arrives split, with the buttons and the icon compared
    // separately.
    EXPECT_EQ(shown.buttons, vdcore::kMsgYesNo);
    EXPECT_EQ(shown.icon, vdcore::kMsgIconQuestion);
    EXPECT_EQ(run.app.Help().HelpPath(), HelpRouter::HelpPathFor(QStringLiteral(VALDORIX_PATH)));
    // F1 in the main window asks for the main window's topic.
    run.services.urls.opened.clear();
    // OnHelp takes no window argument, so the main window is made active before the call.
    run.Frame()->activateWindow();
    run.app.OnHelp();
    ASSERT_EQ(run.services.urls.opened.size(), 1u);
    EXPECT_EQ(run.services.urls.opened[0].fragment(), QStringLiteral("context-20080"));
}

// ---------------------------------------------------------------------------
// Support text

TEST(SupportTextTest, NamesTheSystemAndTheProgramsWordSize)
{
    // A made-up os-release file keeps the expected product name independent of the machine that
    // runs the test.
    QTemporaryDir dir;
    const QString osRelease = vdtest::WriteFile(dir, QStringLiteral("os-release"),
                                                "NAME=Sample\nPRETTY_NAME=\"Sample Linux 12\"\n");
    ASSERT_FALSE(osRelease.isEmpty());
    SystemFacts facts = ReadSystemFacts(false, osRelease.toLocal8Bit().constData());
    // The value comes from PRETTY_NAME and not from NAME, and its quotation marks are removed.
    EXPECT_EQ(facts.productName, "Sample Linux 12");
    // These two describe the real machine, so only their presence can be checked.
    EXPECT_FALSE(facts.libc.empty());
    EXPECT_FALSE(facts.kernel.empty());
    const std::string text = ComposeSupportText("ABOUT\n", facts);
    // The About text ends with a line break of its own, and a blank line must follow before the
    // system part.
    EXPECT_EQ(text.rfind("ABOUT\n\nSystem reports ", 0), 0u) << text;
    EXPECT_NE(text.find("\nC library version is " + facts.libc), std::string::npos);
    EXPECT_NE(text.find("\nProduct name: Sample Linux 12"), std::string::npos);
    // A 64-bit program says so.
    EXPECT_NE(text.find(sizeof(void*) == 8 ? "\nPlatform: 64 bit\n" : "\nPlatform: 32 bit\n"),
              std::string::npos);
    EXPECT_EQ(text.find("Running in Wine"), std::string::npos);
    // Only this flag changes between the two texts, so the Wine line depends on it alone.
    facts.usbBridged = true;
    EXPECT_NE(ComposeSupportText("", facts).find("\nRunning in Wine\n"), std::string::npos);
    // Without an os-release file the product line is left out.
    const SystemFacts none = ReadSystemFacts(false, "/nonexistent/os-release");
    EXPECT_EQ(ComposeSupportText("", none).find("Product name"), std::string::npos);
}

} // namespace
