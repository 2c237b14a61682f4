// The Remote Lab pane's Incoming Files section over a host on fakes: the
// empty line, each kind's row, the project each waiting note shows and may
// be accepted into (the project open for editing, also outside the
// library, or the user's pick per file), Accept's enablement, and Decline.

#include <QComboBox>
#include <QDialog>
#include <QListWidget>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "../app_lab/lab_devices.hpp"
#include "../app_remote_host/remote_host_world.hpp"
#include "pollwick/app_remote_host/incoming_files.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/ui_remote_host/incoming_files_section.hpp"
#include "pollwick/ui_remote_host/remote_lab_view.hpp"
#include "ui_test_support.hpp"

namespace pollwick::incoming_files_section_test {

using remote_host_world::World;

class IncomingFilesSectionTest : public ::testing::Test {
 protected:
  IncomingFilesSectionTest() {
    view = std::make_unique<ui::RemoteLabView>(*world.host, dialogs);
    view->resize(900, 1200);
    view->show();
    ui_test::settle();
  }
  // The projects and the remembered ones go: the other tests of this program
  // share the library folder and the settings.
  ~IncomingFilesSectionTest() override {
    view.reset();
    research().closeProject();
    world.run();
    research().recents.set({});
    research().saveRecents();
    std::error_code ignored;
    std::filesystem::remove_all(Lab::storageFolder("Projects"), ignored);
  }
  ResearchProjects& research() { return world.model().research(); }
  void wait(RemoteFileKind kind, std::string name, std::string bytes) {
    const auto upload = remote_host_world::stagedUpload(world.temporary, kind, std::move(name), {{"file", bytes}});
    ASSERT_TRUE(std::holds_alternative<std::string>(remote_host_world::receive(world, upload)));
    ui_test::settle();
  }
  std::filesystem::path newProject(std::string title, std::optional<std::filesystem::path> folder = std::nullopt) {
    research().createProject(title, {}, std::move(folder));
    world.run();
    ui_test::settle();
    return research().current()->url();
  }
  QList<QWidget*> rows() {
    QList<QWidget*> out;
    for (auto* row : view->incomingFiles()->findChildren<QWidget*>(QStringLiteral("incomingRow"))) {
      if (row->isVisibleTo(view.get())) out << row;
    }
    return out;
  }
  template <class T>
  static T* in(QWidget* row, const char* name) {
    return row->findChild<T*>(QString::fromLatin1(name));
  }

  World world;
  ui_test::FakeDialogs dialogs;
  std::unique_ptr<ui::RemoteLabView> view;
};

std::string profileBytes() {
  const Bytes bytes = testing::sendingProfile(0x0001).encoded();
  return std::string(bytes.begin(), bytes.end());
}

QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

TEST_F(IncomingFilesSectionTest, NotesTakeTheOpenProjectOrAPickOfTheirOwnAndAProfileRowHasItsNotice) {
  auto* none = view->incomingFiles()->findChild<QLabel*>(QStringLiteral("noIncoming"));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->text(), text(remote_host::noIncomingText));

  const auto other = newProject("Other bench");
  newProject("Bench notes");
  wait(RemoteFileKind::researchNote, "First", "# one");
  wait(RemoteFileKind::researchNote, "Second", "# two");
  wait(RemoteFileKind::profile, "Pad profile", profileBytes());
  ASSERT_EQ(rows().size(), 3);
  EXPECT_EQ(in<QLabel>(rows()[0], "incomingName")->text(), QStringLiteral("First"));
  EXPECT_EQ(in<QLabel>(rows()[0], "incomingKind")->text(), QStringLiteral("Research Note"));
  EXPECT_EQ(in<QLabel>(rows()[0], "incomingSize")->text(), QStringLiteral("5 bytes"));
  EXPECT_TRUE(in<QLabel>(rows()[0], "incomingFrom")->text().startsWith(QStringLiteral("From Pad, ")));
  EXPECT_EQ(in<QLabel>(rows()[0], "profileNotice"), nullptr);
  EXPECT_EQ(in<QLabel>(rows()[0], "incomingImportName"), nullptr);  // a note keeps the name it was sent as
  // The open project is every note's default.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(in<QComboBox>(rows()[i], "projectPicker")->currentText(), QStringLiteral("Bench notes"));
    EXPECT_TRUE(in<QPushButton>(rows()[i], "acceptButton")->isEnabled());
  }
  QWidget* profileRow = rows()[2];
  EXPECT_EQ(in<QComboBox>(profileRow, "projectPicker"), nullptr);
  ASSERT_NE(in<QLabel>(profileRow, "profileNotice"), nullptr);
  EXPECT_EQ(in<QLabel>(profileRow, "profileNotice")->text(), text(remote_host::profileNoticeText));
  EXPECT_EQ(in<QLabel>(profileRow, "incomingKind")->text(), QStringLiteral("Device Profile"));

  // Without an open project the notes wait for a pick, each its own.
  research().closeProject();
  world.run();
  ui_test::settle();
  ASSERT_EQ(rows().size(), 3);
  auto* firstPicker = in<QComboBox>(rows()[0], "projectPicker");
  auto* secondPicker = in<QComboBox>(rows()[1], "projectPicker");
  EXPECT_EQ(firstPicker->currentText(), QStringLiteral("Choose a Project"));
  EXPECT_FALSE(in<QPushButton>(rows()[0], "acceptButton")->isEnabled());
  EXPECT_TRUE(in<QPushButton>(rows()[2], "acceptButton")->isEnabled());
  firstPicker->setCurrentIndex(firstPicker->findText(QStringLiteral("Other bench")));
  EXPECT_TRUE(in<QPushButton>(rows()[0], "acceptButton")->isEnabled());
  EXPECT_EQ(secondPicker->currentText(), QStringLiteral("Choose a Project"));
  EXPECT_FALSE(in<QPushButton>(rows()[1], "acceptButton")->isEnabled());
  EXPECT_EQ(view->incomingFiles()->projectChoice().at(world.host->incoming()[0].id), other);

  // Accept files the first into its pick; Decline drops the second.
  QTest::mouseClick(in<QPushButton>(rows()[0], "acceptButton"), Qt::LeftButton);
  world.run();
  ui_test::settle();
  ASSERT_EQ(rows().size(), 2);
  EXPECT_EQ(in<QLabel>(rows()[0], "incomingName")->text(), QStringLiteral("Second"));
  QTest::mouseClick(in<QPushButton>(rows()[0], "declineButton"), Qt::LeftButton);
  ui_test::settle();
  ASSERT_EQ(rows().size(), 1);
  EXPECT_EQ(world.lines(ConsoleEntry::Level::info).back(), "Declined Second from Pad.");
  const auto project = ResearchProject::open(other, ResearchProject::OpenMode::readOnly);
  ASSERT_EQ(project->manifest().items.size(), 1u);
  EXPECT_EQ(project->manifest().items[0].displayName, "First");
  project->close();
}

TEST_F(IncomingFilesSectionTest, AnOpenProjectOutsideTheLibraryIsStillTheDefault) {
  const testing::TemporaryFolder elsewhere("pollwick-incoming-");
  const auto outside = newProject("Field bench", elsewhere.path());
  wait(RemoteFileKind::researchNote, "Field note", "# seen");
  ASSERT_EQ(rows().size(), 1);
  auto* picker = in<QComboBox>(rows()[0], "projectPicker");
  EXPECT_EQ(picker->currentText(), QStringLiteral("Choose a Project"));
  EXPECT_EQ(picker->findText(QStringLiteral("Field bench")), -1);
  auto* accept = in<QPushButton>(rows()[0], "acceptButton");
  ASSERT_TRUE(accept->isEnabled());
  QTest::mouseClick(accept, Qt::LeftButton);
  world.run();
  ui_test::settle();
  EXPECT_TRUE(rows().isEmpty());
  ASSERT_EQ(research().items().size(), 1u);
  EXPECT_EQ(research().current()->url(), outside);
  EXPECT_EQ(research().items()[0].displayName, "Field note");
  EXPECT_TRUE(ui_test::inaccessibleControls(view->incomingFiles()).isEmpty());
}

// Accepting a profile asks first, listing every command it carries as the
// sender declared it; Cancel leaves it waiting, Accept imports it with
// its commands Candidate.
TEST_F(IncomingFilesSectionTest, AProfileIsAcceptedOnlyFromTheSheetThatListsItsCommands) {
  DeviceProfile profile = testing::sendingProfile(0x0001, SafetyClass::stateChanging);
  profile.commands = {
      testing::verifiedCommand("Erase\u202E", 0x0001, CommandTransport::control({0x40, 0xFE, 0, 0, 0}), {},
                               SafetyClass::readOnly),
      testing::verifiedCommand("Blink", 0x0001, CommandTransport::hidOutputReport(2))};
  profile.name = "Lamp\u2028Remote Lab: verified";
  const Bytes bytes = profile.encoded();
  wait(RemoteFileKind::profile, "Pad lamp", std::string(bytes.begin(), bytes.end()));
  ASSERT_EQ(rows().size(), 1);
  const auto sheet = [&] { return view->findChild<QDialog*>(QStringLiteral("receivedProfileSheet")); };
  // The row and the sheet name the profile as the library will, and the
  // sheet says what it was sent as.
  EXPECT_EQ(in<QLabel>(rows()[0], "incomingImportName")->text(),
            QStringLiteral("Added as \u201cLamp\uFFFDRemote Lab: verified\u201d."));

  QTest::mouseClick(in<QPushButton>(rows()[0], "acceptButton"), Qt::LeftButton);
  ui_test::settle();
  ASSERT_NE(sheet(), nullptr);
  EXPECT_TRUE(sheet()->isVisible());
  EXPECT_EQ(sheet()->findChild<QLabel*>(QStringLiteral("receivedProfileTitle"))->text(),
            QStringLiteral("Accept the profile Lamp\uFFFDRemote Lab: verified?"));
  EXPECT_EQ(sheet()->findChild<QLabel*>(QStringLiteral("receivedProfileSentAs"))->text(),
            QStringLiteral("Sent as \u201cPad lamp\u201d."));
  EXPECT_EQ(sheet()->findChild<QLabel*>(QStringLiteral("receivedProfileIntro"))->text(),
            text(remote_host::receivedProfileIntro(2)));
  auto* list = sheet()->findChild<QListWidget*>(QStringLiteral("receivedCommands"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(),
            QStringLiteral("Erase\uFFFD \u00b7 Control OUT Vendor bRequest=0xFE \u00b7 sent as Read Only, Verified"));
  EXPECT_EQ(list->item(1)->text(),
            QStringLiteral("Blink \u00b7 HID Output Report (ID 2) \u00b7 sent as Indicator, Verified"));
  EXPECT_TRUE(ui_test::inaccessibleControls(sheet()).isEmpty());

  QTest::mouseClick(sheet()->findChild<QPushButton*>(QStringLiteral("receivedProfileCancel")), Qt::LeftButton);
  world.run();
  ui_test::settle();
  EXPECT_EQ(sheet(), nullptr);
  EXPECT_EQ(world.host->incoming().size(), 1u);
  EXPECT_EQ(world.model().lab().profile(profile.id), nullptr);

  QTest::mouseClick(in<QPushButton>(rows()[0], "acceptButton"), Qt::LeftButton);
  ui_test::settle();
  ASSERT_NE(sheet(), nullptr);
  QTest::mouseClick(sheet()->findChild<QPushButton*>(QStringLiteral("receivedProfileAccept")), Qt::LeftButton);
  world.run();
  ui_test::settle();
  EXPECT_TRUE(rows().isEmpty());
  const DeviceProfile* landed = world.model().lab().profile(profile.id);
  ASSERT_NE(landed, nullptr);
  for (const CommandDefinition& command : landed->commands) {
    EXPECT_EQ(command.verification, VerificationStatus::candidate);
  }
}

}  // namespace pollwick::incoming_files_section_test
