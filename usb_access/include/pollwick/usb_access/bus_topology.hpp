#pragma once

// The USB bus as a forest of `TopologyNode` records: one tree per host
// controller, with hubs and devices below it and, under each device, one
// node per interface (before the devices plugged into a hub). Read afresh
// from the registry on each call.

#include <string_view>
#include <vector>

#include "pollwick/core/date.hpp"
#include "pollwick/usb_access/usb_platform.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick::BusTopology {

// Between the pieces of a node's detail.
inline constexpr std::string_view detailSeparator = " \u00B7 ";

// The trees below the registry's root in the USB plane, in registry order.
std::vector<TopologyNode> build(USBRegistryAccess& registry, Date now);
// The node of one registry entry, with everything below it.
TopologyNode node(USBRegistryAccess& registry, RegistryEntryID entry, Date now);
// The node of one interface of a device.
TopologyNode interfaceNode(const USBInterfaceInfo& interface);

}  // namespace pollwick::BusTopology
