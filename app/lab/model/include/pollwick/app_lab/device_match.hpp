#pragma once

// Whether a listed device is the one a record names by its vendor and
// product ID.

#include <cstdint>

#include "pollwick/discovery_sessions/direct_analysis_session.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

// Both IDs of the device known and equal to these: serial numbers and ports
// play no part.
bool matchesDeviceIDs(const USBDevice& device, std::uint16_t vendorID, std::uint16_t productID);
// Both IDs of the device known and equal to the direct-analysis session's.
bool matchesDirectSession(const USBDevice& device, const DirectAnalysisSession& session);

}  // namespace pollwick
