// The candidate table, the candidate inspector and its two sheets on the
// real Lab, with a session the discovery engine analysed: selection by id,
// Clear during a running analysis, the note committed by another selection,
// by hiding, by closing and never once the Lab has gone, a new decision
// status replacing the sheet, registering twice, the editable copy of a
// built-in profile, and the panes reached from the main window's navigator.

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include "../app_discovery/analysed_session.hpp"
#include "app_model_world.hpp"
#include "pollwick/app_shell/project_open_router.hpp"
#include "pollwick/ui_discovery/candidate_inspector.hpp"
#include "pollwick/ui_discovery/candidate_sheets.hpp"
#include "pollwick/ui_discovery/candidate_table.hpp"
#include "pollwick/ui_discovery/capture_comparison_pane.hpp"
#include "pollwick/ui_discovery/command_discovery_view.hpp"
#include "pollwick/ui_discovery/discovery_timeline_pane.hpp"
#include "pollwick/ui_discovery/patterns_pane.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_shell/main_window.hpp"
#include "pollwick/ui_shell/navigator.hpp"
#include "scoped_environment.hpp"
#include "shell_windows.hpp"
#include "ui_test_support.hpp"

namespace pollwick::candidate_panes_ui_test {

class CandidatePanes : public ::testing::Test {
 protected:
  void TearDown() override {
    inspector_.reset();
    table_.reset();
    if (world_->model) {
      lab().waitForAnalysis();
      world_->world->runReady();
    }
  }
  Lab& lab() { return world_->model->lab(); }
  void turn() {
    for (int round = 0; round < 3; ++round) {
      lab().waitForAnalysis();
      lab().waitForWrites();
      world_->world->runReady();
      ui_test::settle();
    }
  }

  UUID analysedSession() {
    return testing::analysedCandidateSession(lab(), [this] { turn(); });
  }
  std::vector<CommandCandidate> outCandidates(const UUID& sessionID) { return testing::outCandidates(lab(), sessionID); }
  const DiscoverySession& session(const UUID& id) {
    for (const DiscoverySession& s : lab().discoverySessions()) {
      if (s.id == id) return s;
    }
    throw std::logic_error("session gone");
  }

  ui::CandidateTable& table() {
    if (!table_) {
      table_ = std::make_unique<ui::CandidateTable>(*world_->model);
      table_->resize(900, 400);
      table_->show();
      ui_test::settle();
    }
    return *table_;
  }
  ui::CandidateInspector& inspector() {
    if (!inspector_) {
      inspector_ = std::make_unique<ui::CandidateInspector>(*world_->model);
      inspector_->resize(380, 700);
      inspector_->show();
      ui_test::settle();
    }
    return *inspector_;
  }
  void select(const std::string& id) {
    lab().discoveryCandidate.set(id);
    ui_test::settle();
  }
  template <typename T>
  T* child(QWidget& root, const char* name) {
    return root.findChild<T*>(QString::fromLatin1(name));
  }

  // Sessions, profiles and notes stay out of the other tests.
  testing::TemporaryXDGFolders xdg_;
  std::unique_ptr<testing::AppModelWorld> world_ = std::make_unique<testing::AppModelWorld>();
  std::unique_ptr<ui::CandidateTable> table_;
  std::unique_ptr<ui::CandidateInspector> inspector_;
};

TEST_F(CandidatePanes, TheTableSelectsByIDAndNeitherFiltersNorReportsChangeTheSelection) {
  DiscoverySession empty;
  {
    std::optional<DiscoverySession> made;
    lab().createDiscoverySession("Empty", std::nullopt, "", [&](const DiscoverySession& s) { made = s; });
  }
  ui_test::settle();
  EXPECT_TRUE(table().notAnalyzed()->isVisible());
  EXPECT_FALSE(table().runButton()->isEnabled()) << "no capture yet";
  EXPECT_EQ(table().notAnalyzed()->message().toStdString(),
            "Add captures and mark events, then choose Run Analysis (Ctrl+R). Candidates show their evidence; none "
            "is treated as a known command.");

  const UUID id = analysedSession();
  ui_test::settle();
  ASSERT_TRUE(table().table()->isVisible());
  const auto& report = lab().discoveryReports().at(id);
  ASSERT_GE(report.candidates.size(), 2u);
  std::vector<std::string> ids;
  for (const CommandCandidate& c : report.candidates) ids.push_back(c.id);
  EXPECT_EQ(table().shownIDs(), ids) << "report order";
  EXPECT_TRUE(table().summary()->text().endsWith(
      QStringLiteral(" · %1 of %1").arg(static_cast<qsizetype>(report.candidates.size()))));

  table().table()->selectRow(1);
  ui_test::settle();
  EXPECT_EQ(lab().discoveryCandidate(), ids[1]);
  table().minimumPicker()->setCurrentIndex(3);  // ≥ Strong
  ui_test::settle();
  EXPECT_EQ(lab().discoveryCandidate(), ids[1]) << "a filter never changes the selection";
  table().minimumPicker()->setCurrentIndex(0);
  ui_test::settle();
  ASSERT_EQ(table().table()->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(table().table()->selectionModel()->selectedRows().front().row(), 1);
  lab().runDiscoveryAnalysis(id);
  turn();
  EXPECT_EQ(lab().discoveryCandidate(), ids[1]) << "nor does a new report";
  EXPECT_TRUE(ui_test::inaccessibleControls(&table()).isEmpty()) << ui_test::inaccessibleControls(&table()).join(", ").toStdString();
}

TEST_F(CandidatePanes, ClearDuringARunningAnalysisRemovesAndSavesTheDecisionWithoutARerun) {
  const UUID id = analysedSession();
  const CommandCandidate c = outCandidates(id).front();
  select(c.id);
  EXPECT_TRUE(inspector().content()->isVisible());
  EXPECT_EQ(child<QPushButton>(inspector(), "clearDecision"), nullptr) << "no decision yet";

  inspector().setDeciding(CandidateStatus::rejected);
  ui::DecisionSheet* sheet = inspector().decisionSheet();
  ASSERT_NE(sheet, nullptr);
  sheet->noteField()->setPlainText(QStringLiteral("   "));
  sheet->commitButton()->click();
  EXPECT_TRUE(sheet->errorLabel()->isVisible());
  EXPECT_EQ(sheet->errorLabel()->text().toStdString(), "Write what was checked and what happened.");
  sheet->noteField()->setPlainText(QStringLiteral("not it"));
  sheet->commitButton()->click();
  turn();
  EXPECT_EQ(inspector().decisionSheet(), nullptr);
  ASSERT_NE(child<QPushButton>(inspector(), "clearDecision"), nullptr);
  EXPECT_EQ(child<QLabel>(inspector(), "decisionNote")->text(), QStringLiteral("not it"));

  lab().runDiscoveryAnalysis(id);
  ASSERT_TRUE(lab().analysisRunning());
  child<QPushButton>(inspector(), "clearDecision")->click();
  EXPECT_TRUE(session(id).decisions.empty());
  turn();
  const auto* shown = inspector().findChild<QLabel*>(QStringLiteral("decisionNote"));
  ASSERT_NE(shown, nullptr) << "the running analysis began with the decision; no re-run followed";
  for (const CommandCandidate& now : lab().discoveryReports().at(id).candidates) {
    if (now.fingerprint == c.fingerprint) {
      EXPECT_EQ(now.status, CandidateStatus::rejected);
    }
  }
  lab().waitForWrites();
  EXPECT_TRUE(DiscoverySession::load(xdg::applicationDataFolder() / "Discovery" / (id.text() + ".pollwickdiscovery"))
                  .decisions.empty());
}

TEST_F(CandidatePanes, NotesCommitOnReturnOnAnotherSelectionAndOnClosing) {
  const UUID id = analysedSession();
  const auto outs = outCandidates(id);
  ASSERT_GE(outs.size(), 2u);
  select(outs[0].id);
  ui::CandidateNoteField* note = inspector().noteField();
  ASSERT_NE(note, nullptr);
  note->setFocus();
  QTest::keyClicks(note, QStringLiteral("first"));
  QTest::keyClick(note, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(note, QStringLiteral("line"));
  EXPECT_FALSE(session(id).candidateNotes.has_value()) << "nothing before a commit";
  QTest::keyClick(note, Qt::Key_Return);
  EXPECT_EQ(session(id).candidateNotes->at(outs[0].fingerprint), "first\nline");

  QTest::keyClicks(note, QStringLiteral(" more"));
  select(outs[1].id);
  EXPECT_EQ(session(id).candidateNotes->at(outs[0].fingerprint), "first\nline more")
      << "another selection commits the previous note under its fingerprint";
  ASSERT_NE(inspector().noteField(), nullptr);
  EXPECT_EQ(inspector().noteField()->fingerprint(), outs[1].fingerprint);
  EXPECT_TRUE(inspector().noteField()->toPlainText().isEmpty());

  inspector().noteField()->setPlainText(QStringLiteral("second"));
  inspector_.reset();
  EXPECT_EQ(session(id).candidateNotes->at(outs[1].fingerprint), "second") << "closing commits";

  select(outs[0].id);
  EXPECT_EQ(inspector().noteField()->toPlainText(), QStringLiteral("first\nline more"));
}

TEST_F(CandidatePanes, HidingTheInspectorCommitsTheNote) {
  const UUID id = analysedSession();
  const CommandCandidate c = outCandidates(id).front();
  select(c.id);
  inspector().noteField()->setPlainText(QStringLiteral("hidden"));
  EXPECT_FALSE(session(id).candidateNotes.has_value());
  inspector().hide();
  ASSERT_TRUE(session(id).candidateNotes.has_value()) << "hiding alone commits";
  EXPECT_EQ(session(id).candidateNotes->at(c.fingerprint), "hidden");
  inspector().show();
  ui_test::settle();
  EXPECT_EQ(inspector().noteField()->toPlainText(), QStringLiteral("hidden"));
}

TEST_F(CandidatePanes, WithTheLabGoneFirstClosingCommitsNothingAndFailsNothing) {
  const UUID id = analysedSession();
  select(outCandidates(id).front().id);
  inspector().noteField()->setPlainText(QStringLiteral("late"));
  lab().waitForAnalysis();
  world_->model.reset();
  inspector_.reset();  // AddressSanitizer watches this
  SUCCEED();
}

TEST_F(CandidatePanes, ANewDecidingStatusReplacesTheSheet) {
  const UUID id = analysedSession();
  select(outCandidates(id).front().id);
  inspector().setDeciding(CandidateStatus::manuallyVerified);
  QPointer<ui::DecisionSheet> first = inspector().decisionSheet();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->basisPicker(), nullptr);
  EXPECT_EQ(first->commitButton()->text(), QStringLiteral("Mark Verified"));
  inspector().setDeciding(CandidateStatus::rejected);
  ui_test::settle();
  EXPECT_EQ(first, nullptr);
  ASSERT_NE(inspector().decisionSheet(), nullptr);
  EXPECT_EQ(inspector().decisionSheet()->status(), CandidateStatus::rejected);
  EXPECT_EQ(inspector().decisionSheet()->basisPicker(), nullptr) << "a rejection has no basis";
  EXPECT_EQ(inspector().decisionSheet()->commitButton()->text(), QStringLiteral("Reject"));
}

TEST_F(CandidatePanes, RegisteringTwiceShowsTheDuplicateSentence) {
  const UUID id = analysedSession();
  DeviceProfile profile;
  profile.id = UUID::random();
  profile.name = "Board";
  profile.vendorID = 0x1234;
  profile.productID = 0x0001;
  InterfaceDefinition i0;
  i0.endpoints = {{0x02, TransferType::bulk}};
  profile.interfaces = {i0};
  lab().saveProfile(profile, "");
  const CommandCandidate c = outCandidates(id).front();
  select(c.id);
  ASSERT_TRUE(child<QPushButton>(inspector(), "saveToProfile")->isEnabled());

  for (int attempt = 0; attempt < 2; ++attempt) {
    child<QPushButton>(inspector(), "saveToProfile")->click();
    ui::RegisterCommandSheet* sheet = inspector().registerSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->profilePicker()->currentText().toStdString(),
              "Board (1234:0001, rev. " + std::to_string(1 + attempt) + ")")
        << "one registration raises the revision by one";
    EXPECT_EQ(sheet->nameField()->text().toStdString(), c.id + " near " + c.relatedEvent);
    sheet->nameField()->setText(QStringLiteral("Lamp"));
    sheet->commitButton()->click();
    ui_test::settle();
    if (attempt == 0) {
      EXPECT_EQ(inspector().registerSheet(), nullptr) << "saved and closed";
    } else {
      ASSERT_NE(inspector().registerSheet(), nullptr);
      EXPECT_TRUE(sheet->errorLabel()->isVisible());
      EXPECT_EQ(sheet->errorLabel()->text().toStdString(), "The profile already has the same command (Lamp).");
    }
  }
  EXPECT_EQ(lab().profile(profile.id)->commands.size(), 1u);
}

TEST_F(CandidatePanes, TheEditableCopyButtonCopiesTheBuiltInProfileAndChoosesIt) {
  const UUID id = analysedSession();
  ASSERT_FALSE(lab().builtInProfiles().empty());
  const std::size_t userProfiles = lab().profiles().size() - lab().builtInProfiles().size();
  const CommandCandidate c = outCandidates(id).front();
  select(c.id);
  child<QPushButton>(inspector(), "saveToProfile")->click();
  ui::RegisterCommandSheet* sheet = inspector().registerSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(sheet->copyButton()->isVisibleTo(sheet)) << "no editable profile: the copy is offered";
  EXPECT_FALSE(sheet->commitButton()->isEnabled());

  sheet->copyButton()->click();
  ui_test::settle();
  EXPECT_FALSE(sheet->copyButton()->isVisibleTo(sheet)) << "the copy is editable: the button goes";
  ASSERT_EQ(lab().profiles().size() - lab().builtInProfiles().size(), userProfiles + 1);
  const QString chosen = sheet->profilePicker()->currentData().toString();
  const DeviceProfile* copy = lab().profile(UUID::parse(chosen.toStdString()));
  ASSERT_NE(copy, nullptr) << "the picker chooses the copy";
  EXPECT_TRUE(lab().isUserProfile(*copy));
  EXPECT_EQ(copy->changeLog.back().note, "Copied from the built-in reference profile");

  const DeviceProfile before = *copy;
  // The reference profile has no OUT endpoint 0x02: the copy is chosen, and
  // refuses the candidate in a sentence, unchanged.
  sheet->nameField()->setText(QStringLiteral("Lamp"));
  sheet->commitButton()->click();
  ui_test::settle();
  ASSERT_EQ(inspector().registerSheet(), sheet);
  EXPECT_EQ(sheet->errorLabel()->text().toStdString(),
            "Endpoint 0x02 isn't an OUT endpoint in the profile's interface definitions.");
  EXPECT_EQ(*lab().profile(before.id), before);
}

// In the program's own folders, as the shell's tests (fresh ones would start
// the first-run setup); the session goes to the trash at the end.
TEST(CandidatePanesReachable, TheNavigatorsCommandDiscoveryRowShowsTheResultPanes) {
  testing::AppModelWorld world;
  ProjectOpenRouter router;
  auto windows = ui_test::programWindows(*world.model, router);
  auto& window = *static_cast<ui::MainWindow*>(windows->open("main"));
  window.resize(1360, 860);
  window.show();
  ui_test::settle();
  std::optional<DiscoverySession> made;
  world.model->lab().createDiscoverySession("Lamp", std::nullopt, "", [&](const DiscoverySession& s) { made = s; });
  ui::Navigator* navigator = window.navigator();
  QListWidgetItem* row = navigator->item(ui::Navigator::Row::pane, "Command Discovery");
  ASSERT_NE(row, nullptr);
  navigator->list()->scrollToItem(row);
  QTest::mouseClick(navigator->list()->viewport(), Qt::LeftButton, {}, navigator->list()->visualItemRect(row).center());
  ui_test::settle();
  auto* view = dynamic_cast<ui::CommandDiscoveryView*>(window.pane());
  ASSERT_NE(view, nullptr);
  auto* table = dynamic_cast<ui::CandidateTable*>(view->resultPane(CommandDiscoveryTab::candidates));
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->isVisible());
  for (QWidget* w : table->findChildren<QWidget*>()) {
    EXPECT_FALSE(w->objectName().contains(QStringLiteral("placeholder"), Qt::CaseInsensitive));
  }
  EXPECT_NE(dynamic_cast<ui::CandidateInspector*>(view->findChild<QWidget*>(QStringLiteral("candidateInspector"))),
            nullptr);
  // The Diff, Patterns and Timeline tabs.
  const auto shows = [&](CommandDiscoveryTab tab, QWidget* pane) {
    ASSERT_NE(pane, nullptr);
    world.model->lab().discoveryTab.set(tab);
    ui_test::settle();
    EXPECT_TRUE(pane->isVisible());
    for (QWidget* w : pane->findChildren<QWidget*>()) {
      EXPECT_FALSE(w->objectName().contains(QStringLiteral("placeholder"), Qt::CaseInsensitive));
    }
  };
  shows(CommandDiscoveryTab::diff, dynamic_cast<ui::CaptureComparisonPane*>(view->resultPane(CommandDiscoveryTab::diff)));
  shows(CommandDiscoveryTab::patterns,
        dynamic_cast<ui::PatternsPane*>(view->resultPane(CommandDiscoveryTab::patterns)));
  shows(CommandDiscoveryTab::timeline,
        dynamic_cast<ui::DiscoveryTimelinePane*>(view->resultPane(CommandDiscoveryTab::timeline)));
  windows.reset();
  world.model->lab().trashDiscoverySession(made->id);
}

}  // namespace pollwick::candidate_panes_ui_test
