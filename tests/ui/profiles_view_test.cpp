// The Device Profiles page on the real Lab: the three sections, new, import,
// export and delete, the editor's identity, dirty test, save and revert, and
// the General, Interfaces, Safety, Documentation and History tabs.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "../extensions/package_builder.hpp"
#include "app_model_world.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/failure_banner.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/ui_profiles/profile_editor.hpp"
#include "pollwick/ui_profiles/profiles_view.hpp"
#include "scoped_environment.hpp"
#include "test_paths.hpp"
#include "ui_test_support.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::profiles_view_test {
namespace fs = std::filesystem;

class ProfilesViewTest : public ::testing::Test {
 protected:
  AppModel& model() { return *world_->model; }
  Lab& lab() { return model().lab(); }
  std::unique_ptr<ui::ProfilesView> page() {
    auto view = std::make_unique<ui::ProfilesView>(model(), dialogs_);
    view->resize(900, 600);
    return view;
  }
  // The texts of the list's rows, top to bottom.
  static QStringList rows(const ui::ProfilesView& view) {
    QStringList out;
    for (int r = 0; r < view.list()->count(); ++r) out << view.list()->item(r)->text();
    return out;
  }
  static QWidget* tab(ui::ProfileEditor& editor, int index) {
    editor.setTab(index);
    return editor.tabView();
  }
  // Runs the Lab's queued work and the widgets' refreshes.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      world_->world->runReady();
      ui_test::settle();
    }
  }
  const DeviceProfile& builtIn() { return lab().builtInProfiles().front(); }
  static fs::path profileFile(const UUID& id) {
    return Lab::storageFolder("Profiles") / (id.text() + ".pollwickprofile");
  }
  std::size_t consoleCount() { return model().console.entries().size(); }
  // Waits (at most ten seconds) for the descriptor reads of new profiles.
  void waitForProfiles(std::size_t count) {
    for (int i = 0; i < 1000 && lab().profiles().size() < count; ++i) {
      settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    settle();
  }

  testing::TemporaryXDGFolders xdg_;
  std::unique_ptr<testing::AppModelWorld> world_ = std::make_unique<testing::AppModelWorld>();
  ui_test::FakeDialogs dialogs_;
};

TEST_F(ProfilesViewTest, SectionsNoneYetAndTheExtensionSectionOnceAnExtensionHasProfiles) {
  auto view = page();
  EXPECT_EQ(rows(*view), (QStringList{QStringLiteral("My Profiles"), QStringLiteral("None yet"),
                                      QStringLiteral("Built-in References (read-only)"), ui::qstr(builtIn().name)}));
  ASSERT_NE(view->findChild<QWidget*>(QStringLiteral("noProfileSelected")), nullptr);
  EXPECT_FALSE(view->findChild<QToolButton*>(QStringLiteral("exportProfile"))->isEnabled());
  EXPECT_FALSE(view->findChild<QToolButton*>(QStringLiteral("deleteProfile"))->isEnabled());
  // With no device the New-profile menu says so and still offers an empty one.
  Q_EMIT view->newMenu()->aboutToShow();
  QStringList menu;
  for (QAction* a : view->newMenu()->actions()) menu << a->text();
  EXPECT_EQ(menu, (QStringList{QStringLiteral("From Connected Device"), QStringLiteral("No USB devices connected"),
                               QString(), QStringLiteral("Empty Profile")}));

  // An extension installed while the page is open adds its section.
  ExtensionManifest manifest = extensions_test::manifestFor("org.example.blink");
  manifest.contents.profiles = {"blink.json"};
  const fs::path package = xdg_.root() / "sources" / "org.example.blink.pollwickext";
  extensions_test::writePackage(package, manifest, {{"blink.json", extensions_test::profileText()}});
  lab().installExtension(package);
  settle();
  EXPECT_EQ(rows(*view).size(), 4);  // installed disabled: no profiles yet
  ASSERT_FALSE(lab().extensions().setEnabled("org.example.blink", true).has_value());
  lab().extensionsRevision.set(lab().extensionsRevision() + 1);
  settle();
  ASSERT_EQ(rows(*view).size(), 6);
  EXPECT_EQ(rows(*view)[4], QStringLiteral("From Extensions (read-only)"));
  EXPECT_EQ(rows(*view)[5], QStringLiteral("Blinker"));
  EXPECT_TRUE(ui_test::inaccessibleControls(view.get()).isEmpty())
      << ui_test::inaccessibleControls(view.get()).join(", ").toStdString();
}

TEST_F(ProfilesViewTest, EmptyProfileTwiceMakesTwoNewDevicesAndSelectsTheSecond) {
  auto view = page();
  view->makeEmptyProfile();
  const UUID first = *view->selectedID();
  view->makeEmptyProfile();
  settle();
  ASSERT_EQ(lab().profiles().size(), 2u);
  EXPECT_NE(*view->selectedID(), first);
  for (const DeviceProfile& p : lab().profiles()) {
    EXPECT_EQ(p.name, "New Device");
    EXPECT_EQ(p.revision, 1);
    ASSERT_EQ(p.changeLog.size(), 1u);
    EXPECT_EQ(p.changeLog[0].note, "Created");
    EXPECT_TRUE(fs::exists(profileFile(p.id)));
  }
  EXPECT_EQ(rows(*view).mid(0, 3),
            (QStringList{QStringLiteral("My Profiles"), QStringLiteral("New Device"), QStringLiteral("New Device")}));
  EXPECT_EQ(view->list()->currentItem()->data(Qt::UserRole + 3).toString(),
            QStringLiteral("0000:0000 \u00B7 0 commands \u00B7 rev 1"));
  ASSERT_NE(view->editor(), nullptr);
  EXPECT_EQ(view->editor()->draft().id, *view->selectedID());
  EXPECT_EQ(view->editor()->tab(), 2);
  EXPECT_EQ(view->editor()->tabPicker()->segment(2)->text(), QStringLiteral("Commands (0)"));
  EXPECT_TRUE(view->findChild<QToolButton*>(QStringLiteral("deleteProfile"))->isEnabled());
}

TEST_F(ProfilesViewTest, ABuiltInIsExportableNotDeletableAndReadOnlyButItsHistory) {
  auto view = page();
  view->show();
  // Clicked in the list: the row of the built-in (after "None yet").
  QListWidget* list = view->list();
  ASSERT_EQ(list->item(3)->text(), ui::qstr(builtIn().name));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(3)).center());
  ui_test::settle();
  ASSERT_EQ(view->selectedID(), builtIn().id);
  EXPECT_TRUE(view->findChild<QToolButton*>(QStringLiteral("exportProfile"))->isEnabled());
  EXPECT_FALSE(view->findChild<QToolButton*>(QStringLiteral("deleteProfile"))->isEnabled());
  // A header is not a selection.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2)).center());
  EXPECT_EQ(view->selectedID(), builtIn().id);
  ui::ProfileEditor* editor = view->editor();
  ASSERT_NE(editor, nullptr);
  EXPECT_FALSE(editor->editable());
  auto* mark = editor->findChild<QLabel*>(QStringLiteral("readOnlyMark"));
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->text(), QStringLiteral("Read-only (extension)"));
  for (int t = 0; t < 7; ++t) {
    EXPECT_FALSE(tab(*editor, t)->isEnabled()) << t;
    EXPECT_TRUE(ui_test::inaccessibleControls(editor).isEmpty())
        << t << ": " << ui_test::inaccessibleControls(editor).join(", ").toStdString();
  }
  EXPECT_TRUE(tab(*editor, 7)->isEnabled());
  // A tab asked to edit a read-only profile edits nothing.
  editor->changeDraft([](DeviceProfile& p) { p.name = "Changed"; });
  EXPECT_FALSE(editor->isDirty());
  EXPECT_FALSE(editor->findChild<QPushButton*>(QStringLiteral("save"))->isVisibleTo(editor));
}

TEST_F(ProfilesViewTest, ASelectionWhoseProfileIsGoneShowsNothingSelected) {
  auto view = page();
  view->makeEmptyProfile();
  const UUID id = *view->selectedID();
  lab().deleteProfile(id);  // from elsewhere
  settle();
  EXPECT_EQ(view->selectedID(), id);
  EXPECT_EQ(view->editor(), nullptr);
  EXPECT_NE(view->findChild<QWidget*>(QStringLiteral("noProfileSelected")), nullptr);
  EXPECT_FALSE(view->findChild<QToolButton*>(QStringLiteral("deleteProfile"))->isEnabled());
  EXPECT_TRUE(view->findChild<QToolButton*>(QStringLiteral("exportProfile"))->isEnabled());
  view->exportProfile();  // does nothing
  EXPECT_TRUE(dialogs_.saveRequests.empty());
}

TEST_F(ProfilesViewTest, DeleteClearsTheSelectionAndTrashesTheFile) {
  auto view = page();
  view->makeEmptyProfile();
  const UUID id = *view->selectedID();
  ASSERT_TRUE(fs::exists(profileFile(id)));
  view->findChild<QToolButton*>(QStringLiteral("deleteProfile"))->click();
  settle();
  EXPECT_FALSE(view->selectedID());
  EXPECT_TRUE(lab().profiles().empty());
  EXPECT_EQ(view->editor(), nullptr);
  EXPECT_NE(view->findChild<QWidget*>(QStringLiteral("noProfileSelected")), nullptr);
  EXPECT_FALSE(fs::exists(profileFile(id)));
  EXPECT_TRUE(fs::exists(xdg::homeTrash() / "files" / (id.text() + ".pollwickprofile")));
  EXPECT_EQ(rows(*view)[1], QStringLiteral("None yet"));
}

TEST_F(ProfilesViewTest, ExportingTheBuiltInAndImportingItMakesALibraryCopyWithItsID) {
  auto view = page();
  view->select(builtIn().id);
  const fs::path exported = xdg_.root() / "shared.pollwickprofile";
  dialogs_.saveAnswer = exported;
  view->findChild<QToolButton*>(QStringLiteral("exportProfile"))->click();
  ASSERT_EQ(dialogs_.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs_.saveRequests[0].suggestedName, ui::qstr(builtIn().name) + QStringLiteral(".pollwickprofile"));
  ASSERT_TRUE(fs::exists(exported));

  // A cancelled import and an unreadable file change nothing; only the
  // failure says so.
  const std::size_t before = consoleCount();
  view->findChild<QToolButton*>(QStringLiteral("importProfile"))->click();
  EXPECT_EQ(consoleCount(), before);
  const fs::path broken = xdg_.root() / "broken.pollwickprofile";
  std::ofstream(broken) << "{ not json";
  dialogs_.openAnswer = broken;
  view->importProfile();
  settle();
  EXPECT_TRUE(lab().profiles().empty());
  ASSERT_EQ(consoleCount(), before + 1);
  EXPECT_EQ(model().console.entries().back().message.rfind("Couldn't import profile: ", 0), 0u);
  // Said in the pane too, until an import that reads.
  EXPECT_FALSE(view->importFailure()->isHidden());
  EXPECT_EQ(view->importFailure()->text(), QString::fromStdString(model().console.entries().back().message));

  dialogs_.openAnswer = exported;
  view->importProfile();
  settle();
  ASSERT_EQ(lab().profiles().size(), 1u);
  EXPECT_TRUE(view->importFailure()->isHidden());
  EXPECT_EQ(lab().profiles()[0].id, builtIn().id);
  EXPECT_EQ(model().console.entries().back().message, "Imported profile " + builtIn().name + ".");
  // The selection stays; the detail is now the editable library copy.
  EXPECT_EQ(*view->selectedID(), builtIn().id);
  ASSERT_NE(view->editor(), nullptr);
  EXPECT_TRUE(view->editor()->editable());
  EXPECT_TRUE(view->findChild<QToolButton*>(QStringLiteral("deleteProfile"))->isEnabled());
  EXPECT_EQ(view->list()->currentRow(), 1);
}

TEST_F(ProfilesViewTest, ASuggestedExportNameHoldsNoFolder) {
  auto view = page();
  view->makeEmptyProfile();
  DeviceProfile renamed = lab().profiles()[0];
  renamed.name = "../../x";
  lab().saveProfile(renamed, "Renamed");
  settle();
  view->exportProfile();
  ASSERT_EQ(dialogs_.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs_.saveRequests[0].suggestedName, QStringLiteral("..-..-x.pollwickprofile"));
}

TEST_F(ProfilesViewTest, RenameSaveRevertAndTheNote) {
  auto view = page();
  view->makeEmptyProfile();
  view->show();
  ui::ProfileEditor* editor = view->editor();
  ASSERT_NE(editor, nullptr);
  auto* name = tab(*editor, 0)->findChild<QLineEdit*>(QStringLiteral("deviceName"));
  ASSERT_NE(name, nullptr);
  auto* note = editor->findChild<QLineEdit*>(QStringLiteral("changeNote"));
  EXPECT_FALSE(note->isVisibleTo(editor));
  QTest::keyClicks(name, QStringLiteral(" 2"));
  EXPECT_TRUE(editor->isDirty());
  EXPECT_EQ(editor->findChild<ui::ElidedLabel*>(QStringLiteral("profileName"))->fullText(), QStringLiteral("New Device 2"));
  EXPECT_TRUE(note->isVisibleTo(editor));
  // Typed back: clean again.
  QTest::keyClick(name, Qt::Key_Backspace);
  QTest::keyClick(name, Qt::Key_Backspace);
  EXPECT_FALSE(editor->isDirty());
  EXPECT_FALSE(note->isVisibleTo(editor));

  // Revert keeps the typed note for the next edit.
  QTest::keyClicks(name, QStringLiteral("!"));
  QTest::keyClicks(note, QStringLiteral("  kept  "));
  editor->findChild<QPushButton*>(QStringLiteral("revert"))->click();
  EXPECT_FALSE(editor->isDirty());
  name = editor->tabView()->findChild<QLineEdit*>(QStringLiteral("deviceName"));
  EXPECT_EQ(name->text(), QStringLiteral("New Device"));
  QTest::keyClicks(name, QStringLiteral(" Reader"));
  EXPECT_EQ(note->text(), QStringLiteral("  kept  "));

  // Ctrl+S saves as the next revision; the editor is made anew, on the tab
  // it was on.
  const int shownTab = view->editor()->tab();
  view->activateWindow();
  QApplication::setActiveWindow(view.get());
  name->setFocus();
  QTest::keyClick(name, Qt::Key_S, Qt::ControlModifier);
  settle();
  const DeviceProfile& saved = lab().profiles()[0];
  EXPECT_EQ(saved.name, "New Device Reader");
  EXPECT_EQ(saved.revision, 2);
  EXPECT_EQ(saved.changeLog.back().note, "  kept  ");
  ASSERT_NE(view->editor(), nullptr);
  EXPECT_NE(view->editor(), editor);
  EXPECT_FALSE(view->editor()->isDirty());
  EXPECT_EQ(view->editor()->tab(), shownTab);
  EXPECT_TRUE(view->editor()->changeNote().isEmpty());
  EXPECT_EQ(view->editor()->findChild<ui::ElidedLabel*>(QStringLiteral("profileIdentity"))->fullText(),
            QStringLiteral("0000:0000 \u00B7 revision 2"));

  // An empty note saves as "Edited"; the history lists newest first.
  editor = view->editor();
  QTest::keyClicks(tab(*editor, 0)->findChild<QLineEdit*>(QStringLiteral("author")), QStringLiteral("me"));
  editor->save();
  settle();
  EXPECT_EQ(lab().profiles()[0].changeLog.back().note, "Edited");
  auto* history = qobject_cast<QTreeWidget*>(tab(*view->editor(), 7));
  ASSERT_NE(history, nullptr);
  ASSERT_EQ(history->topLevelItemCount(), 3);
  EXPECT_EQ(history->topLevelItem(0)->text(0), QStringLiteral("3"));
  EXPECT_EQ(history->topLevelItem(0)->text(2), QStringLiteral("Edited"));
  EXPECT_EQ(history->topLevelItem(2)->text(2), QStringLiteral("Created"));
}

TEST_F(ProfilesViewTest, GeneralTabHexFieldsAndRevisions) {
  auto view = page();
  view->makeEmptyProfile();
  ui::ProfileEditor* editor = view->editor();
  QWidget* general = tab(*editor, 0);
  auto* vendor = general->findChild<QLineEdit*>(QStringLiteral("vendorID"));
  ASSERT_NE(vendor, nullptr);
  EXPECT_EQ(vendor->text(), QStringLiteral("0000"));
  vendor->selectAll();
  QTest::keyClicks(vendor, QStringLiteral("0x04a4"));
  EXPECT_EQ(editor->draft().vendorID, 0x04A4);
  vendor->selectAll();
  QTest::keyClicks(vendor, QStringLiteral("zz"));  // doesn't read: the value stays
  EXPECT_EQ(editor->draft().vendorID, 0x04A4);
  Q_EMIT vendor->editingFinished();
  EXPECT_EQ(vendor->text(), QStringLiteral("04A4"));
  auto* revisions = general->findChild<QLineEdit*>(QStringLiteral("supportedRevisions"));
  QTest::keyClicks(revisions, QStringLiteral("0100, zz, 0100"));
  EXPECT_EQ(editor->draft().supportedRevisions, (std::vector<std::uint16_t>{0x0100, 0x0100}));
  Q_EMIT revisions->editingFinished();
  EXPECT_EQ(revisions->text(), QStringLiteral("0100, 0100"));
  EXPECT_EQ(editor->findChild<ui::ElidedLabel*>(QStringLiteral("profileIdentity"))->fullText(),
            QStringLiteral("04A4:0000 \u00B7 revision 1"));
}

TEST_F(ProfilesViewTest, SafetyTabShowsWithoutEditingAndReactsToTheBiometricSwitch) {
  auto view = page();
  view->makeEmptyProfile();
  DeviceProfile stored = lab().profiles()[0];
  stored.safety = SafetyPolicy{.isBiometricDevice = true, .allowPayloadCapture = true, .allowCommands = false,
                               .minimumCommandIntervalMs = 15, .maximumSafetyClass = SafetyClass::firmware};
  lab().saveProfile(stored, "Biometric");
  settle();
  ui::ProfileEditor* editor = view->editor();
  QWidget* safety = tab(*editor, 5);
  EXPECT_FALSE(editor->isDirty());
  auto* payload = safety->findChild<QCheckBox*>(QStringLiteral("payloadCapture"));
  EXPECT_TRUE(payload->isChecked());
  EXPECT_FALSE(payload->isEnabled());
  auto* interval = safety->findChild<ui::Stepper*>(QStringLiteral("minimumInterval"));
  EXPECT_EQ(interval->value(), 15);
  auto* highest = safety->findChild<QComboBox*>(QStringLiteral("maximumSafetyClass"));
  EXPECT_EQ(highest->currentIndex(), -1);  // above State Changing: none shown, the value kept
  EXPECT_EQ(editor->draft().safety.maximumSafetyClass, SafetyClass::firmware);

  // Off: nothing else changes; on again: payloads off, Indicator.
  auto* biometric = safety->findChild<QCheckBox*>(QStringLiteral("biometric"));
  biometric->click();
  EXPECT_TRUE(payload->isEnabled());
  EXPECT_TRUE(payload->isChecked());
  EXPECT_TRUE(editor->findChild<QWidget*>(QStringLiteral("biometricNote"))->isHidden());
  biometric->click();
  EXPECT_FALSE(payload->isChecked());
  EXPECT_FALSE(payload->isEnabled());
  EXPECT_EQ(highest->currentText(), QStringLiteral("Indicator"));
  EXPECT_EQ(editor->draft().safety.maximumSafetyClass, SafetyClass::indicator);
  interval->stepBy(1);
  EXPECT_EQ(editor->draft().safety.minimumCommandIntervalMs, 20);
}

TEST_F(ProfilesViewTest, DocumentationLinksAddAndRemoveByIdentity) {
  auto view = page();
  view->makeEmptyProfile();
  ui::ProfileEditor* editor = view->editor();
  QWidget* docs = tab(*editor, 6);
  EXPECT_EQ(docs->findChild<QComboBox*>(QStringLiteral("officialSDKAvailable"))->currentText(),
            QStringLiteral("Unknown"));
  auto* license = docs->findChild<QPlainTextEdit*>(QStringLiteral("licenseNotes"));
  ASSERT_NE(license, nullptr);
  const int threeLines = license->height();
  license->insertPlainText(QStringLiteral("a\nb\nc\nd\ne"));
  EXPECT_GT(license->height(), threeLines);
  EXPECT_EQ(editor->draft().sdk.licenseNotes, "a\nb\nc\nd\ne");
  auto* add = docs->findChild<QPushButton*>(QStringLiteral("addLink"));
  for (int i = 0; i < 3; ++i) add->click();
  ASSERT_EQ(editor->draft().documentation.size(), 3u);
  const auto links = editor->draft().documentation;
  EXPECT_EQ(links[0].kind, DocumentationLink::Kind::officialSDK);
  ui_test::settle();
  auto rowsNow = docs->findChildren<QToolButton*>(QStringLiteral("removeLink"));
  ASSERT_EQ(rowsNow.size(), 3);
  rowsNow[1]->click();
  ui_test::settle();
  ASSERT_EQ(editor->draft().documentation.size(), 2u);
  EXPECT_EQ(editor->draft().documentation[0].id, links[0].id);
  EXPECT_EQ(editor->draft().documentation[1].id, links[2].id);
  auto* title = docs->findChildren<QLineEdit*>(QStringLiteral("linkTitle")).value(1);
  ASSERT_NE(title, nullptr);
  QTest::keyClicks(title, QStringLiteral("/usr/share/doc/x"));
  EXPECT_EQ(editor->draft().documentation[1].title, "/usr/share/doc/x");
  EXPECT_TRUE(ui_test::inaccessibleControls(docs).isEmpty()) << ui_test::inaccessibleControls(docs).join(", ").toStdString();
}

TEST_F(ProfilesViewTest, AKeyboardFillsTheInterfacesTabAndIsSavedAfterThePageHasGone) {
  POLLWICK_REQUIRE_FIXTURES();
  for (const auto& file : testing::umockdevRecordings()) {
    if (file.filename() == "usbkbd.umockdev") world_->addRecordings({file});
  }
  ASSERT_FALSE(model().devices().empty());
  std::optional<USBDevice> found;
  for (const USBDevice& d : model().devices()) {
    if (!d.interfaces.empty() && d.interfaces[0].interfaceClass.optionalValue() == std::uint8_t{3}) found = d;
  }
  ASSERT_TRUE(found);
  const USBDevice keyboard = *found;
  // Closed before the device's profile is drafted: it is still saved.
  {
    auto closing = page();
    closing->makeProfileFromDevice(keyboard);
  }
  waitForProfiles(1);
  ASSERT_EQ(lab().profiles().size(), 1u);
  EXPECT_EQ(lab().profiles()[0].changeLog.back().note, "Created");
  const UUID first = lab().profiles()[0].id;
  // While the page lives the new profile is selected.
  auto view = page();
  Q_EMIT view->newMenu()->aboutToShow();
  QAction* button = nullptr;
  for (QAction* a : view->newMenu()->actions()) {
    if (a->text() == ui::menuText(ui::qstr(keyboard.captureLabel()))) button = a;
  }
  ASSERT_NE(button, nullptr);
  button->trigger();
  waitForProfiles(2);
  ASSERT_EQ(lab().profiles().size(), 2u);
  ASSERT_NE(view->editor(), nullptr);
  ASSERT_TRUE(view->selectedID());
  EXPECT_NE(*view->selectedID(), first);
  const DeviceProfile stored = *lab().profile(view->selectedID());
  QWidget* interfaces = tab(*view->editor(), 1);
  QStringList texts;
  for (auto* label : interfaces->findChildren<QLabel*>()) texts << label->text();
  QStringList headers;
  for (auto* group : interfaces->findChildren<QGroupBox*>()) headers << group->title();
  EXPECT_TRUE(headers.contains(QStringLiteral("Interface 0 alt 0 \u00B7 class 0x03/0x01/0x01"))) << headers.join(" | ").toStdString();
  EXPECT_EQ(texts.filter(QRegularExpression(QStringLiteral("^EP 0x81 IN Interrupt \\d+ B$"))).size(), 1)
      << texts.join(" | ").toStdString();
  EXPECT_TRUE(ui_test::inaccessibleControls(interfaces).isEmpty())
      << ui_test::inaccessibleControls(interfaces).join(", ").toStdString();
  // Typing an endpoint's purpose changes only that.
  auto* purpose = interfaces->findChild<QLineEdit*>(QStringLiteral("endpointPurpose"));
  ASSERT_NE(purpose, nullptr);
  QTest::keyClicks(purpose, QStringLiteral("keys"));
  DeviceProfile expected = stored;
  expected.interfaces[0].endpoints[0].purpose = "keys";
  EXPECT_EQ(view->editor()->draft(), expected);
}

}  // namespace pollwick::profiles_view_test
