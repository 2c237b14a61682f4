#pragma once

// Gathers a device's descriptors for the descriptor views through a backend:
// the configuration descriptors the system keeps for it (no bus traffic), and
// a short series of standard GET_DESCRIPTOR requests to the device (device
// descriptor, BOS for USB 2.01 and later, the language list and every string
// the device and configuration descriptors refer to). Nothing but
// GET_DESCRIPTOR is sent, and configurations never come from the device.
// Failures do not stop the series, except a failed language list, which ends
// it. The reader keeps no state; its calls block on each request in turn.

#include <cstdint>
#include <vector>

#include "pollwick/usb_access/usb_access_error.hpp"
#include "pollwick/usb_access/usb_backend.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

class DescriptorReader {
 public:
  struct Outcome {
    std::vector<DescriptorBlob> blobs;      // in request order
    std::vector<USBAccessError> errors;     // one per failed request, in request order
  };

  static constexpr std::uint16_t defaultLanguage = 0x0409;
  static constexpr std::uint16_t deviceDescriptorLength = 18;
  static constexpr std::uint16_t stringRequestLength = 255;

  // The backend is shared, not owned; it must outlive the reader's calls.
  explicit DescriptorReader(USBBackend& backend) : backend_(&backend) {}

  Outcome cachedConfigurations(const USBDevice& device) const;
  // The request series; `configurations` are configuration descriptor sets
  // the caller already holds (their string indexes are read).
  Outcome read(const USBDevice& device, const std::vector<DescriptorBlob>& configurations) const;

 private:
  USBBackend* backend_;
};

}  // namespace pollwick
