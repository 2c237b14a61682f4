#include "pollwick/usb_decoding/hid_usages.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"

#include "code_table.hpp"
#include "hid_items.hpp"

namespace pollwick {
namespace {

using usb_decoding_detail::CodeTable;
using usb_decoding_detail::lookUp;

constexpr CodeTable<std::uint64_t, 32> usagePages{{
    {0x01, "Generic Desktop"},
    {0x02, "Simulation Controls"},
    {0x03, "VR Controls"},
    {0x04, "Sport Controls"},
    {0x05, "Game Controls"},
    {0x06, "Generic Device Controls"},
    {0x07, "Keyboard/Keypad"},
    {0x08, "LED"},
    {0x09, "Button"},
    {0x0A, "Ordinal"},
    {0x0B, "Telephony Device"},
    {0x0C, "Consumer"},
    {0x0D, "Digitizers"},
    {0x0E, "Haptics"},
    {0x0F, "Physical Input Device"},
    {0x10, "Unicode"},
    {0x12, "Eye and Head Trackers"},
    {0x14, "Auxiliary Display"},
    {0x20, "Sensors"},
    {0x40, "Medical Instrument"},
    {0x41, "Braille Display"},
    {0x59, "Lighting and Illumination"},
    {0x80, "Monitor"},
    {0x84, "Power"},
    {0x85, "Battery System"},
    {0x8C, "Barcode Scanner"},
    {0x8D, "Scales"},
    {0x8E, "Magnetic Stripe Reader"},
    {0x90, "Camera Control"},
    {0x91, "Arcade"},
    {0x92, "Gaming Device"},
    {0xF1D0, "FIDO Alliance"},
}};

constexpr std::uint64_t genericDesktopPage = 0x01;
constexpr std::uint64_t buttonPage = 0x09;
constexpr std::uint64_t consumerPage = 0x0C;
constexpr std::uint64_t fidoPage = 0xF1D0;

constexpr CodeTable<std::uint64_t, 21> genericDesktopUsages{{
    {0x01, "Pointer"},
    {0x02, "Mouse"},
    {0x04, "Joystick"},
    {0x05, "Gamepad"},
    {0x06, "Keyboard"},
    {0x07, "Keypad"},
    {0x08, "Multi-axis Controller"},
    {0x30, "X"},
    {0x31, "Y"},
    {0x32, "Z"},
    {0x33, "Rx"},
    {0x34, "Ry"},
    {0x35, "Rz"},
    {0x36, "Slider"},
    {0x37, "Dial"},
    {0x38, "Wheel"},
    {0x39, "Hat Switch"},
    {0x80, "System Control"},
    {0x81, "System Power Down"},
    {0x82, "System Sleep"},
    {0x83, "System Wake Up"},
}};

constexpr CodeTable<std::uint64_t, 7> consumerUsages{{
    {0x01, "Consumer Control"},
    {0xB5, "Scan Next Track"},
    {0xB6, "Scan Previous Track"},
    {0xCD, "Play/Pause"},
    {0xE2, "Mute"},
    {0xE9, "Volume Increment"},
    {0xEA, "Volume Decrement"},
}};

constexpr CodeTable<std::uint64_t, 3> fidoUsages{{
    {0x01, "U2F Authenticator Device"},
    {0x20, "Input Report Data"},
    {0x21, "Output Report Data"},
}};

// Item names by type (Main, Global, Local) and tag; empty where the HID
// specification defines no item.
constexpr std::array<std::array<std::string_view, 16>, 3> itemNames{{
    {"", "", "", "", "", "", "", "", "Input", "Output", "Collection", "Feature", "End Collection", "", "", ""},
    {"Usage Page", "Logical Minimum", "Logical Maximum", "Physical Minimum", "Physical Maximum", "Unit Exponent",
     "Unit", "Report Size", "Report ID", "Report Count", "Push", "Pop", "", "", "", ""},
    {"Usage", "Usage Minimum", "Usage Maximum", "Designator Index", "Designator Minimum", "Designator Maximum", "",
     "String Index", "String Minimum", "String Maximum", "Delimiter", "", "", "", "", ""},
}};

constexpr std::array<std::string_view, 7> collectionTypes{
    "Physical", "Application", "Logical", "Report", "Named Array", "Usage Switch", "Usage Modifier",
};

// The value of `size` bytes (0, 1, 2 or 4) read as a two's-complement number.
std::int64_t signedValue(std::uint64_t value, std::int64_t size) {
  switch (size) {
    case 1: return static_cast<std::int8_t>(static_cast<std::uint8_t>(value));
    case 2: return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
    case 4: return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    default: return 0;
  }
}

std::string mainFlags(std::uint64_t value, bool isInput) {
  std::string out;
  out.reserve(48);
  out += (value & 0x01) != 0 ? "Constant" : "Data";
  out += (value & 0x02) != 0 ? ", Variable" : ", Array";
  out += (value & 0x04) != 0 ? ", Relative" : ", Absolute";
  if ((value & 0x08) != 0) out += ", Wrap";
  if ((value & 0x10) != 0) out += ", Nonlinear";
  if ((value & 0x20) != 0) out += ", No Preferred";
  if ((value & 0x40) != 0) out += ", Null State";
  if (!isInput && (value & 0x80) != 0) out += ", Volatile";
  if ((value & 0x100) != 0) out += ", Buffered Bytes";
  return out;
}

std::string collectionType(std::uint64_t value) {
  if (value < collectionTypes.size()) return std::string(collectionTypes[value]);
  if (value < 0x80) return "Reserved " + Hex::prefixed(value, 2);
  return "Vendor-defined " + Hex::prefixed(value, 2);
}

}  // namespace

namespace HIDUsages {

std::string pageName(std::uint64_t page) {
  if (const auto name = lookUp(usagePages, page)) return std::string(*name);
  if (page >= 0xFF00 && page <= 0xFFFF) return "Vendor-defined";
  return "Reserved";
}

std::string usageName(std::uint64_t page, std::uint64_t usage) {
  std::string hex = Hex::prefixed(usage, usage < 0x100 ? 2 : 4);
  if (page == buttonPage) {
    if (usage == 0) return "No Button (" + hex + ")";
    return fmt::format("Button {}", usage);
  }
  std::optional<std::string_view> name;
  if (page == genericDesktopPage) {
    name = lookUp(genericDesktopUsages, usage);
  } else if (page == consumerPage) {
    name = lookUp(consumerUsages, usage);
  } else if (page == fidoPage) {
    name = lookUp(fidoUsages, usage);
  }
  if (!name) return hex;
  std::string out;
  out.reserve(name->size() + hex.size() + 3);
  out.append(*name).append(" (").append(hex).append(")");
  return out;
}

}  // namespace HIDUsages

namespace HIDReportParser {

std::string itemName(std::uint8_t type, std::uint8_t tag) {
  if (type < itemNames.size() && tag < 16 && !itemNames[type][tag].empty()) {
    return std::string(itemNames[type][tag]);
  }
  return fmt::format("Reserved Item (type {}, tag {})", type, tag);
}

std::string itemMeaning(std::uint8_t type, std::uint8_t tag) {
  using namespace usb_decoding_detail::hid;
  if (type == global) {
    switch (tag) {
      case usagePageTag: return "Usage page for the following usages (HID Usage Tables).";
      case logicalMinimumTag:
      case logicalMaximumTag: return "Signed range of values the fields report.";
      case reportSizeTag: return "Size of each field in bits.";
      case reportIDTag: return "Report ID prefixing the reports that follow.";
      case reportCountTag: return "Number of fields.";
      default: return {};
    }
  }
  if (type == main) {
    switch (tag) {
      case inputTag:
      case outputTag:
      case featureTag: return "Data, variable/array and other flags of the report fields.";
      case collectionTag: return "Starts a collection.";
      default: return {};
    }
  }
  return {};
}

std::string valueText(std::uint8_t type, std::uint8_t tag, std::uint64_t value, std::int64_t size,
                      std::uint64_t usagePage) {
  using namespace usb_decoding_detail::hid;
  if (type == local && tag <= usageMaximumTag) {
    if (size == 4) return HIDUsages::usageName(value >> 16, value & 0xFFFF);
    return HIDUsages::usageName(usagePage, value);
  }
  if (type == global) {
    if (tag == usagePageTag) {
      std::string out = HIDUsages::pageName(value);
      out.append(" (").append(Hex::prefixed(value, size < 2 ? 2 : 4)).append(")");
      return out;
    }
    if (tag >= logicalMinimumTag && tag <= unitExponentTag) return fmt::format("{}", signedValue(value, size));
  }
  if (type == main) {
    if (tag == inputTag || tag == outputTag || tag == featureTag) return mainFlags(value, tag == inputTag);
    if (tag == collectionTag) return collectionType(value);
  }
  return fmt::format("{}", value);
}

}  // namespace HIDReportParser
}  // namespace pollwick
