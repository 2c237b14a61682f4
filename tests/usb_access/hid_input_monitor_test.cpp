// The HID listener against the simulated bus in virtual time: what a report
// records, starting and stopping, the buffer sizes, set and get report, the
// payload policy of keyboards and the permission.

#include <gtest/gtest.h>

#include "monitor_world.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/usb_access/hid_input_monitor.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access/usb_access_error.hpp"

namespace pollwick {
namespace {

using testing::kHIDIn;
using testing::ofKind;
using Kind = SimulatedBusOperation::Kind;
using namespace std::chrono_literals;

class HIDInputMonitorTest : public ::testing::Test {
 protected:
  std::shared_ptr<HIDInputMonitor> listener(std::optional<PayloadPolicy::DeviceTraits> traits = {}) {
    return HIDInputMonitor::create(w.record(device), w.pipeline, {{1, kHIDIn}}, w.hidPlatform(), traits);
  }

  testing::MonitorWorld w;
  RegistryEntryID device = w.bus->attach(testing::widgetBuilder().build());
};

TEST_F(HIDInputMonitorTest, AnInputReportIsRecordedWithTheInterfaceAndItsEndpoint) {
  auto monitor = listener();
  monitor->start();
  EXPECT_TRUE(monitor->isRunning());
  EXPECT_EQ(monitor->matchedDeviceCount(), 1);
  EXPECT_EQ(monitor->lastError(), std::nullopt);

  w.advance(1500ms);
  w.bus->injectHIDReport(device, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  w.world->runReady();

  const auto events = w.drained();
  ASSERT_EQ(events.size(), 1u);
  const TransferEvent& e = events[0];
  const USBDevice record = w.record(device);
  EXPECT_EQ(e.id, 0u);
  EXPECT_DOUBLE_EQ(e.timestamp, 1.5);
  EXPECT_TRUE(e.wallClock.has_value());
  EXPECT_EQ(e.deviceKey, record.captureKey());
  EXPECT_EQ(e.deviceLabel, record.captureLabel());
  EXPECT_EQ(e.interfaceNumber, Observed<std::int64_t>(1));
  EXPECT_EQ(e.endpointAddress, Observed<std::uint8_t>(kHIDIn));
  EXPECT_EQ(e.direction, TransferDirection::deviceToHost);
  EXPECT_EQ(e.transferType, Observed<TransferType>(TransferType::interrupt));
  EXPECT_EQ(e.setup, std::nullopt);
  EXPECT_EQ(e.reportID, std::uint8_t{1});
  EXPECT_TRUE(e.requestedLength.isUnavailable());
  // A numbered report begins with its ID.
  EXPECT_EQ(e.actualLength, Observed<std::int64_t>(9));
  EXPECT_EQ(e.payload, PayloadState::captured({1, 1, 2, 3, 4, 5, 6, 7, 8}, 9));
  EXPECT_EQ(e.status, Observed<CompletionStatus>(CompletionStatus::success));
  EXPECT_EQ(e.statusCode, 0);
  EXPECT_EQ(e.statusText, std::nullopt);
  EXPECT_TRUE(e.duration.isNotSupported());
  EXPECT_EQ(e.source, CaptureSourceKind::hidManager);
  EXPECT_EQ(e.origin, "Input report");
  EXPECT_EQ(monitor->reportCount(), 1);
}

TEST_F(HIDInputMonitorTest, ReportIDZeroAndAnInterfaceWithoutEndpointEntry) {
  auto monitor = HIDInputMonitor::create(w.record(device), w.pipeline, {}, w.hidPlatform());
  monitor->start();
  w.bus->injectHIDReport(device, 1, 0, {9, 9});
  w.world->runReady();
  const auto events = w.drained();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].reportID, std::nullopt);
  EXPECT_EQ(events[0].interfaceNumber, Observed<std::int64_t>(1));
  EXPECT_TRUE(events[0].endpointAddress.isUnavailable());
  EXPECT_EQ(events[0].payload, PayloadState::captured({9, 9}, 2));
}

TEST_F(HIDInputMonitorTest, StartingTwiceOpensOneManagerAndStopKeepsTheCounters) {
  auto monitor = listener();
  monitor->stop();  // idle: nothing
  monitor->start();
  monitor->start();
  EXPECT_EQ(ofKind(w.bus->operations(), Kind::hidManagerOpen).size(), 1u);

  w.bus->injectHIDReport(device, 1, 1, {1});
  w.world->runReady();
  monitor->stop();
  EXPECT_FALSE(monitor->isRunning());
  EXPECT_EQ(ofKind(w.bus->operations(), Kind::hidManagerClose).size(), 1u);
  w.bus->injectHIDReport(device, 1, 1, {2});
  w.world->runReady();
  EXPECT_EQ(w.drained().size(), 1u);
  EXPECT_EQ(monitor->reportCount(), 1);
  EXPECT_EQ(monitor->matchedDeviceCount(), 1);

  // After a stop, set and get report find no HID device.
  EXPECT_EQ(monitor->setReport(1, 1, Bytes{1}, HIDReportType::output), IOReturn::noDevice);
  EXPECT_EQ(monitor->getReport(1, HIDReportType::feature, 1, 4), std::make_pair(IOReturn::noDevice, Bytes{}));
}

TEST_F(HIDInputMonitorTest, AReportQueuedBeforeStopIsDeliveredIntoLiveMemoryAndDropped) {
  auto monitor = listener();
  monitor->start();
  w.bus->injectHIDReport(device, 1, 1, {1, 2});  // posted to the queue, not yet run
  monitor->stop();
  monitor.reset();
  w.world->runReady();
  EXPECT_TRUE(w.drained().empty());
}

TEST_F(HIDInputMonitorTest, AFailedOpeningThrowsAndIsTheLastError) {
  w.bus->failHIDManagerOpen(IOReturn::notPrivileged);
  auto monitor = listener();
  try {
    monitor->start();
    FAIL() << "start succeeded";
  } catch (const Failure<USBAccessError>& f) {
    EXPECT_EQ(f.error, (USBAccessError{IOReturn::notPrivileged, "Open HID device"}));
  }
  EXPECT_FALSE(monitor->isRunning());
  EXPECT_EQ(monitor->lastError(), (USBAccessError{IOReturn::notPrivileged, "Open HID device"}).description());

  w.bus->failHIDManagerOpen(IOReturn::success);
  monitor->start();
  EXPECT_TRUE(monitor->isRunning());
  EXPECT_EQ(monitor->lastError(), std::nullopt);
}

TEST_F(HIDInputMonitorTest, ADeviceWithoutHIDInterfacesRunsWithNoneMatched) {
  SimulatedDescriptors::InterfaceFacts vendor;
  vendor.endpoints = {{0x81, 2, 64, 0}};
  const auto plain = w.bus->attach(SimulatedDeviceBuilder(0x1209, 0x0002).at(1, {3}).interface(vendor).build());
  auto monitor = HIDInputMonitor::create(w.record(plain), w.pipeline, {}, w.hidPlatform());
  monitor->start();
  EXPECT_TRUE(monitor->isRunning());
  EXPECT_EQ(monitor->matchedDeviceCount(), 0);
  EXPECT_EQ(monitor->lastError(), std::string(HIDInputMonitor::noHIDDeviceText()));
}

TEST_F(HIDInputMonitorTest, ADeviceIsMatchedOnTheFactsThatAreKnown) {
  USBDevice record = w.record(device);
  record.vendorID = Observed<std::uint16_t>::unavailable();
  record.productID = Observed<std::uint16_t>::unavailable();
  // Another device with the same IDs elsewhere: the location tells them apart.
  w.bus->attach(testing::widgetBuilder().at(1, {4}).build());
  auto monitor = HIDInputMonitor::create(record, w.pipeline, {}, w.hidPlatform());
  monitor->start();
  EXPECT_EQ(monitor->matchedDeviceCount(), 1);
}

TEST_F(HIDInputMonitorTest, ReportBuffersFollowTheDevicesMaximumInputReportSize) {
  struct Case {
    std::optional<std::int64_t> published;
    std::size_t recorded;  // of a 100-byte report with ID 1 (101 bytes)
  };
  for (const Case c : {Case{std::nullopt, 64}, Case{0, 1}, Case{16, 16}, Case{-5, 1}}) {
    testing::MonitorWorld world;
    SimulatedDevice description = testing::widgetBuilder().build();
    if (c.published) description.maxInputReportSizes[1] = *c.published;
    const auto id = world.bus->attach(description);
    auto monitor = HIDInputMonitor::create(world.record(id), world.pipeline, {}, world.hidPlatform());
    monitor->start();
    world.bus->injectHIDReport(id, 1, 1, Bytes(100, 0x5A));
    world.world->runReady();
    const auto events = world.drained();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].actualLength, Observed<std::int64_t>(static_cast<std::int64_t>(c.recorded)))
        << "published " << c.published.value_or(-1);
  }
}

TEST_F(HIDInputMonitorTest, SetReportPutsANonZeroReportIDFirst) {
  auto monitor = listener();
  monitor->start();
  EXPECT_EQ(monitor->setReport(1, 0, Bytes{0xA, 0xB}, HIDReportType::output), IOReturn::success);
  EXPECT_EQ(monitor->setReport(std::nullopt, 3, Bytes{0xC}, HIDReportType::feature), IOReturn::success);
  EXPECT_EQ(monitor->setReport(7, 3, Bytes{0xC}, HIDReportType::feature), IOReturn::noDevice);
  const auto sets = ofKind(w.bus->operations(), Kind::hidSetReport);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].data, (Bytes{0xA, 0xB}));
  EXPECT_EQ(sets[0].reportType, HIDReportType::output);
  EXPECT_EQ(sets[1].data, (Bytes{3, 0xC}));
  EXPECT_EQ(sets[1].reportID, 3u);
}

TEST_F(HIDInputMonitorTest, GetReportOffersOneByteMoreThanAskedAndGivesWhatCame) {
  auto monitor = listener();
  monitor->start();
  w.bus->onHIDGetReport(device, 1, HIDReportType::feature, 2, {IOReturn::success, Bytes(12, 0x11)});
  w.bus->onHIDGetReport(device, 1, HIDReportType::feature, 3, {IOReturn::success, Bytes{3, 1, 2}});
  EXPECT_EQ(monitor->getReport(1, HIDReportType::feature, 2, 8), std::make_pair(IOReturn::success, Bytes(9, 0x11)));
  EXPECT_EQ(monitor->getReport(1, HIDReportType::feature, 3, 8), std::make_pair(IOReturn::success, Bytes{3, 1, 2}));
  // Not answered: the device stalls.
  EXPECT_EQ(monitor->getReport(1, HIDReportType::feature, 4, 8).first, IOReturn::pipeStalled);
}

TEST_F(HIDInputMonitorTest, TheFirstReportOfAKeyboardIsAlreadyWithheld) {
  SimulatedDescriptors::InterfaceFacts keys;
  keys.number = 0;
  keys.interfaceClass = 3;
  keys.interfaceSubClass = 1;
  keys.interfaceProtocol = 1;
  keys.endpoints = {{0x81, 3, 8, 10}};
  const Bytes keyboardDescriptor{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x95, 0x08, 0x75, 0x08, 0x81, 0x00, 0xC0};
  const auto keyboard = w.bus->attach(
      SimulatedDeviceBuilder(0x1209, 0x00EB).at(1, {5}).interface(keys, std::string("usbhid"), keyboardDescriptor).build());
  const USBDevice record = w.record(keyboard);
  ASSERT_TRUE(record.isSystemInputDevice());

  auto monitor = HIDInputMonitor::create(record, w.pipeline, {{0, 0x81}}, w.hidPlatform());
  monitor->start();
  w.bus->injectHIDReport(keyboard, 0, 0, {0, 0, 4, 0, 0, 0, 0, 0});
  w.world->runReady();
  auto events = w.drained();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, PayloadState::withheld(PayloadPolicy::keyboardOrPointingReason));
  EXPECT_EQ(events[0].actualLength, Observed<std::int64_t>(8));
  monitor->stop();

  // The user allowed recording for this run: the owner says so, and the
  // policy is left as the owner made it.
  w.pipeline->setPolicy({});
  auto allowed = HIDInputMonitor::create(record, w.pipeline, {{0, 0x81}}, w.hidPlatform(),
                                         PayloadPolicy::DeviceTraits{.recordingAllowedUntilQuit = true,
                                                                     .keyboardOrPointing = true});
  allowed->start();
  w.bus->injectHIDReport(keyboard, 0, 0, {0, 0, 5, 0, 0, 0, 0, 0});
  w.world->runReady();
  events = w.drained();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].payload.capturedPayload(), nullptr);
}

TEST_F(HIDInputMonitorTest, ListenAccessIsThePlatformsAnswer) {
  const USBDevice record = w.record(device);
  w.bus->setListenAccess(HIDListenAccess::denied);
  EXPECT_EQ(HIDInputMonitor::listenAccess(*w.bus, record), HIDListenAccess::denied);
  EXPECT_FALSE(HIDInputMonitor::requestListenAccess(*w.bus, record));
  w.bus->setListenAccess(HIDListenAccess::unknown, true);
  EXPECT_TRUE(HIDInputMonitor::requestListenAccess(*w.bus, record));
  EXPECT_EQ(HIDInputMonitor::listenAccess(*w.bus, record), HIDListenAccess::granted);
}

// Two identical devices without serial numbers at 1-2.3 and 1-2.19 (whose
// port paths would share the location ID 01230000 at four bits a port):
// each listener takes only its own device's HID device and records under
// its own key.
TEST(HIDInputMonitorPlacement, IdenticalDevicesOnCollidingPortsKeepTheirOwnHIDDevices) {
  testing::MonitorWorld w;
  const auto unnamed = [](std::vector<std::uint8_t> ports) {
    SimulatedDescriptors::InterfaceFacts hid;
    hid.number = 1;
    hid.interfaceClass = 3;
    hid.endpoints = {{kHIDIn, 3, 8, 10}};
    SimulatedDeviceBuilder builder(0x1209, 0x0001);
    builder.at(1, std::move(ports)).interface(hid, std::string("usbhid"), testing::smallReportDescriptor());
    return builder.build();
  };
  const RegistryEntryID near = w.bus->attach(unnamed({2, 3}));
  const RegistryEntryID far = w.bus->attach(unnamed({2, 19}));
  const USBDevice nearRecord = w.record(near);
  const USBDevice farRecord = w.record(far);
  EXPECT_NE(nearRecord.captureKey(), farRecord.captureKey());
  auto nearMonitor = HIDInputMonitor::create(nearRecord, w.pipeline, {{1, kHIDIn}}, w.hidPlatform());
  auto farMonitor = HIDInputMonitor::create(farRecord, w.pipeline, {{1, kHIDIn}}, w.hidPlatform());
  nearMonitor->start();
  farMonitor->start();
  EXPECT_EQ(nearMonitor->matchedDeviceCount(), 1);
  EXPECT_EQ(farMonitor->matchedDeviceCount(), 1);

  w.bus->injectHIDReport(far, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  w.world->runReady();
  const auto events = w.drained();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].deviceKey, farRecord.captureKey());
  EXPECT_EQ(nearMonitor->reportCount(), 0);
  EXPECT_EQ(farMonitor->reportCount(), 1);
}

// A HID device whose registry entry can't be found belongs to no interface.
class OrphanHIDDevice final : public PlatformHIDDevice {
 public:
  std::optional<PropertyValue> property(std::string_view) override { return std::nullopt; }
  std::optional<RegistryEntryID> service() override { return std::nullopt; }
  void registerInputReportCallback(std::span<std::uint8_t>, HIDInputReportCallback, void*) override {}
  std::int32_t setReport(HIDReportType, std::uint32_t, ByteSpan) override { return IOReturn::success; }
  std::int32_t getReport(HIDReportType, std::uint32_t, std::span<std::uint8_t>, std::size_t& length) override {
    length = 0;
    return IOReturn::success;
  }
};

TEST_F(HIDInputMonitorTest, TheInterfaceOfAHIDDeviceIsFoundUpTheRegistry) {
  OrphanHIDDevice orphan;
  EXPECT_EQ(HIDInputMonitor::hidInterfaceNumber(orphan, *w.bus), std::nullopt);

  auto manager = w.bus->createHIDManager();
  manager->setDeviceMatching({std::uint16_t{0x1209}, std::uint16_t{0x0001}, std::nullopt});
  ASSERT_EQ(manager->open(), IOReturn::success);
  const auto devices = manager->copyDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(HIDInputMonitor::hidInterfaceNumber(*devices[0], *w.bus), 1);
}

}  // namespace
}  // namespace pollwick
