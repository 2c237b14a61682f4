#include "pollwick/app_devices/topology_texts.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/reporting/device_export.hpp"
#include "pollwick/reporting/device_text.hpp"

namespace pollwick::topology_texts {

std::string_view caption() { return PlatformTexts::text(PlatformTexts::Key::topologyCaption); }

std::string_view symbolName(TopologyNode::Kind kind) {
  switch (kind) {
    case TopologyNode::Kind::controller: return "memorychip";
    case TopologyNode::Kind::hub: return "rectangle.connected.to.line.below";
    case TopologyNode::Kind::device: return "cable.connector";
    case TopologyNode::Kind::interface: return "square.split.2x1";
    case TopologyNode::Kind::other: return "circle.dotted";
  }
  return "circle.dotted";
}

std::string_view kindText(TopologyNode::Kind kind) {
  switch (kind) {
    case TopologyNode::Kind::controller: return "Host Controller";
    case TopologyNode::Kind::hub: return "Hub";
    case TopologyNode::Kind::device: return "Device";
    case TopologyNode::Kind::interface: return "Interface";
    case TopologyNode::Kind::other: return "Other";
  }
  return "Other";
}

std::string speedCell(const std::optional<USBSpeed>& speed) {
  if (!speed) return {};
  return fmt::format("{} \u00B7 {}", title(*speed), rateText(*speed));
}

std::string locationCell(const std::optional<std::uint32_t>& locationID) {
  if (!locationID) return {};
  return kernelNameOfLocation(*locationID).value_or(fmt::format("0x{:08X}", *locationID));
}

const std::array<device_texts::Column, 5>& topologyColumns() {
  static const std::array<device_texts::Column, 5> columns{{
      {"node", "Node", 200, 300, false, false},
      {"kind", "Kind", 70, 90, false, false},
      {"speed", "Speed", 90, 150, false, false},
      {"location", PlatformTexts::text(PlatformTexts::Key::deviceLocationTitle), 80, 92, false, true},
      {"detail", "Detail", 0, 0, false, false},
  }};
  return columns;
}

std::string topologyCell(const TopologyNode& node, TopologyColumn column) {
  switch (column) {
    case TopologyColumn::node: return node.title;
    case TopologyColumn::kind: return std::string(kindText(node.kind));
    case TopologyColumn::speed: return speedCell(node.speed);
    case TopologyColumn::location: return locationCell(node.locationID);
    case TopologyColumn::detail: return node.detail;
  }
  return {};
}

std::string topologyText(std::span<const TopologyNode> roots) { return Exporters::topologyText(roots); }

std::string topologyJSON(std::span<const TopologyNode> roots) {
  nlohmann::json list = nlohmann::json::array();
  for (const TopologyNode& node : roots) list.push_back(node.toJSON());
  return Exporters::encodeJSON(list);
}

std::vector<std::uint64_t> deviceIDs(const std::vector<USBDevice>& devices) {
  std::vector<std::uint64_t> ids;
  ids.reserve(devices.size());
  for (const USBDevice& d : devices) ids.push_back(d.id);
  return ids;
}

bool openDevice(AppModel& model, std::uint64_t id) {
  if (!model.deviceWithRegistryID(id)) return false;
  model.setSelection(WorkspaceSelection::device(id));
  return true;
}

}  // namespace pollwick::topology_texts
