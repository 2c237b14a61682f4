#pragma once

// Names of the numeric codes of the USB specifications: release numbers in
// BCD, descriptor types, class codes, language IDs, device capability types
// and well-known platform capability UUIDs. Pure functions, no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pollwick::USBCodes {

// A release number written the USB way: 0x0210 gives "2.10", 0x1290
// "12.90". A digit above 9 stays a (lower-case) hex digit, as lsusb writes
// it: 0x0C90 gives "c.90", 0x01A0 "1.a0", 0xFFFF "ff.ff"; no two values share
// a text. isValidBCD tells whether every digit is decimal.
std::string bcdVersion(std::uint16_t value);

// True when each of the four hex digits of `value` is 0 to 9.
bool isValidBCD(std::uint16_t value);

// bDescriptorType name ("Device", "Class-Specific Interface", ...); "Unknown"
// for a type not listed.
std::string descriptorTypeName(std::uint8_t type);

// Class code name as used in bDeviceClass, bInterfaceClass and
// bFunctionClass; "Unassigned" for a code not listed.
std::string className(std::uint8_t code);

// LANGID name, compared on the whole 16-bit value; any other value gives
// "Language 0x" and the value in upper-case hex without leading zeros.
std::string languageName(std::uint16_t langID);

// bDevCapabilityType name; "Reserved" for 0x00 and every type not listed.
std::string capabilityTypeName(std::uint8_t type);

// Name of a platform capability from the text form of its UUID (8-4-4-4-12
// hex groups, no braces; compared after upper-casing). Nothing for any other
// text.
std::optional<std::string> platformCapabilityName(std::string_view uuidText);

}  // namespace pollwick::USBCodes
