// The direct-analysis workspace's actions on a real Lab in temporary folders:
// sessions made from the sidebar, the Trash confirmation for the current and
// another session, Save Session's console line when the file is and isn't
// written, the options written one field at a time, and the tab and step
// selection kept by the Lab.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../app_lab/lab_devices.hpp"
#include "../app_lab/lab_world.hpp"
#include "pollwick/app_direct/direct_workspace.hpp"
#include "pollwick/app_shell/app_model.hpp"

namespace pollwick::direct_workspace_test {

using direct_pane::DirectWorkspace;
using testing::ConsoleLine;
using Level = ConsoleEntry::Level;

class DirectWorkspaceTest : public testing::LabWorldTest {
 protected:
  DirectWorkspace& workspace() {
    if (!workspace_) workspace_ = std::make_unique<DirectWorkspace>(*world().model);
    return *workspace_;
  }
  void TearDown() override { workspace_.reset(); }
  std::unique_ptr<DirectWorkspace> workspace_;
};

TEST_F(DirectWorkspaceTest, PlusTwiceMakesTwoSessionsTheNewerFirstAndCurrent) {
  const USBDevice keys = testing::connect(world(), testing::keyboardDevice());
  workspace().createSession(keys);
  workspace().createSession(keys);
  const auto& sessions = lab().directSessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].name, "Keys — Direct Analysis 2");
  EXPECT_EQ(lab().currentDirectID(), sessions[0].id);
  EXPECT_TRUE(workspace().toolbar().startEnabled);
  EXPECT_FALSE(workspace().toolbar().sendEnabled);
  EXPECT_TRUE(workspace().toolbar().saveEnabled);

  workspace().selectSession(std::nullopt);
  EXPECT_EQ(lab().currentDirectSession(), std::nullopt);
  EXPECT_FALSE(workspace().toolbar().saveEnabled);
  // Actions without a current session do nothing and say nothing.
  const auto lines = consoleLines().size();
  workspace().start();
  workspace().saveSession();
  workspace().sendToDiscovery();
  EXPECT_EQ(workspace().markdownReport(), std::nullopt);
  EXPECT_EQ(consoleLines().size(), lines);
  EXPECT_FALSE(lab().probeRunning());
}

TEST_F(DirectWorkspaceTest, TrashAsksForTheChosenSessionAndCancelClearsTheQuestion) {
  const USBDevice keys = testing::connect(world(), testing::keyboardDevice());
  workspace().createSession(keys);
  const UUID older = lab().directSessions()[0].id;
  workspace().createSession(keys);
  const UUID current = *lab().currentDirectID();

  // Another session: asked for by name, cancelled, then confirmed.
  workspace().askToTrash(older);
  ASSERT_TRUE(workspace().confirmDelete());
  EXPECT_EQ(workspace().confirmDelete()->id, older);
  workspace().answerTrash(false);
  EXPECT_EQ(workspace().confirmDelete(), std::nullopt);
  EXPECT_EQ(lab().directSessions().size(), 2u);

  workspace().askToTrash(older);
  workspace().answerTrash(true);
  EXPECT_EQ(workspace().confirmDelete(), std::nullopt);
  ASSERT_EQ(lab().directSessions().size(), 1u);
  EXPECT_EQ(lab().currentDirectID(), current);

  // The current one: nothing is left, so no session is current.
  workspace().askToTrash(current);
  workspace().answerTrash(true);
  EXPECT_TRUE(lab().directSessions().empty());
  EXPECT_EQ(lab().currentDirectID(), std::nullopt);
  // An id no session has asks nothing.
  workspace().askToTrash(UUID::random());
  EXPECT_EQ(workspace().confirmDelete(), std::nullopt);
}

TEST_F(DirectWorkspaceTest, SaveSessionSaysSavedOnlyWhenTheFileIsWritten) {
  const USBDevice keys = testing::connect(world(), testing::keyboardDevice());
  workspace().createSession(keys);
  const DirectAnalysisSession session = *lab().currentDirectSession();
  workspace().saveSession();
  EXPECT_EQ(consoleLines().back(), (ConsoleLine{Level::info, "Saved Keys — Direct Analysis 1."}));

  // The Direct folder replaced by a file (a read-only folder would not stop
  // root): the error line, and the session stays listed.
  std::filesystem::remove_all(folder("Direct"));
  std::ofstream(folder("Direct")) << "not a folder";
  workspace().saveSession();
  const ConsoleLine last = consoleLines().back();
  EXPECT_EQ(last.first, Level::error);
  // Said once, by the Lab's write, which keeps the session unsaved.
  EXPECT_TRUE(last.second.starts_with("Couldn't save Direct Analysis session Keys — Direct Analysis 1: "))
      << last.second;
  EXPECT_NE(consoleLines()[consoleLines().size() - 2].first, Level::error);
  EXPECT_EQ(lab().unsavedWriteNames(), std::vector<std::string>{"Direct Analysis session Keys — Direct Analysis 1"});
  EXPECT_EQ(lab().currentDirectSession()->id, session.id);
}

TEST_F(DirectWorkspaceTest, OptionsTabAndStepAreTheLabsAndWrittenOneFieldAtATime) {
  EXPECT_EQ(lab().directOptions(), DirectProbeOptions{});
  workspace().setStandardRequests(false);
  workspace().setReadTimeoutMs(550);
  workspace().setReadAttempts(5);
  workspace().setKeepLargeInboundPayloads(true);
  DirectProbeOptions expected;
  expected.standardRequests = false;
  expected.readTimeoutMs = 550;
  expected.readAttempts = 5;
  expected.keepLargeInboundPayloads = true;
  EXPECT_EQ(lab().directOptions(), expected);
  workspace().setReadInPipes(false);
  EXPECT_FALSE(lab().directOptions().readInPipes);
  EXPECT_FALSE(lab().directOptions().standardRequests);

  EXPECT_EQ(lab().directTab(), DirectAnalysisTab::activity);
  workspace().chooseTab(DirectAnalysisTab::results);
  const UUID step = UUID::random();
  workspace().selectStep(step);
  // A new workspace (the pane built again) finds both where they were.
  workspace_.reset();
  EXPECT_EQ(lab().directTab(), DirectAnalysisTab::results);
  EXPECT_EQ(lab().directSelectedStep(), step);
  EXPECT_FALSE(workspace().showOptions());
  EXPECT_EQ(workspace().confirmDelete(), std::nullopt);
}

}  // namespace pollwick::direct_workspace_test
