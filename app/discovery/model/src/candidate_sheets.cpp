#include "pollwick/app_discovery/candidate_sheets.hpp"
#include "pollwick/app_discovery/discovery_texts.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/failure_text.hpp"
#include "pollwick/discovery_sessions/profile_registration.hpp"

namespace pollwick::discovery_pane {

// ---- Decision sheet ----

std::string decisionTitle(std::string_view candidateID, CandidateStatus status) {
  if (status == CandidateStatus::rejected) return fmt::format("Reject {}", candidateID);
  return fmt::format("Mark {} as Manually Verified", candidateID);
}

std::string_view decisionNoteTitle(CandidateStatus status) {
  return status == CandidateStatus::rejected ? "Why it isn't the command" : "What was checked and what happened";
}

std::string_view decisionButton(CandidateStatus status) {
  return status == CandidateStatus::rejected ? "Reject" : "Mark Verified";
}

std::string_view basisTitle(VerificationBasis basis) { return title(basis); }

std::optional<std::string> saveDecision(Lab& lab, const DiscoverySession& session, const CommandCandidate& candidate,
                                        CandidateStatus status, VerificationBasis basis, std::string_view note,
                                        std::string_view reference) {
  // `session` may be the Lab's own copy, which the save replaces.
  DiscoverySession copy = session;
  const UUID sessionID = session.id;
  const std::optional<VerificationBasis> chosen =
      status == CandidateStatus::manuallyVerified ? std::optional<VerificationBasis>(basis) : std::nullopt;
  try {
    copy.setDecision(candidate.fingerprint, status, note, chosen, reference);
  } catch (...) {
    return failureText(std::current_exception());
  }
  lab.saveDiscoverySession(std::move(copy));
  lab.runDiscoveryAnalysis(sessionID);
  return std::nullopt;
}

// ---- Register-as-command sheet ----

bool matchesSessionDevice(const DiscoverySession& session, const DeviceProfile& profile) {
  if (!session.vendorID) return true;
  return profile.vendorID == *session.vendorID && session.productID && profile.productID == *session.productID;
}

namespace candidate_sheets_detail {

std::vector<const DeviceProfile*> matching(const std::vector<DeviceProfile>& profiles,
                                           const DiscoverySession& session) {
  std::vector<const DeviceProfile*> out;
  for (const DeviceProfile& p : profiles) {
    if (matchesSessionDevice(session, p)) out.push_back(&p);
  }
  return out;
}

}  // namespace candidate_sheets_detail

std::vector<const DeviceProfile*> editableProfiles(const Lab& lab, const DiscoverySession& session) {
  return candidate_sheets_detail::matching(lab.profiles(), session);
}

std::vector<const DeviceProfile*> builtInProfiles(const Lab& lab, const DiscoverySession& session) {
  return candidate_sheets_detail::matching(lab.builtInProfiles(), session);
}

std::string registerTitle(std::string_view candidateID) {
  return fmt::format("Save {} to a Device Profile", candidateID);
}

std::string profileLabel(const DeviceProfile& profile) {
  return fmt::format("{} ({}, rev. {})", profile.name, profile.vidPidText(), profile.revision);
}

std::string noEditableProfileEntry(const DiscoverySession& session) {
  return fmt::format("No editable profile for {}", session.vidPidText());
}

std::string copyButtonTitle(const DeviceProfile& builtIn) {
  return fmt::format("Create an Editable Copy of \"{}\"", builtIn.name);
}

std::optional<std::string> responseToggleTitle(const CommandCandidate& candidate) {
  if (candidate.responses.empty()) return std::nullopt;
  return fmt::format("Expect response {} (estimated)", candidate.responses.front().response.shapeText());
}

std::string timeoutTitle(std::int64_t timeoutMs) { return fmt::format("Timeout: {} ms", timeoutMs); }

RegisterForm defaultForm(const Lab& lab, const DiscoverySession& session, const CommandCandidate& candidate,
                         std::string_view localeID) {
  RegisterForm form;
  const auto editable = editableProfiles(lab, session);
  if (!editable.empty()) form.profileID = editable.front()->id;
  form.name = fmt::format("{} near {}", candidate.id, candidate.relatedEvent);
  if (containsIgnoringCase(candidate.relatedEvent, "LED", localeID)) {
    form.category = CommandCategory::led;
    form.safety = SafetyClass::indicator;
  }
  return form;
}

}  // namespace pollwick::discovery_pane

namespace pollwick::discovery_texts {

std::string_view trimmedSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace pollwick::discovery_texts

namespace pollwick::discovery_pane {

bool canSaveRegistration(const RegisterForm& form) {
  return form.profileID.has_value() && !discovery_texts::trimmedSpacesAndTabs(form.name).empty();
}

void createEditableCopy(Lab& lab, const DeviceProfile& builtIn, RegisterForm& form) {
  DeviceProfile copy = builtIn;
  copy.id = UUID::random();
  copy.author.clear();
  // The copy is new to the library, so the Lab's save records no change:
  // the copy records its origin itself.
  copy.recordChange(register_texts::copyNote);
  const UUID id = copy.id;
  lab.saveProfile(std::move(copy), register_texts::copyNote);
  form.profileID = id;
}

RegisterOutcome saveRegistration(Lab& lab, const DiscoverySession& session, const CommandCandidate& candidate,
                                 RegisterForm& form) {
  if (!form.profileID) return RegisterOutcome::nothing;
  const auto& profiles = lab.profiles();
  const auto found =
      std::find_if(profiles.begin(), profiles.end(), [&](const DeviceProfile& p) { return p.id == *form.profileID; });
  if (found == profiles.end()) return RegisterOutcome::nothing;
  DeviceProfile profile = *found;

  std::optional<ResponseExpectation> expected;
  if (form.useResponse && !candidate.responses.empty()) {
    const TransferKey& response = candidate.responses.front().response;
    ResponseExpectation e;
    if (response.endpoint < 256) e.endpointAddress = static_cast<std::uint8_t>(response.endpoint);
    e.length = response.length;
    e.timeoutMs = form.timeoutMs;
    expected = e;
  }
  const std::string name(discovery_texts::trimmedSpacesAndTabs(form.name));
  CommandDefinition command;
  try {
    command = ProfileRegistration::makeCommand(candidate, session, profile, name, form.category, form.safety,
                                               form.safetyNotes, expected, form.timeoutMs);
  } catch (...) {
    form.error = failureText(std::current_exception());
    return RegisterOutcome::refused;
  }
  const std::string note = ProfileRegistration::addedNote(command.name, candidate.id);
  const std::string console =
      fmt::format("Saved {} to {} as Candidate (not sendable).", command.name, profile.name);
  // Appended only: the Lab's save records the change once.
  ProfileRegistration::appendToProfile(std::move(command), profile);
  lab.saveProfile(std::move(profile), note);
  if (const auto app = lab.app()) app->appendConsole(ConsoleEntry::Level::info, console);
  return RegisterOutcome::saved;
}

}  // namespace pollwick::discovery_pane
