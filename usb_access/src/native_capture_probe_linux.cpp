#include "pollwick/usb_access/native_capture_probe.hpp"

#include <ifaddrs.h>

#include <algorithm>
#include <string_view>
#include <system_error>

#include "pollwick/core/utf8.hpp"

namespace pollwick {

namespace native_capture_probe_linux {
namespace {

// "usbmon" followed by one or more decimal digits.
bool isCaptureDeviceName(std::string_view name) {
  constexpr std::string_view prefix = "usbmon";
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Number order for names of the same prefix: shorter digit runs first, then
// by text (leading zeros do not occur in device names).
bool inNumberOrder(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::vector<std::string> captureDeviceNodes(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // Only the folder is read: the entries are named, never opened or stat'ed.
  std::filesystem::directory_iterator it(folder, error);
  for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (isCaptureDeviceName(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), inNumberOrder);
  return names;
}

std::vector<std::string> networkInterfaceNames() {
  std::vector<std::string> names;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return names;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name != nullptr) names.push_back(validUTF8(entry->ifa_name));
  }
  freeifaddrs(list);
  return names;
}

}  // namespace
}  // namespace native_capture_probe_linux

NativeCaptureProbe::Facts NativeCaptureProbe::gather(const std::filesystem::path& deviceFolder) {
  return Facts{native_capture_probe_linux::captureDeviceNodes(deviceFolder),
               native_capture_probe_linux::networkInterfaceNames()};
}

}  // namespace pollwick
