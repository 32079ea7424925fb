// Other copies of the program that tests start: none outlives the test that
// started it, however that test ends.
#include "child_process.h"
#include "ui_test_support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{

constexpr char kDieVariable[] = "VD_TEST_DIE_WITH_A_COPY";

// Whether the process is gone (or a zombie nobody has reaped yet).
bool Gone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray s = stat.readAll();
    const int close = s.lastIndexOf(')');
    return close < 0 || s.mid(close + 2, 1) == "Z";
}

QProcessEnvironment Headless()
{
    QProcessEnvironment env = vdtest::HeadlessEnvironment();
    env.remove(QLatin1String(kDieVariable));
    return env;
}

// Run by the test below in a process of its own: starts a copy of the program,
// tells its number and dies at once, as a process killed by a sanitizer does.
TEST(OtherCopyTest, HelperStartsACopyAndDies)
{
    if (!std::getenv(kDieVariable)) GTEST_SKIP() << "run by ACopyEndsWhenTheTestProcessDies";
    auto* copy = new vdtest::ChildProcess; // never destroyed: the process dies with it running
    if (!copy->Start(QStringLiteral(VALDORIX_PATH), {}, Headless())) std::_Exit(2);
    std::printf("copy %lld\n", static_cast<long long>(copy->Pid()));
    std::fflush(stdout);
    std::_Exit(3);
}

TEST(OtherCopyTest, ACopyEndsWhenTheTestProcessDies)
{
    vdtest::ChildProcess helper;
    QProcessEnvironment env = Headless();
    env.insert(QLatin1String(kDieVariable), QStringLiteral("1"));
    ASSERT_TRUE(helper.Start(QCoreApplication::applicationFilePath(),
                             {QStringLiteral("--gtest_filter=OtherCopyTest.HelperStartsACopyAndDies")}, env));
    ASSERT_TRUE(helper.WaitForFinished(60000));
    EXPECT_EQ(helper.ExitCode(), 3) << helper.StandardError().toStdString();
    const QByteArray out = helper.StandardOutput();
    const int at = out.indexOf("copy ");
    ASSERT_GE(at, 0) << out.toStdString();
    const qint64 pid = out.mid(at + 5, out.indexOf('\n', at) - at - 5).toLongLong();
    ASSERT_GT(pid, 0) << out.toStdString();
    const bool gone = vdtest::WaitFor([pid] { return Gone(pid); }, 20000);
    if (!gone) ::kill(static_cast<pid_t>(pid), SIGKILL); // not left behind by this test either
    EXPECT_TRUE(gone) << "the copy " << pid << " outlived the test process that started it";
}

TEST(OtherCopyTest, ACopyEndsWithItsGuard)
{
    qint64 pid = 0;
    {
        vdtest::ChildProcess copy;
        ASSERT_TRUE(copy.Start(QStringLiteral(VALDORIX_PATH), {}, Headless()));
        pid = copy.Pid();
        ASSERT_GT(pid, 0);
        // The test ends here, as one whose assertion failed would.
    }
    EXPECT_TRUE(Gone(pid));
}

} // namespace
