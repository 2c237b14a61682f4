#pragma once

// The item types and tags of HID report descriptors that the parser and the
// value texts act on.

#include <cstdint>

namespace pollwick::usb_decoding_detail::hid {

// Item types (bits 3…2 of a short item's prefix).
inline constexpr std::uint8_t main = 0;
inline constexpr std::uint8_t global = 1;
inline constexpr std::uint8_t local = 2;
inline constexpr std::uint8_t reservedType = 3;

// Main item tags.
inline constexpr std::uint8_t inputTag = 8;
inline constexpr std::uint8_t outputTag = 9;
inline constexpr std::uint8_t collectionTag = 10;
inline constexpr std::uint8_t featureTag = 11;
inline constexpr std::uint8_t endCollectionTag = 12;

// Global item tags.
inline constexpr std::uint8_t usagePageTag = 0;
inline constexpr std::uint8_t logicalMinimumTag = 1;
inline constexpr std::uint8_t logicalMaximumTag = 2;
inline constexpr std::uint8_t unitExponentTag = 5;
inline constexpr std::uint8_t reportSizeTag = 7;
inline constexpr std::uint8_t reportIDTag = 8;
inline constexpr std::uint8_t reportCountTag = 9;
inline constexpr std::uint8_t popTag = 11;  // the last one HID 1.11 defines

// Local item tags.
inline constexpr std::uint8_t usageMaximumTag = 2;
inline constexpr std::uint8_t delimiterTag = 10;  // the last one HID 1.11 defines

// The prefix byte of a long item.
inline constexpr std::uint8_t longItemPrefix = 0xFE;

}  // namespace pollwick::usb_decoding_detail::hid
