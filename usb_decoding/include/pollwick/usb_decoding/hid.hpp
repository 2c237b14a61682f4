#pragma once

// The Human Interface Device class: the HID class descriptor (type 0x21)
// that follows a HID interface in a configuration ("HID 1.11 §6.2.1"), and
// the parser of a whole HID report descriptor (the bytes a device returns for
// descriptor type 0x22, "HID 1.11 §6.2.2").
//
// The report parser is a syntactic walker with naming: it splits the bytes
// into short and long items, nests them by Collection and End Collection,
// names every item and its data (hid_usages.hpp) and tracks only the current
// usage page. It builds no report map: Report ID, Size and Count are shown
// but not collected per report; Push and Pop are shown but save and restore
// nothing (a usage after a Pop is named with the page last set by a Usage
// Page item); Usage Minimum and Maximum are named, not expanded. Collection
// depth is not limited: the parser works with an explicit stack and the
// resulting tree is walked, searched and destroyed without recursion
// (descriptor_model.hpp). Its JSON text form, like every JSON text, is
// limited to 512 levels (json::write refuses deeper trees).
//
// Both are pure functions that never fail: problems become issues on the
// item concerned. Time and memory are linear in the input.

#include <cstdint>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"
#include "pollwick/usb_decoding/hid_usages.hpp"

namespace pollwick::DescriptorParser {

// HID class descriptor, variable length, at least 9 bytes: bcdHID,
// bCountryCode, bNumDescriptors and one bDescriptorType[i] /
// wDescriptorLength[i] pair per class descriptor that fits in `length`.
ParsedDescriptor decodeHIDDescriptor(const ByteReader& reader, std::int64_t offset, std::int64_t length);

}  // namespace pollwick::DescriptorParser

namespace pollwick::HIDReportParser {

// The whole buffer as one report descriptor: a descriptor of kind
// `hidReport` named "HID Report Descriptor" whose children are the top-level
// items in buffer order, each Collection holding its items and, last, its
// End Collection. Offsets are buffer offsets.
ParsedDescriptor parse(const ByteReader& reader);

// Whether the bytes read as a report descriptor rather than as standard
// descriptors: a first item that is a global one (Usage Page, as report
// descriptors begin), and then an item stream that fills the buffer exactly
// with no reserved type and no tag HID 1.11 leaves undefined, holding at
// least one Collection, every one closed and none closed twice.
bool isReportDescriptor(ByteSpan bytes);

// The bit runs of a short item's prefix byte: "bTag" (7…4), "bType" (3…2)
// and "bSize" (1…0).
std::vector<BitField> prefixBits(std::uint8_t prefix);

}  // namespace pollwick::HIDReportParser
