#include "pollwick/app_profiles/profile_texts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::profile_texts {

std::string hexFieldText(std::uint16_t value) { return fmt::format("{:04X}", value); }

std::optional<std::uint16_t> readHex16(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    const int digit = Hex::digitValue(c);
    if (digit < 0) return std::nullopt;
    // Leading zeros don't count; anything past four significant digits is
    // out of range.
    value = value * 16 + static_cast<std::uint32_t>(digit);
    if (value > 0xFFFF) return std::nullopt;
  }
  if (negative && value != 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> hexFieldValue(std::string_view text) {
  std::string rest;
  rest.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '0' && i + 1 < text.size() && text[i + 1] == 'x') {
      ++i;
      continue;
    }
    rest.push_back(text[i]);
  }
  if (rest.empty()) return std::nullopt;
  return readHex16(rest);
}

std::string revisionsText(const std::vector<std::uint16_t>& revisions) {
  std::string out;
  for (const std::uint16_t r : revisions) {
    if (!out.empty()) out += ", ";
    out += hexFieldText(r);
  }
  return out;
}

std::vector<std::uint16_t> parseRevisions(std::string_view text) {
  std::vector<std::uint16_t> out;
  while (true) {
    const auto comma = text.find(',');
    std::string_view piece = text.substr(0, comma);
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!piece.empty() && isBlank(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && isBlank(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) {
      if (const auto value = readHex16(piece)) out.push_back(*value);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::string profileSummary(const DeviceProfile& profile) {
  return fmt::format("{} \u00B7 {} \u00B7 rev {}", profile.vidPidText(),
                     countedText(static_cast<std::int64_t>(profile.commands.size()), "command", "commands"),
                     profile.revision);
}

std::string editorIdentity(const DeviceProfile& profile) {
  return fmt::format("{}-{}", profile.id.text(), profile.revision);
}

DeviceProfile emptyProfile(UUID id, Date now) {
  return DeviceProfile::make(id, "New Device", "", 0, 0, {}, {}, "", {}, {}, {}, Lab::ordinaryDevicePolicy(), {},
                             SDKResearch{}, "", now);
}

std::string exportFileName(const DeviceProfile& profile) {
  return profile.name + "." + std::string(DeviceProfile::fileExtension);
}

std::string headerIdentity(const DeviceProfile& draft) {
  return fmt::format("{} \u00B7 revision {}", draft.vidPidText(), draft.revision);
}

std::vector<std::string> tabTitles(const DeviceProfile& draft) {
  return {"General",  "Interfaces", fmt::format("Commands ({})", draft.commands.size()),
          "Features", "Decoders",   "Safety",
          "Documentation", "History"};
}

std::string interfaceHeader(const InterfaceDefinition& interface) {
  return fmt::format("Interface {} alt {} \u00B7 class 0x{:02X}/0x{:02X}/0x{:02X}", interface.number,
                     interface.alternateSetting, interface.interfaceClass, interface.interfaceSubClass,
                     interface.interfaceProtocol);
}

std::string endpointSummary(const EndpointDefinition& endpoint) {
  return fmt::format("EP 0x{:02X} {} {} {} B", endpoint.address, (endpoint.address & 0x80) != 0 ? "IN" : "OUT",
                     title(endpoint.type), endpoint.maxPacketSize);
}

std::vector<SafetyClass> pickerSafetyClasses() {
  return {SafetyClass::readOnly, SafetyClass::indicator, SafetyClass::stateChanging};
}

std::optional<int> safetyPickerIndex(SafetyClass safety) {
  const auto classes = pickerSafetyClasses();
  const auto found = std::find(classes.begin(), classes.end(), safety);
  if (found == classes.end()) return std::nullopt;
  return static_cast<int>(found - classes.begin());
}

void applyBiometricSwitch(SafetyPolicy& policy, bool biometric) {
  const bool switchedOn = biometric && !policy.isBiometricDevice;
  policy.isBiometricDevice = biometric;
  if (!switchedOn) return;
  policy.allowPayloadCapture = false;
  policy.maximumSafetyClass = SafetyClass::indicator;
}

std::vector<DeviceProfile::ChangeEntry> historyRows(const std::vector<DeviceProfile::ChangeEntry>& changeLog) {
  return {changeLog.rbegin(), changeLog.rend()};
}

}  // namespace pollwick::profile_texts
