// The workspace model's capture sources on the simulated bus: listener starts
// that overlap, claims refused by the rules, failed and repeated claims,
// stops, removals, the capture status of a device and the device pickers'
// choice.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lab_devices.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "scoped_environment.hpp"

namespace pollwick::capture_sources_test {
using namespace std::chrono_literals;
using Level = ConsoleEntry::Level;
using Kind = SimulatedBusOperation::Kind;

class CaptureSourcesTest : public ::testing::Test {
 protected:
  AppModel& model() { return *w_.model; }
  Lab& lab() { return w_.model->lab(); }
  USBDevice connect(SimulatedDevice d) { return testing::connect(w_, std::move(d)); }
  void startListener(const USBDevice& d) {
    bool done = false;
    lab().startHIDListener(d, [&] { done = true; });
    testing::awaitOnMain(w_, [&] { return done; });
  }
  std::pair<Level, std::string> lastLine() const { return testing::lastConsoleLine(*w_.model); }
  std::size_t operations(Kind kind) const { return testing::operationCount(*w_.bus, kind); }

  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld w_;
};

TEST_F(CaptureSourcesTest, ASecondStartWhileTheFirstLoadsDescriptorsLeavesOneListener) {
  const USBDevice widget = connect(testing::widgetBuilder().build());
  bool first = false;
  bool second = false;
  lab().startHIDListener(widget, [&] { first = true; });
  // The descriptor job is busy: the second start goes on at once.
  lab().startHIDListener(widget, [&] { second = true; });
  EXPECT_TRUE(second);
  EXPECT_EQ(lab().hid().size(), 1u);
  testing::awaitOnMain(w_, [&] { return first; });
  EXPECT_EQ(lab().hid().size(), 1u);
  EXPECT_EQ(operations(Kind::hidManagerOpen), 1u);
  EXPECT_EQ(lab().sourceTick(), 1);
  EXPECT_EQ(lastLine(), std::make_pair(Level::info, std::string("HID listener started for Widget (1 HID interface, non-exclusive).")));

  // Once loaded, the configuration gives each interface's first interrupt IN endpoint.
  EXPECT_EQ(lab().interruptInEndpoints(widget),
            (std::map<std::int64_t, std::uint8_t>{{0, testing::kInterruptIn}, {1, testing::kHIDIn}}));
}

TEST_F(CaptureSourcesTest, AStartWhoseDeviceLeftDuringTheLoadStartsNothing) {
  const USBDevice widget = connect(testing::widgetBuilder().build());
  bool done = false;
  lab().startHIDListener(widget, [&] { done = true; });
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{widget.id, "Widget"}});
  testing::awaitOnMain(w_, [&] { return done; });
  EXPECT_TRUE(lab().hid().empty());
  EXPECT_EQ(operations(Kind::hidManagerOpen), 0u);
}

TEST_F(CaptureSourcesTest, ClaimsOfKeyboardsHubsAndStorageAreRefusedWithAWarningOnly) {
  const std::vector<std::pair<SimulatedDevice, std::string>> refused{
      {testing::keyboardDevice(), "Pollwick doesn't claim interfaces of system input devices."},
      {testing::hubDevice(), ""},  // the hub text names who manages hubs on this system
      {testing::storageDevice(), "Pollwick doesn't claim interfaces of storage devices."},
  };
  for (const auto& [simulated, text] : refused) {
    const USBDevice d = connect(simulated);
    ASSERT_FALSE(d.interfaces.empty());
    const auto expected = d.claimRefusalReason();
    ASSERT_TRUE(expected.has_value()) << d.displayName();
    if (!text.empty()) {
      EXPECT_EQ(*expected, text);
    }
    const std::int64_t tick = lab().sourceTick();
    lab().claimInterface(d, d.interfaces.front());
    EXPECT_EQ(lastLine(), std::make_pair(Level::warning, std::string(*expected))) << d.displayName();
    EXPECT_EQ(lab().sourceTick(), tick);
    EXPECT_TRUE(lab().claimErrors().empty());
    EXPECT_TRUE(lab().interfaces().empty());
  }
  EXPECT_EQ(operations(Kind::interfaceOpen), 0u);
}

TEST_F(CaptureSourcesTest, AFailedClaimIsKeptForItsInterfaceUntilASuccessfulClaimOfIt) {
  const USBDevice widget = connect(testing::widgetBuilder().build());
  const USBInterfaceInfo& vendor = widget.interfaces.at(0);
  w_.bus->failClaim(widget.id, 0, IOReturn::exclusiveAccess);
  lab().claimInterface(widget, vendor);
  const USBAccessError refused{IOReturn::exclusiveAccess, "Claim interface 0"};
  EXPECT_EQ(lab().claimErrors(), (std::map<std::uint64_t, std::map<std::uint8_t, USBAccessError>>{{widget.id, {{0, refused}}}}));
  EXPECT_EQ(lastLine(), std::make_pair(Level::error, refused.description()));
  EXPECT_TRUE(lab().interfaces().empty());
  EXPECT_EQ(lab().captureStatus(widget).interfaces.at(0).claimError, refused);

  w_.bus->failClaim(widget.id, 0, IOReturn::success);
  lab().claimInterface(widget, vendor);
  lab().claimInterface(widget, vendor);  // held already: nothing
  EXPECT_EQ(lab().sourceTick(), 2);
  EXPECT_TRUE(lab().claimErrors().at(widget.id).empty());
  EXPECT_EQ(lastLine(), std::make_pair(Level::warning, std::string("Claimed interface 0 of Widget (exclusive). Reading 2 IN pipes.")));
  EXPECT_EQ(lab().activeSourceCount(), 1);
  const auto state = lab().captureStatus(widget).interfaces.at(0);
  EXPECT_TRUE(state.claimed);
  EXPECT_EQ(state.inPipes, 2);
  EXPECT_FALSE(state.claimError.has_value());
}

TEST_F(CaptureSourcesTest, StopsCountWithoutASourceAndStoppingEverythingIdleTicksOnce) {
  const USBDevice widget = connect(testing::widgetBuilder().build());
  const std::size_t lines = model().console.entries().size();
  lab().stopAllSources();
  EXPECT_EQ(lab().sourceTick(), 1);
  EXPECT_EQ(model().console.entries().size(), lines);

  lab().releaseInterface(widget, 3);
  EXPECT_EQ(lastLine(), std::make_pair(Level::info, std::string("Released interface 3 of Widget.")));
  lab().stopHIDListener(widget);
  EXPECT_EQ(lastLine(), std::make_pair(Level::info, std::string("HID listener stopped for Widget.")));
  EXPECT_EQ(lab().stoppedSources(), (std::map<std::uint64_t, std::int64_t>{{widget.id, 2}}));
  EXPECT_EQ(lab().sourceTick(), 3);
  EXPECT_EQ(lab().captureStatus(widget).stoppedSources, 2);
}

TEST_F(CaptureSourcesTest, StopAllAndRemovalsStopTheSourcesAndKeepErrorsAndCounts) {
  const USBDevice widget = connect(testing::widgetBuilder().build());
  const USBDevice other = connect(testing::widgetBuilder(0x0003, "Other", 6, "SN-7").build());
  for (const USBDevice* d : {&widget, &other}) {
    startListener(*d);
    lab().claimInterface(*d, d->interfaces.at(0));
  }
  w_.bus->failClaim(widget.id, 1, IOReturn::exclusiveAccess);
  lab().claimInterface(widget, widget.interfaces.at(1));
  lab().stopHIDListener(other);
  ASSERT_EQ(lab().activeSourceCount(), 3);
  const auto listener = lab().hid().at(widget.id);
  const auto monitor = lab().interfaces().at(widget.id).at(0);
  lab().executor(widget);

  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{widget.id, "Widget"}});
  EXPECT_FALSE(listener->isRunning());
  EXPECT_FALSE(monitor->isClaimed());
  EXPECT_FALSE(lab().hid().contains(widget.id));
  EXPECT_FALSE(lab().interfaces().contains(widget.id));
  EXPECT_FALSE(lab().executors().contains(widget.id));
  EXPECT_TRUE(lab().executorBoxes().contains(widget.id));
  EXPECT_TRUE(lab().claimErrors().at(widget.id).contains(1));
  EXPECT_EQ(lab().stoppedSources(), (std::map<std::uint64_t, std::int64_t>{{other.id, 1}}));
  EXPECT_EQ(lab().activeSourceCount(), 1);
  EXPECT_FALSE(lab().captureStatus(widget).connected);

  const std::int64_t tick = lab().sourceTick();
  const auto otherMonitor = lab().interfaces().at(other.id).at(0);
  lab().stopAllSources();
  EXPECT_FALSE(otherMonitor->isClaimed());
  EXPECT_EQ(lab().activeSourceCount(), 0);
  EXPECT_EQ(lab().sourceTick(), tick + 1);
  EXPECT_EQ(lab().stoppedSources().at(other.id), 1);
}

// A HID interface no HID driver holds gives the listener no HID device: it
// runs, but it is no capture source, and the console says why.
TEST_F(CaptureSourcesTest, AListenerThatOpenedNoHIDNodeIsNoSource) {
  SimulatedDevice bare = testing::widgetBuilder().build();
  bare.interfaceDrivers.erase(1);
  const USBDevice widget = connect(std::move(bare));
  ASSERT_FALSE(widget.hidInterfaceNumbers().empty());
  startListener(widget);
  ASSERT_TRUE(lab().hid().contains(widget.id));
  EXPECT_EQ(lab().activeSourceCount(), 0);
  EXPECT_EQ(lastLine(), std::make_pair(Level::warning, std::string("The HID listener for Widget listens to no HID "
                                                                   "interface. The kernel created no hidraw node for "
                                                                   "this USB device.")));
  EXPECT_EQ(lab().captureStatus(widget).hid->matched, 0);
  lab().claimInterface(widget, widget.interfaces.at(0));
  EXPECT_EQ(lab().activeSourceCount(), 1);
}

TEST_F(CaptureSourcesTest, TheStatusOfARunningDevice) {
  const USBDevice widget = connect(testing::widgetBuilder().build());
  startListener(widget);
  lab().claimInterface(widget, widget.interfaces.at(0));
  w_.bus->injectHIDReport(widget.id, 1, 0, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  w_.bus->queueIn(widget.id, testing::kBulkIn, Bytes{9, 9});
  w_.bus->advance(1ms);

  const double before = lab().pipeline()->clock().now();
  const CaptureRuntimeState state = lab().captureStatus(widget);
  const double after = lab().pipeline()->clock().now();
  EXPECT_TRUE(state.connected);
  ASSERT_TRUE(state.hid.has_value());
  EXPECT_EQ(*state.hid, (CaptureRuntimeState::HIDState{true, 1, 1, std::nullopt}));
  EXPECT_FALSE(state.hidStartError.has_value());
  ASSERT_EQ(state.interfaces.size(), 2u);
  EXPECT_EQ(state.interfaces.at(0).reads, 1);
  EXPECT_EQ(state.interfaces.at(1), CaptureRuntimeState::InterfaceState{});
  EXPECT_EQ(state.listenAccess, HIDListenAccess::granted);
  EXPECT_EQ(state.deviceNodeAccess, DeviceNodeAccess::granted);
  EXPECT_EQ(state.lastEventTime, lab().pipeline()->lastEventTime(widget.captureKey()));
  EXPECT_TRUE(state.lastEventTime.has_value());
  EXPECT_EQ(state.payloadWithheldReason, std::nullopt);
  EXPECT_LE(before, state.now);
  EXPECT_LE(state.now, after);
  EXPECT_EQ(state.native, lab().nativeProbe());
}

TEST_F(CaptureSourcesTest, OnlyTheDeviceWhoseOwnNodesAreDeniedSaysDenied) {
  const USBDevice denied = connect(testing::widgetBuilder().build());
  const USBDevice granted = connect(testing::widgetBuilder(0x0003, "Other", 6, "SN-7").build());
  w_.bus->setHIDNodeAccess(denied.id, HIDListenAccess::denied);
  w_.bus->setDeviceNodeAccess(denied.id, DeviceNodeAccess::denied);
  const auto a = lab().captureStatus(denied);
  const auto b = lab().captureStatus(granted);
  EXPECT_EQ(std::make_pair(a.listenAccess, a.deviceNodeAccess),
            std::make_pair(HIDListenAccess::denied, DeviceNodeAccess::denied));
  EXPECT_EQ(std::make_pair(b.listenAccess, b.deviceNodeAccess),
            std::make_pair(HIDListenAccess::granted, DeviceNodeAccess::granted));
}

TEST_F(CaptureSourcesTest, RequestEventsCountOnlyTheDevicesOwnRequestsAmongTheNewest5000) {
  const USBDevice widget = testing::listedDevice(1, "Widget", 0x0001);
  const std::string key = widget.captureKey();
  std::vector<TransferEvent> events;
  for (int i = 0; i < 6000; ++i) {
    TransferEvent e;
    e.timestamp = i * 0.001;
    // The oldest 1,000 are all the device's requests: beyond the scan.
    const int kind = i < 1000 ? 0 : i % 4;
    e.deviceKey = kind == 2 ? "1209:0002@00200000" : key;
    e.source = kind == 1 ? CaptureSourceKind::hidManager
               : kind == 3 ? CaptureSourceKind::interfaceMonitor
                           : CaptureSourceKind::pollwickRequest;
    events.push_back(std::move(e));
  }
  lab().live().append(std::move(events));
  // Of the newest 5,000 (i from 1,000), one in four is the device's request.
  EXPECT_EQ(lab().captureStatus(widget).requestEvents, 1250);
}

TEST_F(CaptureSourcesTest, TheSuggestedDevice) {
  const auto with = [](std::uint64_t id, const char* product, std::optional<std::uint8_t> deviceClass) {
    USBDevice d = testing::listedDevice(id, product, static_cast<std::uint16_t>(id));
    if (deviceClass) d.deviceClass = Observed<std::uint8_t>(*deviceClass);
    return d;
  };
  struct Row {
    std::vector<USBDevice> devices;
    std::optional<std::uint64_t> suggested;
  };
  const std::vector<Row> rows{
      {{}, std::nullopt},
      {{with(1, "Hub A", 9), with(2, "Hub B", 9)}, 1},
      {{with(1, "Hub", 9), with(2, "Widget", 0), with(3, "Other", std::nullopt)}, 2},
      {{with(1, "Hub", 9), with(2, "Unknown class", std::nullopt)}, 2},
      {{with(1, "Widget", 0), with(2, "Fingerprint Reader", 0)}, 2},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    model().devices.set(rows[i].devices);
    const auto chosen = lab().suggestedDevice();
    EXPECT_EQ(chosen ? std::optional<std::uint64_t>(chosen->id) : std::nullopt, rows[i].suggested) << "row " << i;
  }
}

}  // namespace pollwick::capture_sources_test
