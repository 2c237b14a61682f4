// The stage ladder of a direct-analysis session: the last run's verdicts
// with their details rewritten from its steps, or the device list without a
// run, then the vendor protocol and the LED command from the library and
// built-in profiles and the linked discovery report. Recomputed on every
// call; nothing is copied that the answer does not need.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {
namespace {

bool isLEDCommand(const CommandDefinition& command) {
  return command.category == CommandCategory::led || command.category == CommandCategory::indicator;
}

// Replaces the state (when given) and detail of the first entry for the
// stage; adds none.
void setStage(std::vector<StageResult>& stages, DirectStage stage, std::optional<StageState> state,
              std::string detail) {
  const auto found = std::find_if(stages.begin(), stages.end(), [&](const StageResult& r) { return r.stage == stage; });
  if (found == stages.end()) return;
  if (state) found->state = *state;
  found->detail = std::move(detail);
}

}  // namespace

std::vector<StageResult> Lab::directStageResults(const DirectAnalysisSession& session) const {
  using PlatformTexts::Key;
  const DirectProbeRun* run = session.lastRun();
  std::vector<StageResult> stages;
  if (run != nullptr) {
    stages = run->stages;
  } else {
    for (DirectStage stage : allDirectStages()) stages.push_back({stage, StageState::notTested, "Not analysed yet."});
  }

  if (run != nullptr) {
    std::int64_t controlSteps = 0, answeredSteps = 0, reads = 0, withData = 0, timedOut = 0;
    for (const ProbeStep& step : run->steps) {
      if (step.kind == ProbeStepKind::control) {
        ++controlSteps;
        answeredSteps += answered(step.outcome) ? 1 : 0;
      } else if (step.kind == ProbeStepKind::bulkIn || step.kind == ProbeStepKind::interruptIn) {
        ++reads;
        withData += step.outcome == ProbeStepOutcome::data ? 1 : 0;
        timedOut += step.outcome == ProbeStepOutcome::timeout ? 1 : 0;
      }
    }
    std::vector<std::string> opened;
    for (const InterfaceAccess& access : run->interfaces) {
      if (access.opened) opened.push_back(fmt::format("{}", access.number));
    }
    // The probe's states stay; its details are put in the ladder's words.
    for (StageResult& result : stages) {
      switch (result.stage) {
        case DirectStage::deviceDetected:
          result.detail = result.state == StageState::yes
                              ? PlatformTexts::fill(Key::probeDeviceInRegistry, run->device.vidPidText())
                              : std::string(PlatformTexts::text(Key::probeDeviceNotInRegistry));
          break;
        case DirectStage::interfaceAccessible:
          if (result.state == StageState::yes) result.detail = fmt::format("Opened interface {}.", fmt::join(opened, ", "));
          break;
        case DirectStage::standardRequestsAvailable:
          if (controlSteps > 0) {
            result.detail = fmt::format("{} of {} answered.", answeredSteps,
                                        countedText(controlSteps, "standard request", "standard requests"));
          }
          break;
        case DirectStage::inDataReceived:
          if (reads > 0) result.detail = fmt::format("{}: {} with data, {} timed out.", countedText(reads, "read", "reads"), withData, timedOut);
          break;
        default:
          break;
      }
    }
  } else if (directTargetDevice(session)) {
    setStage(stages, DirectStage::deviceDetected, StageState::yes, "Connected now.");
  } else {
    setStage(stages, DirectStage::deviceDetected, StageState::no, "Not connected.");
  }

  // The commands of the library's and the built-in profiles of the session's
  // IDs, in profile then command order; extension profiles are left out.
  std::vector<const CommandDefinition*> commands;
  for (const std::vector<DeviceProfile>* list : {&profiles(), &builtInProfiles_}) {
    for (const DeviceProfile& profile : *list) {
      if (profile.vendorID != session.vendorID || profile.productID != session.productID) continue;
      for (const CommandDefinition& command : profile.commands) commands.push_back(&command);
    }
  }

  std::int64_t documented = 0, profileCandidates = 0;
  std::vector<std::string> documentedLED, verifiedLED;
  for (const CommandDefinition* command : commands) {
    const bool sendable = allowsSending(command->verification);
    documented += sendable ? 1 : 0;
    if (!isLEDCommand(*command)) continue;
    if (command->verification == VerificationStatus::verified) {
      verifiedLED.push_back(command->name);
    } else if (sendable) {
      documentedLED.push_back(command->name);
    }
    if (command->verification == VerificationStatus::candidate) ++profileCandidates;
  }
  if (documented > 0) {
    setStage(stages, DirectStage::vendorProtocolUnknown, StageState::no,
             fmt::format("{} documented or verified commands in Device Profiles.", documented));
  } else {
    setStage(stages, DirectStage::vendorProtocolUnknown, StageState::yes,
             fmt::format("No documented or verified vendor command for {} in Device Profiles.", session.vidPidText()));
  }

  // Discovery candidates of the linked report: sent to the device, at least
  // moderate, not rejected, and tied to an LED state the user saw.
  std::set<std::string_view> seen;
  for (const LEDObservation& observation : session.observations) {
    if (isConclusive(observation.state)) seen.insert(title(observationKind(observation.state)));
  }
  const DiscoveryReport* report = nullptr;
  if (session.discoverySessionID) {
    const auto found = discoveryReports().find(*session.discoverySessionID);
    if (found != discoveryReports().end()) report = &found->second;
  }
  std::int64_t discoveryCandidates = 0;
  if (report != nullptr && !seen.empty()) {
    for (const CommandCandidate& candidate : report->candidates) {
      if (seen.contains(candidate.relatedEvent) && candidate.key.direction == TransferDirection::hostToDevice &&
          candidate.confidence >= ConfidenceLevel::moderate && candidate.status != CandidateStatus::rejected) {
        ++discoveryCandidates;
      }
    }
  }
  if (discoveryCandidates > 0 || profileCandidates > 0) {
    setStage(stages, DirectStage::ledCommandCandidate, StageState::yes,
             fmt::format("{} from Command Discovery, {} in Device Profiles (not sendable).", discoveryCandidates,
                         profileCandidates));
  } else {
    const bool insufficient = (report != nullptr && report->ledDataInsufficient.value_or(false)) ||
                              (!seen.empty() && session.onlyOwnRequests());
    setStage(stages, DirectStage::ledCommandCandidate, StageState::no,
             insufficient ? std::string(DiscoveryReport::ledDataInsufficientMessage) : "No LED command candidate.");
  }

  // Verified only where a check on hardware confirmed the command (the
  // status needs that evidence); a documented command is not yet verified.
  if (!verifiedLED.empty()) {
    setStage(stages, DirectStage::ledCommandVerified, StageState::yes, fmt::format("{}", fmt::join(verifiedLED, ", ")));
  } else if (!documentedLED.empty()) {
    setStage(stages, DirectStage::ledCommandVerified, StageState::notTested,
             fmt::format("Documented, not verified yet: {}.", fmt::join(documentedLED, ", ")));
  } else {
    setStage(stages, DirectStage::ledCommandVerified, StageState::no, "No documented or verified LED command.");
  }
  return stages;
}

}  // namespace pollwick
