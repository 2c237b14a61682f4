#pragma once

// Decoders of the descriptors that follow an endpoint or an interface, or
// that nothing else recognises: the SuperSpeed Endpoint Companion (type
// 0x30), the SuperSpeedPlus Isochronous Endpoint Companion (0x31), the
// generic class-specific interface and endpoint descriptors (0x24 and 0x25)
// for classes without a decoder of their own, and every other type.
//
// Each decoder sees only its own bytes: the reader over the whole buffer, the
// descriptor's buffer offset and its available length (bLength, or fewer when
// the buffer ends first). It returns the decoded descriptor with no children,
// never fails and never reads outside the buffer.

#include <cstdint>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"

namespace pollwick::DescriptorParser {

// SuperSpeed Endpoint Companion, 6 bytes ("USB 3.2 §9.6.7").
ParsedDescriptor decodeSuperSpeedCompanion(const ByteReader& reader, std::int64_t offset, std::int64_t length);

// SuperSpeedPlus Isochronous Endpoint Companion, 8 bytes ("USB 3.2 §9.6.8").
ParsedDescriptor decodeSuperSpeedPlusIsochCompanion(const ByteReader& reader, std::int64_t offset,
                                                    std::int64_t length);

// A class-specific descriptor no class decoder claims: its subtype and raw
// bytes. `isEndpoint` is true for type 0x25 (class-specific endpoint), false
// for 0x24 (class-specific interface) and for a type 0x21 descriptor of a
// class that is neither HID nor DFU; a type other than 0x24 and 0x25 has no
// subtype, and all its bytes after the header are shown raw.
ParsedDescriptor decodeClassSpecific(const ByteReader& reader, std::int64_t offset, std::int64_t length,
                                     bool isEndpoint);

// A descriptor of any other type, shown as raw bytes; types from 0x40 up are
// taken as vendor or class descriptors.
ParsedDescriptor decodeUnknown(const ByteReader& reader, std::int64_t offset, std::int64_t length);

}  // namespace pollwick::DescriptorParser
