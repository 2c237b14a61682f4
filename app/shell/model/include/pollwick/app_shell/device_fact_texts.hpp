#pragma once

// How a device's reported facts read wherever the application shows them,
// Qt-free: numbers in hex and BCD, class codes, speeds, registry entry IDs
// and locations, and the symbol that stands for a device. A fact the system
// did not report reads "Unavailable" or "Not Supported", never an invented
// value. The device browser's own texts (app_devices/device_texts.hpp)
// extend this namespace.

#include <cstdint>
#include <string>
#include <string_view>

#include "pollwick/app_ui_kit/fact.hpp"
#include "pollwick/core/observed.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick::device_texts {

// `format` of the value, or the text of the missing case.
template <class T, class F>
std::string observedText(const Observed<T>& value, F&& format) {
  switch (value.kind()) {
    case Observed<T>::Case::value: return format(value.value());
    case Observed<T>::Case::unavailable: return std::string(unavailableText);
    case Observed<T>::Case::notSupported: return std::string(notSupportedText);
  }
  return std::string(unavailableText);
}
// A reported text as it is.
std::string observedText(const Observed<std::string>& value);

// "0x046D", "0x03", "0x01100000"; registry entry IDs without leading zeros
// ("0xA90").
std::string hex16(const Observed<std::uint16_t>& value);
std::string hex8(const Observed<std::uint8_t>& value);
std::string locationText(const Observed<std::uint32_t>& value);
std::string registryIDText(std::uint64_t id);
// Where the device sits, as Linux names it (shown under the titles
// PlatformTexts gives for the location and registry entry IDs): its port
// path ("1-2.3"), and its bus as lsusb writes it ("001"). Without a path,
// a location ID reads as `locationText`; without either, the place reads
// as the location's missing case, and the bus "Unavailable".
std::string placeText(const USBDevice& device);
std::string busText(const USBDevice& device);
// A release number: "2.10"; with its raw value: "2.10 (0x0210)".
std::string bcdText(const Observed<std::uint16_t>& value);
std::string bcdWithRawText(const Observed<std::uint16_t>& value);
// "0x03 HID".
std::string classCodeText(const Observed<std::uint8_t>& value);
// A decimal number.
std::string decimalText(const Observed<std::uint8_t>& value);

// "High Speed", or the missing case.
std::string speedTitle(const Observed<USBSpeed>& speed);
// "High Speed · 480 Mb/s nominal", "Other · — nominal".
std::string speedText(USBSpeed speed);

// The design's symbol name for a device, by its primary class ("keyboard"
// for HID, "cable.connector" when no class is known).
std::string_view symbolName(const USBDevice& device);

}  // namespace pollwick::device_texts
