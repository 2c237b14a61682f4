#pragma once

// What the system knows about attached devices as plain text for people and
// spreadsheets: the detail block of one device, the device report of the
// whole list, the device list as CSV, the bus topology as an indented tree
// and a dump of a descriptor analysis. Pure functions; lines end with a line
// feed; numbers never depend on the locale. None of them fails.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "pollwick/core/date.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick::Exporters {

// The speed's name, " (", its nominal rate and " nominal)":
// "High Speed (480 Mb/s nominal)".
std::string speedText(USBSpeed speed);

// The display name, its underline of "=", one line per fact (labels padded
// to 26 characters, and at least one space before the value) and four lines
// per interface after an empty line.
std::string deviceDetailText(const USBDevice& device);

// "Pollwick device report", the time it was made, the detail block of every
// device and the export limitations.
std::string deviceReport(std::span<const USBDevice> devices, Date generatedAt = Date::now());

// The header and one line per device, 18 columns each.
std::string deviceListCSV(std::span<const USBDevice> devices);
// The 18 cells of one device, before quoting.
std::array<std::string, 18> deviceCSVRow(const USBDevice& device);
// One cell as a CSV field. Text that begins like a spreadsheet formula ("=",
// "+", "-", "@", a tab or a carriage return) gets a leading "'" (device and
// driver names come from outside); a field holding a comma, a
// double quote, a line feed or a carriage return is quoted, quotes doubled.
std::string deviceCSVField(std::string_view cell);

// The roots and their descendants, depth first, one line per node with
// "├─ ", "└─ " and "│  " marks; a sentence when there are no roots.
std::string topologyText(std::span<const TopologyNode> roots);
// Appends one node and everything below it after `prefix`.
void appendTopologyNode(std::string& out, const TopologyNode& node, std::string_view prefix, bool isLast);

// Every top-level descriptor with its fields, issues and children, then the
// analysis's own issues.
std::string descriptorAnalysisText(const DescriptorAnalysis& analysis);
// Appends one descriptor at `indent`, its children four spaces further in.
void appendDescriptor(std::string& out, const ParsedDescriptor& descriptor, std::string_view indent);

}  // namespace pollwick::Exporters
