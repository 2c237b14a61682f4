#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/usb_access/access_rules.hpp"
#include "umockdev_recording.hpp"
#include "../usb_devices/usb_device_builders.hpp"

namespace pollwick {
namespace {

using testing::bareDevice;
using testing::usbInterface;
using testing::vendorDevice;
using Usage = HIDTopLevelUsage::Usage;
using Endpoint = TargetDeviceFacts::Endpoint;

// Generic Desktop, Keyboard, Application collection with a few items.
const Bytes kKeyboardReport{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,
                            0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0};

TEST(HIDTopLevelUsage, UsagesOfTopLevelCollections) {
  struct Row {
    const char* what;
    Bytes bytes;
    std::vector<Usage> usages;
  };
  const Row rows[] = {
      {"keyboard", kKeyboardReport, {{1, 6}}},
      {"extended usage overrides the page", {0x05, 0x0C, 0x0B, 0x02, 0x00, 0x01, 0x00, 0xA1, 0x01, 0xC0}, {{1, 2}}},
      {"collection without a usage since the last",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0, 0xA1, 0x01, 0xC0},
       {{1, 2}}},
      {"usages inside collections never count",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0xC0, 0xC0},
       {{1, 2}}},
      {"two top-level collections",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0, 0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0xC0},
       {{1, 2}, {0x0C, 1}}},
      {"cut inside an item", {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0, 0x05, 0x01, 0x0A, 0x02}, {{1, 6}}},
      {"cut inside the first item", {0x06, 0x00}, {}},
      {"long item skipped", {0xFE, 0x02, 0x00, 0xAA, 0xBB, 0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0xC0}, {{1, 4}}},
      {"long item cut off", {0x05, 0x01, 0x09, 0x04, 0xFE, 0x05}, {}},
      {"extra End Collection stays at depth 0", {0xC0, 0xC0, 0x05, 0x01, 0x09, 0x05, 0xA1, 0x01}, {{1, 5}}},
      {"two-byte usage page and usage",
       {0x06, 0x00, 0xFF, 0x0A, 0x01, 0x02, 0xA1, 0x01, 0xC0},
       {{0xFF00, 0x0201}}},
      {"a usage page set inside a collection lasts",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x05, 0x09, 0xC0, 0x09, 0x01, 0xA1, 0x01},
       {{1, 2}, {9, 1}}},
      {"empty", {}, {}},
  };
  for (const Row& r : rows) EXPECT_EQ(HIDTopLevelUsage::usages(r.bytes), r.usages) << r.what;
}

TEST(AccessRules, HIDInterfacesByClassOrDriverName) {
  USBDevice d = bareDevice();
  USBInterfaceInfo byClass = usbInterface(0, std::uint8_t{0x03});
  USBInterfaceInfo macDriver = usbInterface(1, std::uint8_t{0xFF});
  macDriver.drivers = {{"IOUSBHostHIDDevice", std::nullopt}};
  USBInterfaceInfo linuxDriver = usbInterface(2, std::uint8_t{0xFF});
  linuxDriver.drivers = {{"usbhid", std::nullopt}};
  USBInterfaceInfo lowerCaseHid = usbInterface(3, std::uint8_t{0xFF});
  lowerCaseHid.drivers = {{"hid-generic", std::nullopt}};  // the test is case-sensitive
  USBInterfaceInfo noNumber = usbInterface(4, std::uint8_t{0x03});
  noNumber.number = Observed<std::uint8_t>::unavailable();
  d.interfaces = {byClass, macDriver, linuxDriver, lowerCaseHid, noNumber};
  EXPECT_EQ(d.hidInterfaceNumbers(), (std::set<std::int64_t>{0, 1, 2}));
}

TEST(AccessRules, SystemInputDevices) {
  USBDevice d = bareDevice();
  // Protocol 1 without the boot subclass still counts.
  d.interfaces = {usbInterface(0, std::uint8_t{0x03}, std::uint8_t{1})};
  EXPECT_TRUE(d.isSystemInputDevice());
  d.interfaces = {usbInterface(0, std::uint8_t{0x03}, std::uint8_t{2})};
  EXPECT_TRUE(d.isSystemInputDevice());
  d.interfaces = {usbInterface(0, std::uint8_t{0x03}, std::uint8_t{0})};
  EXPECT_FALSE(d.isSystemInputDevice());
  // A vendor-specific interface publishing a keyboard report descriptor.
  USBInterfaceInfo vendor = usbInterface(1, std::uint8_t{0xFF});
  vendor.hidReportDescriptor = kKeyboardReport;
  d.interfaces.push_back(vendor);
  EXPECT_TRUE(d.isSystemInputDevice());
  // A vendor collection is no keyboard.
  d.interfaces.back().hidReportDescriptor = Bytes{0x06, 0x00, 0xFF, 0x09, 0x06, 0xA1, 0x01, 0xC0};
  EXPECT_FALSE(d.isSystemInputDevice());
  // Protocol 1 on a non-HID class is not a boot keyboard.
  d.interfaces = {usbInterface(0, std::uint8_t{0xFF}, std::uint8_t{1})};
  EXPECT_FALSE(d.isSystemInputDevice());
}

TEST(AccessRules, ClaimRefusalReasonsInOrder) {
  USBDevice d = bareDevice();
  EXPECT_EQ(d.claimRefusalReason(), std::nullopt);

  d.interfaces = {usbInterface(0, std::uint8_t{0x08})};
  EXPECT_TRUE(d.isMassStorage());
  EXPECT_EQ(d.claimRefusalReason(), "Pollwick doesn't claim interfaces of storage devices.");

  d.interfaces.push_back(usbInterface(1, std::uint8_t{0x03}, std::uint8_t{1}));
  EXPECT_EQ(d.claimRefusalReason(), "Pollwick doesn't claim interfaces of system input devices.");

  d.interfaces.push_back(usbInterface(2, std::uint8_t{0x09}));
  EXPECT_EQ(d.claimRefusalReason(), "Pollwick doesn't claim hub interfaces; the kernel manages hubs.");
  EXPECT_EQ(d.claimRefusalReason(), PlatformTexts::text(PlatformTexts::Key::claimRefusalHub));

  USBDevice hub = bareDevice();
  hub.deviceClass = std::uint8_t{0x09};
  EXPECT_TRUE(hub.claimRefusalReason().has_value());
  USBDevice storage = bareDevice();
  storage.deviceClass = std::uint8_t{0x08};
  EXPECT_TRUE(storage.isMassStorage());
  EXPECT_FALSE(vendorDevice().claimRefusalReason().has_value());
}

TEST(AccessRules, BiometricLooks) {
  struct Row {
    Observed<std::string> product;
    Observed<std::string> manufacturer;
    bool biometric;
  };
  const auto text = [](const char* t) { return Observed<std::string>(std::string(t)); };
  const auto none = Observed<std::string>::unavailable();
  const Row rows[] = {
      {text("Fingerprint Reader"), none, true},
      {none, text("IRIS Systems"), true},
      {text("PalmSecure"), text("Acme"), true},
      {text("Finger Print"), none, true},
      {text("USB Vein Sensor"), none, true},
      {text("静脈認証装置"), none, true},
      {text("指紋センサー"), none, true},
      {none, text("生体認証"), true},
      {text("BIOMETRIC"), none, true},
      {text("Finger"), text("print"), true},  // joined with one blank: "finger print"
      {text("Fingerprint"), none, true},
      {text("Finger"), none, false},
      {text("Widget"), text("Quillory"), false},
      {none, none, false},
      {Observed<std::string>::notSupported(), text("Keyboard"), false},
  };
  for (const Row& r : rows) {
    USBDevice d = bareDevice();
    d.product = r.product;
    d.manufacturer = r.manufacturer;
    EXPECT_EQ(d.looksBiometric(), r.biometric) << r.product.optionalValue().value_or("-") << " / "
                                               << r.manufacturer.optionalValue().value_or("-");
  }
}

TEST(AccessRules, UserClientsAreNotOwners) {
  const std::vector<USBDriverInfo> drivers{{"IOUSBHostInterfaceUserClient", std::nullopt},
                                           {"usbhid", std::nullopt},
                                           {"usbfs", std::nullopt},
                                           {"AppleUSBHostUserClientX", std::string("com.example")},
                                           {"usbfs-helper", std::nullopt},
                                           {"usb-storage", std::nullopt}};
  const auto owners = driversExcludingUserClients(drivers);
  ASSERT_EQ(owners.size(), 3u);
  EXPECT_EQ(owners[0].className, "usbhid");
  EXPECT_EQ(owners[1].className, "usbfs-helper");
  EXPECT_EQ(owners[2].className, "usb-storage");
}

TEST(DriverNames, EachRoleAcceptsBothSystemsNames) {
  using DriverNames::Role;
  struct Row {
    const char* name;
    Role role;
    bool accepted;
  };
  const Row rows[] = {
      {"AppleUSBXHCIPCI", Role::hostController, true},  {"AppleUSBEHCI", Role::hostController, true},
      {"IOUSBHostController", Role::hostController, true}, {"xhci_hcd", Role::hostController, true},
      {"xhci-pci", Role::hostController, true},         {"ehci-pci", Role::hostController, true},
      {"ehci_hcd", Role::hostController, true},         {"ohci-pci", Role::hostController, true},
      {"usb", Role::hostController, false},             {"hub", Role::hostController, false},
      {"AppleUSBUHCI", Role::hostController, true},     {"uhci_hcd", Role::hostController, true},
      {"fsl-ehci", Role::hostController, true},         {"xhci-tegra", Role::hostController, true},
      {"dwc2", Role::hostController, false},            {"usb_hcd", Role::hostController, false},
      {"usbhid", Role::hidDriver, true},                {"IOUSBHostHIDDevice", Role::hidDriver, true},
      {"hid", Role::hidDriver, false},                  {"usbhid", Role::userClient, false},
      {"usbfs", Role::userClient, true},                {"IOUSBDeviceUserClientV2", Role::userClient, true},
  };
  for (const Row& r : rows) EXPECT_EQ(DriverNames::matches(r.role, r.name), r.accepted) << r.name;
  for (const auto& rule : DriverNames::all()) EXPECT_FALSE(rule.note.empty()) << rule.text;
}

TEST(CaptureKey, IdentityAndPort) {
  USBDevice d = vendorDevice();
  EXPECT_EQ(d.captureKey(), "1209:0001#SN-42@01100000");
  EXPECT_EQ(d.captureLabel(), "Widget (1209:0001)");

  USBDevice otherPort = d;
  otherPort.id = 1;  // a new registry entry on the same port keeps the key
  EXPECT_EQ(otherPort.captureKey(), d.captureKey());
  otherPort.locationID = std::uint32_t{0x01200000};
  EXPECT_NE(otherPort.captureKey(), d.captureKey());

  USBDevice small = bareDevice(77);
  small.locationID = std::uint32_t{0x1A};
  EXPECT_EQ(small.captureKey(), "????:????@0000001A");
  small.locationID = Observed<std::uint32_t>::unavailable();
  EXPECT_EQ(small.captureKey(), "????:????@77");
  EXPECT_EQ(small.captureLabel(), "USB Device (????:???\?)");
  small.manufacturer = std::string("Acme");
  EXPECT_EQ(small.captureLabel(), "Acme device (????:???\?)");
}

TEST(EndpointMap, InterfaceNumbersAndDuplicates) {
  const Bytes configuration{
      0x09, 0x02, 0x40, 0x00, 0x02, 0x01, 0x00, 0x80, 0x32,  // configuration, 64 bytes
      0x09, 0x04, 0x00, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x00,  // interface 0 alt 0
      0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00,              //   0x81 bulk 512
      0x09, 0x04, 0x00, 0x01, 0x01, 0xFF, 0x00, 0x00, 0x00,  // interface 0 alt 1
      0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x01,              //   0x81 again: skipped
      0x09, 0x04, 0x01, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00,  // interface 1
      0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x01,              //   0x81 interrupt 64: listed
      0x07, 0x05, 0x82, 0x01, 0x00, 0x14, 0x01,              //   0x82 isochronous, 1024 with 3 per microframe
  };
  const std::vector<Endpoint> expected{
      {0, 0x81, TransferType::bulk, 512},
      {1, 0x81, TransferType::interrupt, 64},
      {1, 0x82, TransferType::isochronous, 1024},
  };
  EXPECT_EQ(EndpointMap::endpoints(configuration), expected);
  EXPECT_TRUE(EndpointMap::endpoints(Bytes{}).empty());
}

TEST(EndpointMap, EndpointBeforeAnyInterfaceAndCutEndpoint) {
  const Bytes early{
      0x09, 0x02, 0x1A, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
      0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00,              // before any interface
      0x09, 0x04, 0x03, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x00,  // interface 3
      0x07, 0x05, 0x83,                                      // cut: no bmAttributes
  };
  const auto endpoints = EndpointMap::endpoints(early);
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0], (Endpoint{-1, 0x01, TransferType::bulk, 64}));
}

TEST(EndpointMap, RecordedDevices) {
  POLLWICK_REQUIRE_FIXTURES();
  struct Row {
    const char* recording;
    const char* sysfsTail;
    std::vector<Endpoint> endpoints;
  };
  const Row rows[] = {
      {"usbkbd.umockdev", "/1-1.5.4.2",
       {{0, 0x81, TransferType::interrupt, 8}, {1, 0x82, TransferType::interrupt, 4}}},
      {"canon-powershot-sx200.umockdev", "/1-1.5.2.3",
       {{0, 0x81, TransferType::bulk, 512}, {0, 0x02, TransferType::bulk, 512}, {0, 0x83, TransferType::interrupt, 8}}},
      {"sony-xperia-mini-pro.umockdev", "/1-1.5.2.4",
       {{0, 0x81, TransferType::bulk, 512}, {0, 0x02, TransferType::bulk, 512}, {0, 0x82, TransferType::interrupt, 28}}},
  };
  for (const Row& r : rows) {
    bool found = false;
    for (const auto& device : testing::readUmockdevRecording(testing::fixturesDir() / "devices" / r.recording)) {
      if (!device.path.ends_with(r.sysfsTail)) continue;
      found = true;
      ASSERT_GT(device.descriptors.size(), 18u);
      const Bytes configuration(device.descriptors.begin() + 18, device.descriptors.end());
      EXPECT_EQ(EndpointMap::endpoints(configuration), r.endpoints) << r.recording;
    }
    EXPECT_TRUE(found) << r.recording;
  }
}

TEST(TargetDeviceFacts, FromDeviceAndConfigurationBlobs) {
  USBDevice d = vendorDevice();
  USBInterfaceInfo hid = usbInterface(2, std::uint8_t{0x03}, std::uint8_t{1});
  USBInterfaceInfo unnumbered = usbInterface(5, std::uint8_t{0xFF});
  unnumbered.number = Observed<std::uint8_t>::notSupported();
  d.interfaces.push_back(hid);
  d.interfaces.push_back(unnumbered);
  d.releaseNumber = Observed<std::uint16_t>::unavailable();

  const Bytes one{0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09, 0x04, 0x00, 0x00,
                  0x01, 0xFF, 0x00, 0x00, 0x00, 0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00};
  const Bytes two{0x09, 0x02, 0x19, 0x00, 0x01, 0x02, 0x00, 0x80, 0x32, 0x09, 0x04, 0x00, 0x00,
                  0x01, 0xFF, 0x00, 0x00, 0x00, 0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x01};
  const std::vector<DescriptorBlob> blobs{
      {"Configuration 0", DescriptorBufferKind::configuration, DataSource::osCachedDescriptor, one, Date{}, ""},
      {"Device", DescriptorBufferKind::device, DataSource::deviceRequest, one, Date{}, ""},
      {"Configuration 1", DescriptorBufferKind::configuration, DataSource::osCachedDescriptor, two, Date{}, ""},
  };
  const TargetDeviceFacts facts = targetDeviceFacts(d, blobs, true);
  EXPECT_EQ(facts.deviceKey, d.captureKey());
  EXPECT_EQ(facts.vendorID, std::uint16_t{0x1209});
  EXPECT_EQ(facts.productID, std::uint16_t{0x0001});
  EXPECT_EQ(facts.releaseNumber, std::nullopt);
  EXPECT_EQ(facts.interfaceNumbers, (std::set<std::int64_t>{0, 2}));
  // No merging across blobs: the same endpoint from both configurations.
  EXPECT_EQ(facts.endpoints, (std::vector<Endpoint>{{0, 0x81, TransferType::bulk, 64},
                                                    {0, 0x81, TransferType::interrupt, 8}}));
  EXPECT_EQ(facts.hidInterfaces, (std::set<std::int64_t>{2}));
  EXPECT_TRUE(facts.isSystemInputDevice);
  EXPECT_FALSE(facts.isMassStorage);
  EXPECT_TRUE(facts.isConnected);
  EXPECT_TRUE(targetDeviceFacts(d, {}, false).endpoints.empty());
  EXPECT_FALSE(targetDeviceFacts(d, {}, false).isConnected);
}

TEST(HIDListenAccess, RawValues) {
  for (HIDListenAccess a : {HIDListenAccess::granted, HIDListenAccess::denied, HIDListenAccess::unknown}) {
    EXPECT_EQ(hidListenAccessFromRaw(rawValue(a)), a);
  }
  EXPECT_EQ(rawValue(HIDListenAccess::granted), "granted");
  EXPECT_EQ(hidListenAccessFromRaw("Granted"), std::nullopt);
  EXPECT_EQ(hidListenAccessFromRaw(""), std::nullopt);
}

}  // namespace
}  // namespace pollwick
