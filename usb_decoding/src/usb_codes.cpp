#include "pollwick/usb_decoding/usb_codes.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "code_table.hpp"

namespace pollwick::USBCodes {

namespace {

using usb_decoding_detail::lookUp;

constexpr std::array<std::pair<std::uint8_t, std::string_view>, 22> descriptorTypes{{
    {0x01, "Device"},
    {0x02, "Configuration"},
    {0x03, "String"},
    {0x04, "Interface"},
    {0x05, "Endpoint"},
    {0x06, "Device Qualifier"},
    {0x07, "Other Speed Configuration"},
    {0x08, "Interface Power"},
    {0x09, "OTG"},
    {0x0A, "Debug"},
    {0x0B, "Interface Association"},
    {0x0F, "BOS"},
    {0x10, "Device Capability"},
    {0x21, "HID"},
    {0x22, "HID Report"},
    {0x23, "HID Physical"},
    {0x24, "Class-Specific Interface"},
    {0x25, "Class-Specific Endpoint"},
    {0x29, "Hub"},
    {0x2A, "SuperSpeed Hub"},
    {0x30, "SuperSpeed Endpoint Companion"},
    {0x31, "SuperSpeedPlus Isochronous Endpoint Companion"},
}};

constexpr std::array<std::pair<std::uint8_t, std::string_view>, 25> classCodes{{
    {0x00, "Defined at Interface level"},
    {0x01, "Audio"},
    {0x02, "Communications (CDC Control)"},
    {0x03, "HID"},
    {0x05, "Physical"},
    {0x06, "Image"},
    {0x07, "Printer"},
    {0x08, "Mass Storage"},
    {0x09, "Hub"},
    {0x0A, "CDC Data"},
    {0x0B, "Smart Card"},
    {0x0D, "Content Security"},
    {0x0E, "Video"},
    {0x0F, "Personal Healthcare"},
    {0x10, "Audio/Video Devices"},
    {0x11, "Billboard"},
    {0x12, "USB Type-C Bridge"},
    {0x13, "Bulk Display Protocol"},
    {0x14, "MCTP over USB"},
    {0x3C, "I3C"},
    {0xDC, "Diagnostic Device"},
    {0xE0, "Wireless Controller"},
    {0xEF, "Miscellaneous"},
    {0xFE, "Application Specific"},
    {0xFF, "Vendor Specific"},
}};

constexpr std::array<std::pair<std::uint16_t, std::string_view>, 10> languages{{
    {0x0404, "Chinese (Taiwan)"},
    {0x0407, "German"},
    {0x0409, "English (United States)"},
    {0x040C, "French"},
    {0x0410, "Italian"},
    {0x0411, "Japanese"},
    {0x0412, "Korean"},
    {0x0804, "Chinese (PRC)"},
    {0x0809, "English (United Kingdom)"},
    {0x0C0A, "Spanish"},
}};

constexpr std::array<std::pair<std::uint8_t, std::string_view>, 17> capabilityTypes{{
    {0x01, "Wireless USB"},
    {0x02, "USB 2.0 Extension"},
    {0x03, "SuperSpeed USB"},
    {0x04, "Container ID"},
    {0x05, "Platform"},
    {0x06, "Power Delivery"},
    {0x07, "Battery Info"},
    {0x08, "PD Consumer Port"},
    {0x09, "PD Provider Port"},
    {0x0A, "SuperSpeedPlus USB"},
    {0x0B, "Precision Time Measurement"},
    {0x0C, "Wireless USB Ext"},
    {0x0D, "Billboard"},
    {0x0E, "Authentication"},
    {0x0F, "Billboard Ex"},
    {0x10, "Configuration Summary"},
    {0x11, "FWStatus"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 2> platformCapabilities{{
    {"3408B638-09A9-47A0-8BFD-A0768815B665", "WebUSB"},
    {"D8DD60DF-4589-4CC7-9CD2-659D9E648A9F", "Microsoft OS 2.0 Descriptors"},
}};

}  // namespace

std::string bcdVersion(std::uint16_t value) {
  // The high byte's hex digits without a leading zero, a point, the low
  // byte's two: decimal digits read as they are, others as hex digits, so
  // that no two values share a text.
  return fmt::format("{:x}.{:02x}", value >> 8, value & 0xFF);
}

bool isValidBCD(std::uint16_t value) {
  for (int shift = 0; shift < 16; shift += 4) {
    if (((value >> shift) & 0xF) > 9) return false;
  }
  return true;
}

std::string descriptorTypeName(std::uint8_t type) {
  return std::string(lookUp(descriptorTypes, type).value_or("Unknown"));
}

std::string className(std::uint8_t code) {
  return std::string(lookUp(classCodes, code).value_or("Unassigned"));
}

std::string languageName(std::uint16_t langID) {
  if (auto name = lookUp(languages, langID)) return std::string(*name);
  return fmt::format("Language 0x{:X}", langID);
}

std::string capabilityTypeName(std::uint8_t type) {
  return std::string(lookUp(capabilityTypes, type).value_or("Reserved"));
}

std::optional<std::string> platformCapabilityName(std::string_view uuidText) {
  // Only ASCII letters can match the table, so an ASCII upper-casing is
  // as good as a full Unicode one here.
  std::string upper(uuidText);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const auto& [uuid, name] : platformCapabilities) {
    if (uuid == upper) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace pollwick::USBCodes
