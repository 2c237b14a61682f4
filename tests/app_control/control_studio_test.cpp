// The Device Control Studio's model over the real application model, Lab,
// command executors and gate on the simulated bus, in virtual time: the
// device and profile choice (no fallback once a device is chosen), the road
// of a command with its confirmation, the software blink, the control log
// and the answers recorded into profiles.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../app_lab/lab_devices.hpp"
#include "pollwick/app_control/control_studio.hpp"
#include "pollwick/app_control/control_texts.hpp"
#include "pollwick/usb_access/device_command_executor.hpp"
#include "scoped_environment.hpp"

namespace pollwick::control_studio_test {
using namespace std::chrono_literals;
using Kind = SimulatedBusOperation::Kind;
using Level = ConsoleEntry::Level;
using Outcome = VerificationRecord::Outcome;

// A control command 40 <request> of the widget (1209:0001), verified.
CommandDefinition ledCommand(std::string name, std::uint8_t request) {
  return testing::verifiedCommand(std::move(name), 0x0001, CommandTransport::control({0x40, request, 0, 0, 0}));
}

// The vendor requests (40 <request>) the bus carried, in order.
std::vector<SimulatedBusOperation> vendorRequests(const SimulatedUSBBus& bus, std::optional<std::uint8_t> request = {}) {
  std::vector<SimulatedBusOperation> out;
  for (const auto& op : bus.operations()) {
    if (op.kind == Kind::deviceRequest && op.reachedDevice && op.setup && op.setup->bmRequestType == 0x40 &&
        (!request || op.setup->bRequest == *request)) {
      out.push_back(op);
    }
  }
  return out;
}

class ControlStudioTest : public ::testing::Test {
 protected:
  ControlStudioTest() {
    on_ = ledCommand("LED On", 0x01);
    off_ = ledCommand("LED Off", 0x02);
    profile_ = testing::sendingProfile(0x0001);
    profile_.name = "Widget LEDs";
    profile_.commands = {on_, off_};
  }

  Lab& lab() { return w_.model->lab(); }
  USBDevice connectWidget(std::uint16_t pid = 0x0001, std::string name = "Widget", std::uint8_t port = 2) {
    const USBDevice d = testing::connect(w_, testing::widgetBuilder(pid, std::move(name), port).build());
    for (std::uint8_t request : {0x01, 0x02}) {
      w_.bus->onControl(d.id, SetupMatch{0x40, request, std::nullopt, std::nullopt}, ControlReply{});
    }
    return d;
  }
  void disconnect(const USBDevice& d) {
    w_.bus->detach(d.id);
    w_.model->handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{d.id, d.displayName()}});
    w_.world->runReady();
  }
  void saveProfile(const DeviceProfile& p) { lab().saveProfile(p, ""); }
  // Turns the main executor, moving virtual time by `step`, until `done`.
  void until(const std::function<bool()>& done, std::chrono::nanoseconds step = 0ns) {
    testing::awaitOnMain(w_, done, step);
  }
  void confirm(const USBDevice& d) {
    lab().controlConfirmed.modify([&](std::set<std::uint64_t>& s) { s.insert(d.id); });
  }
  std::vector<std::string> logNames() const {
    std::vector<std::string> out;
    for (const auto& e : studio_->log()) out.push_back(e.result.commandName);
    return out;
  }
  std::size_t consoleCount(std::string_view message) const {
    const auto m = testing::consoleMessages(*w_.model);
    return static_cast<std::size_t>(std::count(m.begin(), m.end(), std::string(message)));
  }

  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld w_;
  std::unique_ptr<ControlStudio> studio_ = std::make_unique<ControlStudio>(*w_.model);
  CommandDefinition on_;
  CommandDefinition off_;
  DeviceProfile profile_;
};

// ---- Device and profile choice ----

TEST_F(ControlStudioTest, TheBodyAndTheChoiceFollowTheListsWithoutFallingBackToAnotherDevice) {
  EXPECT_EQ(studio_->body(), StudioBody::noDevice);
  EXPECT_FALSE(studio_->selectedDevice().has_value());

  const USBDevice hub = testing::connect(w_, testing::hubDevice());
  const USBDevice a = connectWidget();
  const USBDevice b = connectWidget(0x0003, "Gadget", 3);
  // Nothing chosen: the suggestion (not the hub), not configured until a profile applies.
  ASSERT_TRUE(studio_->selectedDevice().has_value());
  EXPECT_NE(studio_->selectedDevice()->id, hub.id);
  studio_->chooseDevice(a.id);
  EXPECT_EQ(studio_->body(), StudioBody::notConfigured);
  saveProfile(profile_);
  DeviceProfile second = profile_;
  second.id = UUID::random();
  second.name = "Zeta LEDs";
  saveProfile(second);
  EXPECT_EQ(studio_->body(), StudioBody::configured);
  EXPECT_EQ(studio_->selectedProfile()->id, profile_.id);  // the first applicable
  studio_->chooseProfile(second.id);
  EXPECT_EQ(studio_->selectedProfile()->id, second.id);
  EXPECT_TRUE(studio_->logEditable());
  // Choosing a device clears the profile choice.
  studio_->chooseDevice(a.id);
  EXPECT_FALSE(studio_->profileID()().has_value());

  // A, the chosen one, goes: nothing else is picked and nothing is sent.
  confirm(a);
  confirm(b);
  disconnect(a);
  EXPECT_EQ(studio_->body(), StudioBody::disconnected);
  EXPECT_FALSE(studio_->selectedDevice().has_value());
  w_.bus->clearOperations();
  studio_->requestSend(on_);
  studio_->startBlink(on_, off_, 100, 2, 5);
  w_.world->advance(1s);
  EXPECT_TRUE(studio_->log().empty());
  EXPECT_FALSE(studio_->blinking()());
  EXPECT_TRUE(w_.bus->trafficTo(b.id).empty());
  // A comes back under a new registry ID: still disconnected.
  const USBDevice back = connectWidget();
  EXPECT_NE(back.id, a.id);
  EXPECT_EQ(studio_->body(), StudioBody::disconnected);
  studio_->chooseDevice(back.id);
  EXPECT_EQ(studio_->body(), StudioBody::configured);
}

TEST_F(ControlStudioTest, TheFirstSendToTheSuggestionMakesItTheChoice) {
  const USBDevice a = connectWidget();
  const USBDevice b = connectWidget(0x0003, "Gadget", 3);
  saveProfile(profile_);
  ASSERT_EQ(studio_->selectedDevice()->id, a.id);
  confirm(a);
  studio_->requestSend(on_);
  EXPECT_EQ(studio_->deviceID()(), a.id);
  until([&] { return studio_->log().size() == 1; });

  disconnect(a);
  w_.bus->clearOperations();
  EXPECT_EQ(studio_->body(), StudioBody::disconnected);
  studio_->requestSend(on_);
  w_.world->advance(1s);
  EXPECT_EQ(studio_->log().size(), 1u);
  EXPECT_TRUE(w_.bus->trafficTo(b.id).empty());
}

// ---- The road of a command ----

TEST_F(ControlStudioTest, TheFirstPressAsksOnceAndSendRunsThroughLabSendIntoTheLiveCapture) {
  const USBDevice widget = connectWidget();
  CommandDefinition bulk = testing::verifiedCommand("Bulk LED", 0x0001, CommandTransport::bulkOut(), Bytes{0x01, 0xFF});
  bulk.interfaceNumber = 0;
  bulk.endpointAddress = 0x02;
  profile_.commands.push_back(bulk);
  saveProfile(profile_);
  w_.bus->clearOperations();

  studio_->requestSend(on_);
  ASSERT_TRUE(studio_->pending()().has_value());
  EXPECT_EQ(studio_->confirmationTitle(), "Send a command to Widget?");
  EXPECT_EQ(studio_->confirmationMessage(),
            "LED On: Control OUT Vendor bRequest=0x01, 0 bytes (Verified, Indicator). Source: \u2014. Pollwick asks once "
            "per device each launch.");
  studio_->cancelPending();
  // One byte is counted as one.
  CommandDefinition one = on_;
  one.payload = Bytes{0x01};
  studio_->requestSend(one);
  ASSERT_TRUE(studio_->pending()().has_value());
  EXPECT_NE(studio_->confirmationMessage().find(", 1 byte (Verified"), std::string::npos)
      << studio_->confirmationMessage();
  studio_->cancelPending();
  w_.world->advance(1s);
  EXPECT_TRUE(studio_->log().empty());
  EXPECT_TRUE(w_.bus->trafficTo(widget.id).empty());
  studio_->requestSend(on_);
  ASSERT_TRUE(studio_->pending()().has_value());  // asked again

  studio_->confirmPending();
  EXPECT_FALSE(studio_->pending()().has_value());
  EXPECT_TRUE(lab().controlConfirmed().contains(widget.id));
  until([&] { return studio_->log().size() == 1; });
  const auto messages = testing::consoleMessages(*w_.model);
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Command LED On \u2192 Widget: Control OUT Vendor bRequest=0x01 "),
            messages.end());
  EXPECT_EQ(studio_->log()[0].result.status, CompletionStatus::success);
  EXPECT_EQ(vendorRequests(*w_.bus).size(), 1u);
  until([&] {
    lab().drainPipeline();
    return lab().live().eventCount(CaptureSourceKind::pollwickRequest) >= 1;
  }, 50ms);
  EXPECT_EQ(lab().live().eventCount(CaptureSourceKind::pollwickRequest), 1);

  // Confirmed for the rest of the launch: the next press goes at once.
  studio_->requestSend(off_);
  EXPECT_FALSE(studio_->pending()().has_value());
  until([&] { return studio_->log().size() == 2; });
  EXPECT_EQ(logNames(), (std::vector<std::string>{"LED Off", "LED On"}));

  // A bulk OUT command on the claimed vendor interface takes the same road
  // (the gate judges its endpoint by the cached configuration).
  bool loaded = false;
  w_.model->loadCachedDescriptors(widget, [&] { loaded = true; });
  until([&] { return loaded; });
  lab().claimInterface(widget, widget.interfaces.at(0));
  studio_->requestSend(bulk);
  until([&] { return studio_->log().size() == 3; });
  EXPECT_TRUE(studio_->log()[0].result.passed()) << studio_->log()[0].result.message;
  const auto writes = testing::ofKind(w_.bus->trafficTo(widget.id), Kind::writePipe);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].data, (Bytes{0x01, 0xFF}));
  until([&] {
    lab().drainPipeline();
    return lab().live().eventCount(CaptureSourceKind::pollwickRequest) >= 3;
  }, 50ms);
}

TEST_F(ControlStudioTest, RefusalsAreLogEntriesWithTheirReasonAndTheBusStaysSilent) {
  const USBDevice widget = connectWidget();
  CommandDefinition hid = testing::verifiedCommand("HID LED", 0x0001, CommandTransport::hidOutputReport(0), Bytes{1, 0});
  hid.interfaceNumber = 1;
  profile_.commands.push_back(hid);
  saveProfile(profile_);
  confirm(widget);
  w_.bus->clearOperations();

  // A HID command while no listener runs: the executor's readiness refuses it.
  studio_->requestSend(hid);
  until([&] { return studio_->log().size() == 1; });
  const ControlLogEntry& notReady = studio_->log()[0];
  EXPECT_EQ(notReady.error, std::string(DeviceCommandExecutor::startHIDListenerText));
  EXPECT_EQ(notReady.result.status, CompletionStatus::error);
  EXPECT_EQ(notReady.result.message, *notReady.error);
  EXPECT_TRUE(notReady.result.sentBytes.empty());
  EXPECT_FALSE(notReady.result.response.has_value());
  EXPECT_EQ(testing::operationCount(*w_.bus, Kind::hidSetReport), 0u);
  EXPECT_EQ(testing::lastConsoleLine(*w_.model),
            std::make_pair(Level::error, "HID LED: " + std::string(DeviceCommandExecutor::startHIDListenerText)));
}

TEST_F(ControlStudioTest, ACommandConfirmedAfterItsDeviceWentIsRefusedByTheGate) {
  const USBDevice widget = connectWidget();
  saveProfile(profile_);
  studio_->requestSend(on_);
  ASSERT_TRUE(studio_->pending()().has_value());
  disconnect(widget);
  w_.bus->clearOperations();
  studio_->confirmPending();
  until([&] { return studio_->log().size() == 1; });
  ASSERT_TRUE(studio_->log()[0].error.has_value());
  EXPECT_EQ(studio_->log()[0].error->rfind("Not sent: ", 0), 0u) << *studio_->log()[0].error;
  EXPECT_TRUE(w_.bus->trafficTo(widget.id).empty());
}

TEST_F(ControlStudioTest, TwoPressesInOneTurnGoOutTheProfilesMinimumIntervalApart) {
  const USBDevice widget = connectWidget();
  profile_.safety.minimumCommandIntervalMs = 300;
  saveProfile(profile_);
  confirm(widget);
  w_.bus->clearOperations();
  studio_->requestSend(on_);
  studio_->requestSend(off_);
  until([&] { return studio_->log().size() == 2; }, 10ms);
  const auto sent = vendorRequests(*w_.bus);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_GE(sent[1].time - sent[0].time, 300ms);
}

// ---- The software blink ----

TEST_F(ControlStudioTest, BlinkRunsItsCyclesWithinItsLimitsOnTheMainExecutorsClock) {
  struct Case {
    std::int64_t interval, count, seconds, minimum;
    std::size_t entries;
    std::string note;
  };
  for (const Case& c : std::vector<Case>{
           {500, 5, 10, 0, 10, "Pollwick software blink 5\u00D7 / 500 ms"},
           {400, 5, 1, 0, 4, "Pollwick software blink 5\u00D7 / 400 ms"},
           // Shorter than one cycle: exactly one full cycle.
           {300, 3, 0, 0, 2, "Pollwick software blink 3\u00D7 / 300 ms"},
           // Raised to the profile's minimum.
           {100, 1, 5, 250, 2, "Pollwick software blink 1\u00D7 / 250 ms"},
       }) {
    SCOPED_TRACE(c.note);
    testing::TemporaryXDGFolders xdg;
    testing::AppModelWorld w;
    const USBDevice widget = testing::connect(w, testing::widgetBuilder().build());
    for (std::uint8_t request : {0x01, 0x02}) {
      w.bus->onControl(widget.id, SetupMatch{0x40, request, std::nullopt, std::nullopt}, ControlReply{});
    }
    DeviceProfile profile = profile_;
    profile.safety.minimumCommandIntervalMs = c.minimum;
    w.model->lab().saveProfile(profile, "");
    w.model->lab().controlConfirmed.modify([&](std::set<std::uint64_t>& s) { s.insert(widget.id); });
    ControlStudio studio(*w.model);
    studio.startBlink(on_, off_, c.interval, c.count, c.seconds);
    EXPECT_TRUE(studio.blinking()());
    testing::awaitOnMain(w, [&] { return !studio.blinking()(); }, 10ms);
    ASSERT_EQ(studio.log().size(), c.entries);
    for (std::size_t i = 0; i < c.entries; ++i) {
      // Newest first: Off on top.
      EXPECT_EQ(studio.log()[i].result.commandName, i % 2 == 0 ? "LED Off" : "LED On");
    }
    const auto& markers = w.model->lab().live().markers();
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].label, "LED BLINK");
    EXPECT_EQ(markers[0].note, c.note);
  }
}

TEST_F(ControlStudioTest, StoppingEndsTheLoopAndAnOldLoopLeavesTheNewOneAlone) {
  const USBDevice widget = connectWidget();
  saveProfile(profile_);
  confirm(widget);

  // Stop during the first interval: "Test stopped." and no Off.
  studio_->startBlink(on_, off_, 500, 5, 10);
  until([&] { return studio_->log().size() == 1; });
  studio_->stopBlink();
  EXPECT_FALSE(studio_->blinking()());
  EXPECT_EQ(testing::lastConsoleLine(*w_.model), std::make_pair(Level::warning, std::string("Test stopped.")));
  w_.world->advance(5s);
  EXPECT_EQ(logNames(), std::vector<std::string>{"LED On"});

  // Stop while the On is in flight and start again at once: that On is
  // logged, the old loop sends no Off and keeps its hands off the new loop.
  studio_->clearLog();
  studio_->startBlink(on_, off_, 200, 1, 10);
  studio_->stopBlink();
  studio_->startBlink(on_, off_, 200, 1, 10);
  until([&] { return studio_->log().size() == 2; });
  EXPECT_TRUE(studio_->blinking()());  // the new handle is kept
  until([&] { return !studio_->blinking()(); }, 10ms);
  w_.world->advance(2s);
  EXPECT_EQ(logNames(), (std::vector<std::string>{"LED Off", "LED On", "LED On"}));

  // Start while a blink runs does nothing; leaving ends it without a line.
  const std::size_t stopped = consoleCount("Test stopped.");
  studio_->startBlink(on_, off_, 200, 5, 10);
  studio_->startBlink(on_, off_, 200, 5, 10);
  EXPECT_EQ(lab().live().markers().size(), 4u);  // one per loop started
  studio_->leave();
  EXPECT_FALSE(studio_->blinking()());
  w_.world->advance(5s);
  until([&] { return studio_->log().size() == 4; });
  EXPECT_EQ(consoleCount("Test stopped."), stopped);
}

TEST_F(ControlStudioTest, BlinkOnAnUnconfirmedDeviceAsksForOnAndStartsNoBlinkAndAFailedOnEndsIt) {
  const USBDevice widget = connectWidget();
  saveProfile(profile_);
  studio_->startBlink(on_, off_, 200, 5, 10);
  ASSERT_TRUE(studio_->pending()().has_value());
  EXPECT_EQ(studio_->pending()()->command.name, "LED On");
  studio_->confirmPending();
  until([&] { return studio_->log().size() == 1; });
  w_.world->advance(3s);
  EXPECT_EQ(logNames(), std::vector<std::string>{"LED On"});
  EXPECT_FALSE(studio_->blinking()());
  EXPECT_TRUE(lab().live().markers().empty());

  // An On the device stalls ends the loop at once, without Off.
  studio_->clearLog();
  w_.bus->clearOperations();
  CommandDefinition stalled = ledCommand("Stalled On", 0x07);
  w_.bus->onControl(widget.id, SetupMatch{0x40, 0x07, std::nullopt, std::nullopt}, ControlReply{.result = IOReturn::pipeStalled, .data = {}, .takes = {}});
  studio_->startBlink(stalled, off_, 200, 5, 10);
  until([&] { return !studio_->blinking()(); }, 10ms);
  w_.world->advance(3s);
  ASSERT_EQ(studio_->log().size(), 1u);
  EXPECT_FALSE(studio_->log()[0].result.passed());
  EXPECT_EQ(vendorRequests(*w_.bus, 0x07).size(), 1u);
  EXPECT_TRUE(vendorRequests(*w_.bus, 0x02).empty());
}

TEST_F(ControlStudioTest, ASendCompletingAfterTheStudioIsGoneIsDropped) {
  const USBDevice widget = connectWidget();
  saveProfile(profile_);
  confirm(widget);
  studio_->startBlink(on_, off_, 200, 5, 10);
  studio_.reset();
  w_.world->advance(3s);
  until([&] { return vendorRequests(*w_.bus).size() >= 1; });
  w_.world->advance(3s);
  EXPECT_EQ(vendorRequests(*w_.bus).size(), 1u);
}

// ---- Answers ----

TEST_F(ControlStudioTest, AnAnswerLandsOnTheProfileAndDeviceRevisionOfTheSend) {
  const USBDevice widget = connectWidget();
  saveProfile(profile_);
  DeviceProfile other = profile_;
  other.id = UUID::random();
  other.name = "Zeta LEDs";  // shares the command ids
  saveProfile(other);
  confirm(widget);
  studio_->requestSend(on_);
  until([&] { return studio_->log().size() == 1; });
  studio_->chooseProfile(other.id);

  studio_->answer(studio_->log()[0].id, Outcome::confirmed);
  EXPECT_EQ(studio_->log()[0].checked, Outcome::confirmed);
  const DeviceProfile* first = lab().profile(profile_.id);
  const DeviceProfile* second = lab().profile(other.id);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->revision, profile_.revision + 1);
  EXPECT_EQ(second->revision, other.revision);
  const CommandDefinition& command = first->commands[0];
  ASSERT_EQ(command.records.size(), 1u);
  const VerificationRecord& record = command.records[0];
  EXPECT_EQ(record.method, VerificationRecord::Method::sentAndObserved);
  EXPECT_EQ(record.observedEffect, "LED On");
  EXPECT_EQ(record.responseHex, "");
  EXPECT_EQ(record.deviceRevision, widget.releaseNumber.hasValue()
                                       ? std::optional<std::uint16_t>(widget.releaseNumber.value())
                                       : std::nullopt);
  EXPECT_EQ(first->changeLog.back().note, "Check of LED On: Confirmed");
  // Once answered, a second answer changes nothing.
  studio_->answer(studio_->log()[0].id, Outcome::failed);
  EXPECT_EQ(lab().profile(profile_.id)->revision, profile_.revision + 1);
}

TEST_F(ControlStudioTest, RecordCheckSavesOnlyIntoTheUsersProfileThatStillHasTheCommand) {
  const USBDevice widget = connectWidget();
  saveProfile(profile_);
  const auto entryFor = [&](const CommandDefinition& c, const UUID& profileID, std::optional<Bytes> response) {
    ControlLogEntry e;
    e.id = UUID::random();
    e.result.commandID = c.id;
    e.result.commandName = c.name;
    e.result.response = std::move(response);
    e.profileID = profileID;
    e.deviceID = widget.id;
    return e;
  };
  // A failed check on a Verified command: a history line, still Verified;
  // two answers raise the revision twice.
  studio_->recordCheck(entryFor(on_, profile_.id, Bytes{0xAB, 0x01}), Outcome::failed, "");
  studio_->recordCheck(entryFor(on_, profile_.id, std::nullopt), Outcome::differentEffect, "");
  const DeviceProfile* saved = lab().profile(profile_.id);
  EXPECT_EQ(saved->revision, profile_.revision + 2);
  const CommandDefinition& on = saved->commands[0];
  EXPECT_EQ(on.verification, VerificationStatus::verified);
  ASSERT_EQ(on.records.size(), 2u);
  EXPECT_EQ(on.records[0].responseHex, "AB 01");
  EXPECT_FALSE(on.history.empty());

  // A deleted command, a profile that is not the user's: nothing saved.
  const std::int64_t revision = saved->revision;
  studio_->recordCheck(entryFor(ledCommand("Gone", 9), profile_.id, std::nullopt), Outcome::confirmed, "");
  studio_->recordCheck(entryFor(on_, UUID::random(), std::nullopt), Outcome::confirmed, "");
  EXPECT_EQ(lab().profile(profile_.id)->revision, revision);
}

TEST_F(ControlStudioTest, CreateProfileFromDeviceSavesItAndShowsTheLibraryEvenWhenTheStudioIsGone) {
  const USBDevice widget = connectWidget();
  EXPECT_EQ(studio_->body(), StudioBody::notConfigured);
  studio_->createProfile();
  studio_.reset();
  until([&] { return !lab().profiles().empty(); });
  EXPECT_EQ(lab().profiles()[0].productID, 0x0001);
  EXPECT_EQ(w_.model->selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::profiles));
  ControlStudio again(*w_.model);
  again.chooseDevice(widget.id);
  EXPECT_EQ(again.body(), StudioBody::configured);
}

// ---- Texts ----

TEST(ControlTextsTest, GateSummaryCountsAndExplains) {
  const auto command = [](VerificationStatus v, SafetyClass s) {
    CommandDefinition c;
    c.verification = v;
    c.safety = s;
    return c;
  };
  struct Case {
    std::vector<CommandDefinition> commands;
    bool allow, biometric;
    std::string counts;
    bool whyZero;
  };
  for (const Case& c : std::vector<Case>{
           {{}, true, false, "Sendable commands: 0 of 0. Minimum interval 250 ms.", true},
           {{command(VerificationStatus::verified, SafetyClass::indicator),
             command(VerificationStatus::verified, SafetyClass::indicator),
             command(VerificationStatus::candidate, SafetyClass::indicator),
             command(VerificationStatus::candidate, SafetyClass::readOnly),
             command(VerificationStatus::candidate, SafetyClass::indicator)},
            false, true, "Sendable commands: 2 of 5. Minimum interval 250 ms.", false},
           {{command(VerificationStatus::documented, SafetyClass::persistentWrite)}, true, false,
            "Sendable commands: 0 of 1. Minimum interval 250 ms.", false},
       }) {
    DeviceProfile p;
    p.commands = c.commands;
    p.safety.allowCommands = c.allow;
    p.safety.isBiometricDevice = c.biometric;
    const auto s = control_texts::gateSummary(p);
    EXPECT_EQ(s.counts, c.counts);
    EXPECT_EQ(s.whyZero.empty(), !c.whyZero) << c.counts;
    EXPECT_EQ(s.allowed, c.allow);
    EXPECT_EQ(s.headline, c.allow ? "Commands allowed by the profile" : "Commands are off in this profile's safety policy");
    EXPECT_EQ(s.biometric.empty(), !c.biometric);
  }
}

TEST(ControlTextsTest, LEDStatusAndLogRows) {
  USBDevice device = testing::listedDevice(1, "Pad", 0x0002);
  device.productID = Observed<std::uint16_t>::unavailable();
  const auto none = control_texts::ledTestStatus({}, device);
  EXPECT_FALSE(none.available);
  EXPECT_NE(none.caption.find("for 1209:????."), std::string::npos) << none.caption;
  DeviceProfile p;
  CommandDefinition c = ledCommand("Blink", 1);
  const auto some = control_texts::ledTestStatus({{&p, &c}}, device);
  EXPECT_EQ(some.commands, std::vector<std::string>{"Blink \u00B7 Verified \u00B7 \u2014"});
  EXPECT_NE(some.caption.find("Stop Test (Ctrl+.)"), std::string::npos);

  ControlLogEntry e;
  e.result.commandName = "Blink & Co";
  e.result.status = CompletionStatus::success;
  e.result.duration = 0.0123456;
  e.result.response = Bytes{0x0A, 0xFF};
  e.result.responseMatched = false;
  auto row = control_texts::logRow(e, true);
  EXPECT_EQ(row.name, "Blink & Co");
  EXPECT_FALSE(row.passed);
  EXPECT_EQ(row.duration, "12.35 ms");
  EXPECT_EQ(row.response, "Response 0A FF (doesn't match)");
  EXPECT_TRUE(row.asks);
  e.result.response = Bytes{};
  e.result.responseMatched.reset();
  e.result.duration.reset();
  e.checked = Outcome::noVisibleEffect;
  row = control_texts::logRow(e, false);
  EXPECT_EQ(row.response, "Response ");
  EXPECT_EQ(row.duration, "");
  EXPECT_EQ(row.observed, "Observed: No Visible Effect");
  EXPECT_FALSE(row.asks);
  e.result.status = CompletionStatus::timeout;
  e.checked.reset();
  row = control_texts::logRow(e, true);
  EXPECT_EQ(row.status, "Timeout");
  EXPECT_FALSE(row.asks);
  EXPECT_EQ(row.observed, "");
}

}  // namespace pollwick::control_studio_test
