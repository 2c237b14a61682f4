#pragma once

// The texts of HID report items written straight into a buffer, for the
// report parser; hid_usages.hpp gives the same texts as strings.

#include <cstdint>

#include <fmt/format.h>

#include "pollwick/usb_decoding/descriptor_text.hpp"

namespace pollwick::usb_decoding_detail::hid {

// HIDUsages::pageName, appended to `out`.
void appendPageName(fmt::memory_buffer& out, std::uint64_t page);
// HIDUsages::usageName, appended to `out`.
void appendUsageName(fmt::memory_buffer& out, std::uint64_t page, std::uint64_t usage);
// HIDReportParser::valueText, appended to `out`.
void appendValueText(fmt::memory_buffer& out, std::uint8_t type, std::uint8_t tag, std::uint64_t value,
                     std::int64_t size, std::uint64_t usagePage);
// HIDReportParser::itemName and itemMeaning as texts kept for the life of
// the program (type 0 to 3, tag 0 to 15).
DescriptorText itemNameText(std::uint8_t type, std::uint8_t tag);
DescriptorText itemMeaningText(std::uint8_t type, std::uint8_t tag);

}  // namespace pollwick::usb_decoding_detail::hid
