#include "pollwick/app_devices/inspector_column.hpp"

#include <fmt/format.h>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"

namespace pollwick::inspector_column {

Content choose(const Situation& s) {
  if ((s.deviceSelected || s.analyzerSelected) && s.fieldInspected) return Content::field;
  if (s.deviceSelected && s.deviceConnected) return Content::device;
  return Content::placeholder;
}

std::string offsetText(std::int64_t offset) { return fmt::format("0x{:04X} ({})", offset, offset); }

std::string rawText(const DescriptorField& field) {
  if (!field.rawValue) return "\xE2\x80\x94";
  std::string digits = BitField::binaryText(*field.rawValue);
  // Sizes beyond what a value can hold only pad; a negative size pads nothing.
  const std::int64_t width = field.size > 0 && field.size <= 64 ? field.size * 8 : 0;
  if (static_cast<std::int64_t>(digits.size()) < width) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  }
  return digits;
}

std::vector<device_texts::Fact> fieldFacts(const DescriptorField& field) {
  return {
      {"Offset", offsetText(field.offset), {}},
      {"Size", fmt::format("{}", field.size), {}},
      {"Type", field.dataType.str(), {}},
      {"Value", field.display.str(), {}},
      {"Raw", rawText(field), {}},
  };
}

std::string bitLabel(const BitField& bits) { return "D" + bits.bitsLabel(); }

std::string bitValue(const BitField& bits) { return BitField::binaryText(bits.value); }

std::vector<device_texts::Fact> deviceFacts(const USBDevice& device) {
  const auto code = device.primaryClass();
  return {
      {"Speed", device_texts::speedTitle(device.speed), {}},
      {"Class", code ? USBCodes::className(*code) : std::string(device_texts::unavailableText), {}},
      {"Interfaces", fmt::format("{}", device.interfaces.size()), {}},
      {std::string(PlatformTexts::text(PlatformTexts::Key::deviceLocationTitle)), device_texts::placeText(device), {}},
  };
}

std::string_view dataSourcesText() { return PlatformTexts::text(PlatformTexts::Key::inspectorDataSourcesText); }

std::string_view favoriteTitle(bool isFavorite) { return isFavorite ? "Remove Favorite" : "Add Favorite"; }

}  // namespace pollwick::inspector_column
