// Device information read out of a capture's own GET_DESCRIPTOR traffic:
// which transfers are taken, how they merge into a device's entry, the
// interfaces of the configuration, the lookups, and the identity of a live
// device.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transfer_builders.hpp"

#include "pollwick/discovery_decoders/captured_device_info.hpp"

namespace pollwick {
namespace captured_device_info_test {

using Interface = CapturedDeviceInfo::Interface;
using Endpoint = CapturedDeviceInfo::Endpoint;

constexpr std::uint8_t deviceType = 1;
constexpr std::uint8_t configurationType = 2;
constexpr std::uint8_t stringType = 3;

// An FTDI FT232R: 0403:6001, manufacturer string 1, product string 2.
const Bytes deviceDescriptor{0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x03,
                             0x04, 0x01, 0x60, 0x00, 0x06, 0x01, 0x02, 0x03, 0x01};

// Interface 0 (CDC control, string 4) with an interrupt IN endpoint, and
// interface 1 (CDC data) with two bulk endpoints, the second with high
// bandwidth bits set in wMaxPacketSize.
const Bytes configuration{
    0x09, 0x02, 0x30, 0x00, 0x02, 0x01, 0x00, 0x80, 0x32,  // configuration, 48 bytes
    0x09, 0x04, 0x00, 0x00, 0x01, 0x02, 0x02, 0x01, 0x04,  // interface 0
    0x07, 0x05, 0x83, 0x03, 0x08, 0x00, 0x10,              // 0x83 interrupt 8
    0x09, 0x04, 0x01, 0x00, 0x02, 0x0A, 0x00, 0x00, 0x00,  // interface 1
    0x07, 0x05, 0x02, 0x02, 0x00, 0x02, 0x00,              // 0x02 bulk 512
    0x07, 0x05, 0x81, 0x02, 0x40, 0x18, 0x00,              // 0x81 bulk 0x1840 & 0x7FF = 64
};

const std::vector<Interface> configurationInterfaces{
    {0, 0, 0x02, 0x02, 0x01, 4, std::nullopt, {{0x83, TransferType::interrupt, 8}}},
    {1, 0, 0x0A, 0x00, 0x00, 0, std::nullopt, {{0x02, TransferType::bulk, 512}, {0x81, TransferType::bulk, 64}}},
};

// A string descriptor holding `text` (ASCII).
Bytes stringDescriptor(const std::string& text) {
  Bytes out{static_cast<std::uint8_t>(2 + 2 * text.size()), stringType};
  for (const char c : text) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// A standard GET_DESCRIPTOR that completed with `answer`.
TransferEvent getDescriptor(std::uint64_t id, std::uint8_t type, std::uint8_t index, Bytes answer,
                            std::string device = "1:5") {
  TransferEvent e = testing::transferAt(0.001 * static_cast<double>(id), device, "Bus 1 · Device 5");
  e.id = id;
  e.direction = TransferDirection::deviceToHost;
  e.transferType = TransferType::control;
  e.endpointAddress = std::uint8_t{0x80};
  const auto length = static_cast<std::int64_t>(answer.size());
  e.setup = SetupPacket{0x80, 6, static_cast<std::uint16_t>(type << 8 | index),
                        static_cast<std::uint16_t>(type == stringType ? 0x0409 : 0), 255};
  e.actualLength = length;
  e.payload = PayloadState::captured(std::move(answer), length);
  e.status = CompletionStatus::success;
  return e;
}

std::map<std::string, CapturedDeviceInfo> devicesOf(const std::vector<TransferEvent>& transfers) {
  return CaptureDeviceContext::devices(transfers);
}

TEST(CapturedDeviceInfo, EnumerationGivesDescriptorsStringsAndInterfaces) {
  const std::vector<TransferEvent> transfers{
      getDescriptor(1, deviceType, 0, deviceDescriptor),
      getDescriptor(2, configurationType, 0, Bytes(configuration.begin(), configuration.begin() + 9)),
      getDescriptor(3, configurationType, 0, configuration),
      getDescriptor(4, stringType, 0, {0x04, 0x03, 0x09, 0x04}),
      getDescriptor(5, stringType, 1, stringDescriptor("FTDI")),
      getDescriptor(6, stringType, 2, stringDescriptor("FT232R USB UART")),
      // Read after the configuration descriptor, it still names interface 0.
      getDescriptor(7, stringType, 4, stringDescriptor("CDC")),
  };
  const auto devices = devicesOf(transfers);
  ASSERT_EQ(devices.size(), 1u);
  const CapturedDeviceInfo& info = devices.at("1:5");
  EXPECT_EQ(info.deviceKey, "1:5");
  EXPECT_EQ(info.deviceLabel, "Bus 1 · Device 5");
  EXPECT_EQ(info.deviceDescriptor, deviceDescriptor);
  EXPECT_EQ(info.configurationDescriptor, configuration);
  EXPECT_EQ(info.vendorID, 0x0403);
  EXPECT_EQ(info.productID, 0x6001);
  EXPECT_EQ(info.iManufacturer, 1);
  EXPECT_EQ(info.iProduct, 2);
  EXPECT_EQ(info.strings, (std::map<std::uint8_t, std::string>{{1, "FTDI"}, {2, "FT232R USB UART"}, {4, "CDC"}}));
  EXPECT_EQ(info.sourceEventIDs, (std::vector<std::uint64_t>{1, 2, 3}));
  std::vector<Interface> expected = configurationInterfaces;
  expected[0].name = "CDC";
  EXPECT_EQ(info.interfaces, expected);

  EXPECT_EQ(info.manufacturer(), "FTDI");
  EXPECT_EQ(info.product(), "FT232R USB UART");
  EXPECT_TRUE(info.hasDescriptors());
  const auto analysis = info.configurationAnalysis();
  ASSERT_TRUE(analysis.has_value());
  EXPECT_EQ(analysis->bytes, configuration);

  const DeviceIdentity identity = info.identity();
  EXPECT_EQ(identity.vendorID, 0x0403);
  EXPECT_EQ(identity.productID, 0x6001);
  EXPECT_EQ(identity.manufacturer, "FTDI");
  EXPECT_EQ(identity.product, "FT232R USB UART");
  ASSERT_EQ(identity.interfaces.size(), 2u);
  EXPECT_EQ(identity.interfaces[0], (DeviceIdentity::Interface{0, 0, 0x02, 0x02, 0x01, "CDC"}));
  EXPECT_EQ(identity.interfaces[1], (DeviceIdentity::Interface{1, 0, 0x0A, 0x00, 0x00, std::nullopt}));
  EXPECT_EQ(KnownDevices::matching(identity, KnownDevices::all()).front().family, KnownDeviceEntry::Family::ftdi);

  // The shared transfers of a store read the same; empty places are passed over.
  std::vector<TransferPointer> shared{nullptr};
  for (const TransferEvent& e : transfers) shared.push_back(std::make_shared<const TransferEvent>(e));
  EXPECT_EQ(CaptureDeviceContext::devices(shared), devices);
}

// Which transfers are taken: a standard device-to-host GET_DESCRIPTOR that
// did not fail, whose captured answer holds the kind asked for.
TEST(CapturedDeviceInfo, TransfersThatArePassedOver) {
  const auto withStatus = [](Observed<CompletionStatus> status) {
    TransferEvent e = getDescriptor(1, deviceType, 0, deviceDescriptor);
    e.status = status;
    return e;
  };
  const auto withSetup = [](std::uint8_t bmRequestType, std::uint8_t bRequest) {
    TransferEvent e = getDescriptor(1, deviceType, 0, deviceDescriptor);
    e.setup->bmRequestType = bmRequestType;
    e.setup->bRequest = bRequest;
    return e;
  };
  Bytes wrongType = deviceDescriptor;
  wrongType[1] = 2;
  TransferEvent withheld = getDescriptor(1, deviceType, 0, deviceDescriptor);
  withheld.payload = PayloadState::withheld("biometric device");
  TransferEvent noSetup = getDescriptor(1, deviceType, 0, deviceDescriptor);
  noSetup.setup.reset();

  const std::vector<TransferEvent> passedOver{
      withStatus(CompletionStatus::stall),
      withStatus(CompletionStatus::timeout),
      withStatus(CompletionStatus::overrun),
      withStatus(CompletionStatus::error),
      getDescriptor(1, deviceType, 0, Bytes(deviceDescriptor.begin(), deviceDescriptor.end() - 1)),
      getDescriptor(1, deviceType, 0, wrongType),
      getDescriptor(1, configurationType, 0, Bytes(configuration.begin(), configuration.begin() + 8)),
      getDescriptor(1, configurationType, 0, deviceDescriptor),
      getDescriptor(1, stringType, 0, {0x04, 0x03, 0x09, 0x04}),
      getDescriptor(1, stringType, 1, {0x04, 0x02, 0x41, 0x00}),
      getDescriptor(1, stringType, 1, {0x02}),
      getDescriptor(1, 0x22, 0, {0x05, 0x01, 0x09, 0x06}),  // a report descriptor
      getDescriptor(1, 0x0F, 0, {0x05, 0x0F, 0x05, 0x00, 0x00}),
      withheld,
      noSetup,
      withSetup(0xC0, 6),  // vendor
      withSetup(0xA0, 6),  // class
      withSetup(0x00, 6),  // host-to-device
      withSetup(0x80, 7),
  };
  for (std::size_t i = 0; i < passedOver.size(); ++i) {
    EXPECT_TRUE(devicesOf({passedOver[i]}).empty()) << "transfer " << i;
  }

  // Statuses that were not seen, or are not failures, pass; so does any
  // recipient.
  for (const Observed<CompletionStatus>& status :
       {Observed<CompletionStatus>(), Observed<CompletionStatus>::notSupported(),
        Observed<CompletionStatus>(CompletionStatus::cancelled), Observed<CompletionStatus>(CompletionStatus::pending)}) {
    EXPECT_EQ(devicesOf({withStatus(status)}).size(), 1u);
  }
  EXPECT_EQ(devicesOf({withSetup(0x81, 6)}).size(), 1u);
  EXPECT_EQ(devicesOf({withSetup(0x9F, 6)}).size(), 1u);
}

TEST(CapturedDeviceInfo, LongestConfigurationAnswerWins) {
  const Bytes header(configuration.begin(), configuration.begin() + 9);
  const Bytes full34(configuration.begin(), configuration.begin() + 34);

  const auto forward = devicesOf({getDescriptor(1, configurationType, 0, header),
                                  getDescriptor(2, configurationType, 0, full34)});
  EXPECT_EQ(forward.at("1:5").configurationDescriptor, full34);
  EXPECT_EQ(forward.at("1:5").sourceEventIDs, (std::vector<std::uint64_t>{1, 2}));

  const auto reverse = devicesOf({getDescriptor(1, configurationType, 0, full34),
                                  getDescriptor(2, configurationType, 0, header)});
  EXPECT_EQ(reverse.at("1:5").configurationDescriptor, full34);
  EXPECT_EQ(reverse.at("1:5").sourceEventIDs, (std::vector<std::uint64_t>{1}));

  // Of two answers of one length the first stays.
  Bytes other = full34;
  other[8] = 0xFA;
  const auto equal = devicesOf({getDescriptor(1, configurationType, 0, full34),
                                getDescriptor(2, configurationType, 0, other)});
  EXPECT_EQ(equal.at("1:5").configurationDescriptor, full34);
  EXPECT_EQ(equal.at("1:5").sourceEventIDs, (std::vector<std::uint64_t>{1}));
  EXPECT_FALSE(equal.at("1:5").deviceDescriptor.has_value());
  EXPECT_TRUE(equal.at("1:5").hasDescriptors());
}

TEST(CapturedDeviceInfo, LaterDeviceDescriptorReplacesTheEarlierOne) {
  Bytes second = deviceDescriptor;
  second[8] = 0xC4;  // 10C4:EA60
  second[9] = 0x10;
  second[10] = 0x60;
  second[11] = 0xEA;
  second[14] = 0;
  second[15] = 5;
  Bytes longer = second;
  longer.push_back(0xEE);  // bytes after the eighteenth are not kept
  const auto devices = devicesOf({getDescriptor(3, deviceType, 0, deviceDescriptor),
                                  getDescriptor(9, deviceType, 0, longer)});
  const CapturedDeviceInfo& info = devices.at("1:5");
  EXPECT_EQ(info.deviceDescriptor, second);
  EXPECT_EQ(info.vendorID, 0x10C4);
  EXPECT_EQ(info.productID, 0xEA60);
  EXPECT_EQ(info.iManufacturer, 0);
  EXPECT_EQ(info.iProduct, 5);
  EXPECT_EQ(info.sourceEventIDs, (std::vector<std::uint64_t>{3, 9}));
  EXPECT_EQ(info.manufacturer(), std::nullopt);
  EXPECT_EQ(info.product(), std::nullopt);  // index 5 has no string
}

TEST(CapturedDeviceInfo, StringDescriptors) {
  // bLength 7 inside a 10-byte answer: two characters, the odd byte dropped.
  const auto cut = devicesOf({getDescriptor(1, stringType, 3, {0x07, 0x03, 0x41, 0x00, 0x42, 0x00, 0x43, 0x00, 0x44, 0x00})});
  EXPECT_EQ(cut.at("1:5").strings, (std::map<std::uint8_t, std::string>{{3, "AB"}}));
  EXPECT_TRUE(cut.at("1:5").sourceEventIDs.empty());
  EXPECT_FALSE(cut.at("1:5").hasDescriptors());

  // bLength beyond the answer: the answer's bytes.
  const auto longer = devicesOf({getDescriptor(1, stringType, 3, {0x40, 0x03, 0x41, 0x00, 0x42})});
  EXPECT_EQ(longer.at("1:5").strings.at(3), "A");

  // bLength 1 makes the entry without a string; bLength 2 an empty string.
  const auto tiny = devicesOf({getDescriptor(1, stringType, 3, {0x01, 0x03, 0x41, 0x00})});
  ASSERT_EQ(tiny.size(), 1u);
  EXPECT_TRUE(tiny.at("1:5").strings.empty());
  EXPECT_EQ(devicesOf({getDescriptor(1, stringType, 3, {0x02, 0x03, 0x41, 0x00})}).at("1:5").strings.at(3), "");

  // Ill-formed UTF-16 becomes U+FFFD; a surrogate pair one character; a
  // later string of the same index replaces the earlier.
  const auto odd = devicesOf({getDescriptor(1, stringType, 3, {0x06, 0x03, 0x00, 0xD8, 0x41, 0x00}),
                              getDescriptor(2, stringType, 4, {0x06, 0x03, 0x3D, 0xD8, 0x00, 0xDE}),
                              getDescriptor(3, stringType, 4, {0x04, 0x03, 0xE9, 0x00})});
  EXPECT_EQ(odd.at("1:5").strings, (std::map<std::uint8_t, std::string>{{3, "\xEF\xBF\xBD" "A"}, {4, "\xC3\xA9"}}));
  const auto pair = devicesOf({getDescriptor(2, stringType, 4, {0x06, 0x03, 0x3D, 0xD8, 0x00, 0xDE})});
  EXPECT_EQ(pair.at("1:5").strings.at(4), "\xF0\x9F\x98\x80");
}

TEST(CapturedDeviceInfo, DevicesAreKeptApartAndLabelledByTheirFirstTransfer) {
  TransferEvent first = getDescriptor(1, stringType, 1, stringDescriptor("A"), "1:7");
  first.deviceLabel = "first label";
  TransferEvent second = getDescriptor(2, deviceType, 0, deviceDescriptor, "1:7");
  second.deviceLabel = "second label";
  const auto devices = devicesOf({first, getDescriptor(3, deviceType, 0, deviceDescriptor, "1:8"), second});
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices.at("1:7").deviceLabel, "first label");
  EXPECT_EQ(devices.at("1:7").sourceEventIDs, (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(devices.at("1:8").sourceEventIDs, (std::vector<std::uint64_t>{3}));
  EXPECT_TRUE(devicesOf({}).empty());
}

TEST(CapturedDeviceInfo, InterfaceLookups) {
  // Interface 0 in alternate settings 1 then 0, interface 2 in alternate
  // setting 1 only; endpoint 0x81 appears in both settings of interface 0.
  const Bytes bytes{
      0x09, 0x02, 0x39, 0x00, 0x02, 0x01, 0x00, 0x80, 0x32,
      0x09, 0x04, 0x00, 0x01, 0x01, 0xFF, 0x00, 0x00, 0x00,  // interface 0, alt 1
      0x07, 0x05, 0x81, 0x01, 0x00, 0x01, 0x01,              // 0x81 isochronous
      0x09, 0x04, 0x00, 0x00, 0x01, 0xFE, 0x01, 0x02, 0x00,  // interface 0, alt 0
      0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00,              // 0x81 bulk
      0x09, 0x04, 0x02, 0x01, 0x01, 0x0A, 0x00, 0x00, 0x00,  // interface 2, alt 1
      0x07, 0x05, 0x01, 0x00, 0x40, 0x00, 0x00,              // 0x01 (control type bits)
  };
  CapturedDeviceInfo info;
  info.interfaces = CaptureDeviceContext::interfaces(bytes, {});
  ASSERT_EQ(info.interfaces.size(), 3u);
  ASSERT_NE(info.interface(0), nullptr);
  EXPECT_EQ(info.interface(0)->alternateSetting, 0);
  EXPECT_EQ(info.interface(0)->interfaceClass, 0xFE);
  EXPECT_EQ(info.interface(2), &info.interfaces[2]);
  EXPECT_EQ(info.interface(1), nullptr);
  EXPECT_EQ(info.interface(256), nullptr);

  EXPECT_EQ(info.interfaceContainingEndpoint(0x81), &info.interfaces[1]);
  EXPECT_EQ(info.interfaceContainingEndpoint(0x01), &info.interfaces[2]);
  EXPECT_EQ(info.interfaceContainingEndpoint(0x01)->endpoints[0].type, TransferType::control);
  EXPECT_EQ(info.interfaces[0].endpoints[0].type, TransferType::isochronous);
  EXPECT_EQ(info.interfaceContainingEndpoint(0x02), nullptr);
  EXPECT_EQ(info.interfaceContainingEndpoint(0x00), nullptr);

  // On equal alternate settings, descriptor order decides.
  CapturedDeviceInfo twice;
  twice.interfaces = {{3, 0, 0x02, 0, 0, 0, "a", {{0x82, TransferType::interrupt, 8}}},
                      {3, 0, 0x0A, 0, 0, 0, "b", {{0x82, TransferType::bulk, 64}}}};
  EXPECT_EQ(twice.interface(3)->name, "a");
  EXPECT_EQ(twice.interfaceContainingEndpoint(0x82)->name, "a");
}

TEST(CapturedDeviceInfo, InterfacesOfDamagedConfigurations) {
  // An endpoint cut after its address: no type, no packet size.
  const Bytes cut{0x09, 0x02, 0x15, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
                  0x09, 0x04, 0x05, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x09, 0x07, 0x05, 0x83};
  const auto interfaces = CaptureDeviceContext::interfaces(cut, {{9, "Vendor"}});
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0].number, 5);
  EXPECT_EQ(interfaces[0].stringIndex, 9);
  EXPECT_EQ(interfaces[0].name, "Vendor");
  EXPECT_EQ(interfaces[0].endpoints, (std::vector<Endpoint>{{0x83, std::nullopt, std::nullopt}}));

  // An interface cut before bInterfaceNumber is passed over; the codes of
  // one cut after it read 0.
  const Bytes shortInterface{0x09, 0x02, 0x0B, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09, 0x04};
  EXPECT_TRUE(CaptureDeviceContext::interfaces(shortInterface, {}).empty());
  const Bytes numberOnly{0x09, 0x02, 0x0C, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09, 0x04, 0x03};
  EXPECT_EQ(CaptureDeviceContext::interfaces(numberOnly, {}),
            (std::vector<Interface>{{3, 0, 0, 0, 0, 0, std::nullopt, {}}}));

  EXPECT_TRUE(CaptureDeviceContext::interfaces({}, {}).empty());
  EXPECT_TRUE(CaptureDeviceContext::interfaces(deviceDescriptor, {}).empty());
  // iInterface 0 never takes a name, even when string 0 is in the map.
  EXPECT_EQ(CaptureDeviceContext::interfaces(configuration, {{0, "languages"}, {4, "CDC"}})[1].name, std::nullopt);

  CapturedDeviceInfo none;
  EXPECT_FALSE(none.configurationAnalysis().has_value());
  EXPECT_FALSE(none.hasDescriptors());
  EXPECT_EQ(none.identity(), DeviceIdentity{});
}

TEST(CapturedDeviceInfo, EqualityAndHash) {
  const auto devices = devicesOf({getDescriptor(1, deviceType, 0, deviceDescriptor),
                                  getDescriptor(2, configurationType, 0, configuration)});
  const CapturedDeviceInfo& info = devices.at("1:5");
  EXPECT_EQ(hashValue(info), hashValue(CapturedDeviceInfo(info)));
  CapturedDeviceInfo changed = info;
  changed.interfaces[1].endpoints[1].maxPacketSize = 512;
  EXPECT_NE(changed, info);
  EXPECT_NE(hashValue(changed), hashValue(info));
  changed = info;
  changed.strings[1] = "x";
  EXPECT_NE(hashValue(changed), hashValue(info));
}

TEST(CaptureDeviceContext, IdentityOfALiveDeviceHoldsOnlyWhatWasReported) {
  USBDevice device;
  device.vendorID = std::uint16_t{0x10C4};
  device.productID = Observed<std::uint16_t>::notSupported();
  device.manufacturer = std::string("Silicon Labs");
  USBInterfaceInfo first;
  first.number = std::uint8_t{0};
  first.alternateSetting = std::uint8_t{0};
  first.interfaceClass = std::uint8_t{0xFF};
  first.interfaceSubClass = std::uint8_t{0};
  first.interfaceProtocol = std::uint8_t{0};
  first.name = std::string("CP2102 USB to UART Bridge Controller");
  USBInterfaceInfo second;  // nothing reported
  second.interfaceSubClass = Observed<std::uint8_t>::notSupported();
  device.interfaces = {first, second};

  const DeviceIdentity identity = CaptureDeviceContext::identity(device);
  EXPECT_EQ(identity.vendorID, 0x10C4);
  EXPECT_EQ(identity.productID, std::nullopt);
  EXPECT_EQ(identity.manufacturer, "Silicon Labs");
  EXPECT_EQ(identity.product, std::nullopt);
  ASSERT_EQ(identity.interfaces.size(), 2u);
  EXPECT_EQ(identity.interfaces[0],
            (DeviceIdentity::Interface{0, 0, 0xFF, 0, 0, "CP2102 USB to UART Bridge Controller"}));
  EXPECT_EQ(identity.interfaces[1], DeviceIdentity::Interface{});
  EXPECT_EQ(CaptureDeviceContext::identity(USBDevice{}), DeviceIdentity{});
}

}  // namespace captured_device_info_test
}  // namespace pollwick
