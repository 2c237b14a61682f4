#pragma once

// The device browser's texts, Qt-free: the device table, the detail pane's
// header and tabs, the overview, the interfaces table and the power tab,
// with the column tables of the two tables. How one reported fact reads
// (hex and BCD numbers, classes, speeds, "Unavailable" and "Not Supported",
// the symbol of a device) is the shell's device_fact_texts.hpp, in the same
// namespace, which this header brings in.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_shell/device_fact_texts.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick::device_texts {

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
// What sysfs publishes of the device's power, by the attributes' sysfs
// names, each with its sysfs file as the note ("bMaxPower", "100 mA
// (declared)", "/sys/bus/usb/devices/1-2/bMaxPower"); an attribute the
// device's sysfs doesn't publish has no row.
std::vector<Fact> powerFacts(const USBDevice& device);
inline constexpr std::string_view powerConfigurationTitle = "From the configuration descriptor";
inline constexpr std::string_view powerConfigurationText =
    "bMaxPower is shown here as the active configuration descriptor declares it (declared by the device, not "
    "measured). The power/ attributes are as sysfs showed them when the device was last read.";
inline constexpr std::string_view powerMeasuredTitle = "Measured";
std::string_view powerMeasuredText();

}  // namespace pollwick::device_texts
