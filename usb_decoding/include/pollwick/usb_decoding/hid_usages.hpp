#pragma once

// The texts that make a HID report descriptor readable: item names, the
// display text of an item's data (signed numbers, usage pages and usages,
// Input/Output/Feature flag words, collection types), the sentence that
// explains the data, and the usage tables behind them. Pure functions.
//
// An item's type is 0 (Main), 1 (Global), 2 (Local) or 3 (Reserved), its tag
// 0 to 15, its value the little-endian unsigned value of its data bytes and
// its size the declared data size (0, 1, 2 or 4 bytes).

#include <cstdint>
#include <string>

namespace pollwick::HIDUsages {

// The usage page's name, matched on the whole value: "Generic Desktop",
// "Button", ...; "Vendor-defined" for 0xFF00 to 0xFFFF, "Reserved" for any
// page not listed (0 included).
std::string pageName(std::uint64_t page);

// The usage's name on `page`: "Button <n>" on the Button page ("No Button
// (0x00)" for 0), "<name> (<hex>)" for a named usage of the Generic Desktop,
// Consumer and FIDO Alliance pages, otherwise the hex text alone (two digits
// below 0x100, else at least four).
std::string usageName(std::uint64_t page, std::uint64_t usage);

}  // namespace pollwick::HIDUsages

namespace pollwick::HIDReportParser {

// "Usage Page", "Input", ...; "Reserved Item (type <t>, tag <g>)" for a
// combination the HID specification doesn't define.
std::string itemName(std::uint8_t type, std::uint8_t tag);

// The meaning of an item's data field; empty for most items.
std::string itemMeaning(std::uint8_t type, std::uint8_t tag);

// The display text of an item's data. `usagePage` is the usage page the
// parser currently holds; a four-byte usage carries its own page in its high
// 16 bits.
std::string valueText(std::uint8_t type, std::uint8_t tag, std::uint64_t value, std::int64_t size,
                      std::uint64_t usagePage);

}  // namespace pollwick::HIDReportParser
