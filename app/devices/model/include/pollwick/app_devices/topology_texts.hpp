#pragma once

// The bus topology pane's rules, Qt-free: the caption, the symbol and text
// of each node kind, the cells of the outline's five columns, the export
// documents and which rows open a device page.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_devices/device_texts.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {
class AppModel;
}

namespace pollwick::topology_texts {

// "Logical tree reported by Linux (sysfs). Physical port layout isn't
// inferred."
std::string_view caption();
inline constexpr std::string_view textFileName = "usb-topology.txt";
inline constexpr std::string_view jsonFileName = "usb-topology.json";

// "memorychip", "rectangle.connected.to.line.below", "cable.connector",
// "square.split.2x1", "circle.dotted".
std::string_view symbolName(TopologyNode::Kind kind);
// "Host Controller", "Hub", "Device", "Interface", "Other".
std::string_view kindText(TopologyNode::Kind kind);
// "High Speed · 480 Mb/s", "Other · —"; empty without a speed.
std::string speedCell(const std::optional<USBSpeed>& speed);
// The kernel's name of the place the location ID encodes ("1-2.3", "usb1"
// for a bus), else "0x%08X"; empty without a location ID.
std::string locationCell(const std::optional<std::uint32_t>& locationID);

enum class TopologyColumn { node, kind, speed, location, detail };
// Node (200, 300), Kind (70, 90), Speed (90, 150), Port Path (80, 92),
// Detail.
const std::array<device_texts::Column, 5>& topologyColumns();
std::string topologyCell(const TopologyNode& node, TopologyColumn column);

// The forest as plain text ("No USB host controllers found in sysfs." when
// empty) and as a JSON array of nodes, keys sorted, absent speed and
// location left out.
std::string topologyText(std::span<const TopologyNode> roots);
std::string topologyJSON(std::span<const TopologyNode> roots);

// The registry IDs of the listed devices in list order: the tree is read
// again when they change.
std::vector<std::uint64_t> deviceIDs(const std::vector<USBDevice>& devices);
// Activating a row: selects the listed device with that registry ID and
// answers true; any other row (a controller, an interface, a device that
// has gone) does nothing.
bool openDevice(AppModel& model, std::uint64_t id);

}  // namespace pollwick::topology_texts
