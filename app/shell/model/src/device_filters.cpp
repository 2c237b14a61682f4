// The device list's filters (favourites, class, speed, search) and the
// favourites themselves.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "pollwick/app_shell/app_model.hpp"

namespace pollwick {
namespace device_filters {

// ASCII letters lower-cased; every other byte (UTF-8 sequences included)
// stays as it is, so any text compares without failing.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Spaces and tabs off both ends; line breaks stay.
std::string_view trimmedBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string searchableText(const USBDevice& device) {
  const auto text = [](const Observed<std::string>& value) { return value.hasValue() ? value.value() : std::string(); };
  const auto hex = [](const Observed<std::uint16_t>& value) {
    return value.hasValue() ? fmt::format("{:04x}", value.value()) : std::string();
  };
  return lowered(fmt::format("{} {} {} {} {} {}", device.displayName(), device.vidPidText(), text(device.manufacturer),
                             text(device.serialNumber), hex(device.vendorID), hex(device.productID)));
}

bool matchesSearch(const USBDevice& device, std::string_view search) {
  const std::string query = lowered(trimmedBlanks(search));
  if (query.empty()) return true;
  const std::string haystack = searchableText(device);
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto end = std::min(query.find(' ', start), query.size());
    std::string piece = query.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    for (auto at = piece.find("0x"); at != std::string::npos; at = piece.find("0x", at)) piece.erase(at, 2);
    if (haystack.find(piece) == std::string::npos) return false;
  }
  return true;
}

}  // namespace device_filters

bool AppModel::matchesFilters(const USBDevice& device) const {
  if (favoritesOnly() && !isFavorite(device)) return false;
  if (const auto& wanted = classFilter(); wanted) {
    // The device's own class counts too (0x00, 0xEF, or one its interfaces
    // tell more about): the filter offers it.
    const bool primary = device.primaryClass() == wanted || device.deviceClass.optionalValue() == wanted;
    const bool anyInterface = std::any_of(device.interfaces.begin(), device.interfaces.end(), [&](const auto& i) {
      return i.interfaceClass.hasValue() && i.interfaceClass.value() == *wanted;
    });
    if (!primary && !anyInterface) return false;
  }
  if (const auto& wanted = speedFilter(); wanted) {
    if (!device.speed.hasValue() || device.speed.value() != *wanted) return false;
  }
  return device_filters::matchesSearch(device, searchText());
}

std::vector<USBDevice> AppModel::filteredDevices() const {
  std::vector<USBDevice> out;
  for (const auto& device : devices()) {
    if (matchesFilters(device)) out.push_back(device);
  }
  return out;
}

std::vector<std::uint8_t> AppModel::availableClasses() const {
  std::vector<std::uint8_t> out;
  for (const auto& device : devices()) {
    if (device.deviceClass.hasValue()) out.push_back(device.deviceClass.value());
    for (const auto& i : device.interfaces) {
      if (i.interfaceClass.hasValue()) out.push_back(i.interfaceClass.value());
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void AppModel::toggleFavorite(const USBDevice& device) {
  const std::string key = device.identityKey();
  favorites.update([&](std::set<std::string>& keys) {
    if (!keys.erase(key)) keys.insert(key);
  });
  // A std::set is already sorted by plain byte comparison.
  if (environment_.settings) {
    environment_.settings->setTexts("favorites", std::vector<std::string>(favorites().begin(), favorites().end()));
  }
}

}  // namespace pollwick
