#pragma once

// The seven class requests of USB Device Firmware Upgrade 1.1 (DFU_DETACH to
// DFU_ABORT), with ST's DfuSe commands in download block 0, read out of one
// captured transfer. A transfer is taken for DFU only on evidence: the
// capture's own descriptors declare the addressed interface as DFU, or the
// user chose to read class requests as DFU for interfaces the capture says
// nothing about. Decodes what the capture holds; pure functions, callable
// from any thread.

#include <optional>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/discovery_decoders/captured_device_info.hpp"
#include "pollwick/discovery_decoders/class_decoding.hpp"

namespace pollwick::DFUDecoder {

// The reference every DFU decoding names.
inline constexpr std::string_view reference = "DFU 1.1 §6";

// The decoding of a DFU class request (bmRequestType 0x21 or 0xA1, bRequest
// 0 to 6), or nothing when the transfer is not taken for one: not such a
// request, addressed to an interface that `device` declares with another
// class, or to one it does not know while `classRequestsAsDFU` is off.
// `device` may be null.
std::optional<ClassDecoding> decode(const TransferEvent& event, const CapturedDeviceInfo* device,
                                    bool classRequestsAsDFU);
std::optional<ClassDecoding> decode(const TransferEvent& event, const CapturedDeviceInfo* device,
                                    const DecodingAssumptions& assumptions);

// Whether the captured configuration of `device` holds a DFU functional
// descriptor announcing the DfuSe extension (bcdDFUVersion 0x011A). False
// without device information or without a captured configuration.
bool isDfuSe(const CapturedDeviceInfo* device);

}  // namespace pollwick::DFUDecoder
