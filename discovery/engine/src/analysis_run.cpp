#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "pollwick/core/byte_count_text.hpp"
#include "pollwick/core/cancellation.hpp"
#include "pollwick/discovery_engine/discovery_engine.hpp"

namespace pollwick {

namespace analysis_run_detail {

using Level = AnalysisLogLine::Level;

std::string_view roleWord(SessionCaptureRole role) {
  return role == SessionCaptureRole::baseline ? "Baseline" : "Experiment";
}

std::string_view provenanceWords(SessionCaptureProvenance provenance) {
  switch (provenance) {
    case SessionCaptureProvenance::recordedFromDevice: return "Recorded from Device";
    case SessionCaptureProvenance::synthetic: return "Synthetic Test Data";
    case SessionCaptureProvenance::unknown: break;
  }
  return "Unknown Origin";
}

bool isLED(ObservationKind kind) {
  return kind == ObservationKind::ledOnObserved || kind == ObservationKind::ledOffObserved ||
         kind == ObservationKind::ledBlinkObserved;
}

bool moderateOrStrong(const CommandCandidate& c) { return c.confidence >= ConfidenceLevel::moderate; }

// From the first to the last kept transfer in loaded order, at least 1 ms
// (a span that is not a number counts as 1 ms too).
double duration(const std::vector<TransferPointer>& kept) {
  const double d = kept.back()->timestamp - kept.front()->timestamp;
  return d >= 0.001 ? d : 0.001;
}

}  // namespace analysis_run_detail

namespace DiscoveryEngine {

namespace run = analysis_run_detail;

DiscoveryParameters runParameters(DiscoveryParameters p) {
  const double length = p.windowBefore + p.windowAfter;
  if (!std::isfinite(p.windowBefore) || !std::isfinite(p.windowAfter) || !std::isfinite(length) || length < 0) {
    p.windowBefore = DiscoveryDefaults::windowBefore;
    p.windowAfter = DiscoveryDefaults::windowAfter;
  }
  if (!std::isfinite(p.responseWindow)) p.responseWindow = DiscoveryDefaults::responseWindow;
  p.maxCandidates = std::max<std::int64_t>(p.maxCandidates, 0);
  return p;
}

DiscoveryReport analyze(const DiscoverySession& original,
                        const std::unordered_map<UUID, std::vector<TransferPointer>>& transfers,
                        const std::function<void(double)>& progress, std::stop_token stop) {
  DiscoverySession session = original;
  session.parameters = runParameters(original.parameters);
  const DiscoveryParameters& parameters = session.parameters;
  const auto report = [&](double fraction) {
    if (progress) progress(fraction);
  };

  DiscoveryReport out;
  std::vector<std::string> questions;
  const auto log = [&](run::Level level, std::string text) {
    out.log.push_back(AnalysisLogLine::make(level, std::move(text)));
  };

  // 1. Captures.
  const DiscoveryWorkingSet set = DiscoveryWorkingSet::make(session, transfers);
  double baselineSeconds = 0;
  for (const SessionCapture& capture : session.captures) {
    const auto index = set.captureIndex(capture.id);
    if (!index) {
      log(run::Level::warning, fmt::format("{}: transfers aren't loaded ({}); skipped.", capture.label,
                                           capture.sourceFileName));
      continue;
    }
    const auto& kept = set.transfers[*index];
    if (capture.role == SessionCaptureRole::baseline && !kept.empty()) baselineSeconds += run::duration(kept);
    // The capture's other devices are left out (the target's are kept),
    // and the count says so: the file holds more than the analysis reads.
    const auto& loaded = transfers.at(capture.id);
    const auto inFile = std::count_if(loaded.begin(), loaded.end(), [](const TransferPointer& t) { return t != nullptr; });
    const auto others = inFile - static_cast<std::ptrdiff_t>(kept.size());
    log(run::Level::info,
        fmt::format("{} ({}, {}): {}{}.", capture.label, run::roleWord(capture.role),
                    run::provenanceWords(capture.provenance),
                    countedText(static_cast<std::int64_t>(kept.size()), "transfer", "transfers"),
                    others > 0 ? fmt::format(" ({} of other devices left out)", others) : std::string()));
    if (capture.provenance == SessionCaptureProvenance::synthetic) {
      log(run::Level::warning, fmt::format("{} is synthetic test data, not a recording of a device.", capture.label));
    }
  }
  failIfStopped(stop);
  report(0.1);

  // 2. Baselines and payloads.
  const bool anyBaseline = std::any_of(set.captures.begin(), set.captures.end(), [](const SessionCapture& c) {
    return c.role == SessionCaptureRole::baseline;
  });
  if (!anyBaseline) {
    questions.emplace_back("No baseline capture: background traffic can't be separated from commands.");
    log(run::Level::warning, "No baseline capture in this session.");
  }
  bool payloadMissing = false;
  for (std::size_t k = 0; k < set.keys.size() && !payloadMissing; ++k) {
    payloadMissing = set.keys.key(static_cast<KeyID>(k)).payloadDigest == "?";
  }
  if (payloadMissing) {
    questions.emplace_back(
        "Some transfers have no payload bytes (withheld or not captured); they're compared by endpoint, type and "
        "length.");
  }

  // 3. Observations.
  std::size_t kept = 0;
  for (const ObservationEvent& event : session.events) {
    const auto index = set.captureIndex(event.captureID);
    if (index && set.captures[*index].role == SessionCaptureRole::experiment) ++kept;
  }
  if (kept < session.events.size()) {
    const std::size_t ignored = session.events.size() - kept;
    log(run::Level::warning,
        fmt::format("{} {} to baseline or missing captures and {} ignored.",
                    countedText(static_cast<std::int64_t>(ignored), "observation", "observations"),
                    ignored == 1 ? "belongs" : "belong", ignored == 1 ? "was" : "were"));
  }
  if (kept == 0) {
    questions.emplace_back(
        "No observations recorded: mark when the device did something (LED on, LED off…), then run the analysis "
        "again.");
    log(run::Level::warning, "No observations in experiment captures; candidates need observations.");
  }

  // 4. Repeated patterns.
  const RepeatedPatterns repeated = findRepeatedPatterns(set, session);
  report(0.25);
  failIfStopped(stop);

  // 5. Candidates.
  const auto own = std::count_if(set.occurrences.begin(), set.occurrences.end(),
                                 [](const Occurrence& o) { return o.event->isFromDirectAnalysis(); });
  if (own > 0) {
    log(run::Level::info,
        fmt::format("{} {} Pollwick's own Direct Analysis {}; {} shown but never proposed as {}.",
                    countedText(own, "transfer", "transfers"), own == 1 ? "was" : "were",
                    own == 1 ? "request" : "requests", own == 1 ? "it's" : "they're",
                    own == 1 ? "a command" : "commands"));
  }
  // Only the candidates kept by the cut (step 9) get full records.
  const auto limit = static_cast<std::size_t>(parameters.maxCandidates);
  CandidateMatching matching = matchCandidates(set, session, repeated, baselineSeconds, limit);
  report(0.5);
  failIfStopped(stop);

  // 6. Byte variation.
  out.byteVariations = findByteVariations(set);
  assignVariableOffsets(matching.candidates, out.byteVariations);
  report(0.65);
  failIfStopped(stop);

  // 7. Sequences.
  out.sequences = findSequences(set);
  report(0.8);

  // 8. Request/response.
  out.requestResponse = findRequestResponses(set, parameters.responseWindow);
  std::unordered_map<TransferKey, std::vector<std::size_t>> byRequest;
  for (std::size_t i = 0; i < out.requestResponse.size(); ++i) byRequest[out.requestResponse[i].request].push_back(i);
  for (CommandCandidate& c : matching.candidates) {
    if (c.key.direction != TransferDirection::hostToDevice) continue;
    const auto found = byRequest.find(c.key);
    if (found == byRequest.end()) continue;
    for (const std::size_t i : found->second) c.responses.push_back(out.requestResponse[i]);
  }
  if (!out.requestResponse.empty()) {
    questions.emplace_back("OUT→IN pairs are estimated from timing; the protocol specification isn't known.");
  }

  // 9. Ranking and cut (done by the matching, which ranks the candidates it
  // keeps).
  if (limit < matching.candidateCount) {
    log(run::Level::warning, fmt::format("{}; showing the first {} by evidence.",
                                         countedText(matching.candidateCount, "candidate", "candidates"), parameters.maxCandidates));
  }

  // 10. Closing notes.
  const auto graded = std::count_if(matching.candidates.begin(), matching.candidates.end(), run::moderateOrStrong);
  if (kept > 0 && graded == 0) {
    questions.emplace_back(
        "No transfer correlates consistently with the observations yet. Record more repetitions, or capture the "
        "vendor's software doing the operation.");
  }
  std::vector<std::string_view> ledLabels;
  for (const ObservationEvent& event : session.events) {
    if (run::isLED(event.kind)) ledLabels.push_back(event.label);
  }
  bool ledInsufficient = false;
  if (!ledLabels.empty()) {
    ledInsufficient = std::none_of(matching.candidates.begin(), matching.candidates.end(), [&](const CommandCandidate& c) {
      return std::find(ledLabels.begin(), ledLabels.end(), c.relatedEvent) != ledLabels.end() &&
             c.key.direction == TransferDirection::hostToDevice && run::moderateOrStrong(c) &&
             c.status != CandidateStatus::rejected;
    });
  }
  if (ledInsufficient) {
    questions.insert(questions.begin(), std::string(DiscoveryReport::ledDataInsufficientMessage));
    log(run::Level::warning, std::string(DiscoveryReport::ledDataInsufficientMessage));
  }
  questions.emplace_back(
      "A candidate shows correlation, not cause. The meaning of a payload is unknown until a specification or a "
      "controlled test confirms it.");
  log(run::Level::done,
      fmt::format("Analysis finished: {} ({} moderate or strong), {}, {}.",
                  countedText(matching.candidates.size(), "candidate", "candidates"), graded,
                  countedText(repeated.byKey.size(), "repeated pattern", "repeated patterns"),
                  countedText(matching.unique.size(), "unique pattern", "unique patterns")));
  report(1.0);

  // 11. The report.
  out.analyzedAt = Date::now();
  out.parameters = parameters;
  out.candidates = std::move(matching.candidates);
  out.repeated = repeated.ordered(set.keys);
  out.unique = std::move(matching.unique);
  out.timing = std::move(matching.timing);
  out.openQuestions = std::move(questions);
  out.ledDataInsufficient = ledInsufficient;
  return out;
}

}  // namespace DiscoveryEngine

}  // namespace pollwick
