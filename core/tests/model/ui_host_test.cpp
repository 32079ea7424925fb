/*
 * Installs a scripted host for one scope and checks that message boxes and status texts sent
 * through vdcore::Ui() reach it.
 */
#include "scripted_ui_host.h"

#include <gtest/gtest.h>

TEST(ScriptedUiHost, RecordsAndAnswers)
{
    vdcore::testing::ScriptedUiHost host;
    vdcore::testing::ScopedUiHost scope(host);
    host.messageAnswers.push_back(vdcore::kIdCancel);
    EXPECT_EQ(vdcore::Ui().MessageBox("a", vdcore::kMsgOkCancel, vdcore::kMsgIconExclamation, 7),
              vdcore::kIdCancel);
    // The single queued answer is used up, so the default OK comes back.
    EXPECT_EQ(vdcore::Ui().MessageBox("b"), vdcore::kIdOk);
    vdcore::Ui().SetStatusText("s");
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[0].helpContext, 7u);
    EXPECT_EQ(host.messages[0].icon, vdcore::kMsgIconExclamation);
    EXPECT_EQ(host.statusTexts, std::vector<std::string>{"s"});
}
