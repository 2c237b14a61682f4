// The profile editor's Commands tab on a real Lab: the buttons follow the
// selection, Compare takes the stored order and Return closes it, "Last
// Verified" in the abbreviated date, the editor sheet's Records and Cancel,
// Done into the draft, export read back by jq, import into the draft; the
// Features and Decoders tabs (the decoder picker, removing same-named fields
// and a decoder); and the tab reached through the Device Profiles page.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include "app_model_world.hpp"
#include "pollwick/app_profiles/command_library.hpp"
#include "pollwick/app_profiles/profile_texts.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/ui_profiles/command_tabs.hpp"
#include "pollwick/ui_profiles/profile_editor.hpp"
#include "pollwick/ui_profiles/profiles_view.hpp"
#include "scoped_environment.hpp"
#include "ui_test_support.hpp"

namespace pollwick::profile_commands_test {
namespace fs = std::filesystem;

class ProfileCommandsTest : public ::testing::Test {
 protected:
  AppModel& model() { return *world_->model; }

  DeviceProfile sample() {
    DeviceProfile p = profile_texts::emptyProfile(UUID::random(), Date::fromUnixSeconds(1'797'460'000));
    p.name = "LED Board";
    p.vendorID = 0x04A4;
    p.productID = 0x005B;
    const auto add = [&](std::string name, CommandCategory category, Bytes payload) {
      CommandDefinition c = command_library::newCommand(p, UUID::random());
      c.name = std::move(name);
      c.category = category;
      c.payload = std::move(payload);
      p.commands.push_back(std::move(c));
    };
    add("Zeta", CommandCategory::button, {0x01, 0x02});  // sorted first by its category
    add("Alpha", CommandCategory::led, {0x01, 0x03, 0x04});
    add("Beta", CommandCategory::led, {});
    return p;
  }
  std::unique_ptr<ui::ProfileEditor> editorOn(DeviceProfile p) {
    auto editor = std::make_unique<ui::ProfileEditor>(model(), std::move(p), true, nullptr, &dialogs_);
    editor->resize(900, 600);
    return editor;
  }
  static ui::CommandLibraryTab* commandsTab(ui::ProfileEditor& editor) {
    editor.setTab(profile_texts::commandsTab);
    return dynamic_cast<ui::CommandLibraryTab*>(editor.tabView());
  }
  static bool enabled(QWidget* tab, const char* name) {
    return tab->findChild<QPushButton*>(QLatin1String(name))->isEnabled();
  }

  testing::TemporaryXDGFolders xdg_;
  std::unique_ptr<testing::AppModelWorld> world_ = std::make_unique<testing::AppModelWorld>();
  ui_test::FakeDialogs dialogs_;
};

TEST_F(ProfileCommandsTest, ButtonsFollowTheSelectionAndCompareTakesTheStoredOrder) {
  const DeviceProfile p = sample();
  auto editor = editorOn(p);
  ui::CommandLibraryTab* tab = commandsTab(*editor);
  ASSERT_NE(tab, nullptr);
  QAbstractItemModel* table = tab->table()->model();
  ASSERT_EQ(table->rowCount(), 3);
  EXPECT_EQ(table->index(0, 1).data().toString(), QStringLiteral("Zeta"));
  EXPECT_EQ(table->index(0, 0).data().toString(), QStringLiteral("Button Commands"));
  EXPECT_EQ(table->index(1, 3).data().toString(), QStringLiteral("01 03 04"));
  EXPECT_EQ(table->index(1, 7).data().toString(), QStringLiteral("0/0"));
  EXPECT_FALSE(tab->findChild<QLabel*>(QStringLiteral("commandHelp"))->isHidden());
  for (const char* name : {"editCommand", "duplicateCommands", "deleteCommands", "compareCommands"}) {
    EXPECT_FALSE(enabled(tab, name)) << name;
  }
  EXPECT_TRUE(enabled(tab, "addCommand"));
  EXPECT_TRUE(enabled(tab, "importCommands"));
  EXPECT_TRUE(enabled(tab, "exportCommands"));

  tab->select({p.commands[0].id});
  EXPECT_TRUE(enabled(tab, "editCommand"));
  EXPECT_FALSE(enabled(tab, "compareCommands"));
  tab->select({p.commands[1].id, p.commands[0].id});
  EXPECT_FALSE(enabled(tab, "editCommand"));
  EXPECT_TRUE(enabled(tab, "compareCommands"));
  tab->select({p.commands[0].id, p.commands[1].id, p.commands[2].id});
  EXPECT_FALSE(enabled(tab, "compareCommands"));

  // Alpha comes first in the table, Zeta first in the stored order.
  tab->select({p.commands[0].id, p.commands[1].id});
  tab->compare();
  auto* sheet = tab->findChild<ui::CommandCompareSheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("compareTitle"))->text(), QStringLiteral("Zeta \u2194 Alpha"));
  EXPECT_EQ(sheet->findChild<QPlainTextEdit*>(QStringLiteral("differingBytes"))->toPlainText(),
            QStringLiteral("0x01: 02 \u2192 03\n0x02: \u2014 \u2192 04"));
  // Return, wherever the sheet's focus is, closes it.
  ASSERT_TRUE(sheet->isVisible());
  const QPointer<ui::CommandCompareSheet> compareSheet = sheet;
  QTest::keyClick(sheet->focusWidget() ? sheet->focusWidget() : sheet, Qt::Key_Return);
  ui_test::settle();
  EXPECT_TRUE(compareSheet.isNull() || !compareSheet->isVisible());

  tab->deleteSelected();
  EXPECT_EQ(editor->draft().commands.size(), 1u);
  EXPECT_TRUE(tab->selection().empty());
  EXPECT_FALSE(enabled(tab, "deleteCommands"));
}

TEST_F(ProfileCommandsTest, LastVerifiedIsTheAbbreviatedDate) {
  DeviceProfile p = sample();
  p.commands[1].lastVerified = Date::fromUnixSeconds(1'797'508'800);  // 17 December 2026, noon UTC
  const QLocale previous;
  const struct {
    QLocale locale;
    QString shown;
  } cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("Dec 17, 2026")},
      {QLocale(QLocale::English, QLocale::UnitedKingdom), QStringLiteral("17 Dec 2026")},
      {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("17. Dez. 2026")},
  };
  for (const auto& c : cases) {
    QLocale::setDefault(c.locale);
    auto editor = editorOn(p);
    ui::CommandLibraryTab* tab = commandsTab(*editor);
    ASSERT_NE(tab, nullptr);
    const QAbstractItemModel* table = tab->table()->model();
    EXPECT_EQ(table->index(1, 6).data().toString(), c.shown) << c.locale.name().toStdString();
    EXPECT_EQ(table->index(2, 6).data().toString(), QStringLiteral("\u2014"));
  }
  QLocale::setDefault(previous);
}

// The wheel over the editor's pickers and steppers, none of them focused,
// scrolls the form and changes nothing (the safety class above all); the
// safety picker once focused takes the wheel.
TEST_F(ProfileCommandsTest, TheWheelScrollsTheEditorPastItsPickersAndSteppers) {
  auto editor = editorOn(sample());
  ui::CommandLibraryTab* tab = commandsTab(*editor);
  ASSERT_NE(tab, nullptr);
  tab->newCommand();
  auto* sheet = tab->findChild<ui::CommandEditorSheet*>();
  ASSERT_NE(sheet, nullptr);
  sheet->resize(560, 400);
  sheet->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
  sheet->findChild<QLineEdit*>(QStringLiteral("commandName"))->setFocus();
  QScrollBar* bar = sheet->findChild<QScrollArea*>()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);

  std::vector<QComboBox*> pickers;
  for (const char* name : {"categoryPicker", "transferType", "safetyPicker", "statusPicker"}) {
    pickers.push_back(sheet->findChild<QComboBox*>(QLatin1String(name)));
    ASSERT_NE(pickers.back(), nullptr) << name;
  }
  std::vector<QWidget*> controls(pickers.begin(), pickers.end());
  for (ui::Stepper* stepper : sheet->findChildren<ui::Stepper*>()) {
    if (stepper->isVisible()) controls.push_back(stepper);
  }
  ASSERT_GE(controls.size(), pickers.size() + 2);  // Report ID and Timeout at least
  const auto shown = [&] {
    std::vector<qint64> values;
    for (QComboBox* picker : pickers) values.push_back(picker->currentIndex());
    for (ui::Stepper* stepper : sheet->findChildren<ui::Stepper*>()) values.push_back(stepper->value());
    return values;
  };
  const auto before = shown();
  const CommandDefinition opened = sheet->command();
  for (QWidget* control : controls) {
    SCOPED_TRACE(control->accessibleName().toStdString());
    bar->setValue(bar->maximum() / 2);
    for (const int notches : {-1, +1}) {
      const int scrolled = bar->value();
      ui_test::wheelOver(control, notches);
      EXPECT_NE(bar->value(), scrolled) << notches;
    }
    EXPECT_FALSE(control->hasFocus());
  }
  EXPECT_EQ(shown(), before);
  EXPECT_EQ(sheet->command(), opened);

  QComboBox* safety = pickers[2];
  safety->setFocus();
  ui_test::wheelOver(safety, -1);
  EXPECT_EQ(sheet->command().safety, SafetyClass::stateChanging);
  EXPECT_EQ(opened.safety, SafetyClass::indicator);
}

TEST_F(ProfileCommandsTest, EditorSheetRecordsCancelAndDone) {
  DeviceProfile p = sample();
  p.commands[1].sourceReference = "SDK 4.2";
  auto editor = editorOn(p);
  ui::CommandLibraryTab* tab = commandsTab(*editor);
  ASSERT_NE(tab, nullptr);

  // No records and no history: no Records section; a status change adds a
  // line and shows it; Cancel leaves the draft.
  tab->editCommand(p.commands[1].id);
  auto* sheet = tab->findChild<ui::CommandEditorSheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->findChild<QGroupBox*>(QStringLiteral("records"))->isHidden());
  sheet->chooseStatus(VerificationStatus::documented);
  EXPECT_EQ(sheet->command().verification, VerificationStatus::documented);
  EXPECT_FALSE(sheet->findChild<QGroupBox*>(QStringLiteral("records"))->isHidden());
  sheet->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
  ui_test::settle();
  EXPECT_EQ(editor->draft(), p);
  EXPECT_FALSE(editor->isDirty());

  // A refused status shows its reason and the picker stays.
  tab->editCommand(p.commands[2].id);
  sheet = tab->findChild<ui::CommandEditorSheet*>();
  ASSERT_NE(sheet, nullptr);
  sheet->chooseStatus(VerificationStatus::documented);
  auto* error = sheet->findChild<QLabel*>(QStringLiteral("statusError"));
  EXPECT_EQ(error->text(),
            QStringLiteral("Documented commands need a source reference (SDK document, specification section)."));
  EXPECT_EQ(sheet->findChild<QComboBox*>(QStringLiteral("statusPicker"))->currentText(), QStringLiteral("Observed"));
  // Done with an odd payload stays open; with a good one it saves in place.
  sheet->findChild<QPlainTextEdit*>(QStringLiteral("payloadText"))->setPlainText(QStringLiteral("1 2 3"));
  EXPECT_FALSE(sheet->pressDone());
  EXPECT_EQ(error->text(), QStringLiteral("Payload isn't valid hex."));
  sheet->findChild<QPlainTextEdit*>(QStringLiteral("payloadText"))->setPlainText(QStringLiteral("0A 0B"));
  EXPECT_TRUE(sheet->pressDone());
  ui_test::settle();
  ASSERT_EQ(editor->draft().commands.size(), 3u);
  EXPECT_EQ(editor->draft().commands[2].payload, (Bytes{0x0A, 0x0B}));
  EXPECT_TRUE(editor->isDirty());

  // Add then Done appends at the end of the stored order.
  tab->newCommand();
  sheet = tab->findChild<ui::CommandEditorSheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->pressDone());
  ui_test::settle();
  ASSERT_EQ(editor->draft().commands.size(), 4u);
  EXPECT_EQ(editor->draft().commands[3].name, "New Command");
  EXPECT_EQ(tab->table()->model()->rowCount(), 4);
}

// Tab and Shift+Tab leave every multi-line field of the command sheet and
// of the editor's tabs for the next control and type no tab character.
TEST_F(ProfileCommandsTest, TabLeavesEveryMultiLineFieldOfTheSheetAndTheTabs) {
  auto editor = editorOn(sample());
  editor->show();
  const auto passesTab = [](QWidget* window, QPlainTextEdit* field) {
    SCOPED_TRACE(field->accessibleName().toStdString());
    QApplication::setActiveWindow(window);
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    const QString before = field->toPlainText();
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(field->toPlainText(), before);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(field->hasFocus());
  };
  const auto editable = [](QWidget* in) {
    QList<QPlainTextEdit*> fields;
    for (QPlainTextEdit* field : in->findChildren<QPlainTextEdit*>()) {
      if (!field->isReadOnly() && field->isVisibleTo(in)) fields << field;
    }
    return fields;
  };
  commandsTab(*editor)->newCommand();
  auto* sheet = editor->findChild<ui::CommandEditorSheet*>();
  ASSERT_NE(sheet, nullptr);
  ui_test::settle();
  ASSERT_GE(editable(sheet).size(), 3);  // Description, Payload and Source Reference
  for (QPlainTextEdit* field : editable(sheet)) passesTab(sheet, field);
  sheet->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
  ui_test::settle();

  int fields = 0;
  for (int tab = 0; tab < editor->tabPicker()->count(); ++tab) {
    editor->setTab(tab);
    ui_test::settle();
    for (QPlainTextEdit* field : editable(editor->tabView())) {
      passesTab(editor.get(), field);
      ++fields;
    }
  }
  EXPECT_GE(fields, 2);  // Protocol Definition, License / terms notes
}

TEST_F(ProfileCommandsTest, ExportIsAnArrayForJqAndImportAddsToTheDraft) {
  const DeviceProfile p = sample();
  auto editor = editorOn(p);
  ui::CommandLibraryTab* tab = commandsTab(*editor);
  ASSERT_NE(tab, nullptr);
  const fs::path file = xdg_.root() / "out.json";
  dialogs_.saveAnswer = file;
  tab->select({p.commands[2].id, p.commands[0].id});
  tab->exportCommands();
  ASSERT_EQ(dialogs_.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs_.saveRequests[0].suggestedName, QStringLiteral("LED Board-commands.json"));
  ASSERT_TRUE(fs::exists(file));
  const std::string jq = "jq -e 'type == \"array\" and length == 2 and .[0].name == \"Zeta\"' '" + file.string() +
                         "' > /dev/null";
  EXPECT_EQ(std::system(jq.c_str()), 0);

  // Into a profile for the same device: both arrive; a second import adds nothing.
  DeviceProfile other = sample();
  other.commands.clear();
  auto second = editorOn(other);
  ui::CommandLibraryTab* target = commandsTab(*second);
  dialogs_.openAnswer = file;
  target->importCommands();
  EXPECT_EQ(second->draft().commands.size(), 2u);
  EXPECT_EQ(target->table()->model()->rowCount(), 2);
  target->importCommands();
  EXPECT_EQ(second->draft().commands.size(), 2u);

  // Not a command list: the error line, nothing taken.
  std::ofstream(xdg_.root() / "profile.json") << "{}";
  dialogs_.openAnswer = xdg_.root() / "profile.json";
  const std::size_t before = model().console.entries().size();
  target->importCommands();
  ASSERT_EQ(model().console.entries().size(), before + 1);
  EXPECT_TRUE(model().console.entries().back().message.starts_with(
      "The file isn't a Pollwick command list. The data has the wrong type: "))
      << model().console.entries().back().message;
  EXPECT_EQ(second->draft().commands.size(), 2u);
}

TEST_F(ProfileCommandsTest, FeaturesTabSlotsColoursAndTheToggleInterval) {
  DeviceProfile p = sample();
  ProfileFeature led = command_library::newFeature(ProfileFeature::Kind::led, UUID::random());
  led.minimumToggleIntervalMs = 20;  // from a file
  led.actions[ProfileFeature::Action::on] = p.commands[1].id;
  p.features = {led};
  auto editor = editorOn(p);
  editor->setTab(3);
  QWidget* tab = editor->tabView();
  auto* feature = tab->findChild<QGroupBox*>(QStringLiteral("feature"));
  ASSERT_NE(feature, nullptr);
  EXPECT_EQ(feature->title(), QStringLiteral("LED Control"));
  const auto slots = feature->findChildren<QComboBox*>(QStringLiteral("slot"));
  ASSERT_EQ(slots.size(), 4);
  EXPECT_EQ(slots[0]->currentText(), QStringLiteral("Alpha (Observed)"));
  EXPECT_EQ(slots[1]->currentText(), QStringLiteral("Not Configured"));
  EXPECT_EQ(slots[1]->count(), 4);
  slots[0]->setCurrentIndex(0);
  Q_EMIT slots[0]->activated(0);
  EXPECT_TRUE(editor->draft().features[0].actions.empty());

  // A stored 20 shows as 20; down is not offered, up gives 50.
  auto* interval = feature->findChild<ui::Stepper*>(QStringLiteral("toggleInterval"));
  ASSERT_NE(interval, nullptr);
  EXPECT_EQ(interval->value(), 20);
  EXPECT_FALSE(interval->findChild<QWidget*>(QStringLiteral("decrement"))->isEnabled());
  interval->stepBy(1);
  EXPECT_EQ(editor->draft().features[0].minimumToggleIntervalMs, 50);

  // Add Color takes the text as typed.
  feature->findChild<QLineEdit*>(QStringLiteral("newColor"))->setText(QStringLiteral(" Red"));
  feature->findChild<QPushButton*>(QStringLiteral("addColor"))->click();
  ui_test::settle();
  ASSERT_EQ(editor->draft().features[0].colorCommands.size(), 1u);
  EXPECT_EQ(editor->draft().features[0].colorCommands.begin()->first, " Red");
  EXPECT_EQ(editor->draft().features[0].colorCommands.begin()->second, p.commands[0].id);
  feature = editor->tabView()->findChild<QGroupBox*>(QStringLiteral("feature"));
  feature->findChild<QLineEdit*>(QStringLiteral("newColor"))->setText(QStringLiteral("5.0"));
  feature->findChild<QPushButton*>(QStringLiteral("addLevel"))->click();
  ui_test::settle();
  EXPECT_TRUE(editor->draft().features[0].brightnessCommands.empty());
  EXPECT_TRUE(ui_test::inaccessibleControls(editor.get()).isEmpty())
      << ui_test::inaccessibleControls(editor.get()).join(", ").toStdString();
}

TEST_F(ProfileCommandsTest, DecodersTabReadsIntegersInTheLocaleFormat) {
  DeviceProfile p = sample();
  ResponseDecoder decoder = command_library::newDecoder(UUID::random());
  command_library::addField(decoder);
  p.decoders = {decoder};
  const QLocale previous;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  auto editor = editorOn(p);
  editor->setTab(4);
  QWidget* tab = editor->tabView();
  auto* row = tab->findChild<QWidget*>(QStringLiteral("fieldRow"));
  ASSERT_NE(row, nullptr);
  QLineEdit* offset = nullptr;
  for (QLineEdit* e : row->findChildren<QLineEdit*>()) {
    if (e->accessibleName() == QStringLiteral("Offset")) offset = e;
  }
  ASSERT_NE(offset, nullptr);
  QTest::keyClicks(offset, QStringLiteral(".234"));  // after the shown 0
  QLocale::setDefault(previous);
  EXPECT_EQ(editor->draft().decoders[0].fields[0].offset, 234);
  offset->setText(QString());
  QTest::keyClicks(offset, QStringLiteral("x"));
  EXPECT_EQ(editor->draft().decoders[0].fields[0].offset, 234);

  auto* values = row->findChild<QLineEdit*>(QStringLiteral("valueList"));
  QTest::keyClicks(values, QStringLiteral("0=Off, 1=On"));
  EXPECT_EQ(editor->draft().decoders[0].fields[0].values,
            (std::map<std::string, std::string>{{"0", "Off"}, {"1", "On"}}));
  tab->findChild<QPushButton*>(QStringLiteral("addField"))->click();
  ui_test::settle();
  ASSERT_EQ(editor->draft().decoders[0].fields.size(), 2u);
  EXPECT_EQ(editor->draft().decoders[0].fields[1].name, "field2");
  EXPECT_TRUE(ui_test::inaccessibleControls(editor.get()).isEmpty())
      << ui_test::inaccessibleControls(editor.get()).join(", ").toStdString();
}

TEST_F(ProfileCommandsTest, DecoderPickerRemoveFieldAndRemoveDecoder) {
  DeviceProfile p = sample();
  ResponseDecoder first = command_library::newDecoder(UUID::random());
  first.name = "Buttons";
  // Two fields of one name, as removing the first generated field and adding
  // one leaves them, and a third.
  for (const char* name : {"field2", "state", "field2"}) {
    command_library::addField(first);
    first.fields.back().name = name;
  }
  ResponseDecoder second = command_library::newDecoder(UUID::random());
  second.name = "Sensors";
  p.decoders = {first, second};
  p.features = {command_library::newFeature(ProfileFeature::Kind::buttonMonitor, UUID::random())};
  auto editor = editorOn(p);

  // The picker: "None" and the decoders by name; a choice sets the feature's decoder.
  editor->setTab(3);
  auto* picker = editor->tabView()->findChild<QComboBox*>(QStringLiteral("decoderPicker"));
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->count(), 3);
  EXPECT_EQ(picker->currentText(), QStringLiteral("None"));
  EXPECT_EQ(picker->itemText(1), QStringLiteral("Buttons"));
  EXPECT_EQ(picker->itemText(2), QStringLiteral("Sensors"));
  picker->setCurrentIndex(1);
  Q_EMIT picker->activated(1);
  EXPECT_EQ(editor->draft().features[0].decoderID, first.id);
  picker->setCurrentIndex(0);
  Q_EMIT picker->activated(0);
  EXPECT_FALSE(editor->draft().features[0].decoderID.has_value());
  picker->setCurrentIndex(1);
  Q_EMIT picker->activated(1);

  // Either "field2" row's remove button removes both.
  editor->setTab(4);
  ui_test::settle();
  auto sections = editor->tabView()->findChildren<QGroupBox*>(QStringLiteral("decoder"));
  ASSERT_EQ(sections.size(), 2);
  auto rows = sections[0]->findChildren<QWidget*>(QStringLiteral("fieldRow"));
  ASSERT_EQ(rows.size(), 3);
  rows[2]->findChild<QToolButton*>(QStringLiteral("removeField"))->click();
  ui_test::settle();
  ASSERT_EQ(editor->draft().decoders[0].fields.size(), 1u);
  EXPECT_EQ(editor->draft().decoders[0].fields[0].name, "state");
  sections = editor->tabView()->findChildren<QGroupBox*>(QStringLiteral("decoder"));
  ASSERT_EQ(sections.size(), 2);
  EXPECT_EQ(sections[0]->findChildren<QWidget*>(QStringLiteral("fieldRow")).size(), 1);

  // Remove Decoder: that decoder only, the other kept; the feature pointing
  // at it keeps its id and its picker shows no choice.
  sections[0]->findChild<QPushButton*>(QStringLiteral("removeDecoder"))->click();
  ui_test::settle();
  ASSERT_EQ(editor->draft().decoders.size(), 1u);
  EXPECT_EQ(editor->draft().decoders[0].id, second.id);
  EXPECT_EQ(editor->tabView()->findChildren<QGroupBox*>(QStringLiteral("decoder")).size(), 1);
  EXPECT_EQ(editor->draft().features[0].decoderID, first.id);
  editor->setTab(3);
  ui_test::settle();
  picker = editor->tabView()->findChild<QComboBox*>(QStringLiteral("decoderPicker"));
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->count(), 2);
  EXPECT_EQ(picker->currentIndex(), -1);
}

TEST_F(ProfileCommandsTest, TheProfilesPageShowsTheCommandTable) {
  ui::ProfilesView view(model(), dialogs_);
  view.resize(900, 600);
  view.makeEmptyProfile();
  for (int i = 0; i < 5; ++i) {
    world_->world->runReady();
    ui_test::settle();
  }
  ui::ProfileEditor* editor = view.editor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->tab(), profile_texts::commandsTab);
  EXPECT_NE(editor->findChild<QTreeView*>(QStringLiteral("commandTable")), nullptr);
  EXPECT_TRUE(editor->findChild<QLabel*>(QStringLiteral("commandHelp"))->isHidden());
  EXPECT_TRUE(ui_test::inaccessibleControls(editor).isEmpty())
      << ui_test::inaccessibleControls(editor).join(", ").toStdString();
  for (int t = 0; t < 8; ++t) {
    editor->setTab(t);
    ui_test::settle();
    EXPECT_EQ(editor->findChild<QWidget*>(QStringLiteral("placeholder")), nullptr) << t;
  }
}

}  // namespace pollwick::profile_commands_test
