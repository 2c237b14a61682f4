// The studio's feature panels over the real Lab, command executors and gate
// on the simulated bus in virtual time: every control that can send goes
// through Lab::send, once per press, with the transport's own operation; a
// press the panel still showed allowed after the device went is refused by
// the gate at send time and nothing reaches the bus; buttons the gate
// refuses when drawn are disabled with the refusal as their tooltip.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../app_lab/lab_devices.hpp"
#include "pollwick/app_control/control_studio.hpp"
#include "pollwick/profiles/command_gate.hpp"
#include "pollwick/ui_control/control_studio_view.hpp"
#include "pollwick/ui_control/feature_panel_view.hpp"
#include "pollwick/ui_kit/badge.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/ui_shell/condition_badge.hpp"
#include "pollwick/ui_shell/main_window.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "pollwick/ui_shell/window_registry.hpp"
#include "pollwick/ui_control/panes.hpp"
#include <QLabel>
#include "scoped_environment.hpp"
#include "ui_test_support.hpp"
#include "umockdev_recording.hpp"
#include "test_paths.hpp"

namespace pollwick::control_feature_panels_test {
using OpKind = SimulatedBusOperation::Kind;
using Action = ProfileFeature::Action;

// The studio's action buttons (the class has no meta-object of its own).
std::vector<ui::ActionButton*> actionButtons(const QWidget& view) {
  std::vector<ui::ActionButton*> out;
  for (auto* b : view.findChildren<QPushButton*>(QStringLiteral("actionButton"))) {
    if (auto* action = dynamic_cast<ui::ActionButton*>(b)) out.push_back(action);
  }
  return out;
}

// The widget's LED feature over three transports, and a status feature.
struct Rig {
  Rig() {
    const auto control = [](std::string name, std::uint8_t request) {
      return testing::verifiedCommand(std::move(name), 0x0001, CommandTransport::control({0x40, request, 0, 0, 0}));
    };
    on = control("LED On", 0x01);
    off = control("LED Off", 0x02);
    blink = testing::verifiedCommand("Blink", 0x0001, CommandTransport::hidOutputReport(0),
                                     Bytes{1, 2, 0, 0, 0, 0, 0, 0});
    stop = testing::verifiedCommand("Stop", 0x0001, CommandTransport::bulkOut(), Bytes{0x01, 0xFF});
    stop.interfaceNumber = 0;
    stop.endpointAddress = testing::kBulkOut;
    blue = control("Blue", 0x05);
    level = testing::verifiedCommand("Half", 0x0001, CommandTransport::interruptOut(), Bytes{0x32});
    level.interfaceNumber = 0;
    level.endpointAddress = testing::kInterruptOut;
    query = control("Status", 0x07);
    profile = testing::sendingProfile(0x0001);
    profile.commands = {on, off, blink, stop, blue, level, query};
    ProfileFeature led;
    led.id = UUID::random();
    led.kind = ProfileFeature::Kind::led;
    led.name = "Status LED";
    led.actions = {{Action::on, on.id}, {Action::off, off.id}, {Action::blink, blink.id}, {Action::stopBlink, stop.id}};
    led.colorCommands = {{"Blue", blue.id}};
    led.brightnessCommands = {{50, level.id}};
    ProfileFeature status;
    status.id = UUID::random();
    status.kind = ProfileFeature::Kind::deviceStatus;
    status.name = "Status";
    status.actions = {{Action::query, query.id}};
    profile.features = {led, status};

    widget = testing::connect(world, testing::widgetBuilder().build());
    for (std::uint8_t request : {0x01, 0x02, 0x05, 0x07}) {
      world.bus->onControl(widget.id, SetupMatch{0x40, request, std::nullopt, std::nullopt}, ControlReply{});
    }
    bool loaded = false;
    world.model->loadCachedDescriptors(widget, [&] { loaded = true; });
    until([&] { return loaded; });
    bool listening = false;
    lab().startHIDListener(widget, [&] { listening = true; });
    until([&] { return listening; });
    lab().claimInterface(widget, widget.interfaces.at(0));
    lab().saveProfile(profile, "");
    view = std::make_unique<ui::ControlStudioView>(*world.model);
    view->resize(1000, 700);
    view->show();
    ui_test::settle();
  }
  Lab& lab() { return world.model->lab(); }
  void confirm() { lab().controlConfirmed.modify([&](std::set<std::uint64_t>& s) { s.insert(widget.id); }); }
  ControlStudio& studio() { return view->studio(); }
  void until(const std::function<bool()>& done, std::chrono::nanoseconds step = std::chrono::nanoseconds{0}) {
    for (int i = 0; i < 5000 && !done(); ++i) {
      if (step.count() > 0) {
        world.bus->advance(step);
      } else {
        world.world->runReady();
      }
      QTest::qWait(1);
    }
    ASSERT_TRUE(done());
  }
  ui::ActionButton* button(const std::string& title) {
    for (auto* b : actionButtons(*view)) {
      if (b->model().title == title) return b;
    }
    ADD_FAILURE() << "no button " << title;
    return nullptr;
  }
  QPushButton* start() { return view->findChild<QPushButton*>(QStringLiteral("blinkStart")); }
  // The widget leaves the bus and the model's list in one turn.
  void remove() {
    world.bus->detach(widget.id);
    world.model->handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{widget.id, "Widget"}});
    world.bus->clearOperations();
  }
  // The operations that carry a command (not the sources' reads).
  std::vector<SimulatedBusOperation> sends() const {
    std::vector<SimulatedBusOperation> out;
    for (const auto& op : world.bus->trafficTo(widget.id)) {
      const bool vendorRequest = op.kind == OpKind::deviceRequest && op.setup && op.setup->bmRequestType == 0x40;
      if (vendorRequest || op.kind == OpKind::hidSetReport || op.kind == OpKind::writePipe) out.push_back(op);
    }
    return out;
  }
  bool consoleHasPrefix(const std::string& prefix) const {
    const auto all = testing::consoleMessages(*world.model);
    return std::any_of(all.begin(), all.end(), [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
  }

  testing::TemporaryXDGFolders xdg;
  testing::AppModelWorld world;
  USBDevice widget;
  CommandDefinition on, off, blink, stop, blue, level, query;
  DeviceProfile profile;
  std::unique_ptr<ui::ControlStudioView> view;
};

struct Press {
  std::string control;  // a button's title, "Start" or "Send" (the confirmation's)
  std::string command;
  OpKind kind;
};
const std::vector<Press>& presses() {
  static const std::vector<Press> table{
      {"On", "LED On", OpKind::deviceRequest},          {"Off", "LED Off", OpKind::deviceRequest},
      {"Blink (device)", "Blink", OpKind::hidSetReport}, {"Stop Blink", "Stop", OpKind::writePipe},
      {"Blue", "Blue", OpKind::deviceRequest},          {"50", "Half", OpKind::writePipe},
      {"Query", "Status", OpKind::deviceRequest},       {"Send", "LED On", OpKind::deviceRequest},
  };
  return table;
}

// Presses the control; "Send" presses On first and answers the confirmation.
void press(Rig& rig, const std::string& control, const std::function<void()>& beforeTheLastClick = {}) {
  if (control == "Send") {
    rig.button("On")->click();
    ui_test::settle();
    QMessageBox* box = rig.view->confirmation();
    ASSERT_NE(box, nullptr);
    if (beforeTheLastClick) beforeTheLastClick();
    box->findChild<QPushButton*>(QStringLiteral("confirmSend"))->click();
    return;
  }
  ui::ActionButton* b = rig.button(control);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->isEnabled()) << control;
  if (beforeTheLastClick) beforeTheLastClick();
  b->click();
}

TEST(ControlFeaturePanelsTest, EveryPressSendsOnceThroughLabSendWithItsTransport) {
  for (const Press& p : presses()) {
    SCOPED_TRACE(p.control);
    Rig rig;
    if (p.control != "Send") rig.confirm();
    rig.world.bus->clearOperations();
    press(rig, p.control);
    rig.until([&] { return rig.studio().log().size() == 1; });
    EXPECT_FALSE(rig.studio().log()[0].error.has_value()) << *rig.studio().log()[0].error;
    EXPECT_TRUE(rig.consoleHasPrefix("Command " + p.command + " \u2192 Widget: "));
    const auto sent = rig.sends();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, p.kind);
  }
}

TEST(ControlFeaturePanelsTest, APressAfterTheDeviceWentIsRefusedByTheGateAndReachesNothing) {
  for (const Press& p : presses()) {
    SCOPED_TRACE(p.control);
    Rig rig;
    if (p.control != "Send") rig.confirm();
    press(rig, p.control, [&] { rig.remove(); });
    rig.until([&] { return rig.studio().log().size() == 1; });
    const CommandDefinition& command =
        *std::find_if(rig.profile.commands.begin(), rig.profile.commands.end(),
                      [&](const CommandDefinition& c) { return c.name == p.command; });
    const auto refusal = fmt::format(
        "Not sent: {}",
        fmt::join(CommandGate::evaluate(command, rig.profile, rig.lab().targetFacts(rig.widget)).failureMessages(),
                  " "));
    EXPECT_EQ(rig.studio().log()[0].error, refusal);
    EXPECT_EQ(testing::lastConsoleLine(*rig.world.model),
              std::make_pair(ConsoleEntry::Level::error, p.command + ": " + refusal));
    EXPECT_TRUE(rig.world.bus->trafficTo(rig.widget.id).empty());
  }
}

TEST(ControlFeaturePanelsTest, StartAlternatesOnAndOffAndARemovalDuringTheFirstIntervalSendsNothingMore) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed);
    Rig rig;
    rig.confirm();
    rig.world.bus->clearOperations();
    ASSERT_TRUE(rig.start()->isEnabled());
    rig.start()->click();
    ASSERT_TRUE(rig.studio().blinking()());
    ui_test::settle();
    // While it runs every button and Start are disabled.
    for (auto* b : actionButtons(*rig.view)) EXPECT_FALSE(b->isEnabled()) << b->model().title;
    EXPECT_FALSE(rig.start()->isEnabled());
    if (removed) {
      rig.until([&] { return rig.sends().size() == 1; });
      rig.remove();
    }
    rig.until([&] { return !rig.studio().blinking()(); }, std::chrono::milliseconds(50));
    if (removed) {
      ASSERT_FALSE(rig.studio().log().empty());
      const auto& last = rig.studio().log()[0];
      ASSERT_TRUE(last.error.has_value());
      EXPECT_EQ(last.error->rfind("Not sent: ", 0), 0u) << *last.error;
      EXPECT_TRUE(rig.world.bus->trafficTo(rig.widget.id).empty());
      continue;
    }
    std::vector<int> requests;
    for (const auto& op : rig.sends()) requests.push_back(op.setup ? op.setup->bRequest : -1);
    EXPECT_EQ(requests, (std::vector<int>{1, 2, 1, 2, 1, 2, 1, 2, 1, 2}));
  }
}

TEST(ControlFeaturePanelsTest, TheRecordedKeyboardShowsTheSystemInputRefusalOnEveryButton) {
  testing::TemporaryXDGFolders xdg;
  testing::AppModelWorld world;
  for (const auto& file : testing::umockdevRecordings()) {
    if (file.filename() == "usbkbd.umockdev") world.addRecordings({file});
  }
  std::optional<USBDevice> keyboard;
  for (const USBDevice& d : world.model->devices()) {
    if (d.isSystemInputDevice()) keyboard = d;
  }
  if (!keyboard) POLLWICK_SKIP_FOR_WANT("usbkbd.umockdev is missing");
  DeviceProfile profile = testing::sendingProfile(0);
  profile.vendorID = keyboard->vendorID.value();
  profile.productID = keyboard->productID.value();
  CommandDefinition on = testing::verifiedCommand("On", 0, CommandTransport::control({0x40, 1, 0, 0, 0}));
  CommandDefinition off = testing::verifiedCommand("Off", 0, CommandTransport::control({0x40, 2, 0, 0, 0}));
  for (CommandDefinition* c : {&on, &off}) {
    c->vendorID = keyboard->vendorID.value();
    c->productID = keyboard->productID.value();
  }
  profile.commands = {on, off};
  ProfileFeature led;
  led.kind = ProfileFeature::Kind::led;
  led.name = "Caps Lock";
  led.actions = {{Action::on, on.id}, {Action::off, off.id}};
  led.colorCommands = {{"Amber", on.id}};
  profile.features = {led};
  world.model->lab().saveProfile(profile, "");
  ui::ControlStudioView view(*world.model);
  view.studio().chooseDevice(keyboard->id);
  view.resize(1000, 700);
  view.show();
  ui_test::settle();
  const std::string refusal = "Commands aren't sent to system input devices (keyboards, pointing devices).";
  const auto buttons = actionButtons(view);
  ASSERT_FALSE(buttons.empty());
  for (auto* b : buttons) {
    if (!b->model().resolved.command) continue;  // Blink (device) and Stop Blink are not mapped
    EXPECT_FALSE(b->isEnabled()) << b->model().title;
    EXPECT_EQ(b->model().help, refusal) << b->model().title;
    EXPECT_EQ(b->toolTip(), ui::plainToolTipText(QString::fromStdString(refusal)));
  }
  EXPECT_FALSE(view.findChild<QPushButton*>(QStringLiteral("blinkStart"))->isEnabled());
}

TEST(ControlFeaturePanelsTest, StepperValuesOutliveRedrawsAndStartPassesThem) {
  Rig rig;
  rig.confirm();
  auto* count = rig.view->findChild<ui::Stepper*>(QStringLiteral("blinkCount"));
  ASSERT_NE(count, nullptr);
  count->stepBy(-3);  // 5 → 2
  // A redraw (the device list changing) keeps the value.
  rig.world.model->devices.set(rig.world.model->devices());
  ui_test::settle();
  count = rig.view->findChild<ui::Stepper*>(QStringLiteral("blinkCount"));
  EXPECT_EQ(count->value(), 2);
  rig.world.bus->clearOperations();
  rig.start()->click();
  ui_test::settle();
  // While it runs the steppers stay usable.
  EXPECT_TRUE(rig.view->findChild<ui::Stepper*>(QStringLiteral("blinkCount"))->isEnabled());
  rig.until([&] { return !rig.studio().blinking()(); }, std::chrono::milliseconds(50));
  EXPECT_EQ(rig.sends().size(), 4u);
}

TEST(ControlFeaturePanelsTest, OnlyTheMonitorFollowsTheDrainsAndCaptureStatusOpensItsPane) {
  testing::TemporaryXDGFolders xdg;
  testing::AppModelWorld world;
  const USBDevice widget = testing::connect(world, testing::widgetBuilder().build());
  ResponseDecoder decoder;
  decoder.id = UUID::random();
  decoder.prefix = {0x01};
  decoder.fields = {{.name = "Button", .offset = 1}};
  ProfileFeature monitor;
  monitor.kind = ProfileFeature::Kind::buttonMonitor;
  monitor.name = "Button";
  monitor.decoderID = decoder.id;
  DeviceProfile profile = testing::sendingProfile(0x0001);
  profile.decoders = {decoder};
  profile.features = {monitor};
  Lab& lab = world.model->lab();
  lab.saveProfile(profile, "");
  ui::ControlStudioView view(*world.model);
  view.resize(1000, 700);
  view.show();
  ui_test::settle();
  QWidget* panel = view.findChild<QWidget*>(QStringLiteral("featurePanel"));
  ASSERT_NE(panel, nullptr);
  EXPECT_NE(panel->findChild<QWidget*>(QStringLiteral("notConfiguredPanel")), nullptr);

  TransferEvent input;
  input.timestamp = 1.5;
  input.deviceKey = widget.captureKey();
  input.direction = TransferDirection::deviceToHost;
  input.payload = PayloadState::captured(Bytes{0x01, 0x07}, 2);
  std::vector<TransferEvent> events{input};
  lab.live().append(std::move(events));
  lab.liveRevision.set(lab.liveRevision() + 1);
  ui_test::settle();
  // The same feature panel, its monitor redrawn.
  EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("featurePanel")), panel);
  auto* caption = panel->findChild<QLabel*>(QStringLiteral("monitorCaption"));
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->text(), QStringLiteral("From event #1 at 1.500 s \u00B7 decoder Observed"));
  // A newer press of the device: the grid shows its values.
  input.timestamp = 2.0;
  input.payload = PayloadState::captured(Bytes{0x01, 0x08}, 2);
  events = {input};
  lab.live().append(std::move(events));
  lab.liveRevision.set(lab.liveRevision() + 1);
  ui_test::settle();
  caption = panel->findChild<QLabel*>(QStringLiteral("monitorCaption"));
  EXPECT_EQ(caption->text(), QStringLiteral("From event #2 at 2.000 s \u00B7 decoder Observed"));
  QStringList texts;
  for (auto* label : panel->findChild<QWidget*>(QStringLiteral("monitorFields"))->findChildren<QLabel*>()) {
    texts << label->text();
  }
  EXPECT_TRUE(texts.contains(QStringLiteral("08"))) << texts.join(", ").toStdString();

  view.findChild<QPushButton*>(QStringLiteral("openCaptureStatus"))->click();
  EXPECT_EQ(world.model->selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::captureStatus));
}

TEST(ControlFeaturePanelsTest, TheMainWindowsStudioShowsTheFeaturePanelsAndNoPlaceholder) {
  Rig rig;
  ProjectOpenRouter router;
  ui::PaneRegistry panes;
  ui::control::registerPanes(panes);
  auto windows = std::make_unique<ui::WindowRegistry>(*rig.world.model, router, std::move(panes));
  auto* window = static_cast<ui::MainWindow*>(windows->open("main"));
  rig.world.model->setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::control));
  ui_test::settle();
  QWidget* pane = window->pane();
  ASSERT_NE(dynamic_cast<ui::ControlStudioView*>(pane), nullptr);
  EXPECT_EQ(pane->findChildren<QWidget*>(QStringLiteral("featurePanel")).size(), 2);
  auto* diagnostics = pane->findChild<QWidget*>(QStringLiteral("diagnosticsPanel"));
  ASSERT_NE(diagnostics, nullptr);
  EXPECT_EQ(pane->findChild<QWidget*>(QStringLiteral("placeholder")), nullptr);
  // The diagnostics show the condition badge of the capture views: its
  // title and tint, not a title of its own.
  auto* badge = diagnostics->findChild<ui::Badge*>(QStringLiteral("conditionBadge"));
  ASSERT_NE(badge, nullptr);
  const auto titles = [] {
    QStringList out;
    for (CaptureCondition c : allCaptureConditions()) out << ui::qstr(capture_views::badge(c).title);
    return out;
  }();
  EXPECT_TRUE(titles.contains(badge->text())) << badge->text().toStdString();
}

}  // namespace pollwick::control_feature_panels_test
