#include "pollwick/reporting/device_text.hpp"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "pollwick/capture/transfer_csv.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/reporting/device_export.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"

namespace pollwick::Exporters {

namespace device_text_detail {

constexpr std::size_t labelWidth = 26;
constexpr std::size_t fieldNameWidth = 22;

// `text` cut or padded with spaces to exactly `width` characters.
std::string padded(std::string_view text, std::size_t width) {
  const std::size_t count = graphemeCount(text);
  if (count >= width) return std::string(firstGraphemes(text, width));
  std::string out(text);
  out.append(width - count, ' ');
  return out;
}

// The value through `format`, "Unavailable" or "Not Supported".
template <class T, class Format>
std::string observedText(const Observed<T>& value, Format format) {
  switch (value.kind()) {
    case Observed<T>::Case::value: return format(value.value());
    case Observed<T>::Case::unavailable: return "Unavailable";
    case Observed<T>::Case::notSupported: return "Not Supported";
  }
  return "Unavailable";
}

std::string text(const Observed<std::string>& value) {
  return observedText(value, [](const std::string& s) { return s; });
}
template <class T>
std::string hex4(const Observed<T>& value) {
  return observedText(value, [](auto v) { return fmt::format("0x{:04X}", v); });
}
template <class T>
std::string hex2(const Observed<T>& value) {
  return observedText(value, [](auto v) { return fmt::format("0x{:02X}", v); });
}
template <class T>
std::string decimal(const Observed<T>& value) {
  return observedText(value, [](auto v) { return fmt::to_string(v); });
}
std::string bcd(const Observed<std::uint16_t>& value) {
  return observedText(value, [](std::uint16_t v) { return USBCodes::bcdVersion(v); });
}
std::string classText(const Observed<std::uint8_t>& value) {
  return observedText(value, [](std::uint8_t v) { return fmt::format("0x{:02X} {}", v, USBCodes::className(v)); });
}

std::string driversText(const std::vector<USBDriverInfo>& drivers) {
  if (drivers.empty()) return "None";
  std::string out;
  for (const USBDriverInfo& d : drivers) {
    if (!out.empty()) out += ", ";
    out += d.className;
    if (d.bundleIdentifier) out += " (" + *d.bundleIdentifier + ")";
  }
  return out;
}

// The label padded to the column's width; a label that fills the column
// still gets one space before its value. Values hold device text: it stays
// on its line.
void appendLine(std::string& out, std::string_view label, std::string_view value) {
  out += padded(label, labelWidth);
  if (graphemeCount(label) >= labelWidth) out += ' ';
  out += visibleText(value);
  out += '\n';
}

std::string severityText(IssueSeverity severity) {
  switch (severity) {
    case IssueSeverity::info: return "INFO";
    case IssueSeverity::warning: return "WARNING";
    case IssueSeverity::error: return "ERROR";
  }
  return "INFO";
}

std::array<std::string_view, 18> csvColumns() {
  using PlatformTexts::Key;
  return {"Name",          "Vendor ID",
          "Product ID",    "Manufacturer",
          "Product",       "Serial Number",
          "bcdDevice",     "bcdUSB",
          "Class",         "Subclass",
          "Protocol",      "Speed",
          PlatformTexts::text(Key::deviceLocationTitle), PlatformTexts::text(Key::deviceRegistryIDColumnTitle),
          "Configuration", "Interfaces",
          "Drivers",       "First Seen"};
}

// Where the device sits, as Linux names it: its port path ("1-2.3") and
// its bus as lsusb writes it ("001").
std::string place(const USBDevice& device) {
  if (auto name = device.kernelName()) return *name;
  return observedText(device.locationID, [](std::uint32_t v) { return fmt::format("0x{:08X}", v); });
}
std::string bus(const USBDevice& device) {
  const auto number = device.busNumber();
  return number ? fmt::format("{:03}", *number) : "Unavailable";
}

void appendCSVLine(std::string& out, const auto& cells) {
  bool first = true;
  for (const auto& cell : cells) {
    if (!first) out += ',';
    first = false;
    out += deviceCSVField(cell);
  }
  out += '\n';
}

}  // namespace device_text_detail

std::string speedText(USBSpeed speed) {
  return fmt::format("{} ({} nominal)", title(speed), rateText(speed));
}

std::string deviceDetailText(const USBDevice& device) {
  using namespace device_text_detail;
  const std::string name = visibleText(device.displayName());
  std::string out = name + '\n';
  out.append(graphemeCount(name), '=');
  out += '\n';
  appendLine(out, "Vendor ID", hex4(device.vendorID));
  appendLine(out, "Product ID", hex4(device.productID));
  appendLine(out, "Manufacturer", text(device.manufacturer));
  appendLine(out, "Product", text(device.product));
  appendLine(out, "Serial Number", text(device.serialNumber));
  appendLine(out, "Device Release (bcdDevice)", bcd(device.releaseNumber));
  appendLine(out, "USB Version (bcdUSB)", bcd(device.usbVersion));
  appendLine(out, "Device Class", classText(device.deviceClass));
  appendLine(out, "Device Subclass", hex2(device.deviceSubClass));
  appendLine(out, "Device Protocol", hex2(device.deviceProtocol));
  appendLine(out, "Speed", observedText(device.speed, [](USBSpeed s) { return speedText(s); }));
  appendLine(out, PlatformTexts::text(PlatformTexts::Key::deviceLocationTitle), place(device));
  appendLine(out, PlatformTexts::text(PlatformTexts::Key::deviceRegistryIDTitle), bus(device));
  appendLine(out, "Registry Class", device.registryClass);
  appendLine(out, "Configuration", decimal(device.currentConfiguration));
  appendLine(out, "Configurations", decimal(device.numberOfConfigurations));
  for (const SysfsPowerFact& fact : device.sysfsPowerFacts()) appendLine(out, fact.name, fact.value);
  for (const USBInterfaceInfo& interface : device.interfaces) {
    out += '\n';
    appendLine(out, "Interface", decimal(interface.number) + " alt " + decimal(interface.alternateSetting));
    appendLine(out, "  Class", classText(interface.interfaceClass));
    appendLine(out, "  Name", text(interface.name));
    appendLine(out, "  Drivers", driversText(interface.drivers));
  }
  return out;
}

std::string deviceReport(std::span<const USBDevice> devices, Date generatedAt) {
  std::string out = "Pollwick device report\nGenerated " + iso8601(generatedAt) + "\n\n";
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (i > 0) out += '\n';
    out += deviceDetailText(devices[i]);
  }
  out += "\nLimitations\n";
  for (const std::string& note : deviceExportLimitations()) out += "- " + note + '\n';
  return out;
}

std::array<std::string, 18> deviceCSVRow(const USBDevice& device) {
  using namespace device_text_detail;
  std::string drivers;
  const auto addDrivers = [&](const std::vector<USBDriverInfo>& list) {
    for (const USBDriverInfo& d : list) {
      if (!drivers.empty()) drivers += ' ';
      drivers += d.className;
    }
  };
  addDrivers(device.drivers);
  for (const USBInterfaceInfo& interface : device.interfaces) addDrivers(interface.drivers);
  return {
      device.displayName(),
      hex4(device.vendorID),
      hex4(device.productID),
      text(device.manufacturer),
      text(device.product),
      text(device.serialNumber),
      bcd(device.releaseNumber),
      bcd(device.usbVersion),
      classText(device.deviceClass),
      hex2(device.deviceSubClass),
      hex2(device.deviceProtocol),
      observedText(device.speed, [](USBSpeed s) { return std::string(title(s)); }),
      place(device),
      bus(device),
      decimal(device.currentConfiguration),
      fmt::to_string(device.interfaces.size()),
      std::move(drivers),
      iso8601(device.firstSeen),
  };
}

std::string deviceCSVField(std::string_view cell) {
  std::string field;
  if (TransferCSV::startsLikeAFormula(cell)) field += '\'';
  field += cell;
  if (field.find_first_of(",\"\n\r") == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string deviceListCSV(std::span<const USBDevice> devices) {
  std::string out;
  device_text_detail::appendCSVLine(out, device_text_detail::csvColumns());
  for (const USBDevice& device : devices) device_text_detail::appendCSVLine(out, deviceCSVRow(device));
  return out;
}

void appendTopologyNode(std::string& out, const TopologyNode& node, std::string_view prefix, bool isLast) {
  out += prefix;
  out += isLast ? "└─ " : "├─ ";
  out += visibleText(node.title);
  if (!node.detail.empty()) out += "  [" + visibleText(node.detail) + "]";
  out += '\n';
  const std::string childPrefix = std::string(prefix) + (isLast ? "   " : "│  ");
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    appendTopologyNode(out, node.children[i], childPrefix, i + 1 == node.children.size());
  }
}

std::string topologyText(std::span<const TopologyNode> roots) {
  if (roots.empty()) return std::string(PlatformTexts::text(PlatformTexts::Key::topologyNoHostControllers)) + '\n';
  std::string out;
  for (std::size_t i = 0; i < roots.size(); ++i) appendTopologyNode(out, roots[i], "", i + 1 == roots.size());
  return out;
}

void appendDescriptor(std::string& out, const ParsedDescriptor& descriptor, std::string_view indent) {
  using namespace device_text_detail;
  out += fmt::format("{}{}  @{} len {}  {}\n", indent, visibleText(descriptor.name), descriptor.offset,
                     descriptor.length, visibleText(descriptor.summary));
  for (const DescriptorField& field : descriptor.fields) {
    out += indent;
    out += "  ";
    out += padded(field.name, fieldNameWidth);
    out += ' ';
    out += visibleText(field.display);
    if (!field.meaning.empty()) {
      out += "  — ";
      out += visibleText(field.meaning);
    }
    out += '\n';
  }
  for (const DescriptorIssue& issue : descriptor.issues) {
    out += fmt::format("{}  [{}] {} ({})\n", indent, severityText(issue.severity), visibleText(issue.message),
                       visibleText(issue.reference));
  }
  const std::string childIndent = std::string(indent) + "    ";
  for (const ParsedDescriptor& child : descriptor.children) appendDescriptor(out, child, childIndent);
}

std::string descriptorAnalysisText(const DescriptorAnalysis& analysis) {
  std::string out;
  for (const ParsedDescriptor& descriptor : analysis.descriptors) appendDescriptor(out, descriptor, "");
  for (const DescriptorIssue& issue : analysis.issues) {
    out += fmt::format("[{}] {}\n", device_text_detail::severityText(issue.severity), visibleText(issue.message));
  }
  return out;
}

}  // namespace pollwick::Exporters
