#include "pollwick/app_devices/device_texts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::device_texts {

using PlatformTexts::Key;

// ---- Device list ----

std::string classItemTitle(std::uint8_t code) { return fmt::format("{} (0x{:02X})", USBCodes::className(code), code); }

std::string countText(std::int64_t shown, std::int64_t total) { return fmt::format("{} of {}", shown, countedText(total, "device", "devices")); }

const std::array<Column, 13>& deviceColumns() {
  static const std::array<Column, 13> columns{{
      {"favorite", "", 18, 18, true, false},
      {"name", "Name", 160, 220, false, false},
      {"vid", "VID", 56, 62, false, true},
      {"pid", "PID", 56, 62, false, true},
      {"manufacturer", "Manufacturer", 90, 140, false, false},
      {"serial", "Serial Number", 80, 120, false, true},
      {"class", "Class", 70, 110, false, false},
      {"speed", "Speed", 70, 110, false, false},
      {"usb", "USB", 36, 44, false, true},
      {"bcdDevice", "bcdDevice", 56, 64, false, true},
      {"location", PlatformTexts::text(Key::deviceLocationTitle), 80, 92, false, true},
      {"registry", PlatformTexts::text(Key::deviceRegistryIDColumnTitle), 80, 100, false, true},
      {"firstSeen", "First Seen", 64, 72, false, true},
  }};
  return columns;
}

const Column& column(DeviceColumn c) { return deviceColumns()[static_cast<std::size_t>(c)]; }

std::string deviceCell(const USBDevice& device, DeviceColumn c) {
  switch (c) {
    case DeviceColumn::favorite:
    case DeviceColumn::firstSeen: return {};
    case DeviceColumn::name: return device.displayName();
    case DeviceColumn::vendorID: return hex16(device.vendorID);
    case DeviceColumn::productID: return hex16(device.productID);
    case DeviceColumn::manufacturer: return observedText(device.manufacturer);
    case DeviceColumn::serialNumber: return observedText(device.serialNumber);
    case DeviceColumn::deviceClass: {
      const auto code = device.primaryClass();
      return code ? USBCodes::className(*code) : std::string(unavailableText);
    }
    case DeviceColumn::speed: return speedTitle(device.speed);
    case DeviceColumn::usbVersion: return bcdText(device.usbVersion);
    case DeviceColumn::release: return bcdText(device.releaseNumber);
    case DeviceColumn::location: return placeText(device);
    case DeviceColumn::registryID: return busText(device);
  }
  return {};
}

// ---- Detail pane ----

namespace tab_table {
struct Row {
  DeviceTab tab;
  std::string_view raw;
  std::string_view title;
};
const std::array<Row, 5>& rows() {
  static const std::array<Row, 5> table{{
      {DeviceTab::overview, "overview", "Overview"},
      {DeviceTab::interfaces, "interfaces", "Interfaces"},
      {DeviceTab::descriptors, "descriptors", "Descriptors"},
      {DeviceTab::registry, "registry", PlatformTexts::text(Key::dataSourceIORegistryTitle)},
      {DeviceTab::power, "power", "Power"},
  }};
  return table;
}
}  // namespace tab_table

const std::array<DeviceTab, 5>& allDeviceTabs() {
  static const std::array<DeviceTab, 5> tabs{DeviceTab::overview, DeviceTab::interfaces, DeviceTab::descriptors,
                                             DeviceTab::registry, DeviceTab::power};
  return tabs;
}

std::string_view rawValue(DeviceTab tab) { return tab_table::rows()[static_cast<std::size_t>(tab)].raw; }

std::optional<DeviceTab> deviceTabFromRaw(std::string_view raw) {
  for (const auto& row : tab_table::rows()) {
    if (row.raw == raw) return row.tab;
  }
  return std::nullopt;
}

std::string_view title(DeviceTab tab) { return tab_table::rows()[static_cast<std::size_t>(tab)].title; }

std::vector<FactSection> overviewSections(const USBDevice& d, const std::string& firstSeen) {
  const auto yesNo = [](const Observed<bool>& v) {
    return observedText(v, [](bool b) { return std::string(b ? "Yes" : "No"); });
  };
  std::string drivers;
  for (const auto& driver : d.drivers) {
    if (!drivers.empty()) drivers += ", ";
    drivers += driver.className;
  }
  if (d.drivers.empty()) drivers = "None attached to the device";

  std::vector<FactSection> out;
  out.push_back({"Identity",
                 {
                     {"Device Name", d.displayName(), {}},
                     {"Vendor ID", hex16(d.vendorID), {}},
                     {"Product ID", hex16(d.productID), {}},
                     {"Manufacturer", observedText(d.manufacturer), {}},
                     {"Product", observedText(d.product), {}},
                     {"Serial Number", observedText(d.serialNumber), {}},
                     {"Device Release Number", bcdWithRawText(d.releaseNumber),
                      "bcdDevice, set by the vendor. It isn't necessarily the firmware version."},
                 }});
  out.push_back({"USB",
                 {
                     {"USB Specification", bcdWithRawText(d.usbVersion), {}},
                     {"Device Class", classCodeText(d.deviceClass), {}},
                     {"Device Subclass", hex8(d.deviceSubClass), {}},
                     {"Device Protocol", hex8(d.deviceProtocol), {}},
                     {"Max Packet Size (EP0)", decimalText(d.maxPacketSize0), {}},
                     {"Connection Speed", observedText(d.speed, speedText),
                      "Signaling rate defined by the USB specification, not measured throughput."},
                     {"Configurations", decimalText(d.numberOfConfigurations), {}},
                     {"Current Configuration", decimalText(d.currentConfiguration), {}},
                     {"Interfaces", std::to_string(d.interfaces.size()), {}},
                 }});
  out.push_back({"Connection",
                 {
                     {std::string(PlatformTexts::text(Key::deviceLocationTitle)), placeText(d), {}},
                     {std::string(PlatformTexts::text(Key::deviceRegistryIDTitle)), busText(d), {}},
                     {"Registry Class", d.registryClass, {}},
                     {"Transport", observedText(d.tunneled, [](bool t) {
                        return std::string(t ? "USB tunneled over USB4 / Thunderbolt" : "USB");
                      }),
                      {}},
                     {"Built-in", yesNo(d.builtIn), {}},
                     {"Drivers", drivers, {}},
                     {"First Seen", firstSeen, std::string(PlatformTexts::text(Key::deviceFirstSeenNote))},
                     {"Status", "Connected", {}},
                 }});
  return out;
}

std::string_view registryPathTitle() { return PlatformTexts::text(Key::deviceRegistryPathTitle); }

// ---- Interfaces tab ----

std::string_view noInterfacesMessage() { return PlatformTexts::text(Key::deviceNoInterfacesMessage); }

const std::array<Column, 8>& interfaceColumns() {
  static const std::array<Column, 8> columns{{
      {"interface", "Interface", 56, 64, false, true},
      {"alt", "Alt", 28, 32, false, true},
      {"class", "Class", 100, 150, false, false},
      {"subclass", "Subclass", 56, 64, false, true},
      {"protocol", "Protocol", 56, 64, false, true},
      {"name", "Name", 80, 120, false, false},
      {"driver", "Driver", 0, 0, false, false},
      {"hidReport", "HID Report", 70, 80, false, true},
  }};
  return columns;
}

const Column& column(InterfaceColumn c) { return interfaceColumns()[static_cast<std::size_t>(c)]; }

std::string interfaceCell(const USBInterfaceInfo& info, InterfaceColumn c) {
  switch (c) {
    case InterfaceColumn::number: return decimalText(info.number);
    case InterfaceColumn::alternate: return decimalText(info.alternateSetting);
    case InterfaceColumn::interfaceClass: return classCodeText(info.interfaceClass);
    case InterfaceColumn::subclass: return hex8(info.interfaceSubClass);
    case InterfaceColumn::protocol: return hex8(info.interfaceProtocol);
    case InterfaceColumn::name: return observedText(info.name);
    case InterfaceColumn::driver: {
      if (info.drivers.empty()) return std::string(noDriverText);
      std::string out;
      for (const auto& driver : info.drivers) {
        if (!out.empty()) out += ", ";
        out += driver.className;
        if (driver.bundleIdentifier) out += fmt::format(" ({})", *driver.bundleIdentifier);
      }
      return out;
    }
    case InterfaceColumn::hidReport:
      return info.hidReportDescriptor ? fmt::format("{} bytes", info.hidReportDescriptor->size()) : "\u2014";
  }
  return {};
}

// ---- Power tab ----

std::string_view powerReportedTitle() { return PlatformTexts::text(Key::powerReportedTitle); }

std::vector<Fact> powerFacts(const USBDevice& device) {
  std::vector<Fact> out;
  for (SysfsPowerFact& fact : device.sysfsPowerFacts()) {
    out.push_back({std::move(fact.name), std::move(fact.value), std::move(fact.file)});
  }
  return out;
}

std::string_view powerMeasuredText() { return PlatformTexts::text(Key::powerMeasuredText); }

}  // namespace pollwick::device_texts
