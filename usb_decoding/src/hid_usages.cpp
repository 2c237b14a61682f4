#include "pollwick/usb_decoding/hid_usages.hpp"

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"

#include "code_table.hpp"
#include "hid_items.hpp"
#include "hid_texts.hpp"
#include "texts.hpp"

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

void appendMainFlags(fmt::memory_buffer& out, std::uint64_t value, bool isInput) {
  using usb_decoding_detail::append;
  append(out, (value & 0x01) != 0 ? "Constant" : "Data");
  append(out, (value & 0x02) != 0 ? ", Variable" : ", Array");
  append(out, (value & 0x04) != 0 ? ", Relative" : ", Absolute");
  if ((value & 0x08) != 0) append(out, ", Wrap");
  if ((value & 0x10) != 0) append(out, ", Nonlinear");
  if ((value & 0x20) != 0) append(out, ", No Preferred");
  if ((value & 0x40) != 0) append(out, ", Null State");
  if (!isInput && (value & 0x80) != 0) append(out, ", Volatile");
  if ((value & 0x100) != 0) append(out, ", Buffered Bytes");
}

void appendCollectionType(fmt::memory_buffer& out, std::uint64_t value) {
  using usb_decoding_detail::append;
  if (value < collectionTypes.size()) {
    append(out, collectionTypes[value]);
    return;
  }
  append(out, value < 0x80 ? "Reserved " : "Vendor-defined ");
  usb_decoding_detail::appendHex(out, value, 2);
}

std::string stringOf(const fmt::memory_buffer& out) { return std::string(out.data(), out.size()); }

}  // namespace

namespace usb_decoding_detail::hid {

void appendPageName(fmt::memory_buffer& out, std::uint64_t page) {
  if (const auto name = lookUp(usagePages, page)) {
    append(out, *name);
  } else {
    append(out, page >= 0xFF00 && page <= 0xFFFF ? "Vendor-defined" : "Reserved");
  }
}

void appendUsageName(fmt::memory_buffer& out, std::uint64_t page, std::uint64_t usage) {
  const int digits = usage < 0x100 ? 2 : 4;
  if (page == buttonPage) {
    if (usage == 0) {
      append(out, "No Button (");
      appendHex(out, usage, digits);
      out.push_back(')');
    } else {
      fmt::format_to(std::back_inserter(out), "Button {}", usage);
    }
    return;
  }
  std::optional<std::string_view> name;
  if (page == genericDesktopPage) {
    name = lookUp(genericDesktopUsages, usage);
  } else if (page == consumerPage) {
    name = lookUp(consumerUsages, usage);
  } else if (page == fidoPage) {
    name = lookUp(fidoUsages, usage);
  }
  if (!name) {
    appendHex(out, usage, digits);
    return;
  }
  append(out, *name);
  append(out, " (");
  appendHex(out, usage, digits);
  out.push_back(')');
}

void appendValueText(fmt::memory_buffer& out, std::uint8_t type, std::uint8_t tag, std::uint64_t value,
                     std::int64_t size, std::uint64_t usagePage) {
  if (type == local && tag <= usageMaximumTag) {
    if (size == 4) {
      appendUsageName(out, value >> 16, value & 0xFFFF);
    } else {
      appendUsageName(out, usagePage, value);
    }
    return;
  }
  if (type == global) {
    if (tag == usagePageTag) {
      appendPageName(out, value);
      append(out, " (");
      appendHex(out, value, size < 2 ? 2 : 4);
      out.push_back(')');
      return;
    }
    if (tag >= logicalMinimumTag && tag <= unitExponentTag) {
      const fmt::format_int text(signedValue(value, size));
      append(out, std::string_view(text.data(), text.size()));
      return;
    }
  }
  if (type == main) {
    if (tag == inputTag || tag == outputTag || tag == featureTag) {
      appendMainFlags(out, value, tag == inputTag);
      return;
    }
    if (tag == collectionTag) {
      appendCollectionType(out, value);
      return;
    }
  }
  const fmt::format_int text(value);
  append(out, std::string_view(text.data(), text.size()));
}

namespace {

// Texts for every type (0 to 3) and tag (0 to 15), made once and kept for
// the life of the program.
struct ItemTexts {
  std::array<std::string, 64> names;
  std::array<std::string, 64> meanings;
};

const ItemTexts& itemTexts() {
  static const ItemTexts* texts = [] {
    auto* t = new ItemTexts;
    for (unsigned i = 0; i < 64; ++i) {
      const auto type = static_cast<std::uint8_t>(i >> 4);
      const auto tag = static_cast<std::uint8_t>(i & 15);
      t->names[i] = HIDReportParser::itemName(type, tag);
      t->meanings[i] = HIDReportParser::itemMeaning(type, tag);
    }
    return t;
  }();
  return *texts;
}

}  // namespace

DescriptorText itemNameText(std::uint8_t type, std::uint8_t tag) {
  return DescriptorText::fixed(itemTexts().names[((type & 3u) << 4) | (tag & 15u)]);
}

DescriptorText itemMeaningText(std::uint8_t type, std::uint8_t tag) {
  return DescriptorText::fixed(itemTexts().meanings[((type & 3u) << 4) | (tag & 15u)]);
}

}  // namespace usb_decoding_detail::hid

namespace HIDUsages {

std::string pageName(std::uint64_t page) {
  fmt::memory_buffer out;
  usb_decoding_detail::hid::appendPageName(out, page);
  return stringOf(out);
}

std::string usageName(std::uint64_t page, std::uint64_t usage) {
  fmt::memory_buffer out;
  usb_decoding_detail::hid::appendUsageName(out, page, usage);
  return stringOf(out);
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
  fmt::memory_buffer out;
  usb_decoding_detail::hid::appendValueText(out, type, tag, value, size, usagePage);
  return stringOf(out);
}

}  // namespace HIDReportParser
}  // namespace pollwick
