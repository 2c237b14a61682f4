#pragma once

// Decoders of the Binary device Object Store: the BOS descriptor
// (bDescriptorType 0x0F) and the Device Capability descriptors (0x10) that
// follow it ("USB 3.2 §9.6.2"). Capability types 2 (USB 2.0 Extension), 3
// (SuperSpeed USB), 4 (Container ID), 5 (Platform) and 10 (SuperSpeedPlus) are
// decoded field by field; every other type is shown as raw bytes.
//
// Each decoder takes the reader over the whole buffer, the descriptor's
// buffer offset and its available length (bLength, or fewer when the buffer
// ends first) and returns the decoded descriptor with no children. They never
// fail and never read outside the buffer.

#include <cstdint>
#include <string>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"

namespace pollwick::DescriptorParser {

// BOS descriptor, 5 bytes.
ParsedDescriptor decodeBOS(const ByteReader& reader, std::int64_t offset, std::int64_t length);

// One Device Capability descriptor, at least 3 bytes.
ParsedDescriptor decodeDeviceCapability(const ByteReader& reader, std::int64_t offset, std::int64_t length);

// Structure checks of a finished BOS whose capability descriptors have been
// collected as its children: bNumDeviceCaps against their number, and
// wTotalLength against the bytes the BOS and its children cover. Does nothing
// to a descriptor of another kind.
void closeBOS(ParsedDescriptor& bos);

// The bit runs of a USB 2.0 Extension bmAttributes: LPM, BESL & Alternate
// HIRD, Baseline BESL valid, Deep BESL valid, then the reserved bit 0 and the
// reserved bits 31…16 (with a violation when they are not 0).
std::vector<BitField> usb2ExtensionBits(std::uint32_t value);

// The names of the speeds set in bits 0 to 3 of wSpeedsSupported ("Low",
// "Full", "High", "SuperSpeed Gen 1") joined with ", "; empty when none is.
std::string speedsSupportedText(std::uint64_t value);

// "Lowest speed with full functionality: <name>." for bFunctionalitySupport.
std::string functionalitySupportText(std::uint64_t value);

// 16 bytes as a UUID in the mixed-endian form USB stores UUIDs in
// ("D8DD60DF-4589-4CC7-9CD2-659D9E648A9F"); any other number of bytes as hex
// bytes separated by single spaces.
std::string uuidText(ByteSpan bytes);

}  // namespace pollwick::DescriptorParser
