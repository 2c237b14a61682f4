// The capture views over an application model in virtual time, with the
// Lab's sources on the simulated bus: the sources menu and its claim
// confirmation, the capture status pane (a source started from the menu,
// the payload consent, the fallback when the selected device goes), the
// device detail of the recorded keyboard, and the protocol inspector's
// capture sources pane.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "app_model_world.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "scoped_environment.hpp"
#include "pollwick/ui_inspector/capture_sources_pane.hpp"
#include "pollwick/ui_inspector/capture_status_view.hpp"
#include "pollwick/ui_inspector/protocol_inspector_view.hpp"
#include "pollwick/ui_inspector/sources_menu.hpp"
#include "pollwick/ui_kit/badge.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "transfer_builders.hpp"
#include "ui_test_support.hpp"
#include "umockdev_recording.hpp"
#include "test_paths.hpp"

namespace pollwick::capture_views_widget_test {

using ui::CaptureSourcesPane;
using ui::CaptureStatusView;
using ui::SourcesMenu;

SimulatedDevice hidGadget(std::uint16_t pid, std::string name, std::uint8_t protocol = 0) {
  SimulatedDescriptors::InterfaceFacts hid;
  hid.interfaceClass = 3;
  hid.interfaceSubClass = protocol ? 1 : 0;
  hid.interfaceProtocol = protocol;
  hid.endpoints = {{0x81, 3, 8, 10}};
  SimulatedDescriptors::InterfaceFacts vendor;
  vendor.number = 1;
  vendor.endpoints = {{0x82, 2, 64, 0}};
  return SimulatedDeviceBuilder(0x1209, pid)
      .strings("Quillory", std::move(name))
      .interface(hid, std::string("usbhid"), Bytes{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0})
      .interface(vendor)
      .build();
}

class CaptureViewsTest : public ::testing::Test {
 protected:
  AppModel& model() { return *world_.model; }
  Lab& lab() { return model().lab(); }
  // Runs the simulated bus and the queued calls until `done` holds.
  template <class Done>
  void runUntil(Done done) {
    for (int i = 0; i < 5000 && !done(); ++i) {
      world_.world->runReady();
      QTest::qWait(1);
    }
    ui_test::settle();
  }
  CaptureStatusView& status() {
    if (!status_) {
      status_ = std::make_unique<CaptureStatusView>(model(), dialogs_);
      status_->resize(1100, 760);
      status_->show();
      ui_test::settle();
    }
    return *status_;
  }
  QString pipelineValue(int row) {
    const auto values = status().pipeline()->findChildren<QLabel*>(QStringLiteral("pipelineValue"));
    return values.at(row)->text();
  }
  static QStringList entries(SourcesMenu* menu) {
    menu->rebuild();
    QStringList out;
    for (QAction* a : menu->sourcesMenu()->actions()) {
      out << (a->isSeparator() && a->text().isEmpty() ? QStringLiteral("—") : a->text()) +
                 (a->isEnabled() ? QString() : QStringLiteral(" [off]"));
    }
    return out;
  }
  static QAction* entry(SourcesMenu* menu, const QString& text) {
    menu->rebuild();
    for (QAction* a : menu->sourcesMenu()->actions()) {
      if (a->text() == text) return a;
    }
    ADD_FAILURE() << text.toStdString() << " not in the menu";
    return nullptr;
  }

  // Discovery sessions are saved into the data folder: each test has its own.
  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld world_;
  ui_test::FakeDialogs dialogs_;
  std::unique_ptr<CaptureStatusView> status_;
};

TEST_F(CaptureViewsTest, SourcesMenuListsEachDeviceWithItsNameAsWrittenAndNoDevicesOtherwise) {
  SourcesMenu menu(model());
  EXPECT_EQ(menu.text(), "Sources");
  EXPECT_EQ(entries(&menu),
            (QStringList{"No USB devices connected [off]", "—", "Stop All Sources [off]", "Capture Status…"}));
  world_.attach(hidGadget(0x0001, "Pad & <b>Co</b> \xEF\xBF\xBD"));
  EXPECT_EQ(entries(&menu),
            (QStringList{"Pad & <b>Co</b> \uFFFD (1209:0001)", "Start HID Listener (non-exclusive)",
                         "Claim Interface 0 and Read IN Pipes… [off]", "Claim Interface 1 and Read IN Pipes…", "—",
                         "Stop All Sources [off]", "Capture Status…"}));
  // "Capture Status…" shows the pane.
  entry(&menu, "Capture Status…")->trigger();
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::captureStatus));
}

// A device header wider than the menu's entries ends in "…", the whole
// header its tooltip.
TEST_F(CaptureViewsTest, SourcesMenuHeadersWithoutRoomEndInAnEllipsis) {
  world_.attach(hidGadget(0x0001, "Keyboard of a maker who gives it a long product name"));
  SourcesMenu menu(model());
  menu.rebuild();
  QMenu* entries = menu.sourcesMenu();
  QAction* header = nullptr;
  for (QAction* a : entries->actions()) {
    if (a->isSeparator() && !a->text().isEmpty()) header = a;
  }
  ASSERT_NE(header, nullptr);
  EXPECT_TRUE(header->text().endsWith(u'…')) << header->text().toStdString();
  EXPECT_LE(entries->fontMetrics().horizontalAdvance(header->text()), entries->actionGeometry(header).width());
  EXPECT_EQ(header->toolTip(),
            ui::plainToolTipText("Keyboard of a maker who gives it a long product name (1209:0001)"));
  EXPECT_TRUE(entries->toolTipsVisible());
}

TEST_F(CaptureViewsTest, ClaimCancelClaimsNothingAndKeepsTheTarget) {
  QWidget window;
  window.resize(600, 400);
  auto* menu = new SourcesMenu(model(), &window);
  window.show();
  const USBDevice pad = world_.attach(hidGadget(0x0001, "Pad & Co"));
  entry(menu, "Claim Interface 1 and Read IN Pipes…")->trigger();
  QMessageBox* box = menu->claimConfirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Claim interface 1 of Pad & Co?");
  EXPECT_EQ(box->windowTitle(), "Claim interface 1 of Pad & Co?");
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  QTest::keyClick(box, Qt::Key_Escape);
  ui_test::settle();
  EXPECT_EQ(menu->claimConfirmation(), nullptr);
  world_.world->runReady();
  EXPECT_TRUE(lab().interfaces().empty());
  ASSERT_TRUE(menu->claimTarget());
  EXPECT_EQ(menu->claimTarget()->first.id, pad.id);
}

TEST_F(CaptureViewsTest, AListenerStartedFromTheMenuRedrawsTheStatusPaneAtOnce) {
  const USBDevice pad = world_.attach(hidGadget(0x0001, "Pad"));
  status();
  EXPECT_EQ(pipelineValue(3), "0");
  const auto* badge = status().detail()->badge();
  const QString before = badge->text();
  entry(status().detail()->menu(), "Start HID Listener (non-exclusive)")->trigger();
  runUntil([&] { return !lab().hid().empty(); });
  // No tick of the one-second timer has run: the source's tick redrew it.
  EXPECT_EQ(pipelineValue(3), "1");
  EXPECT_EQ(status().detail()->menu()->text(), "Sources (1)");
  EXPECT_NE(badge->text(), before);
  EXPECT_EQ(entries(status().detail()->menu()).at(1), "Stop HID Listener");
  // Stopping it from the menu turns it back.
  entry(status().detail()->menu(), "Stop HID Listener")->trigger();
  ui_test::settle();
  EXPECT_EQ(pipelineValue(3), "0");
  EXPECT_TRUE(ui_test::inaccessibleControls(&status()).isEmpty())
      << ui_test::inaccessibleControls(&status()).join(", ").toStdString();
}

TEST_F(CaptureViewsTest, PayloadConsentEscapeRecordsNothingAndConfirmingOffersTurnOff) {
  world_.attach(hidGadget(0x0001, "Board", 1));  // a boot keyboard: its payloads are withheld
  auto* detail = status().detail();
  ASSERT_TRUE(detail->allowButton()->isVisible());
  EXPECT_FALSE(detail->turnOffButton()->isVisible());
  detail->allowButton()->click();
  ASSERT_NE(status().consent(), nullptr);
  EXPECT_EQ(status().consent()->text(), "Record payload bytes?");
  EXPECT_NE(status().consent()->informativeText().indexOf("stay on this computer"), -1);
  QTest::keyClick(status().consent(), Qt::Key_Escape);
  ui_test::settle();
  EXPECT_EQ(status().consent(), nullptr);
  EXPECT_FALSE(status().optInTarget());
  EXPECT_TRUE(lab().payloadOptIn().empty());
  EXPECT_TRUE(detail->allowButton()->isVisible());

  detail->allowButton()->click();
  status().consent()->findChild<QPushButton*>(QStringLiteral("recordPayloads"))->click();
  ui_test::settle();
  EXPECT_EQ(lab().payloadOptIn().size(), 1u);
  EXPECT_EQ(detail->payloadText()->text(), "Recorded");
  EXPECT_FALSE(detail->allowButton()->isVisible());
  EXPECT_TRUE(detail->turnOffButton()->isVisible());
  EXPECT_EQ(model().console.entries().back().message, "Payload recording allowed for Board until Pollwick quits.");
  detail->turnOffButton()->click();
  ui_test::settle();
  EXPECT_TRUE(detail->allowButton()->isVisible());
  EXPECT_EQ(model().console.entries().back().message, "Payload recording off for Board.");
}

TEST_F(CaptureViewsTest, UnpluggingTheSelectedDeviceFallsBackWithoutASelectedRow) {
  world_.attach(hidGadget(0x0001, "First"));
  const USBDevice second = world_.attach(hidGadget(0x0002, "Second"));
  // Nothing clicked: the suggestion, no row.
  EXPECT_EQ(status().deviceList()->selectedItems().size(), 0);
  EXPECT_EQ(status().detail()->device()->displayName(), "First");
  QListWidget* list = status().deviceList();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
  ui_test::settle();
  EXPECT_EQ(status().selectedDevice(), second.id);
  EXPECT_EQ(status().detail()->device()->displayName(), "Second");
  EXPECT_EQ(list->currentRow(), 1);

  std::vector<USBDevice> left = model().devices();
  left.pop_back();
  model().devices.set(left);
  ui_test::settle();
  EXPECT_EQ(status().detail()->device()->displayName(), "First");
  EXPECT_EQ(list->selectedItems().size(), 0);
  EXPECT_EQ(status().selectedDevice(), second.id);

  model().devices.set({});
  ui_test::settle();
  EXPECT_EQ(status().detailArea()->currentWidget(), status().emptyState());
  EXPECT_TRUE(status().noDevicesLabel()->isVisible());
  EXPECT_EQ(pipelineValue(2), "0 / 250000");
}

TEST_F(CaptureViewsTest, TheRecordedKeyboardOffersNoClaimAndShowsItsHIDAccessRow) {
  for (const auto& file : testing::umockdevRecordings()) {
    if (file.filename() == "usbkbd.umockdev") world_.addRecordings({file});
  }
  const USBDevice* keyboard = nullptr;
  for (const USBDevice& d : model().devices()) {
    if (d.isSystemInputDevice()) keyboard = &d;
  }
  if (!keyboard) POLLWICK_SKIP_FOR_WANT("usbkbd.umockdev is missing");
  SourcesMenu menu(model());
  for (const QString& item : entries(&menu)) {
    if (item.startsWith(QStringLiteral("Claim"))) {
      EXPECT_TRUE(item.endsWith(QStringLiteral("[off]"))) << item.toStdString();
    }
  }
  const std::uint64_t id = keyboard->id;
  QListWidget* list = status().deviceList();
  for (int row = 0; row < list->count(); ++row) {
    if (model().devices()[static_cast<std::size_t>(row)].id != id) continue;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
  }
  ui_test::settle();
  auto* detail = status().detail();
  ASSERT_EQ(detail->device()->id, id);
  EXPECT_TRUE(detail->listenAccessRow()->isVisible());
  const QString access = detail->listenAccessText()->text();
  EXPECT_TRUE(access == "granted" || access == "denied" || access == "unknown") << access.toStdString();
  // Linux asks nobody: without access, the udev rule is shown.
  detail->findChild<QPushButton*>(QStringLiteral("requestListenAccess"))->click();
  if (access != "granted") {
    ASSERT_EQ(dialogs_.copyableTexts.size(), 1u);
    EXPECT_NE(dialogs_.copyableTexts[0].indexOf("hidraw"), -1);
  }
}

TEST_F(CaptureViewsTest, TheBannersTextFollowsASourceStartedFromItsOwnMenu) {
  ui::NoCaptureBanner banner(model());
  EXPECT_EQ(banner.headline()->text(), "No transfers captured");
  EXPECT_EQ(banner.explanation()->text(), "No USB device is connected.");
  EXPECT_TRUE(banner.deviceRows()->isHidden());
  for (std::uint16_t pid = 1; pid <= 5; ++pid) world_.attach(hidGadget(pid, "Pad " + std::to_string(pid)));
  ui_test::settle();
  EXPECT_TRUE(banner.explanation()->text().startsWith("Devices are detected, but no capture source is running."));
  const auto rows = banner.deviceRows()->findChildren<QWidget*>(QStringLiteral("bannerDevice"));
  ASSERT_EQ(rows.size(), 4);
  EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("bannerDeviceLabel"))->text(), "Pad 1 (1209:0001)");
  // The fifth device is not hidden without a word.
  const auto* more = banner.deviceRows()->findChild<QLabel*>(QStringLiteral("bannerMoreDevices"));
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->text(), "and 1 more");
  // In a narrow banner a device's summary ends in "…" rather than being cut.
  banner.resize(420, banner.sizeHint().height());
  banner.show();
  ui_test::settle();
  const auto* summary = rows[0]->findChild<ui::ElidedLabel*>(QStringLiteral("bannerDeviceSummary"));
  ASSERT_NE(summary, nullptr);
  EXPECT_TRUE(summary->text().endsWith(QChar(0x2026))) << summary->text().toStdString();
  EXPECT_TRUE(summary->fullText().startsWith(summary->text().chopped(1))) << summary->fullText().toStdString();
  entry(banner.menu(), "Start HID Listener (non-exclusive)")->trigger();
  runUntil([&] { return !lab().hid().empty(); });
  EXPECT_TRUE(banner.explanation()->text().startsWith("Sources are running, but no transfer has arrived yet."));
  banner.findChild<QPushButton*>(QStringLiteral("bannerCaptureStatus"))->click();
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::captureStatus));
}

// The detail's title without room ends in an ellipsis, the whole label its
// tooltip; so do the list's names.
TEST_F(CaptureViewsTest, TheStatusPanesNamesWithoutRoomEndInAnEllipsis) {
  world_.attach(hidGadget(0x0001, "ELAN:Fingerprint Sensor Module Series 7 with a Long Name"));
  CaptureStatusView& pane = status();
  pane.resize(760, 600);
  ui_test::settle();
  ui::ElidedLabel* title = pane.detail()->titleLabel();
  EXPECT_TRUE(title->text().endsWith(u'…')) << title->text().toStdString();
  EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width());
  EXPECT_EQ(title->toolTip(), ui::plainToolTipText(title->fullText()));
  auto* name = pane.deviceList()->findChild<ui::ElidedLabel*>(QStringLiteral("deviceName"));
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->text().endsWith(u'…') || name->text().contains(u'…')) << name->text().toStdString();
  EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->width());
}

// ---- Capture sources pane ----

class CaptureSourcesPaneTest : public CaptureViewsTest {
 protected:
  ui::ProtocolInspectorView& inspector() {
    if (!inspector_) {
      inspector_ = std::make_unique<ui::ProtocolInspectorView>(model(), dialogs_);
      inspector_->resize(1360, 860);
      inspector_->show();
      ui_test::settle();
    }
    return *inspector_;
  }
  CaptureSourcesPane& pane() { return *inspector().sourcesPane(); }
  static QString subtitle(QWidget* row) { return row->findChild<QLabel*>(QStringLiteral("rowSubtitle"))->text(); }
  static bool marked(QWidget* row) { return row->findChild<QLabel*>(QStringLiteral("shownMark"))->isVisible(); }

  std::unique_ptr<ui::ProtocolInspectorView> inspector_;
};

TEST_F(CaptureSourcesPaneTest, TakesThePlaceholdersPlaceAndListsTheSections) {
  EXPECT_EQ(inspector().findChild<QWidget*>(QStringLiteral("sourcesPlaceholder")), nullptr);
  QStringList headers;
  for (auto* header : pane().findChildren<QLabel*>(QStringLiteral("sectionHeader"))) headers << header->text();
  EXPECT_EQ(headers, (QStringList{"Live", "Connected Devices", "Capture Sources", "Imported Files", "Saved Sessions",
                                  "Analysis Projects"}));
  EXPECT_EQ(subtitle(pane().liveRow()), "0 transfers · 0 sources");
  EXPECT_TRUE(marked(pane().liveRow()));
  EXPECT_EQ(pane().findChildren<QLabel*>(QStringLiteral("noneRow")).size(), 3);
  EXPECT_EQ(pane().sourceRows().size(), 4u);
  static_cast<QPushButton*>(pane().sourceRows()[2])->click();
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::captureStatus));
}

// Names cut short still tell the devices apart; the row shows the whole
// name as its tooltip.
TEST_F(CaptureSourcesPaneTest, DeviceNamesCutShortNeverReadAlike) {
  world_.attach(hidGadget(0x0001, "ELAN:Fingerprint"));
  world_.attach(hidGadget(0x0002, "ELAN:ARM-M4"));
  world_.attach(hidGadget(0x0003, "Touch Sensor Left Edition"));
  world_.attach(hidGadget(0x0004, "Touch Sensor Right Edition"));
  inspector();
  ASSERT_EQ(pane().deviceRows().size(), 4u);
  for (const int width : {40, 60, 90}) {
    SCOPED_TRACE(width);
    QStringList shown;
    for (QPushButton* row : pane().deviceRows()) {
      auto* title = row->findChild<ui::ElidedLabel*>(QStringLiteral("rowTitle"));
      ASSERT_NE(title, nullptr);
      title->resize(width, title->height());
      EXPECT_EQ(row->toolTip(), ui::plainToolTipText(title->fullText()));
    }
    for (QPushButton* row : pane().deviceRows()) {
      const QString text = row->findChild<ui::ElidedLabel*>(QStringLiteral("rowTitle"))->text();
      EXPECT_TRUE(text.contains(u'…')) << text.toStdString();
      EXPECT_FALSE(shown.contains(text)) << text.toStdString() << " twice";
      shown << text;
    }
  }
}

// A capture's name without room ends in an ellipsis, the whole name the
// row's tooltip.
TEST_F(CaptureSourcesPaneTest, CaptureNamesWithoutRoomEndInAnEllipsis) {
  const QString name = QStringLiteral("keyboard_Nahamdemo recorded over the whole of a long evening session");
  testing::storeSavedCapture(lab(), name.toStdString(), {testing::transferAt(1)});
  inspector();
  ASSERT_EQ(pane().captureRows().size(), 1u);
  QPushButton* row = pane().captureRows()[0];
  auto* title = dynamic_cast<ui::ElidedLabel*>(row->findChild<QLabel*>(QStringLiteral("rowTitle")));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->fullText(), name);
  EXPECT_TRUE(title->text().contains(u'…')) << title->text().toStdString();
  EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width());
  EXPECT_EQ(row->toolTip(), ui::plainToolTipText(name));
}

TEST_F(CaptureSourcesPaneTest, LiveRevisionsCountWithoutDiagnosingTheDevicesAgain) {
  world_.attach(hidGadget(0x0001, "Pad"));
  inspector();
  const int badges = pane().badgeRefreshCount();
  lab().live().append({testing::transferAt(1), testing::transferAt(2)});
  lab().liveRevision.set(lab().live().revision());
  ui_test::settle();
  EXPECT_EQ(subtitle(pane().liveRow()), "2 transfers · 0 sources");
  EXPECT_EQ(pane().badgeRefreshCount(), badges);
}

TEST_F(CaptureSourcesPaneTest, ADeviceClickOnASavedCaptureSwitchesToLiveAndEmptiesTheFilter) {
  const USBDevice pad = world_.attach(hidGadget(0x0001, "Pad & <i>Co</i>"));
  const UUID saved = testing::storeSavedCapture(lab(), "Bench", {testing::transferAt(1)});
  inspector();
  ASSERT_EQ(pane().deviceRows().size(), 1u);
  EXPECT_EQ(pane().deviceRows()[0]->accessibleName(), "Pad & <i>Co</i>");
  EXPECT_EQ(pane().deviceRows()[0]->findChild<QLabel*>(QStringLiteral("rowTitle"))->textFormat(), Qt::PlainText);
  // On the live capture a click narrows the list and keeps the other fields.
  inspector().pane().filter.update([](TransferFilter& f) { f.errorsOnly = true; });
  pane().deviceRows()[0]->click();
  ui_test::settle();
  EXPECT_EQ(inspector().pane().filter().device, SharedText(pad.captureKey()));
  EXPECT_TRUE(inspector().pane().filter().errorsOnly);

  ASSERT_EQ(pane().captureRows().size(), 1u);
  pane().captureRows()[0]->click();
  ui_test::settle();
  EXPECT_EQ(lab().inspectorCaptureID(), saved);
  EXPECT_TRUE(marked(pane().captureRows()[0]));
  EXPECT_FALSE(marked(pane().liveRow()));
  pane().deviceRows()[0]->click();
  ui_test::settle();
  EXPECT_FALSE(lab().inspectorCaptureID());
  EXPECT_EQ(inspector().pane().filter(), TransferFilter{});
}

TEST_F(CaptureSourcesPaneTest, TrashingTheShownCaptureLeavesNoCheckMark) {
  const UUID saved = testing::storeSavedCapture(lab(), "Bench", {testing::transferAt(1)});
  lab().inspectorCaptureID.set(saved);
  inspector();
  ASSERT_EQ(pane().captureRows().size(), 1u);
  EXPECT_TRUE(marked(pane().captureRows()[0]));
  // Its date as lists word dates: abbreviated, hours and minutes.
  EXPECT_EQ(subtitle(pane().captureRows()[0]),
            QStringLiteral("1 \u00b7 ") + ui::abbreviatedDateTimeText(lab().sessions()[0]->createdAt, QLocale()));
  lab().deleteCapture(saved);
  ui_test::settle();
  EXPECT_EQ(lab().inspectorCaptureID(), saved);
  EXPECT_TRUE(pane().captureRows().empty());
  EXPECT_FALSE(marked(pane().liveRow()));
}

TEST_F(CaptureSourcesPaneTest, AnalysisProjectsListTheSessionsAndAClickOpensOne) {
  lab().createDiscoverySession("Older", std::nullopt, "");
  lab().createDiscoverySession("LED & <i>Buzzer</i>", std::nullopt, "");
  runUntil([&] { return lab().discoverySessions().size() == 2; });
  const std::vector<DiscoverySession> sessions = lab().discoverySessions();
  lab().currentDiscoveryID.set(std::nullopt);
  model().setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::inspector));
  inspector();
  EXPECT_EQ(pane().findChildren<QLabel*>(QStringLiteral("noneRow")).size(), 2);
  ASSERT_EQ(pane().projectRows().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    QPushButton* row = pane().projectRows()[i];
    EXPECT_EQ(row->accessibleName(), QString::fromStdString(sessions[i].name));
    EXPECT_EQ(subtitle(row), QStringLiteral("\u2014 \u00b7 0"));
  }
  EXPECT_EQ(pane().projectRows()[0]->findChild<QLabel*>(QStringLiteral("rowTitle"))->textFormat(), Qt::PlainText);

  pane().projectRows()[1]->click();
  ui_test::settle();
  EXPECT_EQ(lab().currentDiscoveryID(), sessions[1].id);
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::discovery));
}

TEST_F(CaptureSourcesPaneTest, AddToTheCurrentDiscoverySessionWaitsForOne) {
  const UUID saved = testing::storeSavedCapture(lab(), "Bench", {testing::transferAt(1)});
  inspector();
  const auto addItem = [&](QMenu* menu) {
    const QList<QAction*> items = menu->actions();
    EXPECT_EQ(items.size(), 2);
    EXPECT_EQ(items.value(1)->text(), QStringLiteral("Move to Trash"));
    return items.value(0);
  };
  std::unique_ptr<QMenu> menu(pane().captureMenu(saved));
  QAction* add = addItem(menu.get());
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->text(), QStringLiteral("Add to Current Command Discovery Session"));
  EXPECT_FALSE(add->isEnabled());

  lab().createDiscoverySession("LED", std::nullopt, "");
  runUntil([&] { return lab().currentDiscoveryID().has_value(); });
  const UUID session = *lab().currentDiscoveryID();
  menu.reset(pane().captureMenu(saved));
  add = addItem(menu.get());
  ASSERT_TRUE(add->isEnabled());
  add->trigger();
  runUntil([&] { return !lab().currentDiscoverySession()->captures.empty(); });
  const DiscoverySession now = *lab().currentDiscoverySession();
  EXPECT_EQ(now.id, session);
  ASSERT_EQ(now.captures.size(), 1u);
  EXPECT_EQ(now.captures[0].id, saved);
  EXPECT_EQ(now.captures[0].role, SessionCaptureRole::experiment);
  ASSERT_EQ(pane().projectRows().size(), 1u);
  EXPECT_EQ(subtitle(pane().projectRows()[0]), QStringLiteral("\u2014 \u00b7 1"));
}

}  // namespace pollwick::capture_views_widget_test
