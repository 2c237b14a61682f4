#pragma once

// Checks that a USB backend shows a sysfs recording as recorded: the same
// devices (root hubs are controllers), each field as its sysfs attribute
// has it, the cached configurations byte for byte, and a topology whose
// port chains are the recording's sysfs device names. The same checks run
// against the simulated bus and against the Linux backend under umockdev.

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pollwick/usb_access/libusb_user_clients.hpp"
#include "pollwick/usb_access/usb_backend.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::testing {

// "1-1.5.4" from a location ID (bus in the top byte, a nibble per port).
inline std::string portChain(std::uint32_t locationID) {
  std::string chain = fmt::format("{}-", locationID >> 24);
  for (int i = 0; i < 6; ++i) {
    const unsigned port = (locationID >> (20 - 4 * i)) & 0x0F;
    if (port == 0) break;
    chain += fmt::format("{}{}", i == 0 ? "" : ".", port);
  }
  return chain;
}

inline std::string sysfsName(const RecordedUSBDevice& device) {
  return std::filesystem::path(device.path).filename().string();
}

template <class T>
Observed<T> recordedNumber(const RecordedUSBDevice& device, const std::string& name, int base) {
  const auto text = recordedAttribute(device, name);
  if (!text) return Observed<T>::unavailable();
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value, base);
  if (error != std::errc() || end != text->data() + text->size()) return Observed<T>::unavailable();
  return static_cast<T>(value);
}

inline Observed<std::string> recordedText(const RecordedUSBDevice& device, const std::string& name) {
  auto text = recordedAttribute(device, name);
  if (!text || text->empty()) return Observed<std::string>::unavailable();
  return *text;
}

inline Observed<USBSpeed> recordedSpeed(const RecordedUSBDevice& device) {
  const auto text = recordedAttribute(device, "speed");
  if (text == "1.5") return USBSpeed::low;
  if (text == "12") return USBSpeed::full;
  if (text == "480") return USBSpeed::high;
  if (text == "5000") return USBSpeed::superSpeed;
  return Observed<USBSpeed>::unavailable();
}

// The recorded (non-root-hub) devices by sysfs name.
inline std::map<std::string, RecordedUSBDevice> recordedDevicesByName(const std::filesystem::path& file) {
  std::map<std::string, RecordedUSBDevice> out;
  for (const auto& device : readUmockdevRecording(file)) {
    if (!isRootHub(device)) out.emplace(sysfsName(device), device);
  }
  return out;
}

inline void expectDeviceMatchesRecording(const USBDevice& d, const RecordedUSBDevice& r) {
  SCOPED_TRACE(sysfsName(r));
  // Linux's device type, and a sysfs path that ends in the device's name.
  EXPECT_EQ(d.registryClass, "usb_device");
  EXPECT_TRUE(d.registryPath.starts_with("/sys/") && d.registryPath.ends_with("/" + sysfsName(r))) << d.registryPath;
  EXPECT_EQ(d.vendorID, recordedNumber<std::uint16_t>(r, "idVendor", 16));
  EXPECT_EQ(d.productID, recordedNumber<std::uint16_t>(r, "idProduct", 16));
  EXPECT_EQ(d.releaseNumber, recordedNumber<std::uint16_t>(r, "bcdDevice", 16));
  ASSERT_GE(r.descriptors.size(), 18u);
  EXPECT_EQ(d.usbVersion, Observed<std::uint16_t>(static_cast<std::uint16_t>(r.descriptors[2] | (r.descriptors[3] << 8))));
  EXPECT_EQ(d.deviceClass, recordedNumber<std::uint8_t>(r, "bDeviceClass", 16));
  EXPECT_EQ(d.deviceSubClass, recordedNumber<std::uint8_t>(r, "bDeviceSubClass", 16));
  EXPECT_EQ(d.deviceProtocol, recordedNumber<std::uint8_t>(r, "bDeviceProtocol", 16));
  EXPECT_EQ(d.maxPacketSize0, recordedNumber<std::uint8_t>(r, "bMaxPacketSize0", 10));
  EXPECT_EQ(d.numberOfConfigurations, recordedNumber<std::uint8_t>(r, "bNumConfigurations", 10));
  EXPECT_EQ(d.currentConfiguration, recordedNumber<std::uint8_t>(r, "bConfigurationValue", 10));
  EXPECT_EQ(d.manufacturer, recordedText(r, "manufacturer"));
  EXPECT_EQ(d.product, recordedText(r, "product"));
  EXPECT_EQ(d.serialNumber, recordedText(r, "serial"));
  EXPECT_EQ(d.speed, recordedSpeed(r));
  ASSERT_TRUE(d.locationID.hasValue());
  EXPECT_EQ(portChain(*d.locationID.get()), sysfsName(r));
}

// Device list, fields and cached configurations.
inline void expectDevicesMatchRecording(USBBackend& backend, const std::filesystem::path& file) {
  const auto recorded = recordedDevicesByName(file);
  const std::vector<USBDevice> devices = backend.devices();
  ASSERT_EQ(devices.size(), recorded.size());
  EXPECT_TRUE(std::is_sorted(devices.begin(), devices.end(), [](const USBDevice& a, const USBDevice& b) {
    return *a.locationID.get() < *b.locationID.get();
  }));
  std::set<std::uint64_t> ids;
  for (const USBDevice& d : devices) {
    ids.insert(d.id);
    ASSERT_TRUE(d.locationID.hasValue());
    const auto found = recorded.find(portChain(*d.locationID.get()));
    ASSERT_NE(found, recorded.end()) << portChain(*d.locationID.get());
    expectDeviceMatchesRecording(d, found->second);

    const auto cached = backend.cachedConfigurationDescriptors(d);
    const auto* blobs = std::get_if<std::vector<DescriptorBlob>>(&cached);
    ASSERT_NE(blobs, nullptr) << std::get<USBAccessError>(cached).description();
    // Each configuration, then the device descriptor the file begins with.
    const std::uint8_t* count = d.numberOfConfigurations.get();
    ASSERT_EQ(blobs->size(), 1 + std::max<std::size_t>(1, count != nullptr ? *count : 0));
    EXPECT_EQ(blobs->back().kind, DescriptorBufferKind::device);
    EXPECT_EQ(blobs->back().source, DataSource::osCachedDescriptor);
    EXPECT_EQ(blobs->back().bytes, LinuxDescriptors::device(found->second.descriptors));
    for (std::size_t i = 0; i + 1 < blobs->size(); ++i) {
      const DescriptorBlob& blob = (*blobs)[i];
      EXPECT_EQ(blob.source, DataSource::osCachedDescriptor);
      EXPECT_EQ(blob.bytes, LinuxDescriptors::configuration(found->second.descriptors, static_cast<std::uint8_t>(i)));
      // Named by its bConfigurationValue, as the decoded tree names it.
      ASSERT_GE(blob.bytes.size(), 6u);
      EXPECT_EQ(blob.title, fmt::format("Configuration {}", blob.bytes[5]));
      EXPECT_EQ(blob.note, fmt::format("Configuration index {}", i));
    }
  }
  EXPECT_EQ(ids.size(), devices.size()) << "registry entry IDs are unique";
}

// The topology: one controller per root hub; below it hubs and devices whose
// port chains are the recording's sysfs names, each one port below its
// parent.
inline void expectTopologyMatchesRecording(USBBackend& backend, const std::filesystem::path& file) {
  const auto recorded = recordedDevicesByName(file);
  std::size_t rootHubs = 0;
  for (const auto& device : readUmockdevRecording(file)) rootHubs += isRootHub(device) ? 1 : 0;

  const std::vector<TopologyNode> forest = backend.topology();
  ASSERT_EQ(forest.size(), rootHubs);
  std::set<std::string> chains;
  std::function<void(const TopologyNode&, const std::string&)> walk = [&](const TopologyNode& node,
                                                                         const std::string& above) {
    std::string here = above;
    if (node.kind == TopologyNode::Kind::hub || node.kind == TopologyNode::Kind::device) {
      ASSERT_TRUE(node.locationID.has_value()) << node.title;
      here = portChain(*node.locationID);
      const auto found = recorded.find(here);
      ASSERT_NE(found, recorded.end()) << here;
      EXPECT_EQ(node.kind == TopologyNode::Kind::hub, recordedAttribute(found->second, "bDeviceClass") == "09") << here;
      const auto cut = here.find_last_of(".-");
      EXPECT_EQ(here.substr(0, cut), above) << "one port below its parent";
      chains.insert(here);
    }
    for (const TopologyNode& child : node.children) walk(child, here);
  };
  for (const TopologyNode& controller : forest) {
    EXPECT_EQ(controller.kind, TopologyNode::Kind::controller) << controller.title;
    ASSERT_TRUE(controller.locationID.has_value());
    const std::string bus = fmt::format("{}", *controller.locationID >> 24);
    for (const TopologyNode& child : controller.children) walk(child, bus);
  }
  std::set<std::string> names;
  for (const auto& [name, device] : recorded) names.insert(name);
  EXPECT_EQ(chains, names);
}

}  // namespace pollwick::testing
