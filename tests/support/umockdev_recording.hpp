#pragma once

// Reads the sysfs recordings of real USB devices in ../shared/fixtures/devices
// (umockdev's text format: one block per sysfs device, "P: <path>" first,
// then "A: name=value" attributes, "H: name=<hex>" binary attributes, "E:"
// udev properties and "L:" links).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "external_tools.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "test_paths.hpp"

namespace pollwick::testing {

// One USB device of a recording: a block with a "descriptors" file.
struct RecordedUSBDevice {
  std::filesystem::path recording;               // the file it was read from
  std::string path;                              // its sysfs path
  std::map<std::string, std::string> attributes; // "A:" lines, values as written
  Bytes descriptors;                             // the device descriptor, then every configuration set

  // An attribute with the padding sysfs writes around numbers removed
  // (" 2" gives "2"); nothing when the block lacks it.
  std::optional<std::string> attribute(const std::string& name) const {
    const auto found = attributes.find(name);
    if (found == attributes.end()) return std::nullopt;
    std::string value = found->second;
    value.erase(0, value.find_first_not_of(' '));
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
  }
};

// The USB devices of one recording, in file order.
inline std::vector<RecordedUSBDevice> readUmockdevRecording(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<RecordedUSBDevice> out;
  RecordedUSBDevice current;
  auto flush = [&] {
    if (!current.descriptors.empty()) out.push_back(current);
    current = RecordedUSBDevice{};
    current.recording = file;
  };
  flush();
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("P: ", 0) == 0) {
      flush();
      current.path = line.substr(3);
    } else if (line.rfind("H: descriptors=", 0) == 0) {
      current.descriptors = Hex::parse(line.substr(15)).value_or(Bytes{});
    } else if (line.rfind("A: ", 0) == 0) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) current.attributes[line.substr(3, eq - 3)] = line.substr(eq + 1);
    }
  }
  flush();
  return out;
}

// An attribute as sysfs gives it: a recording writes a closing newline as
// the two characters "\\n".
inline std::optional<std::string> recordedAttribute(const RecordedUSBDevice& device, const std::string& name) {
  auto value = device.attribute(name);
  if (value && value->size() >= 2 && value->compare(value->size() - 2, 2, "\\n") == 0) value->resize(value->size() - 2);
  return value;
}

inline bool isRootHub(const RecordedUSBDevice& device) { return recordedAttribute(device, "devpath") == "0"; }

// The *.umockdev recordings of fixturesDir()/devices in name order; empty
// when the folder is missing (guard with POLLWICK_REQUIRE_FIXTURES()).
inline std::vector<std::filesystem::path> umockdevRecordings() {
  const std::filesystem::path folder = fixturesDir() / "devices";
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".umockdev") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// One HID report descriptor of a recording: the "report_descriptor" binary
// attribute of a hid device block.
struct RecordedReportDescriptor {
  std::filesystem::path recording;
  std::string path;  // the sysfs path of the hid device
  Bytes bytes;
};

// The report descriptors of one recording, in file order.
inline std::vector<RecordedReportDescriptor> readUmockdevReportDescriptors(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<RecordedReportDescriptor> out;
  std::string path;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("P: ", 0) == 0) {
      path = line.substr(3);
    } else if (line.rfind("H: report_descriptor=", 0) == 0) {
      out.push_back({file, path, Hex::parse(line.substr(21)).value_or(Bytes{})});
    }
  }
  return out;
}

// Every report descriptor of every recording.
inline std::vector<RecordedReportDescriptor> recordedReportDescriptors() {
  std::vector<RecordedReportDescriptor> all;
  for (const auto& file : umockdevRecordings()) {
    auto some = readUmockdevReportDescriptors(file);
    all.insert(all.end(), some.begin(), some.end());
  }
  return all;
}

// Every USB device of every recording.
inline std::vector<RecordedUSBDevice> recordedUSBDevices() {
  std::vector<RecordedUSBDevice> devices;
  for (const auto& file : umockdevRecordings()) {
    auto some = readUmockdevRecording(file);
    devices.insert(devices.end(), some.begin(), some.end());
  }
  return devices;
}

// lsusb's listing (`output`, run over `recording`) as "VVVV:PPPP" → how
// many times it lists that pair, root hubs left out.
inline std::map<std::string, int> lsusbDevicesWithoutRootHubs(const std::string& output,
                                                              const std::filesystem::path& recording) {
  std::set<std::pair<unsigned, unsigned>> rootHubs;
  for (const auto& device : readUmockdevRecording(recording)) {
    if (!isRootHub(device)) continue;
    rootHubs.emplace(std::stoul(recordedAttribute(device, "busnum").value_or("0")),
                     std::stoul(recordedAttribute(device, "devnum").value_or("0")));
  }
  std::map<std::string, int> out;
  for (const std::string& line : splitText(output, '\n')) {
    unsigned bus = 0, device = 0, vendor = 0, product = 0;
    if (std::sscanf(line.c_str(), "Bus %u Device %u: ID %x:%x", &bus, &device, &vendor, &product) != 4) continue;
    if (rootHubs.contains({bus, device})) continue;
    ++out[fmt::format("{:04X}:{:04X}", vendor, product)];
  }
  return out;
}

}  // namespace pollwick::testing
