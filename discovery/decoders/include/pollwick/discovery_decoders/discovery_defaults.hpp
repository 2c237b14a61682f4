#pragma once

// The values the records of command discovery and of the discovery and
// direct-analysis sessions start with wherever their maker gives none: the
// analysis parameters, the format tags of the saved session and of the
// exported report, and the wording of a discovery report. The records
// themselves take these as their initial values; values read from a saved
// document replace them. A cause, a decision or a last DFU status that is
// not given starts absent (an empty std::optional), so it needs no constant.

#include <cstdint>
#include <string_view>

#include "pollwick/core/uuid.hpp"

namespace pollwick::DiscoveryDefaults {

// Analysis parameters.
inline constexpr double windowBefore = 1.5;     // seconds before an observation's corrected time
inline constexpr double windowAfter = 0.5;      // seconds after it
inline constexpr double responseWindow = 0.25;  // longest request-to-response gap that still pairs
inline constexpr bool includeDeviceToHost = false;
inline constexpr std::int64_t maxCandidates = 300;

// Document tags and versions.
inline constexpr std::string_view sessionFormat = "pollwick.discovery";
inline constexpr std::int64_t sessionFormatVersion = 1;
inline constexpr std::string_view reportFormat = "pollwick.discovery.report";
inline constexpr std::int64_t reportFormatVersion = 1;

// The identifier of the capture that a new direct-analysis session's
// transfers form: a new random UUID each time. Throws RandomSourceFailure
// when the system's random source fails.
UUID newDiscoveryCaptureID();

// The wording of a discovery report, in the order of the report text
// record's fields.
namespace ReportText {
inline constexpr std::string_view title = "Command Discovery Report";
inline constexpr std::string_view inferenceNotice =
    "Candidates are inferred from timing and comparison of captured traffic. A candidate is not a confirmed "
    "command; items marked Estimated are inferences.";
inline constexpr std::string_view device = "Target Device";
inline constexpr std::string_view captures = "Capture Sources";
inline constexpr std::string_view observations = "Observations";
inline constexpr std::string_view candidates = "Command Candidates";
inline constexpr std::string_view differences = "Capture Differences";
inline constexpr std::string_view patterns = "Patterns";
inline constexpr std::string_view pairs = "Request/Response (Estimated)";
inline constexpr std::string_view openQuestions = "Unconfirmed Items";
inline constexpr std::string_view payloadPolicy = "Payload Policy";
inline constexpr std::string_view generated = "Generated";
inline constexpr std::string_view redacted = "redacted";
inline constexpr std::string_view none = "None";
}  // namespace ReportText

}  // namespace pollwick::DiscoveryDefaults
