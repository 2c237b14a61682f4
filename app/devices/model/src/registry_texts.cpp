#include "pollwick/app_devices/registry_texts.hpp"

#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include "pollwick/reporting/device_export.hpp"
#include "pollwick/usb_access/usb_platform.hpp"

namespace pollwick::registry_texts {

namespace {

// The registry vocabulary names some device facts as another system does;
// on Linux they are sysfs attributes, and the tab shows them by the
// attribute's name and with its value as sysfs writes it. `locationID` is
// synthesised from the port path and stays out of the tab (its port path is
// shown as `devpath`); where sysfs shows no interface the device entry
// holds the active configuration's bytes of its `descriptors` file. The
// exported snapshot keeps every key as stored.
struct SysfsName {
  std::string_view key;        // registry vocabulary
  std::string_view attribute;  // sysfs
};
constexpr SysfsName sysfsNames[] = {
    {RegistryKey::vendorString, "manufacturer"},
    {RegistryKey::productString, "product"},
    {RegistryKey::serialNumberString, "serial"},
    {RegistryKey::currentConfiguration, "bConfigurationValue"},
    {RegistryKey::deviceSpeed, "speed"},
    {RegistryKey::portPath, "devpath"},
    {RegistryKey::builtIn, "removable"},
    {RegistryKey::bcdUSB, "version"},
    {RegistryKey::interfaceString, "interface"},
    {"USB Address", "devnum"},
    {RegistryKey::activeConfiguration, "descriptors"},
};

std::string_view shownKey(std::string_view key) {
  for (const SysfsName& name : sysfsNames) {
    if (name.key == key) return name.attribute;
  }
  return key;
}

const std::int64_t* integerOf(const RegistryValue& value) {
  const auto* integer = std::get_if<RegistryValue::Integer>(&value.value);
  return integer ? &integer->value : nullptr;
}

// The value as sysfs writes it, for the keys whose stored form differs.
std::optional<RegistryValue> sysfsValue(std::string_view key, const RegistryValue& value) {
  const std::int64_t* n = integerOf(value);
  if (key == RegistryKey::deviceSpeed && n != nullptr) {
    static constexpr std::string_view rates[] = {"1.5", "12", "480", "5000", "10000", "20000"};
    if (*n >= 0 && *n < static_cast<std::int64_t>(std::size(rates))) {
      return RegistryValue::text(std::string(rates[static_cast<std::size_t>(*n)]));
    }
  } else if (key == RegistryKey::builtIn && n != nullptr) {
    return RegistryValue::text(*n != 0 ? "fixed" : "removable");
  } else if (key == RegistryKey::bcdUSB && n != nullptr && *n >= 0 && *n <= 0xFFFF) {
    return RegistryValue::text(fmt::format("{:x}.{:02x}", *n >> 8, *n & 0xFF));
  } else if (const auto* text = std::get_if<RegistryValue::String>(&value.value);
             key == RegistryKey::portPath && text != nullptr) {
    // "1-2.3" is device 2.3 of bus 1; a bus's own hub is devpath 0.
    const std::size_t dash = text->value.find('-');
    if (dash != std::string::npos) {
      const std::string path = text->value.substr(dash + 1);
      return RegistryValue::text(path.empty() ? "0" : path);
    }
  }
  return std::nullopt;
}

bool hiddenKey(std::string_view key) { return key == RegistryKey::locationID; }

icu::UnicodeString folded(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.foldCase();
  return u;
}
}  // namespace

bool keyMatches(std::string_view key, std::string_view filter) {
  if (filter.empty()) return true;
  return folded(key).indexOf(folded(filter)) >= 0;
}

std::vector<const RegistryProperty*> shownProperties(const std::optional<RegistryEntrySnapshot>& snapshot,
                                                     std::string_view filter) {
  std::vector<const RegistryProperty*> out;
  if (!snapshot) return out;
  const icu::UnicodeString wanted = folded(filter);
  for (const auto& p : snapshot->properties) {
    if (hiddenKey(p.key)) continue;
    if (filter.empty() || folded(shownKey(p.key)).indexOf(wanted) >= 0) out.push_back(&p);
  }
  return out;
}

std::string capturedText(std::string_view time) { return "Captured " + std::string(time); }

const std::array<device_texts::Column, 3>& registryColumns() {
  static const std::array<device_texts::Column, 3> columns{{
      {"key", "Key", 160, 240, false, true},
      {"type", "Type", 60, 80, false, false},
      {"value", "Value", 0, 0, false, true},
  }};
  return columns;
}

std::string registryCell(const RegistryProperty& property, RegistryColumn column) {
  const std::optional<RegistryValue> sysfs = sysfsValue(property.key, property.value);
  const RegistryValue& value = sysfs ? *sysfs : property.value;
  switch (column) {
    case RegistryColumn::key: return std::string(shownKey(property.key));
    case RegistryColumn::type: return std::string(value.typeName());
    case RegistryColumn::value: return value.summary();
  }
  return {};
}

std::string snapshotJSON(const RegistryEntrySnapshot& snapshot) { return Exporters::encodeJSON(snapshot.toJSON()); }

}  // namespace pollwick::registry_texts
