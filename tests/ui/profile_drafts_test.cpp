// The Device Profiles page's unsaved edits in the program's main window:
// the draft and its change note outlive the pane (Ctrl+9, then Ctrl+8),
// what drops them still does, and quitting asks about them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app_model_world.hpp"
#include "held_worker.hpp"
#include "pollwick/app_profiles/profile_texts.hpp"
#include "pollwick/app_shell/remote_lab_host.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_profiles/command_tabs.hpp"
#include "pollwick/ui_profiles/profile_editor.hpp"
#include "pollwick/ui_profiles/profiles_view.hpp"
#include "pollwick/ui_shell/app_actions.hpp"
#include "scoped_environment.hpp"
#include "shell_windows.hpp"
#include "ui_test_support.hpp"

namespace pollwick::profile_drafts_test {
namespace fs = std::filesystem;

class ProfileDraftsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    windows_.reset();
    world_->settings->remove("PollwickMainWindow");
    world_->settings->flush();
  }
  AppModel& model() { return *world_->model; }
  Lab& lab() { return model().lab(); }
  ui::WindowRegistry& windows() {
    if (!windows_) windows_ = ui_test::programWindows(model(), router_);
    return *windows_;
  }
  ui::MainWindow& mainWindow() { return *static_cast<ui::MainWindow*>(windows().open("main")); }
  void settle() {
    for (int i = 0; i < 5; ++i) {
      world_->world->runReady();
      ui_test::settle();
    }
  }
  // Ctrl+`key` in the main window, as the user presses it.
  void press(Qt::Key key) {
    ui::MainWindow& window = mainWindow();
    QApplication::setActiveWindow(&window);
    QTest::keyClick(&window, key, Qt::ControlModifier);
    settle();
  }
  ui::ProfilesView* profilesPane() { return dynamic_cast<ui::ProfilesView*>(mainWindow().pane()); }
  // The shown page's editor.
  ui::ProfileEditor* editor() {
    ui::ProfilesView* page = profilesPane();
    return page ? page->editor() : nullptr;
  }
  static bool headerOffers(ui::ProfileEditor& editor) {
    return editor.findChild<QPushButton*>(QStringLiteral("save"))->isVisibleTo(&editor) &&
           editor.findChild<QPushButton*>(QStringLiteral("revert"))->isVisibleTo(&editor) &&
           editor.findChild<QLineEdit*>(QStringLiteral("changeNote"))->isVisibleTo(&editor);
  }
  static fs::path profileFile(const UUID& id) {
    return Lab::storageFolder("Profiles") / (id.text() + ".pollwickprofile");
  }
  // The profile as its file holds it.
  static DeviceProfile profileOnDisk(const UUID& id) {
    return DeviceProfile::decode(readFileLimited(profileFile(id), Lab::maxImportBytes));
  }
  // A new empty profile on the page, and a command added to it on the
  // Commands tab (Add, a name, Done), with `note` typed as the change note.
  UUID profileWithAddedCommand(const QString& commandName, const QString& note) {
    press(Qt::Key_8);
    ui::ProfilesView* page = profilesPane();
    EXPECT_NE(page, nullptr);
    if (page == nullptr) return UUID::random();
    page->makeEmptyProfile();
    settle();
    ui::ProfileEditor* shown = page->editor();
    EXPECT_NE(shown, nullptr);
    if (shown == nullptr) return UUID::random();
    shown->setTab(profile_texts::commandsTab);
    auto* tab = dynamic_cast<ui::CommandLibraryTab*>(shown->tabView());
    EXPECT_NE(tab, nullptr);
    if (tab == nullptr) return UUID::random();
    tab->newCommand();
    auto* sheet = tab->findChild<ui::CommandEditorSheet*>();
    EXPECT_NE(sheet, nullptr);
    if (sheet == nullptr) return UUID::random();
    auto* name = sheet->findChild<QLineEdit*>(QStringLiteral("commandName"));
    name->selectAll();
    QTest::keyClicks(name, commandName);
    EXPECT_TRUE(sheet->pressDone());
    settle();
    QTest::keyClicks(shown->findChild<QLineEdit*>(QStringLiteral("changeNote")), note);
    EXPECT_TRUE(shown->isDirty());
    return shown->original().id;
  }

  // The program's end counted in `ended_`, its questions asked of fake
  // dialogs.
  std::shared_ptr<ui_test::FakeDialogs> fakeQuitting() {
    auto dialogs = std::make_shared<ui_test::FakeDialogs>();
    quitDialogs_ = dialogs;
    windows().actions().setQuitting(dialogs, [this] { ++ended_; });
    return dialogs;
  }
  // File › Quit, every question answered with `answer`.
  void quit(ui::SaveChangesAnswer answer) {
    if (quitDialogs_) quitDialogs_->saveChangesAnswer = answer;
    windows().actions().action("Quit")->trigger();
    settle();
  }

  int ended_ = 0;
  std::shared_ptr<ui_test::FakeDialogs> quitDialogs_;
  testing::TemporaryXDGFolders xdg_;
  std::unique_ptr<testing::AppModelWorld> world_ = std::make_unique<testing::AppModelWorld>();
  ProjectOpenRouter router_;
  std::unique_ptr<ui::WindowRegistry> windows_;
};

// Leaving the pane and coming back shows the edits as they were: the
// command, the note, dirty, with Save and Revert; the file still holds the
// stored profile, and Save then writes the command.
TEST_F(ProfileDraftsTest, TheDraftAndItsNoteOutliveThePane) {
  const UUID id = profileWithAddedCommand(QStringLiteral("Blink"), QStringLiteral("first command"));
  EXPECT_TRUE(profileOnDisk(id).commands.empty());

  press(Qt::Key_9);
  EXPECT_EQ(profilesPane(), nullptr);
  press(Qt::Key_8);
  ui::ProfileEditor* back = editor();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->original().id, id);
  EXPECT_TRUE(back->isDirty());
  EXPECT_TRUE(headerOffers(*back));
  ASSERT_EQ(back->draft().commands.size(), 1u);
  EXPECT_EQ(back->draft().commands[0].name, "Blink");
  EXPECT_EQ(back->changeNote(), QStringLiteral("first command"));
  EXPECT_EQ(back->tabPicker()->segment(profile_texts::commandsTab)->text(), QStringLiteral("Commands (1)"));
  EXPECT_TRUE(profileOnDisk(id).commands.empty());

  back->findChild<QPushButton*>(QStringLiteral("save"))->click();
  settle();
  ASSERT_EQ(lab().profiles().size(), 1u);
  EXPECT_EQ(lab().profiles()[0].revision, 2);
  EXPECT_EQ(lab().profiles()[0].changeLog.back().note, "first command");
  ASSERT_EQ(profileOnDisk(id).commands.size(), 1u);
  EXPECT_EQ(profileOnDisk(id).commands[0].name, "Blink");
  ASSERT_NE(editor(), nullptr);
  EXPECT_FALSE(editor()->isDirty());
}

// Another profile selected, or the same profile saved from elsewhere, still
// drops the edits, also while the pane is away.
TEST_F(ProfileDraftsTest, AnotherSelectionOrASaveFromElsewhereStillDropsTheDraft) {
  const UUID first = profileWithAddedCommand(QStringLiteral("Blink"), QStringLiteral("note"));
  ui::ProfilesView* page = profilesPane();
  ASSERT_NE(page, nullptr);
  page->makeEmptyProfile();  // selects the new one
  settle();
  page->select(first);
  settle();
  ASSERT_NE(editor(), nullptr);
  EXPECT_FALSE(editor()->isDirty());
  EXPECT_TRUE(editor()->changeNote().isEmpty());

  profileWithAddedCommand(QStringLiteral("Blink"), {});
  const UUID id = editor()->original().id;
  press(Qt::Key_9);
  DeviceProfile elsewhere = *lab().profile(id);
  elsewhere.author = "another tool";
  lab().saveProfile(elsewhere, "Registered a command");
  press(Qt::Key_8);
  ASSERT_NE(editor(), nullptr);
  EXPECT_EQ(editor()->original().id, id);
  EXPECT_FALSE(editor()->isDirty());
  EXPECT_TRUE(editor()->draft().commands.empty());
}

// The header's Save that can't write the file keeps the editor dirty with
// its note, says why, and the next Save writes it.
TEST_F(ProfileDraftsTest, TheHeadersSaveThatFailsKeepsTheDraftAndItsNote) {
  const UUID id = profileWithAddedCommand(QStringLiteral("Blink"), QStringLiteral("first command"));
  // A folder where the file goes: the write fails, whoever runs the test.
  fs::remove(profileFile(id));
  fs::create_directories(profileFile(id));
  editor()->findChild<QPushButton*>(QStringLiteral("save"))->click();
  settle();
  ASSERT_NE(editor(), nullptr);
  EXPECT_TRUE(editor()->isDirty());
  EXPECT_EQ(editor()->changeNote(), QStringLiteral("first command"));
  EXPECT_EQ(model().console.entries().back().level, ConsoleEntry::Level::error);
  EXPECT_TRUE(model().console.entries().back().message.starts_with("Couldn't save profile "));

  fs::remove(profileFile(id));
  editor()->findChild<QPushButton*>(QStringLiteral("save"))->click();
  settle();
  ASSERT_EQ(profileOnDisk(id).commands.size(), 1u);
  EXPECT_EQ(profileOnDisk(id).changeLog.back().note, "first command");
  EXPECT_FALSE(lab().hasUnsavedProfileDraft());
}

// Quit with an unsaved profile draft asks over the main window before the
// program ends: Cancel stays, Discard Changes ends with the file as it was,
// Save saves as the header's Save does ("Edited" for no note) and ends.
TEST_F(ProfileDraftsTest, QuittingWithAnUnsavedDraftAsksToSaveDiscardOrCancel) {
  const auto dialogs = fakeQuitting();
  int& ended = ended_;
  // Nothing unsaved: the program ends unasked.
  quit(ui::SaveChangesAnswer::cancel);
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(dialogs->saveChangesQuestions.empty());

  const UUID id = profileWithAddedCommand(QStringLiteral("Blink"), {});
  // The name as the question shows it: made visible.
  editor()->changeDraft([](DeviceProfile& p) { p.name = "LED\nBoard"; });
  quit(ui::SaveChangesAnswer::cancel);
  EXPECT_EQ(ended, 1);
  ASSERT_EQ(dialogs->saveChangesQuestions.size(), 1u);
  EXPECT_EQ(dialogs->saveChangesQuestions[0],
            (ui::SaveChangesQuestion{QStringLiteral("Save changes to \u201CLED\uFFFDBoard\u201D before quitting?"), {},
                                     QStringLiteral("Save"), QStringLiteral("Discard Changes"),
                                     QStringLiteral("Cancel")}));
  EXPECT_EQ(dialogs->saveChangesParents[0], &mainWindow());
  ASSERT_NE(editor(), nullptr);
  EXPECT_TRUE(editor()->isDirty());

  quit(ui::SaveChangesAnswer::discard);
  EXPECT_EQ(ended, 2);
  EXPECT_TRUE(profileOnDisk(id).commands.empty());
  EXPECT_EQ(lab().profiles()[0].revision, 1);

  quit(ui::SaveChangesAnswer::save);
  EXPECT_EQ(ended, 3);
  EXPECT_EQ(dialogs->saveChangesQuestions.size(), 3u);
  const DeviceProfile saved = profileOnDisk(id);
  EXPECT_EQ(saved.name, "LED\nBoard");
  EXPECT_EQ(saved.revision, 2);
  EXPECT_EQ(saved.changeLog.back().note, "Edited");
  ASSERT_EQ(saved.commands.size(), 1u);
  EXPECT_EQ(saved.commands[0].name, "Blink");
  EXPECT_EQ(lab().profiles()[0].encoded(), saved.encoded());
  EXPECT_FALSE(lab().hasUnsavedProfileDraft());
}

// A profile whose file couldn't be written is asked about at quit, after
// the drafts: Cancel stays, Try Again that fails again stays, Try Again
// with room writes it and ends; closing the last window asks the same.
TEST_F(ProfileDraftsTest, QuittingWithAFailedWriteAsksToTryAgainDiscardOrCancel) {
  const auto dialogs = fakeQuitting();
  int& ended = ended_;
  ui::AppActions& actions = windows().actions();
  mainWindow();  // the question is asked over it
  DeviceProfile dial;
  dial.id = UUID::random();
  dial.name = "Dial";
  // A folder where its file goes: the write fails, whoever runs the test.
  fs::create_directories(profileFile(dial.id));
  EXPECT_FALSE(lab().saveProfile(dial, "Created"));
  EXPECT_TRUE(actions.hasUnsavedWork());

  quit(ui::SaveChangesAnswer::cancel);
  EXPECT_EQ(ended, 0);
  ASSERT_EQ(dialogs->saveChangesQuestions.size(), 1u);
  EXPECT_EQ(dialogs->saveChangesQuestions[0],
            (ui::SaveChangesQuestion{QStringLiteral("1 change couldn't be saved to disk: profile Dial."), {},
                                     QStringLiteral("Try Again"), QStringLiteral("Discard Changes"),
                                     QStringLiteral("Cancel")}));
  EXPECT_EQ(dialogs->saveChangesParents[0], &mainWindow());
  dialogs->saveChangesAnswer = ui::SaveChangesAnswer::cancel;
  EXPECT_FALSE(mainWindow().close());
  settle();
  EXPECT_EQ(dialogs->saveChangesQuestions.size(), 2u);

  const std::size_t lines = model().console.entries().size();
  quit(ui::SaveChangesAnswer::save);
  EXPECT_EQ(ended, 0);
  EXPECT_GT(model().console.entries().size(), lines);
  EXPECT_EQ(model().console.entries().back().level, ConsoleEntry::Level::error);

  fs::remove(profileFile(dial.id));
  quit(ui::SaveChangesAnswer::save);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(profileOnDisk(dial.id).name, "Dial");
  EXPECT_FALSE(actions.hasUnsavedWork());
}

// The Remote Lab's security changes that its key store refused are asked
// about with the Lab's failed writes: Try Again ends only once the host
// stores them.
class RefusingRemoteLabHost : public RemoteLabHost {
 public:
  void setApp(std::weak_ptr<AppModel>) override {}
  bool publishesDevices() const override { return false; }
  void publishDevices(const std::vector<USBDevice>&) override {}
  bool wantsCapture() const override { return false; }
  void publishCapture(std::vector<TransferPointer>, std::int64_t) override {}
  std::size_t waitingRequests() const override { return 0; }
  const ChangeSource& waitingRequestsChanges() const override { return changes; }
  bool switchedOn() const override { return false; }
  const ChangeSource& switchChanges() const override { return changes; }
  std::vector<std::string> unsavedChangeNames() const override { return names; }
  std::vector<std::string> retryUnsavedChanges() override {
    ++retries;
    if (!stores) return names;
    names.clear();
    return {};
  }

  std::size_t queuedChanges() const override { return queued; }
  void whenChangesSettled(std::function<void()> done) override { settledWaits.push_back(std::move(done)); }

  Signal<> changes;
  std::vector<std::string> names{"the removed pairing of Tablet"};
  bool stores = false;
  int retries = 0;
  std::size_t queued = 0;  // changes on the server's queue, never settled here
  std::vector<std::function<void()>> settledWaits;
};

TEST_F(ProfileDraftsTest, QuittingWithARefusedSecurityChangeAsksToTryAgain) {
  const auto dialogs = fakeQuitting();
  int& ended = ended_;
  mainWindow();
  const auto host = std::make_shared<RefusingRemoteLabHost>();
  model().setRemoteLab(std::static_pointer_cast<RemoteLabHost>(host));
  EXPECT_TRUE(windows().actions().hasUnsavedWork());

  quit(ui::SaveChangesAnswer::save);
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(host->retries, 1);
  ASSERT_EQ(dialogs->saveChangesQuestions.size(), 1u);
  EXPECT_EQ(dialogs->saveChangesQuestions[0].text,
            QStringLiteral("1 change couldn't be saved to disk: the removed pairing of Tablet."));

  host->stores = true;
  quit(ui::SaveChangesAnswer::save);
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(windows().actions().hasUnsavedWork());
}

// Security changes still on the server's queue are waited for, at most
// 2 s (a stopping server drops its queue), before the question is asked.
TEST_F(ProfileDraftsTest, TheQuitWaitsForQueuedSecurityChangesAtMostTwoSeconds) {
  const auto dialogs = fakeQuitting();
  mainWindow();
  const auto host = std::make_shared<RefusingRemoteLabHost>();
  host->queued = 1;
  model().setRemoteLab(std::static_pointer_cast<RemoteLabHost>(host));
  quit(ui::SaveChangesAnswer::cancel);
  ASSERT_EQ(host->settledWaits.size(), 1u);
  world_->world->advance(ui::AppActions::remoteChangesWait - std::chrono::milliseconds(1));
  settle();
  EXPECT_TRUE(dialogs->saveChangesQuestions.empty());
  EXPECT_TRUE(windows().actions().waitingForWrites());
  world_->world->advance(std::chrono::milliseconds(1));
  settle();
  ASSERT_EQ(dialogs->saveChangesQuestions.size(), 1u);
  EXPECT_EQ(dialogs->saveChangesQuestions[0].text,
            QStringLiteral("1 change couldn't be saved to disk: the removed pairing of Tablet."));
  EXPECT_FALSE(windows().actions().waitingForWrites());
  // A late report of the change ends nothing more.
  host->settledWaits[0]();
  settle();
  EXPECT_EQ(dialogs->saveChangesQuestions.size(), 1u);
  EXPECT_EQ(ended_, 0);
}

// Closing the last window with an unsaved draft is a quit: the window stays
// while the question is asked, Cancel keeps it, and once the question has
// let the program end the window closes unasked.
TEST_F(ProfileDraftsTest, ClosingTheLastWindowWithAnUnsavedDraftAsksAsQuitDoes) {
  auto dialogs = std::make_shared<ui_test::FakeDialogs>();
  int ended = 0;
  windows().actions().setQuitting(dialogs, [&] { ++ended; });
  profileWithAddedCommand(QStringLiteral("Blink"), {});
  dialogs->saveChangesAnswer = ui::SaveChangesAnswer::cancel;
  EXPECT_FALSE(mainWindow().close());
  settle();
  EXPECT_EQ(dialogs->saveChangesQuestions.size(), 1u);
  EXPECT_EQ(ended, 0);
  ASSERT_TRUE(mainWindow().isVisible());
  ASSERT_NE(editor(), nullptr);
  EXPECT_TRUE(editor()->isDirty());

  dialogs->saveChangesAnswer = ui::SaveChangesAnswer::discard;
  EXPECT_FALSE(mainWindow().close());
  settle();
  EXPECT_EQ(dialogs->saveChangesQuestions.size(), 2u);
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(mainWindow().close());
  EXPECT_EQ(dialogs->saveChangesQuestions.size(), 2u);
}

// Without unsaved work, or while another window stays open, a window closes
// unasked.
TEST_F(ProfileDraftsTest, AWindowClosesUnaskedWithoutUnsavedWorkOrWhenAnotherStays) {
  auto dialogs = std::make_shared<ui_test::FakeDialogs>();
  int ended = 0;
  windows().actions().setQuitting(dialogs, [&] { ++ended; });
  profileWithAddedCommand(QStringLiteral("Blink"), {});
  QWidget* extensions = windows().open("extensions");
  ASSERT_NE(extensions, nullptr);
  settle();
  EXPECT_TRUE(mainWindow().close());
  settle();
  EXPECT_TRUE(dialogs->saveChangesQuestions.empty());
  EXPECT_TRUE(lab().hasUnsavedProfileDraft());
  // The draft lives on in the Lab; the extensions window is now the last.
  dialogs->saveChangesAnswer = ui::SaveChangesAnswer::cancel;
  EXPECT_FALSE(extensions->close());
  settle();
  EXPECT_EQ(dialogs->saveChangesQuestions.size(), 1u);
  lab().profileDraft()->revert();
  EXPECT_TRUE(extensions->close());
  EXPECT_EQ(ended, 0);
}

// A save that can't write the file keeps the program open and the edits
// shown as unsaved; the console says why, and the next Save works.
TEST_F(ProfileDraftsTest, AFailedSaveWhenQuittingKeepsTheProgramAndTheDraft) {
  auto dialogs = std::make_shared<ui_test::FakeDialogs>();
  dialogs->saveChangesAnswer = ui::SaveChangesAnswer::save;
  int ended = 0;
  ui::AppActions& actions = windows().actions();
  actions.setQuitting(dialogs, [&] { ++ended; });
  const UUID id = profileWithAddedCommand(QStringLiteral("Blink"), QStringLiteral("typed"));
  // A folder where the file goes: no one can write it.
  fs::remove(profileFile(id));
  fs::create_directory(profileFile(id));

  actions.action("Quit")->trigger();
  settle();
  EXPECT_EQ(ended, 0);
  ASSERT_EQ(dialogs->saveChangesQuestions.size(), 1u);
  EXPECT_EQ(lab().profiles()[0].revision, 1);
  ASSERT_NE(editor(), nullptr);
  EXPECT_TRUE(editor()->isDirty());
  EXPECT_TRUE(headerOffers(*editor()));
  EXPECT_EQ(editor()->changeNote(), QStringLiteral("typed"));
  const ConsoleEntry& line = model().console.entries().back();
  EXPECT_EQ(line.level, ConsoleEntry::Level::error);
  EXPECT_TRUE(line.message.starts_with("Couldn't save profile New Device: ")) << line.message;
  // Said in the window too, over the profile's editor.
  ASSERT_EQ(dialogs->alerts.size(), 1u);
  EXPECT_EQ(dialogs->alerts[0], QString::fromStdString(line.message));
  EXPECT_NE(profilesPane(), nullptr);

  fs::remove(profileFile(id));
  actions.action("Quit")->trigger();
  settle();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(profileOnDisk(id).changeLog.back().note, "typed");
}

// A sequence whose write is still queued when the user quits (the worker
// held): the quit waits for it, showing "Saving 2 items…" with Cancel after
// a moment, and asks once the failure has arrived. A failure that arrives
// while the question is shown is asked about once it is answered: Try
// Again ends only once every write is stored, Discard Changes lets go only
// of what it named.
TEST_F(ProfileDraftsTest, TheQuitWaitsForQueuedWritesAndAsksAgainAboutALateFailure) {
  const auto dialogs = fakeQuitting();
  ui::AppActions& actions = windows().actions();
  mainWindow();
  const auto failing = [](const std::string& name, const std::string& file) {
    // A folder where its file goes: the write fails, whoever runs the test.
    fs::create_directories(Lab::storageFolder(name) / file);
  };
  const auto blink = [](const std::string& name) {
    return TestSequence::make(UUID::random(), name, UUID::random(), {TestStep::make(TestStep::Marker{"m"})}, true, 0);
  };
  const auto savingText = [&]() -> QString {
    auto* text = mainWindow().findChild<QLabel*>(QStringLiteral("quitSavingText"));
    return text != nullptr && text->isVisibleTo(&mainWindow()) ? text->text() : QString();
  };

  // Cancel while it waits stops the quit: nothing is asked, nothing ends.
  {
    testing::HeldWorker held(lab());
    const TestSequence first = blink("First");
    failing("Sequences", first.id.text() + ".json");
    lab().saveSequence(first);
    quit(ui::SaveChangesAnswer::discard);
    EXPECT_TRUE(dialogs->saveChangesQuestions.empty());
    EXPECT_TRUE(savingText().isEmpty());
    world_->world->advance(ui::AppActions::savingNoticeDelay);
    settle();
    EXPECT_EQ(savingText(), QStringLiteral("Saving 2 items\u2026"));
    EXPECT_TRUE(actions.waitingForWrites());
    auto* cancel = mainWindow().findChild<QPushButton*>(QStringLiteral("quitSavingCancel"));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_TRUE(savingText().isEmpty());
  }
  lab().waitForWrites();
  settle();
  EXPECT_TRUE(dialogs->saveChangesQuestions.empty());
  EXPECT_EQ(ended_, 0);
  lab().discardUnsavedWrites();

  // The quit asks once the queued write has failed, naming it.
  const TestSequence sequence = blink("Blink");
  failing("Sequences", sequence.id.text() + ".json");
  {
    testing::HeldWorker held(lab());
    lab().saveSequence(sequence);
    dialogs->holdSaveChanges = true;
    quit(ui::SaveChangesAnswer::discard);
    EXPECT_TRUE(dialogs->saveChangesQuestions.empty()) << "nothing has failed yet";
  }
  lab().waitForWrites();
  settle();
  ASSERT_EQ(dialogs->saveChangesQuestions.size(), 1u);
  EXPECT_EQ(dialogs->saveChangesQuestions[0].text,
            QStringLiteral("1 change couldn't be saved to disk: test sequence Blink."));

  // While it is shown, a capture's write fails too: Try Again, which fails
  // again for both, stays and asks about both.
  const auto capture = [&](const std::string& name) {
    auto made = std::make_shared<const CaptureDocument>(CaptureDocument::make(
        UUID::random(), name, CaptureDocument::Role::live, Date::fromUnixSeconds(1'797'460'000), "test", {}, {}, {},
        {}, 0, {}));
    failing("Captures", made->id.text() + ".pollwickcapture");
    lab().storeCapture(made, true);
    lab().waitForWrites();
    settle();
    return made;
  };
  (void)capture("Keys");
  dialogs->answerHeld(ui::SaveChangesAnswer::save);
  settle();
  EXPECT_EQ(ended_, 0);
  ASSERT_EQ(dialogs->saveChangesQuestions.size(), 2u);
  EXPECT_EQ(dialogs->saveChangesQuestions[1].text,
            QStringLiteral("2 changes couldn't be saved to disk: capture Keys, test sequence Blink."));

  // Another fails while that is shown: Discard lets go of the two it named
  // and asks about the third; Try Again with room stores it and ends.
  const auto pad = capture("Pad");
  dialogs->answerHeld(ui::SaveChangesAnswer::discard);
  settle();
  EXPECT_EQ(ended_, 0);
  ASSERT_EQ(dialogs->saveChangesQuestions.size(), 3u);
  EXPECT_EQ(dialogs->saveChangesQuestions[2].text, QStringLiteral("1 change couldn't be saved to disk: capture Pad."));
  fs::remove(Lab::storageFolder("Captures") / (pad->id.text() + ".pollwickcapture"));
  dialogs->answerHeld(ui::SaveChangesAnswer::save);
  settle();
  EXPECT_EQ(ended_, 1);
  EXPECT_TRUE(fs::is_regular_file(Lab::storageFolder("Captures") / (pad->id.text() + ".pollwickcapture")));
}

}  // namespace pollwick::profile_drafts_test

namespace pollwick::profile_drafts_test {

// The General tab's name field of the shown editor, turned to that tab.
QLineEdit* nameField(ui::ProfileEditor& editor) {
  editor.setTab(profile_texts::generalTab);
  return editor.tabView()->findChild<QLineEdit*>(QStringLiteral("deviceName"));
}
// Whether the General tab says beside the name field that the name is needed.
bool saysNameRequired(ui::ProfileEditor& editor) {
  const auto* label = editor.tabView()->findChild<QLabel*>(QStringLiteral("nameRequired"));
  return label && label->isVisibleTo(&editor) && label->text() == QStringLiteral("A profile needs a name.");
}

// The header's Save of a draft whose name is blank writes nothing: the
// editor turns to the General tab and says why beside the field, the draft
// and its note stay; a typed name ends the message and saves.
TEST_F(ProfileDraftsTest, TheHeaderSaveRefusesABlankName) {
  const UUID id = profileWithAddedCommand(QStringLiteral("Blink"), QStringLiteral("typed"));
  ui::ProfileEditor* shown = editor();
  ASSERT_NE(shown, nullptr);
  ASSERT_NE(nameField(*shown), nullptr);
  EXPECT_FALSE(saysNameRequired(*shown));
  for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\u00A0\u3000")}) {
    SCOPED_TRACE(blank.toStdString());
    QLineEdit* name = nameField(*shown);
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Backspace);
    // Committed as an input method does: key clicks carry ASCII only.
    QInputMethodEvent typed;
    typed.setCommitString(blank);
    QApplication::sendEvent(name, &typed);
    ASSERT_EQ(editor()->draft().name, blank.toStdString());
    shown->setTab(profile_texts::commandsTab);
    shown->findChild<QPushButton*>(QStringLiteral("save"))->click();
    settle();
    ASSERT_EQ(editor(), shown);
    EXPECT_EQ(shown->tab(), profile_texts::generalTab);
    EXPECT_TRUE(saysNameRequired(*shown));
    EXPECT_TRUE(shown->isDirty());
    EXPECT_TRUE(headerOffers(*shown));
    EXPECT_EQ(shown->changeNote(), QStringLiteral("typed"));
    EXPECT_EQ(lab().profiles()[0].revision, 1);
    EXPECT_EQ(profileOnDisk(id).name, "New Device");
    EXPECT_TRUE(profileOnDisk(id).commands.empty());
  }

  QTest::keyClicks(nameField(*shown), QStringLiteral("Board"));
  EXPECT_FALSE(saysNameRequired(*shown));
  shown->findChild<QPushButton*>(QStringLiteral("save"))->click();
  settle();
  const DeviceProfile saved = profileOnDisk(id);
  EXPECT_EQ(saved.name, "\u00A0\u3000Board");
  EXPECT_EQ(saved.changeLog.back().note, "typed");
  EXPECT_EQ(saved.commands.size(), 1u);
}

// The quit's Save of a nameless draft asks about "Untitled profile", writes
// nothing and keeps the program open on the draft's General tab, which says
// why; named, the next quit saves and ends.
TEST_F(ProfileDraftsTest, TheQuitsSaveRefusesABlankNameAndKeepsTheProgram) {
  auto dialogs = std::make_shared<ui_test::FakeDialogs>();
  dialogs->saveChangesAnswer = ui::SaveChangesAnswer::save;
  int ended = 0;
  ui::AppActions& actions = windows().actions();
  actions.setQuitting(dialogs, [&] { ++ended; });
  const UUID id = profileWithAddedCommand(QStringLiteral("Blink"), {});
  editor()->changeDraft([](DeviceProfile& p) { p.name = " \t"; });
  press(Qt::Key_9);
  ASSERT_EQ(profilesPane(), nullptr);

  actions.action("Quit")->trigger();
  settle();
  EXPECT_EQ(ended, 0);
  ASSERT_EQ(dialogs->saveChangesQuestions.size(), 1u);
  EXPECT_EQ(dialogs->saveChangesQuestions[0].text,
            QStringLiteral("Save changes to \u201CUntitled profile\u201D before quitting?"));
  EXPECT_TRUE(lab().hasUnsavedProfileDraft());
  EXPECT_EQ(lab().profiles()[0].revision, 1);
  EXPECT_EQ(profileOnDisk(id).name, "New Device");
  ui::ProfileEditor* shown = editor();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->original().id, id);
  EXPECT_EQ(shown->tab(), profile_texts::generalTab);
  EXPECT_TRUE(saysNameRequired(*shown));

  QTest::keyClicks(nameField(*shown), QStringLiteral("Board"));
  actions.action("Quit")->trigger();
  settle();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(profileOnDisk(id).name, " \tBoard");
  EXPECT_EQ(profileOnDisk(id).commands.size(), 1u);
}

}  // namespace pollwick::profile_drafts_test
