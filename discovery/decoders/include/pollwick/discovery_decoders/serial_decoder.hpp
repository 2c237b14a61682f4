#pragma once

// The traffic of USB-to-serial adapters, read out of one captured transfer:
// CDC PSTN 1.2 class requests (line coding, control lines, break) and CDC
// notifications on the interrupt IN endpoint, justified by the capture's
// own descriptors or by the user's assumption for interfaces the capture
// says nothing about; and the vendor requests of FTDI and Silicon Labs
// CP210x converter chips (PL2303 and CH34x are only named), chosen by the
// device's entry in the known-device table. A vendor request of a device no
// entry names gets no decoding. Pure functions, callable from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/discovery_decoders/captured_device_info.hpp"
#include "pollwick/discovery_decoders/class_decoding.hpp"
#include "pollwick/usb_decoding/cdc.hpp"
#include "pollwick/usb_decoding/device_identification.hpp"

namespace pollwick::SerialDecoder {

// The decoding of a CDC request or notification, or of a converter chip's
// vendor request; nothing when no reading is justified. `device` and
// `identity` may be null; without `identity` the identity of `device` is
// used for vendor requests. Only `classRequestsAsCDC` of the assumptions is
// consulted.
std::optional<ClassDecoding> decode(const TransferEvent& event, const CapturedDeviceInfo* device,
                                    const DeviceIdentity* identity, const DecodingAssumptions& assumptions);

// A CDC class request with its setup packet, on the basis `basisText`
// (an assumption when `assumed`, else the captured descriptors).
ClassDecoding decodeCDCRequest(const TransferEvent& event, const SetupPacket& setup, std::string_view basisText,
                               bool assumed);
// The four payload rows of a line coding.
std::vector<ClassDecoding::Field> lineCodingFields(const CDC::LineCoding& coding);
// A CDC notification; `payload` holds at least the 8 header bytes.
ClassDecoding decodeNotification(const TransferEvent& event, ByteSpan payload, std::string_view basisText,
                                 bool assumed);
// The converter family of the first known-device entry matching `identity`;
// nothing for a null identity or when no entry matches.
std::optional<KnownDeviceEntry::Family> converterFamily(const DeviceIdentity* identity);

// FTDI vendor requests (names and fields as the public open-source drivers
// use them).
ClassDecoding decodeFTDIRequest(const TransferEvent& event, const SetupPacket& setup);
std::optional<std::string> ftdiRequestName(std::uint8_t bRequest);
// The set lines of the first modem-status byte: "CTS, DSR", or
// "No modem lines set".
std::string ftdiModemStatusText(std::uint8_t status);

// CP210x vendor requests (Silicon Labs AN571).
ClassDecoding decodeCP210xRequest(const TransferEvent& event, const SetupPacket& setup);
std::optional<std::string> cp210xRequestName(std::uint8_t bRequest);
// "8 data bits, parity None, 1 stop bit" for 0x0800.
std::string cp210xLineControlText(std::uint16_t lineControl);

}  // namespace pollwick::SerialDecoder
