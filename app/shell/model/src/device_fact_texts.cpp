#include "pollwick/app_shell/device_fact_texts.hpp"

#include <fmt/format.h>

#include "pollwick/usb_decoding/usb_codes.hpp"

namespace pollwick::device_texts {

std::string observedText(const Observed<std::string>& value) {
  return observedText(value, [](const std::string& text) { return text; });
}

std::string hex16(const Observed<std::uint16_t>& value) {
  return observedText(value, [](std::uint16_t v) { return fmt::format("0x{:04X}", v); });
}

std::string hex8(const Observed<std::uint8_t>& value) {
  return observedText(value, [](std::uint8_t v) { return fmt::format("0x{:02X}", v); });
}

std::string locationText(const Observed<std::uint32_t>& value) {
  return observedText(value, [](std::uint32_t v) { return fmt::format("0x{:08X}", v); });
}

std::string registryIDText(std::uint64_t id) { return fmt::format("0x{:X}", id); }

std::string placeText(const USBDevice& device) {
  if (auto name = device.kernelName()) return *name;
  // A location ID that names no port path, or why there is none.
  return locationText(device.locationID);
}

std::string busText(const USBDevice& device) {
  const auto bus = device.busNumber();
  return bus ? fmt::format("{:03}", *bus) : std::string(unavailableText);
}

std::string bcdText(const Observed<std::uint16_t>& value) {
  return observedText(value, [](std::uint16_t v) { return USBCodes::bcdVersion(v); });
}

std::string bcdWithRawText(const Observed<std::uint16_t>& value) {
  return observedText(value, [](std::uint16_t v) { return fmt::format("{} (0x{:04X})", USBCodes::bcdVersion(v), v); });
}

std::string classCodeText(const Observed<std::uint8_t>& value) {
  return observedText(value, [](std::uint8_t v) { return fmt::format("0x{:02X} {}", v, USBCodes::className(v)); });
}

std::string decimalText(const Observed<std::uint8_t>& value) {
  return observedText(value, [](std::uint8_t v) { return std::to_string(v); });
}

std::string speedTitle(const Observed<USBSpeed>& speed) {
  return observedText(speed, [](USBSpeed s) { return std::string(title(s)); });
}

std::string speedText(USBSpeed speed) { return fmt::format("{} · {} nominal", title(speed), rateText(speed)); }

std::string_view symbolName(const USBDevice& device) {
  const auto code = device.primaryClass();
  if (!code) return "cable.connector";
  switch (*code) {
    case 0x01: return "speaker.wave.2";
    case 0x02:
    case 0x0A: return "cable.connector.horizontal";
    case 0x03: return "keyboard";
    case 0x07: return "printer";
    case 0x08: return "externaldrive";
    case 0x09: return "rectangle.connected.to.line.below";
    case 0x0B: return "creditcard";
    case 0x0E: return "web.camera";
    case 0xE0: return "antenna.radiowaves.left.and.right";
    case 0xFF: return "cpu";
    default: return "cable.connector";
  }
}

}  // namespace pollwick::device_texts
