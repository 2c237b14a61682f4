#include "pollwick/profiles/command_vocabulary.hpp"

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/enum_table.hpp"

namespace pollwick {

namespace {

struct StatusRow {
  VerificationStatus value;
  std::string_view raw;
  std::string_view title;
  bool allowsSending;
};

constexpr auto verificationStatuses = enumTable<StatusRow>({
    {VerificationStatus::observed, "observed", "Observed", false},
    {VerificationStatus::candidate, "candidate", "Candidate", false},
    {VerificationStatus::documented, "documented", "Documented", true},
    {VerificationStatus::verified, "verified", "Verified", true},
    {VerificationStatus::rejected, "rejected", "Rejected", false},
});
constexpr auto verificationStatusCases = verificationStatuses.cases();

constexpr auto safetyClasses = enumTable<SafetyClass>({
    {SafetyClass::readOnly, "readOnly", "Read Only"},
    {SafetyClass::indicator, "indicator", "Indicator"},
    {SafetyClass::stateChanging, "stateChanging", "State Changing"},
    {SafetyClass::persistentWrite, "persistentWrite", "Persistent Write"},
    {SafetyClass::firmware, "firmware", "Firmware"},
    {SafetyClass::authentication, "authentication", "Authentication"},
    {SafetyClass::power, "power", "Power"},
});
constexpr auto safetyClassCases = safetyClasses.cases();

// The title column holds the section title.
constexpr auto commandCategories = enumTable<CommandCategory>({
    {CommandCategory::led, "led", "LED Commands"},
    {CommandCategory::indicator, "indicator", "Indicator Commands"},
    {CommandCategory::buzzer, "buzzer", "Buzzer Commands"},
    {CommandCategory::sensor, "sensor", "Sensor Commands"},
    {CommandCategory::button, "button", "Button Commands"},
    {CommandCategory::display, "display", "Display Commands"},
    {CommandCategory::gpio, "gpio", "GPIO Commands"},
    {CommandCategory::status, "status", "Status Commands"},
    {CommandCategory::diagnostic, "diagnostic", "Diagnostic Commands"},
    {CommandCategory::other, "other", "Other Commands"},
    {CommandCategory::illumination, "illumination", "Sensor Illumination"},
});
constexpr auto commandCategoryCases = commandCategories.cases();

}  // namespace

std::string_view rawValue(VerificationStatus status) { return verificationStatuses.rawValue(status); }
std::string_view title(VerificationStatus status) { return verificationStatuses.title(status); }
std::optional<VerificationStatus> verificationStatusFromRaw(std::string_view raw) {
  return verificationStatuses.fromRaw(raw);
}
std::span<const VerificationStatus> allVerificationStatuses() { return verificationStatusCases; }
bool allowsSending(VerificationStatus status) { return verificationStatuses.row(status).allowsSending; }

std::string_view rawValue(SafetyClass safety) { return safetyClasses.rawValue(safety); }
std::string_view title(SafetyClass safety) { return safetyClasses.title(safety); }
std::optional<SafetyClass> safetyClassFromRaw(std::string_view raw) { return safetyClasses.fromRaw(raw); }
std::span<const SafetyClass> allSafetyClasses() { return safetyClassCases; }
bool atMostStateChanging(SafetyClass safety) { return safety <= SafetyClass::stateChanging; }

std::string_view rawValue(CommandCategory category) { return commandCategories.rawValue(category); }
std::string_view sectionTitle(CommandCategory category) { return commandCategories.title(category); }
std::optional<CommandCategory> commandCategoryFromRaw(std::string_view raw) { return commandCategories.fromRaw(raw); }
std::span<const CommandCategory> allCommandCategories() { return commandCategoryCases; }

namespace json {
Value toJSON(VerificationStatus status) { return verificationStatuses.toJSON(status); }
Value toJSON(SafetyClass safety) { return safetyClasses.toJSON(safety); }
Value toJSON(CommandCategory category) { return commandCategories.toJSON(category); }
VerificationStatus readVerificationStatus(const In& in) { return verificationStatuses.read(in); }
SafetyClass readSafetyClass(const In& in) { return safetyClasses.read(in); }
CommandCategory readCommandCategory(const In& in) { return commandCategories.read(in); }
}  // namespace json

}  // namespace pollwick
