#include "pollwick/app_devices/registry_texts.hpp"

#include <nlohmann/json.hpp>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include "pollwick/reporting/device_export.hpp"

namespace pollwick::registry_texts {

namespace {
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
  if (filter.empty()) {
    for (const auto& p : snapshot->properties) out.push_back(&p);
    return out;
  }
  const icu::UnicodeString wanted = folded(filter);
  for (const auto& p : snapshot->properties) {
    if (folded(p.key).indexOf(wanted) >= 0) out.push_back(&p);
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
  switch (column) {
    case RegistryColumn::key: return property.key;
    case RegistryColumn::type: return std::string(property.value.typeName());
    case RegistryColumn::value: return property.value.summary();
  }
  return {};
}

std::string snapshotJSON(const RegistryEntrySnapshot& snapshot) { return Exporters::encodeJSON(snapshot.toJSON()); }

}  // namespace pollwick::registry_texts
