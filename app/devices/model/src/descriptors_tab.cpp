#include "pollwick/app_devices/descriptors_tab.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/platform_texts.hpp"

namespace pollwick::descriptors_tab {

std::string pickerEntry(const DescriptorBlob& blob) {
  return fmt::format("{} \xE2\x80\x94 {}", blob.title, title(blob.source));
}

const DescriptorBlob* chosenBlob(const std::vector<DescriptorBlob>& blobs,
                                 const std::optional<std::string>& selectedID) {
  if (selectedID) {
    for (const DescriptorBlob& b : blobs) {
      if (b.id() == *selectedID) return &b;
    }
  }
  return blobs.empty() ? nullptr : &blobs.front();
}

std::optional<bool> superSpeedOf(const USBDevice& device) {
  if (!device.speed.hasValue()) return std::nullopt;
  return isSuperSpeedOrFaster(device.speed.value());
}

std::string exportFileName(const USBDevice& device, const DescriptorBlob& blob) {
  std::string vidPid = device.vidPidText();
  std::replace(vidPid.begin(), vidPid.end(), ':', '-');
  std::string title = blob.title;
  std::replace(title.begin(), title.end(), ' ', '-');
  return vidPid + "-" + title + ".bin";
}

std::string hexText(const DescriptorBlob& blob) { return Hex::string(blob.bytes, " "); }

std::string confirmationTitle(const USBDevice& device) {
  return fmt::format("Read descriptors from {}?", device.displayName());
}

std::string readFailureText(const USBDevice& device) {
  return fmt::format("Couldn't read all descriptors from {}:", device.displayName());
}

std::string_view confirmationMessage(const USBDevice& device) {
  if (device.isInputOrStorageDevice()) {
    return "Pollwick sends standard GET_DESCRIPTOR requests on endpoint 0. They only read; nothing is written and "
           "the device isn't reset. This is an input or storage device: only continue if it's yours or you manage "
           "it.";
  }
  return "Pollwick sends standard GET_DESCRIPTOR requests on endpoint 0. They only read; nothing is written and the "
         "device isn't reset.";
}

std::string emptyMessage(const std::vector<USBAccessError>& errors) {
  if (!errors.empty()) return errors.front().description();
  return std::string(PlatformTexts::text(PlatformTexts::Key::descriptorsNoCachedMessage));
}

std::string_view loadingText() { return PlatformTexts::text(PlatformTexts::Key::descriptorsLoadingCached); }

}  // namespace pollwick::descriptors_tab
