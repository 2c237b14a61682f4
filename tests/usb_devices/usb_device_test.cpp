#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/usb_devices/usb_device.hpp"
#include "usb_device_builders.hpp"

namespace pollwick {
namespace {

using testing::bareDevice;
using testing::usbInterface;
using testing::vendorDevice;

USBDevice roundTrip(const USBDevice& d, DateForm form = DateForm::iso8601) {
  const json::Value parsed = json::parse(json::write(d.toJSON(form)));
  return USBDevice::fromJSON(json::In(parsed), form);
}

TEST(USBDevice, IdentityTextsFollowWhatIsKnown) {
  USBDevice d = bareDevice();
  EXPECT_EQ(d.vidPidText(), "????:????");
  EXPECT_EQ(d.displayName(), "USB Device");
  d.vendorID = std::uint16_t{0x05AC};
  EXPECT_EQ(d.vidPidText(), "05AC:????");
  EXPECT_EQ(d.identityKey(), "05AC:????");
  d.serialNumber = std::string("ABC");
  EXPECT_EQ(d.identityKey(), "05AC:????#ABC");
  d.productID = std::uint16_t{0x0a1};
  EXPECT_EQ(d.vidPidText(), "05AC:00A1");
  d.manufacturer = std::string("Acme");
  EXPECT_EQ(d.displayName(), "Acme device");
  d.product = std::string("Sensor");
  EXPECT_EQ(d.displayName(), "Sensor");
  // A serial number that could not be read leaves the key without "#".
  d.serialNumber = Observed<std::string>::notSupported();
  EXPECT_EQ(d.identityKey(), "05AC:00A1");
}

// Where a device sits as Linux names it: the port path the registry gave,
// else the one its location ID encodes (a nibble per port below the bus).
TEST(USBDevice, KernelNameAndBusFromThePortPathOrTheLocationID) {
  struct Case {
    std::optional<std::string> portPath;
    Observed<std::uint32_t> locationID;
    std::optional<std::string> name;
    std::optional<unsigned> bus;
  };
  const std::vector<Case> cases{
      {"1-2.19", std::uint32_t{0x01200000}, "1-2.19", 1},  // port 19: beyond a nibble, the path wins
      {"12-1", Observed<std::uint32_t>::unavailable(), "12-1", 12},
      {std::nullopt, std::uint32_t{0x14230000}, "20-2.3", 20},
      {std::nullopt, std::uint32_t{0x03000000}, "usb3", 3},  // a bus alone: its root hub
      {std::nullopt, std::uint32_t{0x01020000}, std::nullopt, 1},  // a gap: no path the registry writes
      {std::nullopt, Observed<std::uint32_t>::unavailable(), std::nullopt, std::nullopt},
      {"usb1", Observed<std::uint32_t>::unavailable(), "usb1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.portPath.value_or("no path"));
    USBDevice d;
    d.portPath = c.portPath;
    d.locationID = c.locationID;
    EXPECT_EQ(d.kernelName(), c.name);
    EXPECT_EQ(d.busNumber(), c.bus);
  }
}

TEST(USBDevice, PrimaryClassSkipsPerInterfaceAndMiscellaneousClasses) {
  USBDevice d = bareDevice();
  d.deviceClass = std::uint8_t{0xEF};
  d.interfaces = {usbInterface(0, Observed<std::uint8_t>::unavailable()), usbInterface(1, std::uint8_t{0x0E})};
  EXPECT_EQ(d.primaryClass(), std::uint8_t{0x0E});
  d.deviceClass = std::uint8_t{0x09};
  EXPECT_EQ(d.primaryClass(), std::uint8_t{0x09});
  // Without an interface class, 0x00 and 0xEF are the device's class.
  d.deviceClass = std::uint8_t{0};
  d.interfaces = {usbInterface(0, Observed<std::uint8_t>::unavailable())};
  EXPECT_EQ(d.primaryClass(), std::uint8_t{0});
  d.deviceClass = std::uint8_t{0xEF};
  d.interfaces.clear();
  EXPECT_EQ(d.primaryClass(), std::uint8_t{0xEF});
  d.deviceClass = Observed<std::uint8_t>::unavailable();
  EXPECT_EQ(d.primaryClass(), std::nullopt);
  d.deviceClass = Observed<std::uint8_t>::notSupported();
  d.interfaces = {usbInterface(0, std::uint8_t{0x03})};
  EXPECT_EQ(d.primaryClass(), std::uint8_t{0x03});
}

TEST(USBDevice, InputOrStorageAndHub) {
  USBDevice d = bareDevice();
  d.deviceClass = std::uint8_t{0xFF};
  d.interfaces = {usbInterface(0, std::uint8_t{0x0B})};
  EXPECT_TRUE(d.isInputOrStorageDevice());  // smart card interface
  d.interfaces.clear();
  d.deviceClass = std::uint8_t{0x0B};
  EXPECT_FALSE(d.isInputOrStorageDevice());  // smart card only counts per interface
  d.deviceClass = std::uint8_t{0x08};
  EXPECT_TRUE(d.isInputOrStorageDevice());
  d.deviceClass = std::uint8_t{0x09};
  EXPECT_FALSE(d.isInputOrStorageDevice());
  EXPECT_TRUE(d.isHub());
  d.deviceClass = Observed<std::uint8_t>::unavailable();
  EXPECT_FALSE(d.isHub());
}

TEST(USBSpeed, TableOfCases) {
  struct Row {
    USBSpeed speed;
    const char* raw;
    const char* title;
    const char* rate;
    std::int64_t hostConnection;
    std::optional<std::int64_t> deviceSpeed;
    bool superSpeed;
  };
  const Row rows[] = {
      {USBSpeed::low, "low", "Low Speed", "1.5 Mb/s", 2, 0, false},
      {USBSpeed::full, "full", "Full Speed", "12 Mb/s", 1, 1, false},
      {USBSpeed::high, "high", "High Speed", "480 Mb/s", 3, 2, false},
      {USBSpeed::superSpeed, "superSpeed", "SuperSpeed", "5 Gb/s", 4, 3, true},
      {USBSpeed::superSpeedPlus, "superSpeedPlus", "SuperSpeed+ Gen 2", "10 Gb/s", 5, 4, true},
      {USBSpeed::superSpeedPlusBy2, "superSpeedPlusBy2", "SuperSpeed+ Gen 2x2", "20 Gb/s", 6, 5, true},
      {USBSpeed::other, "other", "Other", "—", 7, std::nullopt, false},
  };
  ASSERT_EQ(std::size(rows), allUSBSpeeds().size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.raw);
    EXPECT_EQ(allUSBSpeeds()[i], r.speed);
    EXPECT_EQ(rawValue(r.speed), r.raw);
    EXPECT_EQ(usbSpeedFromRaw(r.raw), r.speed);
    EXPECT_EQ(title(r.speed), r.title);
    EXPECT_EQ(rateText(r.speed), r.rate);
    EXPECT_EQ(usbSpeedFromHostConnectionSpeed(r.hostConnection), r.speed);
    if (r.deviceSpeed) {
      EXPECT_EQ(usbSpeedFromDeviceSpeed(*r.deviceSpeed), r.speed);
    }
    EXPECT_EQ(isSuperSpeedOrFaster(r.speed), r.superSpeed);
  }
  for (std::int64_t v : {-1, 0, 8, 255}) EXPECT_EQ(usbSpeedFromHostConnectionSpeed(v), std::nullopt) << v;
  for (std::int64_t v : {-1, 6, 7}) EXPECT_EQ(usbSpeedFromDeviceSpeed(v), std::nullopt) << v;
  EXPECT_EQ(usbSpeedFromRaw("Low"), std::nullopt);
  EXPECT_GT(USBSpeed::other, USBSpeed::superSpeedPlusBy2);
  EXPECT_LT(USBSpeed::low, USBSpeed::full);
}

TEST(USBDevice, JSONRoundTripKeepsEveryFieldInBothDateForms) {
  const USBDevice d = vendorDevice();
  EXPECT_EQ(roundTrip(d), d);
  USBDevice fractional = d;
  fractional.firstSeen = Date{800000000.25};
  EXPECT_EQ(roundTrip(fractional, DateForm::secondsSinceReferenceDate), fractional);

  const json::Value j = d.toJSON();
  EXPECT_EQ(j["vendorID"], 0x1209);  // numbers, not hexadecimal text
  EXPECT_EQ(j["speed"], "full");
  EXPECT_EQ(j["firstSeen"], iso8601(d.firstSeen));
  EXPECT_EQ(j["power"]["failedRequestedPower"], "notSupported");
  EXPECT_EQ(j["interfaces"][0]["hidReportDescriptor"][1], 0x00);
  EXPECT_EQ(j["drivers"][0]["bundleIdentifier"], "org.kernel.usb");
  EXPECT_FALSE(j["interfaces"][0]["drivers"][0].contains("bundleIdentifier"));

  // The port path is written only when known: records without one read and
  // write as before.
  EXPECT_FALSE(j.contains("portPath"));
  USBDevice placed = d;
  placed.portPath = "1-2.19";
  EXPECT_EQ(placed.toJSON()["portPath"], "1-2.19");
  EXPECT_EQ(roundTrip(placed), placed);
  EXPECT_NE(hashValue(placed), hashValue(d));
}

TEST(USBDevice, MissingFactsAreWrittenAsTextsAndOptionalKeysLeftOut) {
  const USBDevice d = bareDevice();
  const json::Value j = d.toJSON();
  for (const char* key : {"vendorID", "product", "speed", "locationID", "tunneled"}) {
    EXPECT_EQ(j[key], "unavailable") << key;
  }
  for (const char* key : {"allocatedCurrent", "sinkCapability", "failedRequestedPower"}) {
    EXPECT_EQ(j["power"][key], "unavailable") << key;
  }
  EXPECT_FALSE(j.contains("parentID"));
  EXPECT_EQ(roundTrip(d), d);
}

TEST(USBDevice, ReadingRequiresEveryFieldKeyAndChecksTypes) {
  const json::Value good = vendorDevice().toJSON();
  const auto fails = [](json::Value v) {
    EXPECT_THROW(USBDevice::fromJSON(json::In(v)), json::JSONFailure) << v.dump();
  };
  for (const char* key : {"speed", "firstSeen", "interfaces", "power", "tunneled", "registryPath"}) {
    json::Value v = good;
    v.erase(key);
    fails(v);
  }
  json::Value badSpeed = good;
  badSpeed["speed"] = "warp";
  fails(badSpeed);
  json::Value wideClass = good;
  wideClass["deviceClass"] = 256;
  fails(wideClass);
  json::Value textFlag = good;
  textFlag["builtIn"] = "yes";
  fails(textFlag);
  json::Value badByte = good;
  badByte["interfaces"][0]["hidReportDescriptor"][0] = 300;
  fails(badByte);

  json::Value notSupported = good;
  notSupported["speed"] = "notSupported";
  notSupported["extra"] = 1;  // keys that are no fields are ignored
  notSupported.erase("parentID");
  const USBDevice d = USBDevice::fromJSON(json::In(notSupported));
  EXPECT_TRUE(d.speed.isNotSupported());
  EXPECT_EQ(d.parentID, std::nullopt);
}

TEST(USBDevice, EqualityAndHashCoverFirstSeen) {
  const USBDevice a = vendorDevice();
  USBDevice b = a;
  EXPECT_EQ(std::hash<USBDevice>{}(a), std::hash<USBDevice>{}(b));
  b.firstSeen = Date{a.firstSeen.sinceReferenceDate + 1};
  EXPECT_NE(a, b);
  b = a;
  b.power.failedRequestedPower = Observed<std::int64_t>::unavailable();  // notSupported vs unavailable
  EXPECT_NE(a, b);
  std::unordered_set<USBDevice> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
}

TEST(USBDevice, InvalidUTF8FromADeviceStillWrites) {
  USBDevice d = bareDevice();
  d.product = std::string("Wid\xFFget");
  const json::Value j = json::parse(json::write(d.toJSON()));
  EXPECT_EQ(j["product"], "Wid\xEF\xBF\xBDget");
}

TEST(DescriptorBlob, IdentityAndJSON) {
  DescriptorBlob b{"Device Descriptor", DescriptorBufferKind::device, DataSource::deviceRequest, Bytes(18, 0x12),
                   Date{700000000}, ""};
  EXPECT_EQ(b.id(), "Device Descriptor-18");
  const json::Value j = json::parse(json::write(b.toJSON()));
  EXPECT_EQ(j["kind"], "device");
  EXPECT_EQ(j["source"], "deviceRequest");
  EXPECT_TRUE(j["bytes"].is_array());
  EXPECT_EQ(DescriptorBlob::fromJSON(json::In(j)), b);
  b.kind = DescriptorBufferKind::auto_;
  EXPECT_EQ(b.toJSON()["kind"], "auto");
  json::Value bad = j;
  bad["source"] = "IOKit";
  EXPECT_THROW(DescriptorBlob::fromJSON(json::In(bad)), json::JSONFailure);
}

TEST(TopologyNode, JSONAndOutlineChildren) {
  TopologyNode leaf{7, TopologyNode::Kind::interface, "Interface 0", "HID", std::nullopt, std::nullopt, {}};
  TopologyNode hub{5, TopologyNode::Kind::hub, "Hub", "05E3:0608 · High Speed", USBSpeed::high, 0x01100000u, {leaf}};
  EXPECT_EQ(leaf.outlineChildren(), nullptr);
  ASSERT_NE(hub.outlineChildren(), nullptr);
  EXPECT_EQ(hub.outlineChildren()->size(), 1u);

  const json::Value j = json::parse(json::write(hub.toJSON()));
  EXPECT_EQ(j["kind"], "hub");
  EXPECT_EQ(j["speed"], "high");
  EXPECT_FALSE(j["children"][0].contains("speed"));
  EXPECT_FALSE(j["children"][0].contains("locationID"));
  EXPECT_EQ(TopologyNode::fromJSON(json::In(j)), hub);
  json::Value bad = j;
  bad["kind"] = "Hub";
  EXPECT_THROW(TopologyNode::fromJSON(json::In(bad)), json::JSONFailure);
}

}  // namespace
}  // namespace pollwick
