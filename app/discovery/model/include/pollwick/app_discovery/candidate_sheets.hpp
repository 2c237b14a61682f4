#pragma once

// The candidate inspector's two sheets without their widgets: the decision
// sheet (its texts and the save that records the decision under the
// candidate's fingerprint) and the register-as-command sheet (the profiles
// it offers, its defaults, the editable copy of a built-in profile and the
// save that adds the candidate to a profile as a command that cannot be
// sent). One registration leaves one change-log entry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/candidate_records.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "pollwick/profiles/device_profile.hpp"

namespace pollwick {
class Lab;
}  // namespace pollwick

namespace pollwick::discovery_pane {

// ---- Decision sheet ----

namespace decision_texts {
inline constexpr int width = 480;
inline constexpr std::string_view verifiedBy = "Verified by";
inline constexpr std::string_view reference = "Reference";
inline constexpr std::string_view referencePrompt = "Document and section, capture file, or test log";
inline constexpr std::string_view verifiedCaption =
    "Manually Verified records your judgement. It doesn't make the command sendable: that happens only in Device "
    "Profiles, under the profile's safety policy.";
inline constexpr int noteMinimumLines = 3;
inline constexpr int noteMaximumLines = 6;
}  // namespace decision_texts

// "Reject C-004" or "Mark C-004 as Manually Verified".
std::string decisionTitle(std::string_view candidateID, CandidateStatus status);
// "Why it isn't the command" or "What was checked and what happened".
std::string_view decisionNoteTitle(CandidateStatus status);
// "Reject" or "Mark Verified".
std::string_view decisionButton(CandidateStatus status);
// "Official Specification", "Capture of the Vendor's Software", "Manual
// Observation".
std::string_view basisTitle(VerificationBasis basis);

// Records the decision on a copy of `session` (a basis only for Manually
// Verified; the reference as typed), saves the copy and asks for a new
// analysis. The sentence of a refusal, with nothing saved; none on success.
std::optional<std::string> saveDecision(Lab& lab, const DiscoverySession& session, const CommandCandidate& candidate,
                                        CandidateStatus status, VerificationBasis basis, std::string_view note,
                                        std::string_view reference);

// ---- Register-as-command sheet ----

namespace register_texts {
inline constexpr int width = 520;
inline constexpr std::string_view profile = "Profile";
inline constexpr std::string_view commandName = "Command Name";
inline constexpr std::string_view namePrompt = "Describe what was observed, e.g. Candidate for LED on";
inline constexpr std::string_view category = "Category";
inline constexpr std::string_view illuminationNote =
    "Sensor illumination (e.g. near-infrared light) is kept apart from indicator LEDs and is never sent to "
    "biometric devices.";
inline constexpr std::string_view illuminationSymbol = "exclamationmark.triangle";
inline constexpr std::string_view safetyClass = "Safety Class";
inline constexpr std::string_view safetyNotes = "Safety Notes";
inline constexpr std::string_view notSendable =
    "Stored with verification status Candidate: not sendable. Device Control Studio sends only Documented or "
    "Verified commands that pass the profile's safety policy; biometric profiles allow indicator commands at most.";
inline constexpr std::string_view save = "Save as Candidate";
inline constexpr std::string_view copyNote = "Copied from the built-in reference profile";
inline constexpr std::int64_t timeoutMinimum = 50;
inline constexpr std::int64_t timeoutMaximum = 5000;
inline constexpr std::int64_t timeoutStep = 50;
inline constexpr int safetyNotesMaximumLines = 3;
}  // namespace register_texts

// What the sheet holds while it is open.
struct RegisterForm {
  std::optional<UUID> profileID;
  std::string name;
  CommandCategory category = CommandCategory::other;
  SafetyClass safety = SafetyClass::stateChanging;
  std::string safetyNotes;
  std::int64_t timeoutMs = 500;
  bool useResponse = true;
  std::optional<std::string> error;
  bool operator==(const RegisterForm&) const = default;
};

// Every profile when the session has no vendor ID; else those with the
// session's vendor ID and its product ID (none when it has no product ID).
bool matchesSessionDevice(const DiscoverySession& session, const DeviceProfile& profile);
// The Lab's saved profiles, in its order, that match the session.
std::vector<const DeviceProfile*> editableProfiles(const Lab& lab, const DiscoverySession& session);
// The built-in reference profiles that match the session.
std::vector<const DeviceProfile*> builtInProfiles(const Lab& lab, const DiscoverySession& session);

// "Save C-004 to a Device Profile".
std::string registerTitle(std::string_view candidateID);
// "<name> (<VID:PID>, rev. <revision>)".
std::string profileLabel(const DeviceProfile& profile);
// "No editable profile for <VID:PID>" (an em dash without both IDs).
std::string noEditableProfileEntry(const DiscoverySession& session);
// "Create an Editable Copy of "<name>"".
std::string copyButtonTitle(const DeviceProfile& builtIn);
// "Expect response <shape> (estimated)" of the first finding's response;
// none without findings (no toggle).
std::optional<std::string> responseToggleTitle(const CommandCandidate& candidate);
// "Timeout: <n> ms".
std::string timeoutTitle(std::int64_t timeoutMs);

// The form as the sheet opens it: the first editable profile, the name
// "<id> near <related event>", and LED Commands with Indicator when the
// related event contains "LED" in any letter case (under `localeID`, an ICU
// locale name; empty: ICU's default).
RegisterForm defaultForm(const Lab& lab, const DiscoverySession& session, const CommandCandidate& candidate,
                         std::string_view localeID = {});
// "Save as Candidate" needs a profile and a name that is not only spaces
// and tabs.
bool canSaveRegistration(const RegisterForm& form);
// Saves a copy of the built-in profile under a new id and without author,
// its change log recording "Copied from the built-in reference profile",
// and chooses it.
void createEditableCopy(Lab& lab, const DeviceProfile& builtIn, RegisterForm& form);

enum class RegisterOutcome { nothing, refused, saved };
// "Save as Candidate": nothing when the chosen profile has gone; a refusal
// (or any other error) puts its sentence in `form.error`; otherwise the
// command is appended, the profile saved with one change entry and, while
// the Lab has its application model, the console told.
RegisterOutcome saveRegistration(Lab& lab, const DiscoverySession& session, const CommandCandidate& candidate,
                                 RegisterForm& form);

}  // namespace pollwick::discovery_pane
