#pragma once

// The main window's inspector pane: which of its three contents it shows,
// and the texts of the field inspector and the device inspector.

#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_devices/device_texts.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick::inspector_column {

enum class Content { field, device, placeholder };

// What the choice is made from.
struct Situation {
  bool deviceSelected = false;    // the selection is one device
  bool analyzerSelected = false;  // the selection is the descriptor analyzer
  bool fieldInspected = false;    // the model holds an inspected field
  bool deviceConnected = false;   // the selected device is among the connected ones
};

// First match wins: a device or the analyzer selected with a field
// inspected shows the field; a connected selected device shows the device;
// anything else the placeholder.
Content choose(const Situation& situation);

inline constexpr std::string_view placeholderText = "Select a device or a descriptor field to see its details here.";

// "0x%04X (%d)".
std::string offsetText(std::int64_t offset);
// "—" without a raw value; else base 2, padded with zeros on the left to 8
// digits per byte of the field (a longer value is shown whole).
std::string rawText(const DescriptorField& field);
// The field's five facts: Offset, Size, Type, Value, Raw.
std::vector<device_texts::Fact> fieldFacts(const DescriptorField& field);
// "D" and the bit range: "D7", "D6…5".
std::string bitLabel(const BitField& bits);
// The bit field's value in base 2 without leading zeros.
std::string bitValue(const BitField& bits);

// The device's four facts: Speed, Class, Interfaces, Port Path.
std::vector<device_texts::Fact> deviceFacts(const USBDevice& device);
inline constexpr std::string_view dataSourcesTitle = "Data sources";
std::string_view dataSourcesText();
// "Remove Favorite" for a favourite, else "Add Favorite".
std::string_view favoriteTitle(bool isFavorite);

}  // namespace pollwick::inspector_column
