// A pipe where the settings file belongs: the program starts with defaults and says why,
// instead of hanging in the settings read.
#include "ui_test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using namespace vdtest;

TEST_F(ProgramTest, APipeInPlaceOfTheSettingsFileDoesNotHangStartUp)
{
    const QString folder = ConfigHome() + QStringLiteral("/Veltrix");
    QDir().mkpath(folder);
    const QString ini = folder + QStringLiteral("/Valdorix470.ini");
    QFile::remove(ini);
    ASSERT_EQ(mkfifo(QFile::encodeName(ini).constData(), 0600), 0);
    // A hang ends the test program instead of the whole run.
    alarm(60);
    {
        ProgramRun run;
        ASSERT_TRUE(run.Start());
        const QStringList texts = run.MessageTexts();
        ASSERT_FALSE(texts.isEmpty());
        EXPECT_TRUE(texts.join(QLatin1Char('|')).contains(QStringLiteral("is not a regular file.")))
            << texts.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(run.Doc()->m_Histogram.m_bHardwareActive);
    }
    alarm(0);
    QFile::remove(ini);
    ClearProfile();
}

} // namespace
