// The toolkit pages offscreen: the SDK Generator's empty, refused and
// generated states with Copy and Save…; the extensions manager's banner,
// failed rows and Uninstall; the biometric toolkit's picker, checkbox,
// Privacy line and delete dialog; and how the main window and the
// "extensions" window reach them.

#include <chrono>
#include <functional>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "../extensions/package_builder.hpp"
#include "app_model_world.hpp"
#include "pollwick/app_shell/project_open_router.hpp"
#include "pollwick/app_toolkit/biometric_checklist.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/elided_combo_box.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/reason_text.hpp"
#include "pollwick/ui_shell/app_actions.hpp"
#include "pollwick/ui_shell/main_window.hpp"
#include "pollwick/ui_shell/navigator.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "pollwick/ui_shell/window_registry.hpp"
#include "pollwick/ui_toolkit/panes.hpp"
#include "pollwick/ui_toolkit/toolkit_views.hpp"
#include "scoped_environment.hpp"
#include "ui_test_support.hpp"

namespace pollwick::toolkit_views_test {
using Kind = WorkspaceSelection::Kind;

// The empty state shown in `view`, or null (EmptyState has no meta-object of
// its own, so findChild can't tell it from other widgets).
ui::EmptyState* emptyState(QWidget& view) {
  for (auto* w : view.findChildren<QWidget*>()) {
    if (auto* e = dynamic_cast<ui::EmptyState*>(w)) return e;
  }
  return nullptr;
}

class ToolkitViewsTest : public ::testing::Test {
 protected:
  AppModel& model() { return *world_.model; }
  Lab& lab() { return world_.model->lab(); }

  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld world_;
  ui_test::FakeDialogs dialogs_;
};

TEST_F(ToolkitViewsTest, SDKGeneratorShowsNotGeneratedWithoutCopyAndCopiesOnlyTheSource) {
  ui::SDKGeneratorView view(model(), dialogs_);
  view.resize(1000, 600);
  view.show();
  ui_test::settle();
  // The built-in profile for "C — libusb": the source, Copy and Save….
  auto* target = view.findChild<QComboBox*>(QStringLiteral("targetPicker"));
  // It opens on a target for Linux, the system it runs on.
  EXPECT_EQ(target->currentText(), "C — libusb");
  EXPECT_EQ(view.findChild<QComboBox*>(QStringLiteral("platformPicker"))->currentText(), "Linux");
  const int cLibusb = target->findText(QStringLiteral("C — libusb"));
  ASSERT_GE(cLibusb, 0);
  target->setCurrentIndex(cLibusb);
  Q_EMIT target->activated(cLibusb);
  ui_test::settle();
  ASSERT_TRUE(view.outcome() && view.outcome()->success());
  auto* source = view.findChild<QPlainTextEdit*>(QStringLiteral("source"));
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(source->isReadOnly());
  EXPECT_EQ(source->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(view.findChild<QComboBox*>(QStringLiteral("platformPicker"))->currentText(), "Linux");
  auto* copy = view.findChild<QPushButton*>(QStringLiteral("copy"));
  auto* save = view.findChild<QPushButton*>(QStringLiteral("save"));
  ASSERT_TRUE(copy->isVisible());
  QGuiApplication::clipboard()->setText(QStringLiteral("old"));
  copy->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(view.outcome()->code->source));
  save->click();
  ASSERT_EQ(dialogs_.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs_.saveRequests[0].suggestedName, QString::fromStdString(view.outcome()->code->fileName));

  // Hand-picked with nothing ticked: "Not Generated", its reason, no Copy or Save.
  view.findChild<QCheckBox*>(QStringLiteral("allGeneratable"))->setChecked(false);
  ui_test::settle();
  EXPECT_FALSE(view.outcome()->success());
  EXPECT_NE(view.findChild<QWidget*>(QStringLiteral("notGenerated")), nullptr);
  EXPECT_EQ(view.findChild<QPlainTextEdit*>(QStringLiteral("source")), nullptr);
  EXPECT_FALSE(copy->isVisible());
  EXPECT_FALSE(save->isVisible());
  const auto reasons = view.findChildren<QLabel*>(QStringLiteral("reason"));
  ASSERT_EQ(reasons.size(), 1);
  EXPECT_EQ(reasons[0]->text(), "Choose at least one command.");
  EXPECT_TRUE(ui_test::inaccessibleControls(&view).isEmpty())
      << ui_test::inaccessibleControls(&view).join(", ").toStdString();
}

TEST_F(ToolkitViewsTest, SDKGeneratorWithoutProfilesSaysNoProfiles) {
  ui::SDKGeneratorView view(model(), dialogs_);
  view.setProfileSource([] { return std::vector<DeviceProfile>{}; });
  ui_test::settle();
  auto* empty = emptyState(view);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->title(), "No Profiles");
  auto* profiles = view.findChild<QComboBox*>(QStringLiteral("profilePicker"));
  EXPECT_EQ(profiles->count(), 1);
  EXPECT_EQ(profiles->itemText(0), "No profiles");
  EXPECT_FALSE(view.findChild<QPushButton*>(QStringLiteral("copy"))->isVisibleTo(&view));
}

TEST_F(ToolkitViewsTest, ExtensionsShowsTheSafeModeBannerFailedRowsAndKeepsAPackageWhenUninstallIsCancelled) {
  const auto directory = lab().extensions().directory();
  extensions_test::writePackage(directory / "org.example.good.pollwickext", extensions_test::manifestFor("org.example.good"));
  extensions_test::put(directory / "broken.pollwickext" / "extension.json", "{");
  lab().extensions().reload(true);  // a launch with Shift held
  lab().extensionsRevision.set(lab().extensionsRevision() + 1);

  ui::ExtensionsView view(model(), dialogs_);
  view.resize(900, 600);
  view.show();
  ui_test::settle();
  auto* banner = view.findChild<QLabel*>(QStringLiteral("safeModeBanner"));
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->text().toStdString(), ExtensionRegistry::forcedSafeModeReason);

  auto* brokenSwitch = view.findChild<QCheckBox*>(QStringLiteral("switch:broken"));
  ASSERT_NE(brokenSwitch, nullptr);
  EXPECT_FALSE(brokenSwitch->isEnabled());
  EXPECT_FALSE(brokenSwitch->isChecked());
  bool failedShown = false;
  for (auto* label : view.findChildren<QLabel*>()) failedShown = failedShown || label->text() == "Failed to load";
  EXPECT_TRUE(failedShown);

  view.select("ext:broken");
  ui_test::settle();
  auto* uninstall = view.findChild<QPushButton*>(QStringLiteral("uninstall"));
  ASSERT_NE(uninstall, nullptr);
  dialogs_.confirmAnswer = false;
  uninstall->click();
  ui_test::settle();
  ASSERT_EQ(dialogs_.questions.size(), 1u);
  EXPECT_EQ(dialogs_.questions[0].text, "Uninstall extension?");
  EXPECT_EQ(dialogs_.questions[0].confirm, "Move to Trash");
  EXPECT_TRUE(std::filesystem::exists(directory / "broken.pollwickext"));
  EXPECT_EQ(lab().extensions().entries().size(), 2u);

  // The switch of a loaded package turns it on.
  auto* goodSwitch = view.findChild<QCheckBox*>(QStringLiteral("switch:org.example.good"));
  ASSERT_TRUE(goodSwitch && goodSwitch->isEnabled());
  goodSwitch->click();
  ui_test::settle();
  EXPECT_TRUE(lab().extensions().entries()[1].enabled || lab().extensions().entries()[0].enabled);

  // Its diagnostics give the load time in the default form: numeric date,
  // hours and minutes.
  view.select("ext:org.example.good");
  ui_test::settle();
  std::optional<Date> loaded;
  for (const auto& entry : lab().extensions().entries()) {
    if (entry.id == "org.example.good") loaded = entry.lastLoaded;
  }
  ASSERT_TRUE(loaded);
  QStringList lastLoaded;
  for (auto* value : view.findChildren<QLabel*>(QStringLiteral("factValue"))) {
    if (value->accessibleName() == QStringLiteral("Last Loaded")) lastLoaded << value->text();
  }
  EXPECT_EQ(lastLoaded, QStringList{ui::dateTimeText(*loaded, QLocale())});

  view.setTab(2);
  ui_test::settle();
  ASSERT_NE(emptyState(view), nullptr);
  EXPECT_EQ(emptyState(view)->title(), "No Update Source");
}

// The page reads the cached descriptors of the device it shows, and of each
// device it then follows, not only of the first.
// A device's name too long for the box ends in "…", the whole text the
// box's tooltip.
TEST_F(ToolkitViewsTest, TheBiometricPagesDeviceBoxEndsInAnEllipsisWithTheWholeTextAsTooltip) {
  model().upsertDevice(testing::listedDevice(5, "Fingerprint Reader of a Maker Fond of Long Names", 0x0042));
  ui::BiometricToolkitView view(model(), dialogs_);
  view.resize(900, 700);
  view.show();
  ui_test::settle();
  auto* picker = dynamic_cast<ui::ElidedComboBox*>(view.findChild<QComboBox*>(QStringLiteral("devicePicker")));
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(picker->shownText().endsWith(u'…')) << picker->shownText().toStdString();
  EXPECT_EQ(picker->toolTip(), ui::plainToolTipText(picker->currentText()));
}

TEST_F(ToolkitViewsTest, BiometricPageLoadsTheCachedDescriptorsOfEachDeviceItFollows) {
  const USBDevice first = testing::listedDevice(5, "Gadget", 0x0042);
  const USBDevice second = testing::listedDevice(6, "Reader", 0x0043);
  model().upsertDevice(first);
  model().upsertDevice(second);
  model().tableDevice.set(first.id);
  ui::BiometricToolkitView view(model(), dialogs_);
  view.resize(900, 700);
  const auto loaded = [&](const USBDevice& device) {
    const auto& all = model().descriptors();
    const auto found = all.find(device.id);
    return found != all.end() && found->second.cachedLoaded;
  };
  // The reads run on the model's worker; their results land on the main executor.
  const auto until = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      world_.world->runReady();
      ui_test::settle();
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  };
  ui_test::settle();
  EXPECT_FALSE(loaded(first)) << "read before the page showed";
  view.show();
  ASSERT_TRUE(until([&] { return loaded(first); }));
  model().tableDevice.set(second.id);
  EXPECT_TRUE(until([&] { return loaded(second); })) << "the device followed was never read";
}

TEST_F(ToolkitViewsTest, BiometricCheckboxMarksThePickerAndPrivacyLineAndDeleteIsOffWithoutSessions) {
  ui::BiometricToolkitView empty(model(), dialogs_);
  ui_test::settle();
  EXPECT_EQ(empty.findChild<QComboBox*>(QStringLiteral("devicePicker"))->itemText(0), "No device");
  auto* connectState = emptyState(empty);
  ASSERT_NE(connectState, nullptr);
  EXPECT_EQ(connectState->title(), "Connect the Device");

  USBDevice device = testing::listedDevice(5, "Gadget", 0x0042);
  device.vendorID = Observed<std::uint16_t>::unavailable();
  model().upsertDevice(device);
  ui::BiometricToolkitView view(model(), dialogs_);
  view.resize(900, 700);
  view.show();
  ui_test::settle();
  auto* picker = view.findChild<QComboBox*>(QStringLiteral("devicePicker"));
  EXPECT_EQ(picker->currentText().toStdString(), device.captureLabel());
  auto* payload = view.findChild<ui::ReasonText*>(QStringLiteral("payloadLine"));
  ASSERT_NE(payload, nullptr);
  const QString before = payload->text();

  view.findChild<QCheckBox*>(QStringLiteral("treatAsBiometric"))->click();
  ui_test::settle();
  EXPECT_EQ(picker->currentText().toStdString(), device.captureLabel() + " · biometric");
  payload = view.findChild<ui::ReasonText*>(QStringLiteral("payloadLine"));
  EXPECT_EQ(payload->text(), "Payload recording is off for this device.");
  (void)before;

  auto* remove = view.findChild<QPushButton*>(QStringLiteral("deleteAnalysisData"));
  ASSERT_NE(remove, nullptr);
  EXPECT_FALSE(remove->isEnabled());
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("sessionCount"))->text(), "0 analysis sessions for this device.");

  // A session without a vendor ID belongs to this device: the dialog names
  // the missing half "????"; confirming moves nothing.
  lab().createDiscoverySession("mine", std::nullopt, "");
  lab().updateDiscoverySession(lab().discoverySessions().front().id, [](DiscoverySession& s) {
    s.vendorID.reset();
    s.productID = 0x0042;
  });
  ui_test::settle();
  remove = view.findChild<QPushButton*>(QStringLiteral("deleteAnalysisData"));
  ASSERT_TRUE(remove->isEnabled());
  dialogs_.confirmAnswer = true;
  remove->click();
  ui_test::settle();
  ASSERT_EQ(dialogs_.questions.size(), 1u);
  EXPECT_EQ(dialogs_.questions[0].text, QStringLiteral("Delete the analysis data for ") + QStringLiteral("\?\?\?\?:0042?"));
  EXPECT_EQ(lab().discoverySessions().size(), 1u);

  // Export: the report under "????-0042-biometric-device.txt".
  view.findChild<QPushButton*>(QStringLiteral("exportReport"))->click();
  ASSERT_EQ(dialogs_.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs_.saveRequests[0].suggestedName,
            QStringLiteral("\?\?\?\?-0042-biometric-device.txt"));
  EXPECT_TRUE(ui_test::inaccessibleControls(&view).isEmpty())
      << ui_test::inaccessibleControls(&view).join(", ").toStdString();
}

TEST_F(ToolkitViewsTest, TheMainWindowAndTheExtensionsWindowReachThePages) {
  ProjectOpenRouter router;
  ui::PaneRegistry panes;
  ui::toolkit::registerPanes(panes);
  auto windows = std::make_unique<ui::WindowRegistry>(model(), router, std::move(panes));
  auto* window = static_cast<ui::MainWindow*>(windows->open("main"));
  ui_test::settle();
  const auto shows = [&](const char* action, const char* row, auto* expected) {
    using View = std::remove_pointer_t<decltype(expected)>;
    model().setSelection(WorkspaceSelection::of(Kind::devices));
    ui_test::settle();
    windows->actions().action(action)->trigger();
    ui_test::settle();
    EXPECT_NE(dynamic_cast<View*>(window->pane()), nullptr) << action;
    model().setSelection(WorkspaceSelection::of(Kind::devices));
    ui_test::settle();
    QListWidgetItem* item = window->navigator()->item(ui::Navigator::Row::pane, QString::fromUtf8(row));
    ASSERT_NE(item, nullptr) << row;
    window->navigator()->list()->setCurrentItem(item);
    ui_test::settle();
    EXPECT_NE(dynamic_cast<View*>(window->pane()), nullptr) << row;
  };
  shows("SDK Generator", "SDK Generator", static_cast<ui::SDKGeneratorView*>(nullptr));
  shows("Biometric Device Toolkit", "Biometric Device Toolkit", static_cast<ui::BiometricToolkitView*>(nullptr));
  shows("Extensions", "Extensions", static_cast<ui::ExtensionsView*>(nullptr));

  windows->actions().action("Extensions Window")->trigger();
  ui_test::settle();
  QWidget* extensions = windows->window("extensions");
  ASSERT_NE(extensions, nullptr);
  EXPECT_NE(extensions->findChild<ui::ExtensionsView*>(), nullptr);
}

}  // namespace pollwick::toolkit_views_test
