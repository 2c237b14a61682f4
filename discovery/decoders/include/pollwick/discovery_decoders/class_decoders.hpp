#pragma once

// One captured transfer offered to every class and vendor decoder: the
// serial-converter and CDC decoder first, then the DFU decoder. Each decides
// for itself whether the transfer is its own; the captured descriptors
// always win over the user's assumptions. Pure, callable from any thread.

#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/discovery_decoders/captured_device_info.hpp"
#include "pollwick/discovery_decoders/class_decoding.hpp"
#include "pollwick/usb_decoding/device_identification.hpp"

namespace pollwick::ClassDecoders {

// Zero, one or two decodings (CDC before DFU). `device` and `identity` may
// be null.
std::vector<ClassDecoding> decode(const TransferEvent& event, const CapturedDeviceInfo* device,
                                  const DeviceIdentity* identity, const DecodingAssumptions& assumptions);

}  // namespace pollwick::ClassDecoders
