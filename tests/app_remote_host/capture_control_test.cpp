// Capture control from a client on the simulated bus: markers cut by
// user-perceived characters, the HID listener refused for input and
// biometric devices, the interface reader's candidates, the user's consent
// asked once per interface for the program's run, partial and failed claims,
// releases, and the capture state a reply carries.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../app_lab/lab_devices.hpp"
#include "pollwick/app_remote_host/remote_capture_control.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "remote_host_world.hpp"

namespace pollwick::capture_control_test {

using remote_host_world::Level;
using remote_host_world::World;
using Action = CaptureControlAction;

RemoteRequester pad() { return RemoteRequester{"Pad", std::string(32, 'a'), PermissionLevel::captureControl, false}; }

// A request sent to the host; its answer once given.
struct Sent {
  std::shared_ptr<std::optional<RemoteLabOutcome>> outcome = std::make_shared<std::optional<RemoteLabOutcome>>();
};

struct CaptureControlTest : ::testing::Test {
  World w;
  Lab& lab() { return w.model().lab(); }
  USBDevice connect(SimulatedDevice d) { return testing::connect(w.app, std::move(d)); }

  // Sends the action and runs the world until it is answered or a question
  // waits for the user.
  Sent send(const Action& action) {
    Sent sent;
    w.host->dataSource()->captureControl(action, pad(), [out = sent.outcome](RemoteLabOutcome o) { *out = o; });
    w.await([&] { return sent.outcome->has_value() || !w.host->approvals().empty(); });
    return sent;
  }
  RemoteLabOutcome control(const Action& action) {
    const Sent sent = send(action);
    EXPECT_TRUE(sent.outcome->has_value()) << action.summary();
    return sent.outcome->value_or(RemoteLabOutcome{false, "no answer"});
  }
  // Answers the one waiting question and runs the world until the request
  // is answered.
  RemoteLabOutcome answer(const Sent& sent, bool allow) {
    EXPECT_EQ(w.host->approvals().size(), 1u);
    if (w.host->approvals().empty()) return {false, "no question"};
    w.host->answerApproval(w.host->approvals().front().id, allow);
    w.await([&] { return sent.outcome->has_value(); });
    return sent.outcome->value_or(RemoteLabOutcome{false, "no answer"});
  }
  std::optional<RemoteCaptureState> state(std::uint64_t id) {
    std::optional<RemoteCaptureState> out;
    w.host->captureState(id, pad(), [&](std::optional<RemoteCaptureState> s) { out = std::move(s); });
    return out;
  }
  bool said(Level level, const std::string& line) {
    const auto lines = w.lines(level);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// A vendor device with interfaces 1 and 2 (each with a bulk IN endpoint)
// and a vendor interface 3 without IN endpoints.
SimulatedDevice twoReaders() {
  SimulatedDescriptors::InterfaceFacts first;
  first.number = 1;
  first.endpoints = {{testing::kBulkIn, 2, 64, 0}};
  SimulatedDescriptors::InterfaceFacts second;
  second.number = 2;
  second.endpoints = {{0x87, 2, 64, 0}};
  SimulatedDescriptors::InterfaceFacts outOnly;
  outOnly.number = 3;
  outOnly.endpoints = {{testing::kBulkOut, 2, 64, 0}};
  return SimulatedDeviceBuilder(0x1209, 0x0031)
      .at(1, {6})
      .strings("Quillory", "Twin")
      .interface(first)
      .interface(second)
      .interface(outOnly)
      .build();
}

// A HID device that is neither a keyboard nor a pointing device.
SimulatedDevice hidOnly() {
  SimulatedDescriptors::InterfaceFacts hid;
  hid.number = 0;
  hid.interfaceClass = 3;
  hid.endpoints = {{testing::kHIDIn, 3, 8, 10}};
  return SimulatedDeviceBuilder(0x1209, 0x0032)
      .at(1, {7})
      .strings("Quillory", "Panel")
      .interface(hid, std::string("usbhid"), testing::smallReportDescriptor())
      .build();
}

// A boot mouse: a HID interface of protocol 2.
SimulatedDevice mouse() {
  SimulatedDescriptors::InterfaceFacts pointer;
  pointer.number = 0;
  pointer.interfaceClass = 3;
  pointer.interfaceSubClass = 1;
  pointer.interfaceProtocol = 2;
  pointer.endpoints = {{testing::kHIDIn, 3, 4, 10}};
  return SimulatedDeviceBuilder(0x1209, 0x0033).at(1, {8}).strings("Quillory", "Mouse").interface(pointer).build();
}

TEST(RemoteCaptureRules, CandidatesComeOnceEachInTheDevicesOrder) {
  const auto entry = [](std::optional<std::uint8_t> number, std::uint8_t alternate, std::optional<std::uint8_t> kind) {
    USBInterfaceInfo i;
    if (number) i.number = Observed<std::uint8_t>(*number);
    i.alternateSetting = Observed<std::uint8_t>(alternate);
    if (kind) i.interfaceClass = Observed<std::uint8_t>(*kind);
    return i;
  };
  USBDevice device;
  device.interfaces = {entry(4, 0, std::nullopt), entry(1, 0, 0xFF), entry(1, 1, 0xFF), entry(2, 0, 3),
                       entry(std::nullopt, 0, 0xFF), entry(5, 0, 0xFF)};
  TargetDeviceFacts facts;
  for (const std::int64_t number : {1, 2, 4}) facts.endpoints.push_back({number, 0x81, TransferType::bulk, 64});
  facts.endpoints.push_back({5, 0x02, TransferType::bulk, 64});  // OUT only
  const struct {
    std::set<std::int64_t> claimed;
    std::optional<std::int64_t> asked;
    std::vector<std::int64_t> candidates;
  } cases[]{
      {{}, std::nullopt, {4, 1}},  // an unknown class is not HID
      {{4}, std::nullopt, {1}},
      {{}, 2, {2}},  // asked by number: untested
      {{}, 1, {1}},
      {{}, 9, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remote_host::readerCandidates(device, facts, c.claimed, c.asked), c.candidates);
  }
}

// A label can't break the marker's console line or reorder the text
// around it: what is left after the trim is made visible.
TEST_F(CaptureControlTest, MarkerLabelsAreCutByCharactersThenTrimmedThenMadeVisible) {
  std::string emoji;
  for (int i = 0; i < 64; ++i) emoji += "\U0001F600";
  const struct {
    std::string label;
    std::optional<std::string> kept;
  } cases[]{
      {std::string(70, 'a'), std::string(64, 'a')},
      {std::string(10, ' ') + std::string(60, 'b'), std::string(54, 'b')},
      {emoji, emoji},
      {"e\u0301" + std::string(63, 'c') + "dd", "e\u0301" + std::string(63, 'c')},
      {" \n\t \r\n ", std::nullopt},
      {"Start\nRemote Lab: Tablet disconnected.\u202E", "Start\uFFFDRemote Lab: Tablet disconnected.\uFFFD"},
      {"\t\x1b[2J\u2066Lamp\n", "\uFFFD[2J\uFFFDLamp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remote_host::markerLabel(c.label), c.kept);
    const std::size_t before = lab().live().markers().size();
    const RemoteLabOutcome outcome = control(Action::addMarker(c.label));
    if (!c.kept) {
      EXPECT_EQ(outcome, (RemoteLabOutcome{false, "Empty marker label."}));
      EXPECT_EQ(lab().live().markers().size(), before);
      continue;
    }
    EXPECT_EQ(outcome, (RemoteLabOutcome{true, "Marker added."}));
    ASSERT_EQ(lab().live().markers().size(), before + 1);
    const auto& markers = lab().live().markers();
    const auto added = std::find_if(markers.begin(), markers.end(), [&](const CaptureMarker& m) { return m.label == *c.kept; });
    ASSERT_NE(added, markers.end());
    EXPECT_EQ(added->note, "Remote Lab: Pad");
    EXPECT_EQ(w.lines(Level::info).back(), "Marker " + *c.kept + ".");
  }
}

TEST_F(CaptureControlTest, TheListenerIsNeverStartedRemotelyForInputOrBiometricDevices) {
  const USBDevice keys = connect(testing::keyboardDevice());
  const USBDevice pointer = connect(mouse());
  const USBDevice reader = connect(testing::widgetBuilder(0x0040, "Reader", 9).build());
  lab().setBiometric(reader, true);
  for (const USBDevice& d : {keys, pointer, reader}) {
    EXPECT_EQ(control(Action::startHIDListener(d.id)),
              (RemoteLabOutcome{false, "Start the listener for this device on the computer."}))
        << d.displayName();
  }
  EXPECT_TRUE(lab().hid().empty());
  EXPECT_EQ(control(Action::startHIDListener(4242)), (RemoteLabOutcome{false, "Device not connected."}));

  // A device that may: started, and started again with its line again.
  const USBDevice widget = connect(testing::widgetBuilder().build());
  const std::string line = "Remote Lab: Pad started the HID listener for Widget.";
  EXPECT_EQ(control(Action::startHIDListener(widget.id)), (RemoteLabOutcome{true, "HID listener running."}));
  EXPECT_EQ(control(Action::startHIDListener(widget.id)), (RemoteLabOutcome{true, "HID listener running."}));
  const auto infos = w.lines(Level::info);
  EXPECT_EQ(std::count(infos.begin(), infos.end(), line), 2);
  EXPECT_TRUE(state(widget.id)->hidRunning);
  EXPECT_EQ(control(Action::stopHIDListener(widget.id)), (RemoteLabOutcome{true, "HID listener stopped."}));
  EXPECT_EQ(control(Action::stopHIDListener(widget.id)),
            (RemoteLabOutcome{false, "No HID listener is running for this device."}));
}

TEST_F(CaptureControlTest, AListenerThatCannotStartAnswersWithItsError) {
  const USBDevice widget = connect(testing::widgetBuilder().build());
  w.app.bus->failHIDManagerOpen(IOReturn::notPermitted);
  const RemoteLabOutcome outcome = control(Action::startHIDListener(widget.id));
  EXPECT_FALSE(outcome.succeeded);
  ASSERT_TRUE(lab().hidErrors().contains(widget.id));
  EXPECT_EQ(outcome.message, lab().hidErrors().at(widget.id).description());
  EXPECT_EQ(state(widget.id)->hidError, outcome.message);
}

TEST_F(CaptureControlTest, CandidatesAreVendorInterfacesWithAnINEndpointOrExactlyTheOneAsked) {
  const USBDevice twin = connect(twoReaders());
  const USBDevice panel = connect(hidOnly());
  EXPECT_EQ(control(Action::startInterfaceReader(panel.id)),
            (RemoteLabOutcome{false, "No interface with an IN endpoint that Pollwick can claim. HID interfaces use "
                                     "the HID listener."}));
  EXPECT_EQ(control(Action::startInterfaceReader(twin.id, 5)),
            (RemoteLabOutcome{false, "The device has no interface 5."}));
  EXPECT_TRUE(w.host->approvals().empty());

  // Asked for interfaces 1 and 2 (3 has no IN endpoint).
  const Sent sent = send(Action::startInterfaceReader(twin.id));
  ASSERT_EQ(w.host->approvals().size(), 1u);
  const RemoteApproval question = w.host->approvals().front();
  EXPECT_EQ(question.title, "Allow Pad to claim interfaces of Twin?");
  EXPECT_EQ(question.details, (std::vector<std::string>{"Twin (1209:0031)", "Interfaces: 1, 2"}));
  EXPECT_EQ(question.allowTitle, "Allow Until Quit");
  EXPECT_EQ(question.fingerprint, pad().fingerprint);
  EXPECT_EQ(answer(sent, true), (RemoteLabOutcome{true, "Reading interface 1, 2."}));
  EXPECT_TRUE(said(Level::warning, "Remote Lab: Pad started the interface reader for Twin."));

  // Claimed ones are no candidates any more; one asked by number is
  // handed to the claim as it is, once the user allowed it too.
  EXPECT_EQ(control(Action::startInterfaceReader(twin.id)).message, "No interface with an IN endpoint that Pollwick "
                                                                     "can claim. HID interfaces use the HID listener.");
  const Sent third = send(Action::startInterfaceReader(twin.id, 3));
  ASSERT_EQ(w.host->approvals().size(), 1u);
  EXPECT_EQ(w.host->approvals().front().details.at(1), "Interfaces: 3");
  EXPECT_EQ(answer(third, true), (RemoteLabOutcome{true, "Reading interface 3."}));
}

TEST_F(CaptureControlTest, ConsentIsAskedOncePerInterfaceForTheProgramsRun) {
  const USBDevice widget = connect(testing::widgetBuilder().build());
  const USBDevice twin = connect(twoReaders());
  auto state0 = state(widget.id);
  ASSERT_TRUE(state0.has_value());
  EXPECT_TRUE(state0->claimNeedsMacConfirmation);

  // No answer within two minutes, or "Don't Allow", leaves nothing
  // behind: the next start asks again.
  const RemoteLabOutcome notAllowed{false, "The computer's user didn't allow claiming this device's interfaces."};
  const Sent unanswered = send(Action::startInterfaceReader(widget.id));
  w.advance(std::chrono::seconds(119));
  EXPECT_FALSE(unanswered.outcome->has_value());
  w.advance(std::chrono::seconds(1));
  EXPECT_EQ(*unanswered.outcome, notAllowed);
  const Sent refused = send(Action::startInterfaceReader(widget.id));
  EXPECT_EQ(answer(refused, false), notAllowed);
  EXPECT_TRUE(lab().interfaces().empty());
  const Sent allowed = send(Action::startInterfaceReader(widget.id));
  EXPECT_EQ(answer(allowed, true), (RemoteLabOutcome{true, "Reading interface 0."}));
  EXPECT_FALSE(state(widget.id)->claimNeedsMacConfirmation);
  EXPECT_TRUE(state(twin.id)->claimNeedsMacConfirmation);

  // Never asked again, also after the Remote Lab was turned off and on.
  EXPECT_EQ(control(Action::stopInterfaceReader(widget.id)), (RemoteLabOutcome{true, "Released interface 0."}));
  w.startRunning();
  w.host->stop();
  w.startRunning();
  EXPECT_EQ(control(Action::startInterfaceReader(widget.id)), (RemoteLabOutcome{true, "Reading interface 0."}));
  EXPECT_TRUE(w.host->approvals().empty());
  EXPECT_EQ(w.host->claimConfirmed, (std::map<std::uint64_t, std::set<std::int64_t>>{{widget.id, {0}}}));

  // Allowing one interface asked by number leaves the others to ask for.
  const Sent one = send(Action::startInterfaceReader(twin.id, 1));
  EXPECT_EQ(answer(one, true), (RemoteLabOutcome{true, "Reading interface 1."}));
  EXPECT_TRUE(state(twin.id)->claimNeedsMacConfirmation);
  const Sent rest = send(Action::startInterfaceReader(twin.id));
  ASSERT_EQ(w.host->approvals().size(), 1u);
  EXPECT_EQ(w.host->approvals().front().details.at(1), "Interfaces: 2");
  EXPECT_EQ(answer(rest, true), (RemoteLabOutcome{true, "Reading interface 2."}));
  EXPECT_FALSE(state(twin.id)->claimNeedsMacConfirmation);
  w.host->stop();
}

TEST_F(CaptureControlTest, PartialAndFailedClaimsNameTheirInterfacesAndErrors) {
  const USBDevice twin = connect(twoReaders());
  w.host->claimConfirmed[twin.id] = {1, 2, 3};
  w.app.bus->failClaim(twin.id, 2, IOReturn::exclusiveAccess);
  EXPECT_EQ(control(Action::startInterfaceReader(twin.id)),
            (RemoteLabOutcome{true, "Reading interface 1; couldn't claim 2."}));
  const auto shown = state(twin.id);
  ASSERT_TRUE(shown.has_value());
  ASSERT_EQ(shown->interfaces.size(), 3u);
  EXPECT_TRUE(shown->interfaces[0].claimed);
  EXPECT_EQ(shown->interfaces[0].inPipes, 1);
  EXPECT_FALSE(shown->interfaces[1].claimed);
  const USBAccessError refused{IOReturn::exclusiveAccess, "Claim interface 2"};
  EXPECT_EQ(shown->interfaces[1].error, refused.description());
  EXPECT_EQ(shown->interfaces[2], (RemoteCaptureState::Interface{3, false, 0, 0, std::nullopt}));

  // Every candidate refused: the first refused one's error.
  EXPECT_EQ(control(Action::stopInterfaceReader(twin.id)), (RemoteLabOutcome{true, "Released interface 1."}));
  w.app.bus->failClaim(twin.id, 1, IOReturn::notPermitted);
  EXPECT_EQ(control(Action::startInterfaceReader(twin.id)),
            (RemoteLabOutcome{false, USBAccessError{IOReturn::notPermitted, "Claim interface 1"}.description()}));
}

TEST_F(CaptureControlTest, ReleasesGoInAscendingOrderAndOnlyTheOneAsked) {
  const USBDevice twin = connect(twoReaders());
  w.host->claimConfirmed[twin.id] = {1, 2, 3};
  EXPECT_EQ(control(Action::stopInterfaceReader(twin.id)),
            (RemoteLabOutcome{false, "No interface of this device is claimed on the computer."}));
  ASSERT_EQ(control(Action::startInterfaceReader(twin.id, 3)).message, "Reading interface 3.");
  ASSERT_EQ(control(Action::startInterfaceReader(twin.id)).message, "Reading interface 1, 2.");
  EXPECT_EQ(control(Action::stopInterfaceReader(twin.id, 2)), (RemoteLabOutcome{true, "Released interface 2."}));
  EXPECT_EQ(control(Action::stopInterfaceReader(twin.id)), (RemoteLabOutcome{true, "Released interface 1, 3."}));
  const auto released = w.lines(Level::info);
  const auto first = std::find(released.begin(), released.end(), "Released interface 1 of Twin.");
  const auto third = std::find(released.begin(), released.end(), "Released interface 3 of Twin.");
  ASSERT_NE(third, released.end());
  EXPECT_LT(first, third);
  EXPECT_TRUE(said(Level::info, "Remote Lab: Pad stopped the interface reader for Twin."));
  EXPECT_TRUE(w.host->approvals().empty());
}

TEST_F(CaptureControlTest, AHubIsRefusedWithTheReasonItsStateShows) {
  const USBDevice hub = connect(testing::hubDevice());
  const auto reason = hub.claimRefusalReason();
  ASSERT_TRUE(reason.has_value());
  EXPECT_EQ(control(Action::startInterfaceReader(hub.id)), (RemoteLabOutcome{false, std::string(*reason)}));
  const auto shown = state(hub.id);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->claimingForbiddenReason, std::string(*reason));
  EXPECT_TRUE(w.host->approvals().empty());
  EXPECT_EQ(state(4242), std::nullopt);
  EXPECT_EQ(control(Action::status(hub.id)), (RemoteLabOutcome{true, "Capture status of the computer."}));
  EXPECT_EQ(control(Action::status(4242)), (RemoteLabOutcome{false, "Device not connected."}));
}

TEST_F(CaptureControlTest, ADeviceUnpluggedWhileTheUserDecidesIsNotConnected) {
  const USBDevice widget = connect(testing::widgetBuilder().build());
  const Sent sent = send(Action::startInterfaceReader(widget.id));
  w.model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{widget.id, "Widget"}});
  EXPECT_EQ(answer(sent, true), (RemoteLabOutcome{false, "Device not connected."}));
  EXPECT_TRUE(w.host->claimConfirmed.contains(widget.id));
  EXPECT_TRUE(lab().interfaces().empty());
}

TEST_F(CaptureControlTest, TheStateCountsMarkersAndTheListener) {
  const USBDevice widget = connect(testing::widgetBuilder().build());
  ASSERT_TRUE(control(Action::addMarker("one")).succeeded);
  ASSERT_TRUE(control(Action::addMarker("two")).succeeded);
  const auto shown = state(widget.id);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->deviceID, widget.id);
  EXPECT_TRUE(shown->hasHIDInterfaces);
  EXPECT_FALSE(shown->hidRunning);
  EXPECT_EQ(shown->hidReports, 0);
  EXPECT_EQ(shown->hidError, std::nullopt);
  EXPECT_EQ(shown->markers, 2);
  EXPECT_EQ(shown->payloadWithheldReason, lab().payloadWithheldReason(widget));
  EXPECT_EQ(shown->claimingForbiddenReason, std::nullopt);
  ASSERT_EQ(shown->interfaces.size(), 2u);
  EXPECT_EQ(shown->interfaces[0].number, 0);
  EXPECT_EQ(shown->interfaces[1].number, 1);
}

}  // namespace pollwick::capture_control_test
