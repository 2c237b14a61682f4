#pragma once

// Decoders of the device-level descriptors of USB 2.0 chapter 9: the device
// descriptor (type 0x01), the device qualifier descriptor (0x06) and the
// string descriptor (0x03), either string descriptor 0 (the language IDs) or
// a text string.
//
// Each decoder takes the reader over the whole buffer, the descriptor's
// buffer offset and its available length (bLength, or fewer when the buffer
// ends first) and returns the decoded descriptor with no children. They never
// fail and never read outside the buffer.

#include <cstdint>
#include <string>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"

namespace pollwick::DescriptorParser {

// Device descriptor, 18 bytes ("USB 2.0 §9.6.1").
ParsedDescriptor decodeDevice(const ByteReader& reader, std::int64_t offset, std::int64_t length);

// Device qualifier descriptor, 10 bytes ("USB 2.0 §9.6.2").
ParsedDescriptor decodeDeviceQualifier(const ByteReader& reader, std::int64_t offset, std::int64_t length);

// String descriptor ("USB 2.0 §9.6.7"): the list of language IDs when
// `isLanguageList`, otherwise UTF-16LE text.
ParsedDescriptor decodeString(const ByteReader& reader, std::int64_t offset, std::int64_t length,
                              bool isLanguageList);

// UTF-16LE bytes to UTF-8 text: bytes in pairs, low byte first; a last
// unpaired byte is ignored; an unpaired surrogate becomes U+FFFD.
std::string utf16LEText(ByteSpan bytes);

}  // namespace pollwick::DescriptorParser
