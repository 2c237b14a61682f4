#include "pollwick/usb_access/bus_topology.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "pollwick/core/utf8.hpp"
#include "pollwick/usb_access/access_rules.hpp"
#include "pollwick/usb_access/usb_backend.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"

namespace pollwick::BusTopology {

namespace {

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    if (!out.empty()) out += detailSeparator;
    out += piece;
  }
  return out;
}

}  // namespace

TopologyNode interfaceNode(const USBInterfaceInfo& interface) {
  TopologyNode node;
  node.id = interface.id;
  node.kind = TopologyNode::Kind::interface;
  const std::uint8_t* number = interface.number.get();
  node.title = "Interface " + (number != nullptr ? fmt::format("{}", *number) : std::string("?"));
  if (const std::uint8_t* alternate = interface.alternateSetting.get(); alternate != nullptr && *alternate != 0) {
    node.title += fmt::format(" alt {}", *alternate);
  }
  std::vector<std::string> pieces;
  if (const std::uint8_t* c = interface.interfaceClass.get()) pieces.push_back(USBCodes::className(*c));
  if (!interface.drivers.empty()) pieces.push_back(interface.drivers.front().className);
  node.detail = joined(pieces);
  return node;
}

TopologyNode node(USBRegistryAccess& registry, RegistryEntryID entry, Date now) {
  TopologyNode out;
  out.id = entry;
  std::vector<TopologyNode> below;
  for (RegistryEntryID child : registry.children(entry, RegistryPlane::usb)) below.push_back(node(registry, child, now));

  if (registry.conformsTo(entry, RegistryClass::usbHostDevice)) {
    const USBDevice device = RegistryReading::device(registry, entry, now);
    for (const USBInterfaceInfo& interface : device.interfaces) out.children.push_back(interfaceNode(interface));
    out.kind = device.isHub() ? TopologyNode::Kind::hub : TopologyNode::Kind::device;
    out.title = device.displayName();
    std::vector<std::string> pieces{device.vidPidText()};
    if (const USBSpeed* speed = device.speed.get()) pieces.emplace_back(title(*speed));
    out.detail = joined(pieces);
    if (const USBSpeed* speed = device.speed.get()) out.speed = *speed;
    if (const std::uint32_t* location = device.locationID.get()) out.locationID = *location;
  } else {
    const PropertyValue::Dictionary properties = registry.properties(entry).value_or(PropertyValue::Dictionary{});
    const std::string className = validUTF8(registry.className(entry).value_or("?"));
    const auto revision = RegistryReading::number(properties, {RegistryKey::hostControllerProtocolRevision});
    const bool hasRevision = std::any_of(properties.begin(), properties.end(), [](const PropertyEntry& p) {
      return p.key == RegistryKey::hostControllerProtocolRevision;
    });
    // A host controller is known by the registry (on Linux every root hub is
    // one, whatever its driver is named), by its class name or by the
    // protocol revision only controllers publish.
    const bool controller = registry.conformsTo(entry, RegistryClass::usbHostController) ||
                            DriverNames::isHostController(className) || hasRevision;
    out.kind = controller ? TopologyNode::Kind::controller : TopologyNode::Kind::other;
    out.title = className;
    std::vector<std::string> pieces{validUTF8(registry.entryName(entry).value_or(""))};
    if (revision) pieces.push_back(fmt::format("xHCI revision 0x{:04X}", static_cast<std::uint64_t>(*revision)));
    pieces.erase(std::remove(pieces.begin(), pieces.end(), className), pieces.end());
    out.detail = joined(pieces);
    if (auto location = RegistryReading::number(properties, {RegistryKey::locationID})) {
      out.locationID = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*location));
    }
  }
  for (TopologyNode& child : below) out.children.push_back(std::move(child));
  return out;
}

std::vector<TopologyNode> build(USBRegistryAccess& registry, Date now) {
  std::vector<TopologyNode> out;
  for (RegistryEntryID child : registry.children(registry.rootEntry(), RegistryPlane::usb)) {
    out.push_back(node(registry, child, now));
  }
  return out;
}

}  // namespace pollwick::BusTopology
