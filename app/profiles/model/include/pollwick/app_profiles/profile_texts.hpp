#pragma once

// The profile library's and the profile editor's rules and texts, Qt-free:
// the hexadecimal fields, the revisions list, the row, header, interface and
// endpoint texts, the new empty profile, the safety picker and the history
// rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/date.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/device_profile.hpp"

namespace pollwick::profile_texts {

// ---- Hexadecimal values ----
// A 16-bit value as four upper-case digits, no prefix: "0409".
std::string hexFieldText(std::uint16_t value);
// What typing `text` into a hexadecimal field sets: every "0x" (lower-case
// x only) removed, then an optional "+" and hexadecimal digits (a "-" only
// before digits that are all 0), at most FFFF; nothing when the text is
// empty after the removal or does not read.
std::optional<std::uint16_t> hexFieldValue(std::string_view text);
// The same reading without removing "0x".
std::optional<std::uint16_t> readHex16(std::string_view text);

// ---- Supported revisions ----
// "0100, 0200"; empty for none.
std::string revisionsText(const std::vector<std::uint16_t>& revisions);
// The list typed as `text`: pieces split at ",", trimmed of spaces and
// tabs, each read by readHex16; pieces that don't read are dropped,
// duplicates are kept.
std::vector<std::uint16_t> parseRevisions(std::string_view text);

// ---- Library ----
// "04A4:005B · 3 commands · rev 7".
std::string profileSummary(const DeviceProfile& profile);
// What makes the editor anew when it changes: "<upper-case UUID>-<revision>".
std::string editorIdentity(const DeviceProfile& profile);
// The profile "Empty Profile" makes: "New Device", no IDs, no records, the
// policy of a device that is not biometric.
DeviceProfile emptyProfile(UUID id, Date now);
// "<name>.pollwickprofile".
std::string exportFileName(const DeviceProfile& profile);

// ---- Editor ----
// "04A4:005B · revision 2".
std::string headerIdentity(const DeviceProfile& draft);
inline constexpr std::string_view readOnlyMark = "Read-only (extension)";
// The eight tab titles; the third is "Commands (<n>)".
std::vector<std::string> tabTitles(const DeviceProfile& draft);
inline constexpr int generalTab = 0;
inline constexpr int commandsTab = 2;
inline constexpr int historyTab = 7;

// ---- Interfaces ----
// "Interface 0 alt 0 · class 0x03/0x00/0x00".
std::string interfaceHeader(const InterfaceDefinition& interface);
// "EP 0x81 IN Interrupt 64 B".
std::string endpointSummary(const EndpointDefinition& endpoint);

// ---- Safety ----
// The classes the tests' picker offers: Read Only, Indicator, State Changing.
std::vector<SafetyClass> pickerSafetyClasses();
// The picker row of `safety`; nothing above State Changing (kept, none shown).
std::optional<int> safetyPickerIndex(SafetyClass safety);
// Biometric switched on by the user: payloads withheld, tests at most
// indicator. Switching it off changes nothing else.
void applyBiometricSwitch(SafetyPolicy& policy, bool biometric);

// ---- History ----
// The change log newest first (its stored order reversed).
std::vector<DeviceProfile::ChangeEntry> historyRows(const std::vector<DeviceProfile::ChangeEntry>& changeLog);

}  // namespace pollwick::profile_texts
