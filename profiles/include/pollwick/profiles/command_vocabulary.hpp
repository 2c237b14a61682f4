#pragma once

// The three closed vocabularies every profile command carries: how far its
// effect is established, how much it can change or harm the device, and what
// it is for. Stored by their raw values, shown by their titles.

#include <optional>
#include <span>
#include <string_view>

#include "pollwick/core/json.hpp"

namespace pollwick {

// Ordered by declaration: observed < candidate < documented < verified <
// rejected. Whether a command may be sent is `allowsSending`, never the order.
enum class VerificationStatus { observed, candidate, documented, verified, rejected };

std::string_view rawValue(VerificationStatus status);
std::string_view title(VerificationStatus status);
std::optional<VerificationStatus> verificationStatusFromRaw(std::string_view raw);
std::span<const VerificationStatus> allVerificationStatuses();
// True for documented and verified only.
bool allowsSending(VerificationStatus status);

// Ordered from least to most dangerous.
enum class SafetyClass { readOnly, indicator, stateChanging, persistentWrite, firmware, authentication, power };

std::string_view rawValue(SafetyClass safety);
std::string_view title(SafetyClass safety);
std::optional<SafetyClass> safetyClassFromRaw(std::string_view raw);
std::span<const SafetyClass> allSafetyClasses();
// True for readOnly, indicator and stateChanging.
bool atMostStateChanging(SafetyClass safety);

// Not ordered.
enum class CommandCategory { led, indicator, buzzer, sensor, button, display, gpio, status, diagnostic, other, illumination };

std::string_view rawValue(CommandCategory category);
// The plural title under which lists group commands ("LED Commands").
std::string_view sectionTitle(CommandCategory category);
std::optional<CommandCategory> commandCategoryFromRaw(std::string_view raw);
std::span<const CommandCategory> allCommandCategories();

// JSON form: the raw value as a text; any other text fails with
// dataCorrupted naming it.
namespace json {
Value toJSON(VerificationStatus status);
Value toJSON(SafetyClass safety);
Value toJSON(CommandCategory category);
VerificationStatus readVerificationStatus(const In& in);
SafetyClass readSafetyClass(const In& in);
CommandCategory readCommandCategory(const In& in);
}  // namespace json

}  // namespace pollwick
