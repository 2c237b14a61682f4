// The simulated USB bus: topology and registry, descriptors and strings,
// control requests with scripts and faults, triggers, HID devices, hot-plug
// in virtual time and the operation log.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/usb_access/iousb.hpp"
#include "simulated_bus_support.hpp"

namespace pollwick {
namespace {

using testing::at;
using testing::kBulkIn;
using testing::kBulkOut;
using testing::ofKind;
using testing::ReadCallbackLog;
using Kind = SimulatedBusOperation::Kind;
using namespace std::chrono_literals;

SimulatedDevice hub(std::uint8_t bus, std::vector<std::uint8_t> ports) {
  return SimulatedDeviceBuilder(0x05E3, 0x0610).at(bus, std::move(ports)).deviceClass(9).strings("", "Hub").build();
}

// A device user client, opened.
std::unique_ptr<USBDeviceUserClient> openedClient(SimulatedUSBBus& bus, RegistryEntryID device) {
  std::unique_ptr<USBDeviceUserClient> client;
  EXPECT_EQ(bus.openDeviceUserClient(device, client), IOReturn::success);
  if (client) {
    EXPECT_EQ(client->open(), IOReturn::success);
  }
  return client;
}

struct Answer {
  std::int32_t result;
  Bytes data;
};

Answer ask(USBDeviceUserClient& client, std::uint8_t type, std::uint8_t request, std::uint16_t value,
           std::uint16_t index, std::uint16_t length, Bytes out = {}) {
  Bytes buffer = (type & 0x80) != 0 ? Bytes(length, 0) : out;
  DeviceRequest r{type, request, value, index, length, buffer, 100, 100, 0};
  const std::int32_t result = client.deviceRequest(r);
  buffer.resize((type & 0x80) != 0 ? r.bytesDone : buffer.size());
  return {result, buffer};
}

TEST(SimulatedBusTopology, DevicesHangFromTheirHubsAndControllersInBothPlanes) {
  testing::SimulatedWorld w;
  const auto controller = w.bus.addController({1, "xhci_hcd", "xHCI Host Controller", {}});
  const auto hub1 = w.bus.attach(hub(1, {3}));
  const auto widget = w.bus.attach(testing::widgetBuilder().at(1, {3, 1}).build());
  const auto elsewhere = w.bus.attach(testing::widgetBuilder().at(2, {1}).build());

  EXPECT_EQ(w.bus.matchingServices(RegistryClass::usbHostDevice),
            (std::vector<RegistryEntryID>{hub1, widget, elsewhere}));
  EXPECT_EQ(w.bus.findDevice(0x1209, 0x0001), widget);
  for (RegistryPlane plane : {RegistryPlane::usb, RegistryPlane::service}) {
    EXPECT_EQ(w.bus.parent(widget, plane), hub1);
    EXPECT_EQ(w.bus.parent(hub1, plane), controller);
    EXPECT_EQ(w.bus.parent(controller, plane), w.bus.rootEntry());
  }
  EXPECT_EQ(w.bus.children(hub1, RegistryPlane::usb), std::vector<RegistryEntryID>{widget});
  // Bus 2 had no controller: one was made with defaults.
  const auto other = w.bus.parent(elsewhere, RegistryPlane::usb);
  ASSERT_TRUE(other);
  EXPECT_EQ(w.bus.className(*other), "xhci_hcd");
  EXPECT_EQ(w.bus.property(*other, RegistryKey::locationID), testing::propertyNumber(0x02000000));

  // Location IDs: the bus in the top byte, then a nibble per port.
  EXPECT_EQ(w.bus.property(widget, RegistryKey::locationID), testing::propertyNumber(0x01310000));
  // Named and placed as Linux names and places them: sysfs paths by port,
  // "usb_device" and "usb_interface" answering to the vocabulary's classes.
  for (RegistryPlane plane : {RegistryPlane::usb, RegistryPlane::service}) {
    EXPECT_EQ(w.bus.entryPath(widget, plane), "/sys/bus/usb/devices/1-3.1");
  }
  EXPECT_EQ(w.bus.entryPath(*other, RegistryPlane::service), "/sys/bus/usb/devices/usb2");
  EXPECT_EQ(w.bus.className(widget), "usb_device");
  EXPECT_TRUE(w.bus.conformsTo(widget, RegistryClass::usbHostDevice));
  const auto first = *w.bus.interfaceEntry(widget, 0);
  EXPECT_EQ(w.bus.className(first), "usb_interface");
  EXPECT_TRUE(w.bus.conformsTo(first, RegistryClass::usbHostInterface));
  EXPECT_EQ(w.bus.entryPath(first, RegistryPlane::service), "/sys/bus/usb/devices/1-3.1:1.0");
  EXPECT_EQ(w.bus.entryPath(first, RegistryPlane::usb), std::nullopt);

  // Unplugging the hub takes what hangs from it along.
  const auto interface = *w.bus.interfaceEntry(widget, 0);
  w.bus.detach(hub1);
  EXPECT_FALSE(w.bus.isAttached(hub1));
  EXPECT_FALSE(w.bus.isAttached(widget));
  EXPECT_FALSE(w.bus.hasEntry(widget));
  EXPECT_FALSE(w.bus.hasEntry(interface));
  EXPECT_FALSE(w.bus.property(widget, RegistryKey::idVendor));
  EXPECT_TRUE(w.bus.children(controller, RegistryPlane::usb).empty());
  EXPECT_EQ(w.bus.matchingServices(RegistryClass::usbHostDevice), std::vector<RegistryEntryID>{elsewhere});
}

TEST(SimulatedBusRegistry, DevicePropertiesComeFromTheDescriptorsAndStrings) {
  testing::SimulatedWorld w;
  SimulatedDevice description = testing::widgetBuilder().speed(USBSpeed::high).release(0x0321).build();
  description.extraProperties = {{"idProduct", testing::propertyNumber(0x0BAD)}, {"Built-In", PropertyValue{true}}};
  const auto widget = w.bus.attach(description);
  const std::pair<std::string_view, PropertyValue> expected[] = {
      {RegistryKey::idVendor, testing::propertyNumber(0x1209)},
      {RegistryKey::idProduct, testing::propertyNumber(0x0BAD)},  // replaced by an extra property
      {RegistryKey::bcdDevice, testing::propertyNumber(0x0321)},
      {RegistryKey::bcdUSB, testing::propertyNumber(0x0200)},
      {RegistryKey::deviceClass, testing::propertyNumber(0)},
      {RegistryKey::maxPacketSize0, testing::propertyNumber(64)},
      {RegistryKey::numConfigurations, testing::propertyNumber(1)},
      {RegistryKey::currentConfiguration, testing::propertyNumber(1)},
      {RegistryKey::vendorString, testing::propertyText("Quillory")},
      {RegistryKey::productString, testing::propertyText("Widget")},
      {RegistryKey::serialNumberString, testing::propertyText("SN-42")},
      {RegistryKey::hostConnectionSpeed, testing::propertyNumber(3)},
      {RegistryKey::locationID, testing::propertyNumber(0x01200000)},
      {RegistryKey::builtIn, PropertyValue{true}},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(w.bus.property(widget, key), value) << key;
  EXPECT_EQ(w.bus.entryName(widget), "Widget");
  EXPECT_TRUE(w.bus.conformsTo(widget, RegistryClass::usbHostDevice));

  // Interfaces below the device, with the driver and the HID device below
  // the HID interface.
  const auto vendor = *w.bus.interfaceEntry(widget, 0);
  const auto hidInterface = *w.bus.interfaceEntry(widget, 1);
  EXPECT_EQ(w.bus.children(widget, RegistryPlane::service), (std::vector<RegistryEntryID>{vendor, hidInterface}));
  EXPECT_EQ(w.bus.matchingServices(RegistryClass::usbHostInterface),
            (std::vector<RegistryEntryID>{vendor, hidInterface}));
  EXPECT_EQ(w.bus.entryName(vendor), "Vendor control");
  EXPECT_EQ(w.bus.property(vendor, RegistryKey::interfaceString), testing::propertyText("Vendor control"));
  EXPECT_EQ(w.bus.property(hidInterface, RegistryKey::interfaceNumber), testing::propertyNumber(1));
  EXPECT_EQ(w.bus.property(hidInterface, RegistryKey::interfaceClass), testing::propertyNumber(3));
  EXPECT_EQ(w.bus.property(hidInterface, RegistryKey::alternateSetting), testing::propertyNumber(0));
  EXPECT_TRUE(w.bus.children(vendor, RegistryPlane::service).empty());
  const auto drivers = w.bus.children(hidInterface, RegistryPlane::service);
  ASSERT_EQ(drivers.size(), 1u);
  EXPECT_EQ(w.bus.className(drivers[0]), "usbhid");
  const auto hidDevices = w.bus.matchingServices("IOHIDDevice");
  ASSERT_EQ(hidDevices.size(), 1u);
  EXPECT_EQ(w.bus.parent(hidDevices[0], RegistryPlane::service), drivers[0]);
  EXPECT_EQ(w.bus.property(hidDevices[0], RegistryKey::reportDescriptor),
            PropertyValue{testing::smallReportDescriptor()});
  EXPECT_EQ(w.bus.property(hidDevices[0], RegistryKey::hidVendorID), testing::propertyNumber(0x1209));
  EXPECT_EQ(w.bus.property(hidDevices[0], RegistryKey::hidLocationID), testing::propertyNumber(0x01200000));

  // A claim shows as a user client below the interface while it lasts.
  std::unique_ptr<USBInterfaceUserClient> client;
  ASSERT_EQ(w.bus.openInterfaceUserClient(vendor, client), IOReturn::success);
  ASSERT_EQ(client->open(), IOReturn::success);
  const auto userClients = w.bus.children(vendor, RegistryPlane::service);
  ASSERT_EQ(userClients.size(), 1u);
  EXPECT_EQ(w.bus.className(userClients[0]), "usbfs");
  client.reset();
  EXPECT_TRUE(w.bus.children(vendor, RegistryPlane::service).empty());
}

TEST(SimulatedBusRequests, TheDeviceAnswersStandardRequestsFromItsDescriptors) {
  testing::SimulatedWorld w;
  const Bytes bos{5, 0x0F, 12, 0, 1, 7, 0x10, 2, 2, 0, 0, 0};
  const SimulatedDevice description =
      testing::widgetBuilder().strings("Grüße ✓", "Widget").bos(bos).build();
  const auto widget = w.bus.attach(description);
  auto client = openedClient(w.bus, widget);

  EXPECT_EQ(ask(*client, 0x80, 6, 0x0100, 0, 64).data, description.deviceDescriptor);
  const auto head = ask(*client, 0x80, 6, 0x0200, 0, 9).data;
  EXPECT_EQ(head, Bytes(description.configurations[0].begin(), description.configurations[0].begin() + 9));
  EXPECT_EQ(ask(*client, 0x80, 6, 0x0200, 0, 512).data, description.configurations[0]);
  EXPECT_EQ(ask(*client, 0x80, 6, 0x0300, 0, 255).data, (Bytes{4, 3, 0x09, 0x04}));
  EXPECT_EQ(ask(*client, 0x80, 6, 0x0301, 0x0409, 255).data,
            (Bytes{16, 3, 'G', 0, 'r', 0, 0xFC, 0, 0xDF, 0, 'e', 0, ' ', 0, 0x13, 0x27}));
  EXPECT_EQ(ask(*client, 0x80, 6, 0x0F00, 0, 255).data, bos);
  EXPECT_EQ(ask(*client, 0x80, 8, 0, 0, 1).data, Bytes{1});     // GET_CONFIGURATION
  EXPECT_EQ(ask(*client, 0x80, 0, 0, 0, 2).data, (Bytes{0, 0}));  // GET_STATUS

  // What the device doesn't have stalls.
  for (std::uint16_t value : {0x0309, 0x0201, 0x0600}) {
    EXPECT_EQ(ask(*client, 0x80, 6, value, 0, 255).result, IOReturn::pipeStalled) << value;
  }
  EXPECT_EQ(ask(*client, 0xC0, 0x01, 0, 0, 4).result, IOReturn::pipeStalled);  // an unscripted vendor request

  // Descriptor texts: invalid UTF-8 made valid, cut to 126 code units.
  EXPECT_EQ(SimulatedDescriptors::string("a\xFF"), (Bytes{6, 3, 'a', 0, 0xFD, 0xFF}));
  EXPECT_EQ(SimulatedDescriptors::string(std::string(300, 'x')).size(), 254u);
}

TEST(SimulatedBusRequests, ScriptsAnswerBeforeTheDeviceTheLatestFirstAndForAsManyTimesAsGiven) {
  testing::SimulatedWorld w;
  const auto widget = w.bus.attach(testing::widgetBuilder().build());
  w.bus.onControl(widget, {.bmRequestType = 0xC0, .bRequest = 0x10}, {IOReturn::success, {1, 2, 3, 4, 5}, {}});
  w.bus.onControl(widget, {.bmRequestType = 0xC0, .bRequest = 0x10, .wValue = 7}, {IOReturn::success, {9}, 40ms},
                  2);
  w.bus.onControl(widget, {.bmRequestType = 0x80, .bRequest = 6, .wValue = 0x0100},
                  {IOReturn::notResponding, {}, {}}, 1);
  auto client = openedClient(w.bus, widget);

  EXPECT_EQ(ask(*client, 0xC0, 0x10, 7, 0, 8).data, Bytes{9});
  EXPECT_EQ(w.bus.now(), 40ms);  // the reply's time passed on the virtual clock
  EXPECT_EQ(ask(*client, 0xC0, 0x10, 7, 0, 8).data, Bytes{9});
  EXPECT_EQ(ask(*client, 0xC0, 0x10, 7, 0, 8).data, (Bytes{1, 2, 3, 4, 5}));  // the limited script is used up
  EXPECT_EQ(ask(*client, 0xC0, 0x10, 0, 0, 3).data, (Bytes{1, 2, 3}));        // cut to wLength
  // A fault injected once, then the device's own answer.
  EXPECT_EQ(ask(*client, 0x80, 6, 0x0100, 0, 18).result, IOReturn::notResponding);
  EXPECT_EQ(ask(*client, 0x80, 6, 0x0100, 0, 18).result, IOReturn::success);

  // Host-to-device data is kept in the log.
  EXPECT_EQ(ask(*client, 0x40, 0x22, 0, 0, 2, {0xAA, 0xBB}).result, IOReturn::pipeStalled);
  const auto sent = ofKind(w.bus.operations(), Kind::deviceRequest).back();
  EXPECT_EQ(sent.data, (Bytes{0xAA, 0xBB}));
  EXPECT_TRUE(sent.reachedDevice);

  // Without opening, a request is answered "not open" and sends nothing.
  std::unique_ptr<USBDeviceUserClient> unopened;
  ASSERT_EQ(w.bus.openDeviceUserClient(widget, unopened), IOReturn::success);
  w.bus.clearOperations();
  EXPECT_EQ(ask(*unopened, 0x80, 6, 0x0100, 0, 18).result, IOReturn::notOpen);
  EXPECT_TRUE(w.bus.trafficTo(widget).empty());
  EXPECT_EQ(w.bus.operations().size(), 1u);
}

TEST(SimulatedBusTriggers, WritesRequestsAndSetReportsMakeTheDeviceActLater) {
  testing::SimulatedWorld w;
  const auto widget = w.bus.attach(testing::widgetBuilder().build());
  SimulatedTrigger echo;
  echo.on = SimulatedTrigger::On::pipeWrite;
  echo.endpoint = kBulkOut;
  echo.data = BytePattern::parse("01 ??");
  echo.actions = {SimulatedAction::in(kBulkIn, {0x81, 0x00}, 2ms), SimulatedAction::in(kBulkIn, {0x81, 0x01}, 3ms)};
  w.bus.addTrigger(widget, echo);
  SimulatedTrigger onceOnRequest;
  onceOnRequest.on = SimulatedTrigger::On::controlRequest;
  onceOnRequest.setup = {.bmRequestType = 0x41, .bRequest = 0x05};
  onceOnRequest.actions = {SimulatedAction::in(testing::kInterruptIn, {0xEE}, 1ms)};
  onceOnRequest.once = true;
  w.bus.addTrigger(widget, onceOnRequest);
  w.bus.onControl(widget, {.bmRequestType = 0x41, .bRequest = 0x05}, {});

  ReadCallbackLog reads;  // outlives the claim
  testing::ContextCloser closer;
  ASSERT_EQ(ioUSBOpenInterface(w.bus, *w.bus.interfaceEntry(widget, 0), &closer.context), IOReturn::success);
  ASSERT_EQ(ioUSBStartReader(closer.context, &ReadCallbackLog::callback, &reads), IOReturn::success);

  const Bytes matching{0x01, 0x7F, 0x00}, other{0x02, 0x7F};
  EXPECT_EQ(ioUSBWritePipe(closer.context, kBulkOut, other.data(), 2, 100, nullptr, nullptr), IOReturn::success);
  EXPECT_EQ(ioUSBWritePipe(closer.context, kBulkOut, matching.data(), 3, 100, nullptr, nullptr), IOReturn::success);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ioUSBDeviceRequestTimed(w.bus, widget, 0x41, 0x05, 0, 0, nullptr, 0, 100, nullptr, nullptr, nullptr,
                                      nullptr),
              IOReturn::success);
  }
  ASSERT_TRUE(w.bus.advance(1ms));
  EXPECT_TRUE(reads.callsFor(kBulkIn).empty());
  ASSERT_TRUE(w.bus.advance(9ms));

  const auto answers = reads.callsFor(kBulkIn);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].data, (Bytes{0x81, 0x00}));
  EXPECT_EQ(answers[0].endTime, at(2ms));
  EXPECT_EQ(answers[1].data, (Bytes{0x81, 0x01}));
  EXPECT_EQ(answers[1].endTime, at(3ms));
  const auto once = reads.callsFor(testing::kInterruptIn);
  ASSERT_EQ(once.size(), 1u);  // the second request found the trigger used up
  EXPECT_EQ(once[0].endTime, at(1ms));
  EXPECT_EQ(w.bus.written(widget, kBulkOut), (std::vector<Bytes>{other, matching}));
}

TEST(SimulatedBusHID, ManagersMatchHIDInterfacesAndCarryReports) {
  testing::SimulatedWorld w;
  const auto widget = w.bus.attach(testing::widgetBuilder().build());
  w.bus.attach(SimulatedDeviceBuilder(0x046D, 0xC077).at(1, {4}).interface({}, std::string("usbhid"), Bytes{0x05, 0x01}).build());

  auto manager = w.bus.createHIDManager();
  manager->setDeviceMatching({0x1209, std::nullopt, std::nullopt});
  manager->setDispatchQueue(w.world);
  ASSERT_EQ(manager->open(), IOReturn::success);
  const auto devices = manager->copyDevices();
  ASSERT_EQ(devices.size(), 1u);
  const auto& hid = devices[0];
  EXPECT_EQ(hid->property(RegistryKey::reportDescriptor), PropertyValue{testing::smallReportDescriptor()});
  // The HID device's entry leads up to its interface.
  const auto entry = hid->service();
  ASSERT_TRUE(entry);
  const auto driver = w.bus.parent(*entry, RegistryPlane::service);
  EXPECT_EQ(w.bus.parent(*driver, RegistryPlane::service), w.bus.interfaceEntry(widget, 1));

  struct Report {
    std::uint32_t reportID;
    Bytes data;
    std::uint64_t timestamp;
  };
  std::vector<Report> received;
  std::vector<std::uint8_t> buffer(16, 0);
  hid->registerInputReportCallback(
      buffer,
      [](void* context, std::int32_t result, PlatformHIDDevice*, HIDReportType type, std::uint32_t reportID,
         const std::uint8_t* report, std::size_t length, std::uint64_t timestamp) {
        EXPECT_EQ(result, IOReturn::success);
        EXPECT_EQ(type, HIDReportType::input);
        static_cast<std::vector<Report>*>(context)->push_back({reportID, Bytes(report, report + length), timestamp});
      },
      &received);
  w.bus.injectHIDReport(widget, 1, 1, {1, 2, 3}, 1ms);  // before activation: dropped
  ASSERT_TRUE(w.bus.advance(1ms));
  manager->activate();
  w.bus.injectHIDReport(widget, 1, 1, {4, 5, 6}, 5ms);
  ASSERT_TRUE(w.bus.advance(5ms));
  w.world->runReady();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].reportID, 1u);
  EXPECT_EQ(received[0].data, (Bytes{1, 4, 5, 6}));  // a numbered report begins with its ID
  EXPECT_EQ(received[0].timestamp, at(6ms));

  // Set and get report: a feature report reads back what was set, other
  // reports stall unless scripted, and set report can be made to fail.
  const Bytes feature{2, 0x10, 0x20, 0x30, 0x40};
  EXPECT_EQ(hid->setReport(HIDReportType::feature, 2, feature), IOReturn::success);
  Bytes answer(16, 0);
  std::size_t length = answer.size();
  EXPECT_EQ(hid->getReport(HIDReportType::feature, 2, answer, length), IOReturn::success);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(length)), feature);
  length = answer.size();
  EXPECT_EQ(hid->getReport(HIDReportType::input, 1, answer, length), IOReturn::pipeStalled);
  EXPECT_EQ(length, 0u);
  w.bus.onHIDGetReport(widget, 1, HIDReportType::input, 1, {IOReturn::success, {1, 7, 7}});
  length = answer.size();
  EXPECT_EQ(hid->getReport(HIDReportType::input, 1, answer, length), IOReturn::success);
  EXPECT_EQ(length, 3u);
  w.bus.failHIDSetReport(widget, 1, IOReturn::notResponding);
  EXPECT_EQ(hid->setReport(HIDReportType::output, 0, Bytes{1}), IOReturn::notResponding);
  EXPECT_EQ(ofKind(w.bus.operations(), Kind::hidSetReport).size(), 2u);

  // A set report can trigger an input report.
  w.bus.failHIDSetReport(widget, 1, IOReturn::success);  // cleared
  SimulatedTrigger reply;
  reply.on = SimulatedTrigger::On::hidSetReport;
  reply.reportID = 3;
  reply.actions = {SimulatedAction::hid(1, 1, {9, 9}, 2ms)};
  w.bus.addTrigger(widget, reply);
  EXPECT_EQ(hid->setReport(HIDReportType::output, 3, Bytes{3, 1}), IOReturn::success);
  ASSERT_TRUE(w.bus.advance(2ms));
  w.world->runReady();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].data, (Bytes{1, 9, 9}));

  // Closing stops the reports.
  EXPECT_EQ(manager->close(), IOReturn::success);
  w.bus.injectHIDReport(widget, 1, 1, {4});
  w.world->runReady();
  EXPECT_EQ(received.size(), 2u);

  // Failing managers and the listen permission.
  w.bus.failHIDManagerOpen(IOReturn::notPermitted);
  EXPECT_EQ(w.bus.createHIDManager()->open(), IOReturn::notPermitted);
  w.bus.setListenAccess(HIDListenAccess::denied, true);
  EXPECT_EQ(w.bus.checkListenAccess({}), HIDListenAccess::denied);
  EXPECT_TRUE(w.bus.requestListenAccess({}));
  EXPECT_EQ(w.bus.checkListenAccess({}), HIDListenAccess::granted);
}

TEST(SimulatedBusHotPlug, DevicesComeAndGoAtTheirVirtualTimes) {
  testing::SimulatedWorld w;
  const auto present = w.bus.attach(testing::widgetBuilder().build());
  std::vector<std::pair<std::string, RegistryEntryID>> events;
  std::vector<std::chrono::nanoseconds> times;
  const auto note = [&](std::string what) {
    return [&, what](RegistryEntryID id) {
      events.emplace_back(what, id);
      times.push_back(w.bus.now());
    };
  };
  std::vector<RegistryEntryID> atStart;
  std::unique_ptr<DeviceNotifications> registration;
  ASSERT_EQ(w.bus.addDeviceNotifications(RegistryClass::usbHostDevice, w.world, note("arrived"), note("departed"),
                                         atStart, registration),
            IOReturn::success);
  EXPECT_EQ(atStart, std::vector<RegistryEntryID>{present});

  const auto later = w.bus.attach(testing::widgetBuilder().at(1, {5}).build(), 100ms);
  EXPECT_FALSE(w.bus.isAttached(later));
  EXPECT_FALSE(w.bus.hasEntry(later));
  w.bus.onControl(later, {.bRequest = 0x77}, {IOReturn::success, {1}, {}});  // scripted before it arrives

  // A read pending on the departing device ends with "no device".
  ReadCallbackLog reads;  // outlives the claim
  testing::ContextCloser closer;
  ASSERT_EQ(ioUSBOpenInterface(w.bus, *w.bus.interfaceEntry(present, 0), &closer.context), IOReturn::success);
  ASSERT_EQ(ioUSBStartReader(closer.context, &ReadCallbackLog::callback, &reads), IOReturn::success);
  w.bus.detach(present, 150ms);

  ASSERT_TRUE(w.bus.advance(99ms));
  EXPECT_TRUE(events.empty());
  ASSERT_TRUE(w.bus.advance(1ms));
  EXPECT_TRUE(w.bus.isAttached(later));
  ASSERT_TRUE(w.bus.advance(100ms));
  EXPECT_EQ(events, (std::vector<std::pair<std::string, RegistryEntryID>>{{"arrived", later}, {"departed", present}}));
  EXPECT_EQ(times, (std::vector<std::chrono::nanoseconds>{100ms, 150ms}));
  const auto ends = reads.callsFor(kBulkIn);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].result, IOReturn::noDevice);

  auto client = openedClient(w.bus, later);
  EXPECT_EQ(ask(*client, 0xC0, 0x77, 0, 0, 1).data, Bytes{1});

  // No notice once the registration has ended.
  registration.reset();
  w.bus.detach(later);
  w.world->runReady();
  EXPECT_EQ(events.size(), 2u);
}

TEST(SimulatedBusLog, EveryOperationIsLoggedAndTrafficIsWhatReachedADevice) {
  testing::SimulatedWorld w;
  const auto a = w.bus.attach(testing::widgetBuilder().build());
  const auto b = w.bus.attach(testing::widgetBuilder().at(1, {3}).requestsNeedOpen(false).build());
  w.world->settableClock()->set(5ms);
  std::uint64_t totalLength = 0;
  Bytes buffer(64, 0);
  ASSERT_EQ(ioUSBCopyCachedConfiguration(w.bus, a, 0, buffer.data(), 64, &totalLength), IOReturn::success);
  ASSERT_EQ(ioUSBDeviceRequestTimed(w.bus, b, 0x80, 6, 0x0100, 0, buffer.data(), 18, 100, nullptr, nullptr, nullptr,
                                    nullptr),
            IOReturn::success);
  const auto log = w.bus.operations();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].kind, Kind::cachedConfiguration);
  EXPECT_EQ(log[1].time, 5ms);
  EXPECT_FALSE(log[1].reachedDevice);
  EXPECT_EQ(log[3].description(), fmt::format("5000000 deviceRequest device {} 80 06 0100 0000 0012 -> 0x00000000 [{}] (bus)",
                                               b, Hex::string(Bytes(buffer.begin(), buffer.begin() + 18), " ")));
  EXPECT_TRUE(w.bus.trafficTo(a).empty());
  EXPECT_EQ(w.bus.trafficTo(b).size(), 1u);
  EXPECT_EQ(w.bus.trafficTo().size(), 1u);
  w.bus.clearOperations();
  EXPECT_TRUE(w.bus.operations().empty());
  EXPECT_EQ(rawValue(Kind::hidInputReport), "hidInputReport");
}

}  // namespace
}  // namespace pollwick
