#pragma once

// Decoders of the descriptors of a configuration descriptor set (USB 2.0
// chapter 9 with the USB 3.2 additions): configuration and other-speed
// configuration (bDescriptorType 0x02 and 0x07), interface (0x04), interface
// association (0x0B) and endpoint (0x05); and the structure checks a
// descriptor walker runs when it finishes an interface and a configuration.
//
// Each decoder takes the reader over the whole buffer, the descriptor's
// buffer offset and its available length (bLength, or fewer when the buffer
// ends first) and returns the decoded descriptor with no children. They never
// fail and never read outside the buffer.

#include <cstdint>
#include <optional>
#include <string>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"

namespace pollwick::DescriptorParser {

// Configuration descriptor ("USB 2.0 §9.6.3"), or the other-speed
// configuration descriptor ("USB 2.0 §9.6.4") when `isOtherSpeed`; 9 bytes.
// `superSpeed` is whether the device runs at SuperSpeed or faster (nothing
// when unknown); it decides the unit of bMaxPower.
ParsedDescriptor decodeConfiguration(const ByteReader& reader, std::int64_t offset, std::int64_t length,
                                     bool isOtherSpeed, std::optional<bool> superSpeed);

// Interface descriptor, 9 bytes ("USB 2.0 §9.6.5").
ParsedDescriptor decodeInterface(const ByteReader& reader, std::int64_t offset, std::int64_t length);

// Interface association descriptor, 8 bytes ("USB 3.2 §9.6.4 / IAD ECN").
ParsedDescriptor decodeInterfaceAssociation(const ByteReader& reader, std::int64_t offset, std::int64_t length);

// Endpoint descriptor, 7 bytes ("USB 2.0 §9.6.6").
ParsedDescriptor decodeEndpoint(const ByteReader& reader, std::int64_t offset, std::int64_t length);
// An endpoint descriptor of a USB Audio 1.0 or MIDI 1.0 interface: 9 bytes,
// bRefresh and bSynchAddress after bInterval ("Audio 1.0 §4.6.1.1"); a
// 7-byte one reads as above.
ParsedDescriptor decodeAudioEndpoint(const ByteReader& reader, std::int64_t offset, std::int64_t length);

// The endpoint transfer type names by bmAttributes bits 1…0: "Control",
// "Isochronous", "Bulk", "Interrupt".
std::string transferTypeName(std::uint64_t attributes);

// Structure check of a finished interface whose children have been
// collected: warns when bNumEndpoints differs from the number of endpoint
// descriptors among its direct children. Does nothing to a descriptor of
// another kind.
void closeInterface(ParsedDescriptor& interface);

// Structure checks of a finished configuration (or other-speed
// configuration) whose children, its interfaces already closed, have been
// collected: wTotalLength against the bytes its descriptors cover, and
// bNumInterfaces against the distinct interfaces with alternate setting 0.
// Does nothing to a descriptor of another kind.
void closeConfiguration(ParsedDescriptor& configuration);

}  // namespace pollwick::DescriptorParser
