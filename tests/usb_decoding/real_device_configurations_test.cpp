// Every recorded real device walks through the descriptor parser to what
// anyone can read off its bytes and what the kernel wrote in sysfs, without
// an error; its report descriptors (where the recording has them) decode;
// and its identity gives the findings the known-device tables predict.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/usb_decoding/configuration_descriptors.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"
#include "pollwick/usb_decoding/device_identification.hpp"

#include "decoder_test_support.hpp"
#include "test_paths.hpp"
#include "umockdev_recording.hpp"

namespace pollwick {
namespace {
namespace real_device_tests {

using decoder_testing::fieldNamed;

struct ExpectedEndpoint {
  std::uint64_t address;
  std::string type;
  std::uint64_t maxPacketSize;
  friend bool operator==(const ExpectedEndpoint&, const ExpectedEndpoint&) = default;
};

struct ExpectedInterface {
  std::uint64_t number;
  std::uint64_t alternate;
  std::uint64_t interfaceClass;
  std::vector<ExpectedEndpoint> endpoints;
  friend bool operator==(const ExpectedInterface&, const ExpectedInterface&) = default;
};

std::ostream& operator<<(std::ostream& out, const ExpectedInterface& i) {
  out << "interface " << i.number << " alt " << i.alternate << " class " << i.interfaceClass << ":";
  for (const auto& e : i.endpoints) {
    out << " " << Hex::prefixed(e.address, 2) << " " << e.type << " " << e.maxPacketSize;
  }
  return out;
}

// Read off the recorded bytes by hand, by idVendor:idProduct.
const std::map<std::string, std::vector<ExpectedInterface>>& expectedInterfaces() {
  static const std::map<std::string, std::vector<ExpectedInterface>> table{
      // Still-image camera: bulk IN and OUT and an interrupt IN.
      {"04a9:31c0", {{0, 0, 0x06, {{0x81, "Bulk", 512}, {0x02, "Bulk", 512}, {0x83, "Interrupt", 8}}}}},
      // Phone with a vendor-specific interface.
      {"0fce:0166", {{0, 0, 0xFF, {{0x81, "Bulk", 512}, {0x02, "Bulk", 512}, {0x82, "Interrupt", 28}}}}},
      // Keyboard: two HID interfaces with one interrupt IN each.
      {"05f3:0007", {{0, 0, 0x03, {{0x81, "Interrupt", 8}}}, {1, 0, 0x03, {{0x82, "Interrupt", 4}}}}},
      // Hubs: one status-change interrupt IN; the high-speed one has a second
      // alternate setting (multiple transaction translators).
      {"05f3:0081", {{0, 0, 0x09, {{0x81, "Interrupt", 1}}}}},
      {"0409:0058", {{0, 0, 0x09, {{0x81, "Interrupt", 1}}}}},
      {"17ef:1005", {{0, 0, 0x09, {{0x81, "Interrupt", 1}}}, {0, 1, 0x09, {{0x81, "Interrupt", 1}}}}},
      {"8087:0020", {{0, 0, 0x09, {{0x81, "Interrupt", 1}}}}},
      {"1d6b:0002", {{0, 0, 0x09, {{0x81, "Interrupt", 4}}}}},
  };
  return table;
}

std::vector<ExpectedInterface> interfacesOf(const ParsedDescriptor& configuration) {
  std::vector<ExpectedInterface> out;
  for (const auto& child : configuration.children) {
    if (child.kind != DescriptorKind::interface) continue;
    ExpectedInterface i{child.fieldValue("bInterfaceNumber").value_or(999),
                        child.fieldValue("bAlternateSetting").value_or(999),
                        child.fieldValue("bInterfaceClass").value_or(999),
                        {}};
    for (const auto& grandchild : child.children) {
      if (grandchild.kind != DescriptorKind::endpoint) continue;
      const auto attributes = grandchild.fieldValue("bmAttributes").value_or(0);
      i.endpoints.push_back({grandchild.fieldValue("bEndpointAddress").value_or(999),
                             DescriptorParser::transferTypeName(attributes),
                             grandchild.fieldValue("wMaxPacketSize").value_or(0) & 0x7FF});
    }
    out.push_back(std::move(i));
  }
  return out;
}

// The identity of a recorded device: its IDs and strings from sysfs, its
// interfaces from the decoded configurations.
DeviceIdentity identityOf(const testing::RecordedUSBDevice& device,
                          const std::vector<const ParsedDescriptor*>& configurations) {
  DeviceIdentity identity;
  identity.vendorID = static_cast<std::uint16_t>(std::stoul(device.attribute("idVendor").value_or("0"), nullptr, 16));
  identity.productID = static_cast<std::uint16_t>(std::stoul(device.attribute("idProduct").value_or("0"), nullptr, 16));
  identity.manufacturer = device.attribute("manufacturer");
  identity.product = device.attribute("product");
  for (const ParsedDescriptor* c : configurations) {
    for (const auto& child : c->children) {
      if (child.kind != DescriptorKind::interface) continue;
      DeviceIdentity::Interface i;
      i.number = static_cast<std::int64_t>(child.fieldValue("bInterfaceNumber").value_or(0));
      i.alternateSetting = static_cast<std::int64_t>(child.fieldValue("bAlternateSetting").value_or(0));
      i.interfaceClass = static_cast<std::uint8_t>(child.fieldValue("bInterfaceClass").value_or(0));
      i.interfaceSubClass = static_cast<std::uint8_t>(child.fieldValue("bInterfaceSubClass").value_or(0));
      i.interfaceProtocol = static_cast<std::uint8_t>(child.fieldValue("bInterfaceProtocol").value_or(0));
      identity.interfaces.push_back(i);
    }
  }
  return identity;
}

TEST(RealDevices, EveryDeviceDecodesAsRecorded) {
  POLLWICK_REQUIRE_FIXTURES();
  int configurations = 0;
  for (const testing::RecordedUSBDevice& device : testing::recordedUSBDevices()) {
    SCOPED_TRACE(device.recording.filename().string() + " " + device.path);
    const std::string key =
        device.attribute("idVendor").value_or("?") + ":" + device.attribute("idProduct").value_or("?");
    const auto expected = expectedInterfaces().find(key);
    ASSERT_NE(expected, expectedInterfaces().end()) << "no expectations for " << key;

    // sysfs "speed" is in Mbit/s; SuperSpeed starts at 5000.
    const bool superSpeed = std::stoi(device.attribute("speed").value_or("0")) >= 5000;
    ASSERT_GT(device.descriptors.size(), 18u);
    const DescriptorAnalysis analysis =
        DescriptorParser::parse(device.descriptors, DescriptorBufferKind::device, superSpeed);
    // Well-formed devices: no error, and no warning either (none of their
    // fields breaks a rule, so any finding would be a false alarm).
    for (const auto& issue : analysis.allIssues()) ADD_FAILURE() << issue.message;
    ASSERT_FALSE(analysis.descriptors.empty());
    EXPECT_EQ(analysis.descriptors[0].kind, DescriptorKind::device);
    EXPECT_EQ(fieldNamed(analysis.descriptors[0], "idVendor").display, "0x" + [&] {
      std::string id = device.attribute("idVendor").value_or("");
      for (char& ch : id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return id;
    }());
    // The device descriptor, then the configurations.
    std::vector<const ParsedDescriptor*> walked;
    for (const auto& d : analysis.descriptors) {
      if (d.kind == DescriptorKind::configuration) walked.push_back(&d);
    }
    ASSERT_EQ(walked.size() + 1, analysis.descriptors.size());
    ASSERT_EQ(walked.size(), std::stoul(device.attribute("bNumConfigurations").value_or("0")));

    // None of these devices is a CDC or DFU function or a known converter,
    // probe or bootloader.
    const DeviceIdentity identity = identityOf(device, walked);
    EXPECT_FALSE(identity.interfaces.empty());
    EXPECT_TRUE(DeviceIdentification::serialFindings(identity).empty());
    EXPECT_TRUE(DeviceIdentification::dfuAndProbeFindings(identity).empty());

    for (const ParsedDescriptor* configuration : walked) {
      const ParsedDescriptor& c = *configuration;
      ++configurations;
      EXPECT_EQ(c.kind, DescriptorKind::configuration);
      // wTotalLength covers the whole set, which runs to the next set or the end.
      const ByteRange covered = c.coveredRange();
      EXPECT_EQ(c.fieldValue("wTotalLength"), static_cast<std::uint64_t>(covered.upperBound - covered.lowerBound));
      EXPECT_EQ(c.fieldValue("bNumInterfaces"), std::stoull(device.attribute("bNumInterfaces").value_or("0")));
      EXPECT_EQ(interfacesOf(c), expected->second);
      for (const auto& child : c.children) {
        if (child.kind != DescriptorKind::interface) continue;
        const auto endpoints = std::count_if(child.children.begin(), child.children.end(),
                                             [](const auto& d) { return d.kind == DescriptorKind::endpoint; });
        EXPECT_EQ(child.fieldValue("bNumEndpoints"), static_cast<std::uint64_t>(endpoints));
      }
    }

    // The recordings hold one configuration, the active one, whose values
    // the kernel also lists as attributes.
    const ParsedDescriptor& active = *walked.front();
    EXPECT_EQ(fieldNamed(active, "bConfigurationValue").display, device.attribute("bConfigurationValue"));
    std::string attributes = fieldNamed(active, "bmAttributes").display.substr(2);
    for (char& ch : attributes) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(attributes, device.attribute("bmAttributes"));
    // sysfs writes the power in mA, "100mA" or "  0mA".
    std::string power = device.attribute("bMaxPower").value_or("");
    power = power.substr(0, power.find("mA"));
    EXPECT_EQ(fieldNamed(active, "bMaxPower").meaning, fmt::format("Maximum bus power: {} mA (2 mA units).", power));
  }
  EXPECT_GE(configurations, 10);
}

// The keyboard's two HID interfaces announce report descriptors of 63 bytes
// (the size of the boot keyboard descriptor, decoded in hid_test.cpp) and
// 100 bytes.
TEST(RealDevices, KeyboardHIDDescriptors) {
  POLLWICK_REQUIRE_FIXTURES();
  std::vector<std::string> summaries;
  for (const testing::RecordedUSBDevice& device : testing::recordedUSBDevices()) {
    if (device.attribute("idVendor") != "05f3" || device.attribute("idProduct") != "0007") continue;
    const DescriptorAnalysis analysis = DescriptorParser::parse(device.descriptors, DescriptorBufferKind::device);
    for (const ParsedDescriptor* d : analysis.allDescriptors()) {
      if (d->kind == DescriptorKind::hid) summaries.push_back(d->summary);
    }
  }
  EXPECT_EQ(summaries, (std::vector<std::string>{"Report descriptor 63 bytes", "Report descriptor 100 bytes"}));
}

// Report descriptors recorded as the "report_descriptor" attribute of hid
// devices (the current recordings hold none): each decodes without an error
// into top-level collections, a keyboard's into a Generic Desktop /
// Keyboard application collection.
TEST(RealDevices, RecordedReportDescriptorsDecode) {
  POLLWICK_REQUIRE_FIXTURES();
  for (const testing::RecordedReportDescriptor& recorded : testing::recordedReportDescriptors()) {
    SCOPED_TRACE(recorded.recording.filename().string() + " " + recorded.path);
    ASSERT_FALSE(recorded.bytes.empty());
    const DescriptorAnalysis analysis = DescriptorParser::parse(recorded.bytes, DescriptorBufferKind::hidReport);
    for (const auto& issue : analysis.allIssues()) {
      EXPECT_NE(issue.severity, IssueSeverity::error) << issue.message;
    }
    const auto& items = analysis.descriptors.at(0).children;
    const auto collections = std::count_if(items.begin(), items.end(),
                                           [](const ParsedDescriptor& d) { return d.name == "Collection"; });
    EXPECT_GE(collections, 1);
    if (recorded.path.find("05F3:0007") != std::string::npos && items.size() >= 3 &&
        items[1].summary == "Usage (Keyboard (0x06))") {
      EXPECT_EQ(items[0].summary, "Usage Page (Generic Desktop (0x01))");
      EXPECT_EQ(items[2].summary, "Collection (Application)");
    }
  }
}

}  // namespace real_device_tests
}  // namespace
}  // namespace pollwick
