#pragma once

// The device browser's texts, Qt-free: how a device's reported facts read in
// the device table, the detail pane's header and tabs, the overview, the
// interfaces table and the power tab, with the column tables of the two
// tables and the symbol that stands for a device. A fact the system did not
// report reads "Unavailable" or "Not Supported", never an invented value.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/observed.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick::device_texts {

inline constexpr std::string_view unavailableText = "Unavailable";
inline constexpr std::string_view notSupportedText = "Not Supported";

// `format` of the value, or the text of the missing case.
template <class T, class F>
std::string observedText(const Observed<T>& value, F&& format) {
  switch (value.kind()) {
    case Observed<T>::Case::value: return format(value.value());
    case Observed<T>::Case::unavailable: return std::string(unavailableText);
    case Observed<T>::Case::notSupported: return std::string(notSupportedText);
  }
  return std::string(unavailableText);
}
// A reported text as it is.
std::string observedText(const Observed<std::string>& value);
// "Unavailable" or "Not Supported": drawn in the secondary colour.
bool isMissingText(std::string_view text);

// "0x046D", "0x03", "0x01100000"; registry entry IDs without leading zeros
// ("0xA90").
std::string hex16(const Observed<std::uint16_t>& value);
std::string hex8(const Observed<std::uint8_t>& value);
std::string locationText(const Observed<std::uint32_t>& value);
std::string registryIDText(std::uint64_t id);
// A release number: "2.10"; with its raw value: "2.10 (0x0210)".
std::string bcdText(const Observed<std::uint16_t>& value);
std::string bcdWithRawText(const Observed<std::uint16_t>& value);
// "0x03 HID".
std::string classCodeText(const Observed<std::uint8_t>& value);
// A decimal number.
std::string decimalText(const Observed<std::uint8_t>& value);

// "High Speed", or the missing case.
std::string speedTitle(const Observed<USBSpeed>& speed);
// "High Speed · 480 Mb/s nominal", "Other · — nominal".
std::string speedText(USBSpeed speed);

// The design's symbol name for a device, by its primary class ("keyboard"
// for HID, "cable.connector" when no class is known).
std::string_view symbolName(const USBDevice& device);

// ---- Device list ----

// The class menu's item: "HID (0x03)".
std::string classItemTitle(std::uint8_t code);
// "2 of 5 devices".
std::string countText(std::int64_t shown, std::int64_t total);

struct Column {
  std::string_view id;
  std::string_view title;
  int minimumWidth = 0;
  int idealWidth = 0;  // 0: not set
  bool fixed = false;
  bool monospaced = false;
};

enum class DeviceColumn {
  favorite, name, vendorID, productID, manufacturer, serialNumber, deviceClass, speed, usbVersion, release,
  location, registryID, firstSeen
};
const std::array<Column, 13>& deviceColumns();
const Column& column(DeviceColumn column);
// The text of a device's cell; empty for the star and for First Seen, whose
// time of day the view writes in the user's locale.
std::string deviceCell(const USBDevice& device, DeviceColumn column);

// ---- Detail pane ----

enum class DeviceTab { overview, interfaces, descriptors, registry, power };
const std::array<DeviceTab, 5>& allDeviceTabs();
std::string_view rawValue(DeviceTab tab);
// The tab a stored raw value names, or nothing.
std::optional<DeviceTab> deviceTabFromRaw(std::string_view raw);
std::string_view title(DeviceTab tab);

inline constexpr std::string_view cautionText = "Input or storage device";
inline constexpr std::string_view cautionHelp =
    "Pollwick handles input and storage devices with extra care. Nothing is sent to it unless you ask.";

struct Fact {
  std::string label;
  std::string value;  // shown as it is
  std::string note;   // empty: none
  friend bool operator==(const Fact&, const Fact&) = default;
};

struct FactSection {
  std::string title;
  std::vector<Fact> facts;
};

// Identity (7), USB (9) and Connection (8); `firstSeen` is the date as the
// user's locale writes it.
std::vector<FactSection> overviewSections(const USBDevice& device, const std::string& firstSeen);
// The title of the block below the facts that shows the device's path.
std::string_view registryPathTitle();

// ---- Interfaces tab ----

inline constexpr std::string_view noInterfacesTitle = "No Interfaces";
std::string_view noInterfacesMessage();
enum class InterfaceColumn { number, alternate, interfaceClass, subclass, protocol, name, driver, hidReport };
const std::array<Column, 8>& interfaceColumns();
const Column& column(InterfaceColumn column);
// "None" when the interface has no driver (drawn in the secondary colour).
std::string interfaceCell(const USBInterfaceInfo& info, InterfaceColumn column);
inline constexpr std::string_view noDriverText = "None";

// ---- Power tab ----

std::string_view powerReportedTitle();
// Allocated Current, Sink Capability, Failed Power Request: "500 mA".
std::vector<Fact> powerFacts(const USBPowerInfo& power);
inline constexpr std::string_view powerConfigurationTitle = "From the configuration descriptor";
inline constexpr std::string_view powerConfigurationText =
    "bMaxPower is shown in the Descriptors tab with the configuration descriptor (declared by the device, not "
    "measured).";
inline constexpr std::string_view powerMeasuredTitle = "Measured";
std::string_view powerMeasuredText();

}  // namespace pollwick::device_texts
