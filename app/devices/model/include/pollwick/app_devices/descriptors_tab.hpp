#pragma once

// The texts and rules of a device's descriptors tab: the buffer picker's
// entries and the chosen buffer, the exported file's name, the hex text
// copied, the read confirmation and the empty and loading texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/usb_access/usb_access_error.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick::descriptors_tab {

// "<title> — <source title>".
std::string pickerEntry(const DescriptorBlob& blob);
// The buffer whose id is `selectedID`, else the first, else none.
const DescriptorBlob* chosenBlob(const std::vector<DescriptorBlob>& blobs, const std::optional<std::string>& selectedID);
// What the workspace is told of the device's speed: whether it is SuperSpeed
// or faster, none when the speed is not known.
std::optional<bool> superSpeedOf(const USBDevice& device);
// The VID:PID with ":" as "-", "-", the title with each blank as "-", ".bin":
// "046D-C52B-HID-Report-(Interface-0).bin".
std::string exportFileName(const USBDevice& device, const DescriptorBlob& blob);
// Each byte as two upper-case hex digits, single blanks between.
std::string hexText(const DescriptorBlob& blob);
// "Read descriptors from <name>?".
std::string confirmationTitle(const USBDevice& device);
// The banner's first line when a read from the device failed, before its
// errors: "Couldn't read all descriptors from <name>:".
std::string readFailureText(const USBDevice& device);
// The longer message for an input or storage device.
std::string_view confirmationMessage(const USBDevice& device);
// The empty state's text: the first stored error, else the note that no
// cached descriptors were provided.
std::string emptyMessage(const std::vector<USBAccessError>& errors);
std::string_view loadingText();

inline constexpr std::string_view pickerTitle = "Buffer";
inline constexpr std::string_view readTitle = "Read from Device…";
inline constexpr std::string_view readHelp =
    "Send standard GET_DESCRIPTOR requests (read-only) for the device, BOS and string descriptors.";
inline constexpr std::string_view exportTitle = "Export";
inline constexpr std::string_view exportRawTitle = "Export Raw Binary…";
inline constexpr std::string_view copyHexTitle = "Copy as Hex";
inline constexpr std::string_view emptyTitle = "No Descriptors Yet";
inline constexpr std::string_view confirmTitle = "Read Descriptors";
inline constexpr std::string_view cancelTitle = "Cancel";

}  // namespace pollwick::descriptors_tab
