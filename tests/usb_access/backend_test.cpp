// The backend's reading of registry entries (over a small hand-built
// registry), its snapshots, cached configurations and recorded
// GET_DESCRIPTOR requests (over the simulated bus).

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"
#include "pollwick/usb_access/usb_backend.hpp"

namespace pollwick {
namespace {

PropertyValue backendNumber(std::int64_t value) { return PropertyValue{PropertyValue::Number{value}}; }
PropertyValue backendText(std::string value) { return PropertyValue{std::move(value)}; }

// A registry of hand-made entries; one plane serves as both.
class HandMadeRegistry final : public USBRegistryAccess {
 public:
  struct Item {
    std::optional<std::string> className;
    PropertyValue::Dictionary properties;
    std::optional<RegistryEntryID> parent;
    std::vector<RegistryEntryID> children;
  };

  RegistryEntryID add(std::optional<std::string> className, RegistryEntryID parent,
                      PropertyValue::Dictionary properties = {}) {
    const RegistryEntryID id = next_++;
    items_[id] = Item{std::move(className), std::move(properties), parent, {}};
    items_[parent].children.push_back(id);
    return id;
  }

  std::vector<RegistryEntryID> matchingServices(std::string_view className) override {
    std::vector<RegistryEntryID> out;
    for (const auto& [id, item] : items_) {
      if (item.className == className) out.push_back(id);
    }
    return out;
  }
  bool hasEntry(RegistryEntryID id) override { return items_.count(id) != 0; }
  RegistryEntryID rootEntry() override { return 1; }
  std::optional<std::string> className(RegistryEntryID id) override { return at(id).className; }
  bool conformsTo(RegistryEntryID id, std::string_view className) override { return at(id).className == className; }
  std::optional<std::string> entryName(RegistryEntryID id) override { return fmt::format("entry{}", id); }
  std::optional<std::string> entryPath(RegistryEntryID id, RegistryPlane) override {
    return fmt::format("IOService:/entry{}", id);
  }
  std::optional<PropertyValue::Dictionary> properties(RegistryEntryID id) override { return at(id).properties; }
  std::optional<PropertyValue> property(RegistryEntryID id, std::string_view key) override {
    for (const auto& p : at(id).properties) {
      if (p.key == key) return p.value;
    }
    return std::nullopt;
  }
  std::optional<RegistryEntryID> parent(RegistryEntryID id, RegistryPlane) override { return at(id).parent; }
  std::vector<RegistryEntryID> children(RegistryEntryID id, RegistryPlane) override { return at(id).children; }

 private:
  Item& at(RegistryEntryID id) { return items_[id]; }
  std::map<RegistryEntryID, Item> items_{{1, Item{"IORegistryEntry", {}, std::nullopt, {}}}};
  RegistryEntryID next_ = 100;
};

const std::string hostDevice(RegistryClass::usbHostDevice);
const std::string hostInterface(RegistryClass::usbHostInterface);

PropertyValue::Dictionary interfaceProperties(std::int64_t number, std::int64_t alternate) {
  return {{"bInterfaceNumber", backendNumber(number)}, {"bAlternateSetting", backendNumber(alternate)}};
}

TEST(BackendRegistryReading, FieldsFromTheVocabulary) {
  auto registry = std::make_shared<HandMadeRegistry>();
  const auto device = registry->add(hostDevice, 1,
                                    {{"idVendor", backendNumber(0x12345)},  // cut to 16 bits
                                     {"kUSBVendorString", backendText("")},
                                     {"USB Vendor Name", backendText("Quillory")},
                                     {"USB Product Name", PropertyValue{bool{true}}},  // not a text
                                     {"USBSpeed", backendNumber(0)},
                                     {"Device Speed", backendNumber(2)},
                                     {"Built-In", backendNumber(1)},
                                     {"UsbPowerSinkAllocation", backendNumber(500)}});
  const auto i1 = registry->add(hostInterface, device, interfaceProperties(1, 0));
  const auto i01 = registry->add(hostInterface, device, interfaceProperties(0, 1));
  const auto i00 = registry->add(hostInterface, device, interfaceProperties(0, 0));
  registry->add("AppleUSBHostCompositeDevice", device, {{"CFBundleIdentifier", backendText("")}});
  registry->add(std::nullopt, device);
  // A report descriptor four generations below an interface is found; five
  // are too many.
  RegistryEntryID below = registry->add("IOUSBHostHIDDevice", i00);
  below = registry->add("a", below);
  below = registry->add("b", below);
  registry->add("c", below, {{"ReportDescriptor", PropertyValue{Bytes{0x05, 0x01}}}});
  below = registry->add("d", i1);
  for (const char* name : {"e", "f", "g"}) below = registry->add(name, below);
  registry->add("h", below, {{"ReportDescriptor", PropertyValue{Bytes{0x05, 0x0C}}}});

  const USBDevice d = RegistryReading::device(*registry, device, Date{42});
  EXPECT_EQ(d.id, device);
  EXPECT_EQ(d.registryClass, "IOUSBHostDevice");
  EXPECT_EQ(d.parentID, 1u);
  EXPECT_EQ(d.vendorID, Observed<std::uint16_t>(0x2345));
  EXPECT_EQ(d.productID, Observed<std::uint16_t>::unavailable());
  EXPECT_EQ(d.manufacturer, Observed<std::string>("Quillory"));
  EXPECT_EQ(d.product, Observed<std::string>::unavailable());
  EXPECT_EQ(d.speed, Observed<USBSpeed>(USBSpeed::high));
  EXPECT_EQ(d.builtIn, Observed<bool>(true));
  EXPECT_EQ(d.tunneled, Observed<bool>::unavailable());
  EXPECT_EQ(d.power.allocatedCurrent, Observed<std::int64_t>(500));
  EXPECT_EQ(d.power.failedRequestedPower, Observed<std::int64_t>::unavailable());
  EXPECT_EQ(d.firstSeen, Date{42});
  ASSERT_EQ(d.interfaces.size(), 3u);
  EXPECT_EQ((std::vector<std::uint64_t>{d.interfaces[0].id, d.interfaces[1].id, d.interfaces[2].id}),
            (std::vector<std::uint64_t>{i00, i01, i1}));
  EXPECT_EQ(d.interfaces[0].hidReportDescriptor, (Bytes{0x05, 0x01}));
  EXPECT_EQ(d.interfaces[2].hidReportDescriptor, std::nullopt);
  EXPECT_EQ(d.interfaces[0].drivers, (std::vector<USBDriverInfo>{{"IOUSBHostHIDDevice", std::nullopt}}));
  EXPECT_EQ(d.drivers,
            (std::vector<USBDriverInfo>{{"AppleUSBHostCompositeDevice", std::string()}, {"?", std::nullopt}}));

  // Neither speed property: unavailable.
  const auto bare = registry->add(hostDevice, 1);
  EXPECT_EQ(RegistryReading::device(*registry, bare, Date{}).speed, Observed<USBSpeed>::unavailable());
}

TEST(BackendRegistryReading, DevicesSortByLocationMissingFirstRegistryOrderOtherwise) {
  auto registry = std::make_shared<HandMadeRegistry>();
  const auto located = registry->add(hostDevice, 1, {{"locationID", backendNumber(0x01200000)}});
  const auto first = registry->add(hostDevice, 1);
  const auto early = registry->add(hostDevice, 1, {{"locationID", backendNumber(0x01100000)}});
  const auto second = registry->add(hostDevice, 1, {{"locationID", backendText("not a number")}});
  registry->add(hostInterface, 1);
  PlatformUSBBackend backend({registry, nullptr, nullptr}, nullptr, std::make_shared<ManualExecutor>(),
                             [] { return Date{7}; });
  std::vector<std::uint64_t> order;
  for (const USBDevice& d : backend.devices()) {
    order.push_back(d.id);
    EXPECT_EQ(d.firstSeen, Date{7});
  }
  EXPECT_EQ(order, (std::vector<std::uint64_t>{first, second, early, located}));
}

TEST(BackendRegistryReading, SnapshotHasSortedPropertiesOrNothing) {
  auto registry = std::make_shared<HandMadeRegistry>();
  const auto device =
      registry->add(hostDevice, 1, {{"idVendor", backendNumber(0x1209)}, {"Built-In", backendNumber(0)}});
  PlatformUSBBackend backend({registry, nullptr, nullptr}, nullptr, std::make_shared<ManualExecutor>(),
                             [] { return Date{9}; });
  const auto snapshot = backend.registrySnapshot(device);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->id, device);
  EXPECT_EQ(snapshot->className, "IOUSBHostDevice");
  EXPECT_EQ(snapshot->name, fmt::format("entry{}", device));
  EXPECT_EQ(snapshot->path, fmt::format("IOService:/entry{}", device));
  ASSERT_EQ(snapshot->properties.size(), 2u);
  EXPECT_EQ(snapshot->properties[0].key, "Built-In");
  EXPECT_EQ(snapshot->properties[1].value, RegistryValue::integer(0x1209));
  EXPECT_EQ(snapshot->capturedAt, Date{9});
  EXPECT_FALSE(backend.registrySnapshot(999999).has_value());
}

class BackendOverBusTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualExecutor> world = std::make_shared<ManualExecutor>();
  std::shared_ptr<SimulatedUSBBus> bus = std::make_shared<SimulatedUSBBus>(world);
  std::shared_ptr<CapturePipeline> pipeline = std::make_shared<CapturePipeline>(
      CaptureClock(0, std::make_shared<ClockUptimeSource>(world->clock())), 0.0, 1000, world);
  PlatformUSBBackend backend{USBBackendPlatform::of(bus), pipeline, world, [] { return Date{3}; }};

  USBDevice attached(SimulatedDevice device) {
    const auto id = bus->attach(std::move(device));
    for (USBDevice& d : backend.devices()) {
      if (d.id == id) return d;
    }
    ADD_FAILURE();
    return {};
  }

  std::vector<std::shared_ptr<TransferEvent>> recorded() { return pipeline->drain(true).events; }
};

TEST_F(BackendOverBusTest, GetDescriptorIsRecordedAsATransfer) {
  const USBDevice device = attached(SimulatedDeviceBuilder(0x1209, 0x0001).strings("Quillory", "Widget").build());
  const auto result = backend.requestDescriptor(device, 3, 2, 0x0409, 255);
  const auto* blob = std::get_if<DescriptorBlob>(&result);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->title, "String 2");
  EXPECT_EQ(blob->kind, DescriptorBufferKind::string);
  EXPECT_EQ(blob->source, DataSource::deviceRequest);
  EXPECT_EQ(blob->bytes, SimulatedDescriptors::string("Widget"));
  EXPECT_EQ(blob->capturedAt, Date{3});
  EXPECT_EQ(blob->note, "Linux required opening the device node (non-exclusive) for this request.");

  const auto events = recorded();
  ASSERT_EQ(events.size(), 1u);
  const TransferEvent& e = *events[0];
  EXPECT_EQ(e.deviceKey, device.captureKey());
  EXPECT_EQ(e.deviceLabel, device.captureLabel());
  EXPECT_EQ(e.interfaceNumber, Observed<std::int64_t>::notSupported());
  EXPECT_EQ(e.endpointAddress, Observed<std::uint8_t>(0x80));
  EXPECT_EQ(e.direction, TransferDirection::deviceToHost);
  EXPECT_EQ(e.transferType, Observed<TransferType>(TransferType::control));
  EXPECT_EQ(e.setup, (SetupPacket{0x80, 6, 0x0302, 0x0409, 255}));
  EXPECT_EQ(e.requestedLength, Observed<std::int64_t>(255));
  EXPECT_EQ(e.actualLength, Observed<std::int64_t>(static_cast<std::int64_t>(blob->bytes.size())));
  EXPECT_EQ(e.payload, PayloadState::captured(blob->bytes, static_cast<std::int64_t>(blob->bytes.size())));
  EXPECT_EQ(e.status, Observed<CompletionStatus>(CompletionStatus::success));
  EXPECT_EQ(e.statusCode, 0);
  EXPECT_EQ(e.statusText, std::nullopt);
  EXPECT_EQ(e.source, CaptureSourceKind::pollwickRequest);
  EXPECT_EQ(e.origin, "GET_DESCRIPTOR String index 2");
  EXPECT_EQ(e.wallClock, Date{3});
}

TEST_F(BackendOverBusTest, FailedRequestsAreRecordedButAGoneDeviceIsNot) {
  const USBDevice device = attached(SimulatedDeviceBuilder(0x1209, 0x0002).build());
  bus->onControl(device.id, SetupMatch{0x80, 6, 0x0100, std::nullopt},
                 ControlReply{IOReturn::timeout, {}, std::chrono::milliseconds(20)});
  const auto timedOut = backend.requestDescriptor(device, 1, 0, 0, 18);
  ASSERT_TRUE(std::holds_alternative<USBAccessError>(timedOut));
  EXPECT_EQ(std::get<USBAccessError>(timedOut), (USBAccessError{IOReturn::timeout, "GET_DESCRIPTOR Device index 0"}));
  auto events = recorded();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->status, Observed<CompletionStatus>(CompletionStatus::timeout));
  EXPECT_EQ(events[0]->statusCode, std::int64_t{IOReturn::timeout});
  EXPECT_EQ(events[0]->statusText, std::string(USBAccessError::meaning(IOReturn::timeout)));
  EXPECT_EQ(events[0]->actualLength, Observed<std::int64_t>(0));

  bus->detach(device.id);
  const auto gone = backend.requestDescriptor(device, 15, 0, 0, 5);
  EXPECT_EQ(std::get<USBAccessError>(gone), (USBAccessError{IOReturn::noDevice, "GET_DESCRIPTOR BOS index 0"}));
  EXPECT_TRUE(recorded().empty());
  EXPECT_TRUE(bus->trafficTo(device.id).size() == 1u) << "only the timed-out request reached the device";
}

TEST_F(BackendOverBusTest, CachedConfigurationsReadAtLeastIndexZeroAndKeepWhatWasRead) {
  SimulatedDevice none = SimulatedDeviceBuilder(0x1209, 3).at(1, {1}).build();
  none.extraProperties.push_back({"bNumConfigurations", backendNumber(0)});
  const USBDevice noneDevice = attached(none);
  bus->clearOperations();
  const auto one = backend.cachedConfigurationDescriptors(noneDevice);
  ASSERT_TRUE(std::holds_alternative<std::vector<DescriptorBlob>>(one));
  // The configuration, then the device descriptor the system keeps.
  const auto& oneList = std::get<std::vector<DescriptorBlob>>(one);
  ASSERT_EQ(oneList.size(), 2u);
  EXPECT_EQ(oneList[0].kind, DescriptorBufferKind::configuration);
  EXPECT_EQ(oneList[1].kind, DescriptorBufferKind::device);
  EXPECT_EQ(oneList[1].source, DataSource::osCachedDescriptor);
  EXPECT_EQ(oneList[1].bytes, none.deviceDescriptor);
  std::size_t reads = 0;
  for (const auto& op : bus->operations()) reads += op.kind == SimulatedBusOperation::Kind::cachedConfiguration;
  EXPECT_EQ(reads, 1u);
  EXPECT_TRUE(bus->trafficTo().empty()) << "no bus traffic";

  // Two announced, one kept: the one read is returned.
  SimulatedDevice two = SimulatedDeviceBuilder(0x1209, 4).at(1, {2}).build();
  two.extraProperties.push_back({"bNumConfigurations", backendNumber(2)});
  const auto blobs = backend.cachedConfigurationDescriptors(attached(two));
  ASSERT_TRUE(std::holds_alternative<std::vector<DescriptorBlob>>(blobs));
  const auto& list = std::get<std::vector<DescriptorBlob>>(blobs);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].bytes, two.configurations[0]);
  EXPECT_EQ(list[0].kind, DescriptorBufferKind::configuration);
}

TEST_F(BackendOverBusTest, ACachedSetShorterThanItsTotalLengthIsGivenAsFarAsItGoes) {
  // The system holds one byte fewer than the set's wTotalLength announces.
  SimulatedDevice cut = SimulatedDeviceBuilder(0x1209, 5).at(1, {3}).build();
  const Bytes whole = cut.configurations.at(0);
  cut.configurations[0].pop_back();
  const auto blobs = backend.cachedConfigurationDescriptors(attached(cut));
  ASSERT_TRUE(std::holds_alternative<std::vector<DescriptorBlob>>(blobs));
  const auto& list = std::get<std::vector<DescriptorBlob>>(blobs);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].bytes, Bytes(whole.begin(), whole.end() - 1)) << "no zero byte made up at the end";
}

}  // namespace
}  // namespace pollwick
