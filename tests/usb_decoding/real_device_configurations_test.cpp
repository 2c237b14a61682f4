// Every configuration of the recorded real devices decodes to what anyone can
// read off their bytes and what the kernel wrote in sysfs, without an error.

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

#include "configuration_walk.hpp"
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

TEST(RealDevices, EveryConfigurationDecodesAsRecorded) {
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
    const auto walked = decoder_testing::walkConfigurations(device.descriptors, device.descriptors[0], superSpeed);
    ASSERT_EQ(walked.size(), std::stoul(device.attribute("bNumConfigurations").value_or("0")));

    for (const ParsedDescriptor& c : walked) {
      ++configurations;
      EXPECT_EQ(c.kind, DescriptorKind::configuration);
      // Well-formed devices: no error, and no warning either (none of their
      // fields breaks a rule, so any finding would be a false alarm).
      for (const auto& issue : c.subtreeIssues()) ADD_FAILURE() << issue.message;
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
    const ParsedDescriptor& active = walked.front();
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

}  // namespace real_device_tests
}  // namespace
}  // namespace pollwick
