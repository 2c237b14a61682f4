#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "engine_detail.hpp"
#include "pollwick/discovery_engine/discovery_engine.hpp"

namespace pollwick {

namespace candidate_matching_detail {

using DiscoveryEngine::KeyID;
using DiscoveryEngine::Window;

constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t maxReferences = 50;

// What one key gives over the whole run (the system's own requests left out).
struct KeyTotals {
  std::int64_t observed = 0;
  std::int64_t experiment = 0;
  std::int64_t baseline = 0;
  std::uint32_t first = none;     // first occurrence in run order
  std::uint32_t earliest = none;  // smallest timestamp, first of a tie
  double lastSeen = std::numeric_limits<double>::quiet_NaN();
};

// What one key gives within one label's windows.
struct LabelHits {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> matched;  // window index, occurrence
  std::vector<std::uint32_t> inWindows;                          // occurrences, may repeat
  std::uint32_t best = none;                                     // in the window being read
};

// The keys hit in each window of one label, in window order.
struct LabelMatch {
  std::unordered_map<KeyID, LabelHits> byKey;
  std::int64_t experimentCaptures = 0;
};

LabelMatch matchLabel(const DiscoveryWorkingSet& set, const std::vector<Window>& windows) {
  LabelMatch out;
  std::vector<KeyID> touched;
  std::vector<std::uint32_t> captures;
  for (std::uint32_t wi = 0; wi < windows.size(); ++wi) {
    const Window& w = windows[wi];
    captures.push_back(w.captureIndex);
    const auto& sorted = set.byCapture[w.captureIndex];
    const auto [begin, end] = discovery_engine_detail::positionsWithin(set, sorted, w.lower, w.upper);
    touched.clear();
    for (std::size_t p = begin; p < end; ++p) {
      const std::uint32_t index = sorted[p];
      const auto& occurrence = set.occurrences[index];
      if (occurrence.event->isFromDirectAnalysis()) continue;
      if (!w.contains(occurrence.event->timestamp)) continue;
      LabelHits& hits = out.byKey[occurrence.key];
      hits.inWindows.push_back(index);
      if (hits.best == none) {
        hits.best = index;
        touched.push_back(occurrence.key);
        continue;
      }
      const double distance = std::abs(occurrence.event->timestamp - w.t);
      const double bestDistance = std::abs(set.event(hits.best).timestamp - w.t);
      if (distance < bestDistance || (distance == bestDistance && index < hits.best)) hits.best = index;
    }
    for (const KeyID key : touched) {
      LabelHits& hits = out.byKey[key];
      hits.matched.emplace_back(wi, hits.best);
      hits.best = none;
    }
  }
  std::sort(captures.begin(), captures.end());
  out.experimentCaptures = static_cast<std::int64_t>(std::unique(captures.begin(), captures.end()) - captures.begin());
  return out;
}

std::vector<KeyTotals> keyTotals(const DiscoveryWorkingSet& set) {
  std::vector<KeyTotals> totals(set.keys.size());
  for (std::uint32_t i = 0; i < set.occurrences.size(); ++i) {
    const auto& occurrence = set.occurrences[i];
    const TransferEvent& event = *occurrence.event;
    if (event.isFromDirectAnalysis()) continue;
    KeyTotals& t = totals[occurrence.key];
    ++t.observed;
    if (set.captures[occurrence.capture].role == SessionCaptureRole::baseline) {
      ++t.baseline;
    } else {
      ++t.experiment;
    }
    if (t.first == none) t.first = i;
    if (t.earliest == none || discovery_engine_detail::earlier(event.timestamp, set.event(t.earliest).timestamp)) {
      t.earliest = i;
    }
    if (!std::isnan(event.timestamp) && !(event.timestamp <= t.lastSeen)) t.lastSeen = event.timestamp;
  }
  return totals;
}

EvidenceReference reference(const DiscoveryWorkingSet& set, const Window& w, std::uint32_t occurrence,
                            const std::string& label) {
  const TransferEvent& event = set.event(occurrence);
  const SessionCapture& capture = set.captures[set.occurrences[occurrence].capture];
  EvidenceReference ref;
  ref.id = UUID::random();
  ref.captureID = capture.id;
  ref.captureLabel = capture.label;
  ref.sourceFileName = capture.sourceFileName;
  ref.sourceSHA256 = capture.sourceSHA256;
  ref.transferID = event.id;
  ref.timestamp = event.timestamp;
  ref.note = fmt::format("{:+.3f} s from \"{}\"", event.timestamp - w.t, label);
  return ref;
}

// The next number after the largest usable one stored.
std::int64_t firstFreeNumber(const std::map<std::string, std::int64_t>& numbers) {
  std::int64_t largest = 0;
  for (const auto& [fingerprint, number] : numbers) {
    if (number >= minCandidateNumber && number <= maxCandidateNumber) largest = std::max(largest, number);
  }
  return largest + 1;
}

}  // namespace candidate_matching_detail

namespace DiscoveryEngine {

namespace matching = candidate_matching_detail;

ConfidenceLevel classify(const CandidateEvidence& e, bool periodic, double windowLength) {
  const double ratio =
      e.eventsOfLabel == 0 ? 0.0 : static_cast<double>(e.eventsMatched) / static_cast<double>(e.eventsOfLabel);
  std::int64_t bestOther = 0;
  for (const auto& [label, count] : e.otherLabels) bestOther = std::max(bestOther, count);
  const bool consistent = e.offsetSpread && *e.offsetSpread <= std::max(0.5, windowLength / 2);
  if (e.eventsOfLabel < 2 || e.eventsMatched < 2) return ConfidenceLevel::insufficient;
  if (periodic) return ConfidenceLevel::low;
  if (e.eventsMatched >= 3 && ratio >= 0.8 && e.baselineCaptures >= 1 && e.baselineOccurrences == 0 &&
      e.occurrencesOutsideWindows == 0 && consistent && 2 * bestOther < e.eventsMatched) {
    return ConfidenceLevel::strong;
  }
  if (ratio >= 0.6 && e.eventsMatched >= e.occurrencesOutsideWindows && e.eventsMatched / 2 >= e.baselineOccurrences &&
      bestOther < e.eventsMatched) {
    return ConfidenceLevel::moderate;
  }
  return ConfidenceLevel::low;
}

bool ranksBefore(const CommandCandidate& a, const CommandCandidate& b) {
  const auto group = [](CandidateStatus s) {
    if (s == CandidateStatus::manuallyVerified) return 0;
    if (s == CandidateStatus::rejected) return 2;
    return 1;
  };
  if (group(a.status) != group(b.status)) return group(a.status) < group(b.status);
  if (a.confidence != b.confidence) return a.confidence > b.confidence;
  if (a.evidence.eventsMatched != b.evidence.eventsMatched) return a.evidence.eventsMatched > b.evidence.eventsMatched;
  return a.id < b.id;
}

void rankCandidates(std::vector<CommandCandidate>& candidates) {
  // Sorting positions moves each (large) record once instead of at every
  // step of the sort.
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return ranksBefore(candidates[a], candidates[b]); });
  std::vector<CommandCandidate> ranked;
  ranked.reserve(candidates.size());
  for (const std::size_t i : order) ranked.push_back(std::move(candidates[i]));
  candidates = std::move(ranked);
}

void assignVariableOffsets(std::vector<CommandCandidate>& candidates,
                           const std::vector<ByteVariationFinding>& findings) {
  for (CommandCandidate& c : candidates) {
    c.variableOffsets.clear();
    const auto found = std::find_if(findings.begin(), findings.end(), [&](const ByteVariationFinding& f) {
      return f.endpoint == c.key.endpoint && f.direction == c.key.direction && f.transferType == c.key.transferType &&
             f.length == c.key.length;
    });
    if (found != findings.end()) c.variableOffsets = found->variableOffsets();
  }
}

CandidateMatching matchCandidates(const DiscoveryWorkingSet& set, const DiscoverySession& session,
                                  const RepeatedPatterns& repeated, double baselineSeconds,
                                  std::optional<std::size_t> keep) {
  CandidateMatching out;
  out.candidateNumbers = session.candidateNumbers;
  std::int64_t nextNumber = matching::firstFreeNumber(session.candidateNumbers);
  const DiscoveryParameters& parameters = session.parameters;
  const double windowLength = parameters.windowBefore + parameters.windowAfter;

  std::int64_t baselineCaptures = 0;
  for (const SessionCapture& c : set.captures) baselineCaptures += c.role == SessionCaptureRole::baseline ? 1 : 0;

  const std::vector<matching::KeyTotals> totals = matching::keyTotals(set);
  std::map<std::string, matching::LabelMatch> matches;
  std::size_t pairs = 0;
  for (const auto& [label, windows] : set.windowsByLabel) {
    pairs += matches.emplace(label, matching::matchLabel(set, windows)).first->second.byKey.size();
  }

  // The evidence of one pair of label and key, without its facts.
  const auto evidenceOf = [&](const std::string& label, const std::vector<Window>& windows,
                              const matching::LabelMatch& match, matching::LabelHits& hits, KeyID keyID) {
    const matching::KeyTotals& total = totals[keyID];
    CandidateEvidence e;
    e.label = label;
    e.eventsOfLabel = static_cast<std::int64_t>(windows.size());
    e.eventsMatched = static_cast<std::int64_t>(hits.matched.size());
    std::sort(hits.inWindows.begin(), hits.inWindows.end());
    hits.inWindows.erase(std::unique(hits.inWindows.begin(), hits.inWindows.end()), hits.inWindows.end());
    e.occurrencesInWindows = static_cast<std::int64_t>(hits.inWindows.size());
    e.occurrencesOutsideWindows = total.experiment - e.occurrencesInWindows;
    e.baselineOccurrences = total.baseline;
    e.baselineCaptures = baselineCaptures;
    std::vector<std::uint32_t> matchedCaptures;
    for (const auto& [wi, occurrence] : hits.matched) {
      e.offsets.push_back(set.event(occurrence).timestamp - windows[wi].t);
      matchedCaptures.push_back(windows[wi].captureIndex);
    }
    std::sort(matchedCaptures.begin(), matchedCaptures.end());
    e.capturesWithMatch = static_cast<std::int64_t>(
        std::unique(matchedCaptures.begin(), matchedCaptures.end()) - matchedCaptures.begin());
    e.experimentCaptures = match.experimentCaptures;
    std::sort(e.offsets.begin(), e.offsets.end(), discovery_engine_detail::earlier);
    e.medianOffset = upperMedian(e.offsets);
    e.offsetSpread = e.offsets.back() - e.offsets.front();
    for (const auto& [other, otherMatch] : matches) {
      if (other == label) continue;
      const auto found = otherMatch.byKey.find(keyID);
      if (found != otherMatch.byKey.end() && !found->second.matched.empty()) {
        e.otherLabels[other] = static_cast<std::int64_t>(found->second.matched.size());
      }
    }
    return e;
  };

  // Every pair is graded and numbered first; the full record (facts,
  // references, fingerprint) is built only for the candidates kept, since a
  // run may grade far more pairs than it shows.
  struct Graded {
    const std::string* label;
    const std::vector<Window>* windows;
    const matching::LabelMatch* match;
    matching::LabelHits* hits;
    KeyID key;
    bool periodic;
    std::string id;
    ConfidenceLevel confidence;
    CandidateStatus status;
    std::int64_t eventsMatched;
    std::optional<CandidateDecision> decision;
  };
  std::vector<Graded> graded;
  graded.reserve(pairs);

  for (auto& [label, match] : matches) {
    const std::vector<Window>& windows = set.windowsByLabel.at(label);
    std::vector<KeyID> keys;
    keys.reserve(match.byKey.size());
    for (const auto& [key, hits] : match.byKey) keys.push_back(key);
    std::sort(keys.begin(), keys.end(), [&](KeyID a, KeyID b) {
      const TransferKey& ka = set.keys.key(a);
      const TransferKey& kb = set.keys.key(b);
      if (discovery_engine_detail::keyBefore(ka, kb)) return true;
      if (discovery_engine_detail::keyBefore(kb, ka)) return false;
      return a < b;
    });

    for (const KeyID keyID : keys) {
      matching::LabelHits& hits = match.byKey.at(keyID);
      if (hits.matched.empty()) continue;
      const TransferKey& key = set.keys.key(keyID);
      CandidateEvidence e = evidenceOf(label, windows, match, hits, keyID);

      if (e.eventsMatched >= 2) {
        out.timing.push_back(
            TimingFinding{key, label, e.offsets, *e.medianOffset, e.offsets.front(), e.offsets.back()});
      }
      if (e.occurrencesOutsideWindows == 0 && e.baselineOccurrences == 0 && e.otherLabels.empty()) {
        out.unique.push_back(UniqueFinding{key, label, e.occurrencesInWindows, e.eventsMatched, e.eventsOfLabel});
      }
      if (key.direction != TransferDirection::hostToDevice && !parameters.includeDeviceToHost) continue;

      const bool periodic = repeated.byKey.find(keyID) != repeated.byKey.end();
      std::string fingerprint = candidateFingerprint(label, key);
      std::int64_t number = 0;
      const auto stored = out.candidateNumbers.find(fingerprint);
      if (stored != out.candidateNumbers.end() && stored->second >= minCandidateNumber &&
          stored->second <= maxCandidateNumber) {
        number = stored->second;
      }
      const auto decision = session.decisions.find(fingerprint);
      if (number == 0) {
        number = nextNumber++;
        if (stored != out.candidateNumbers.end()) {
          stored->second = number;
        } else {
          out.candidateNumbers.emplace(std::move(fingerprint), number);
        }
      }
      Graded g{&label, &windows, &match, &hits, keyID, periodic, candidateID(number),
               classify(e, periodic, windowLength), CandidateStatus::unclassified, e.eventsMatched, std::nullopt};
      if (decision != session.decisions.end()) g.decision = decision->second;
      g.status = candidateStatus(g.confidence, g.decision);
      graded.push_back(std::move(g));
    }
  }
  out.candidateCount = graded.size();

  if (keep) {
    // The order `ranksBefore` gives, on the same keys.
    std::vector<std::size_t> order(graded.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    CommandCandidate a;
    CommandCandidate b;
    const auto before = [&](std::size_t x, std::size_t y) {
      a.status = graded[x].status;
      a.confidence = graded[x].confidence;
      a.evidence.eventsMatched = graded[x].eventsMatched;
      a.id.assign(graded[x].id);
      b.status = graded[y].status;
      b.confidence = graded[y].confidence;
      b.evidence.eventsMatched = graded[y].eventsMatched;
      b.id.assign(graded[y].id);
      return ranksBefore(a, b);
    };
    const std::size_t kept = std::min(*keep, order.size());
    std::stable_sort(order.begin(), order.end(), before);
    order.resize(kept);
    std::vector<Graded> ranked;
    ranked.reserve(kept);
    for (const std::size_t i : order) ranked.push_back(std::move(graded[i]));
    graded = std::move(ranked);
  }

  out.candidates.reserve(graded.size());
  for (Graded& g : graded) {
    const std::string& label = *g.label;
    const std::vector<Window>& windows = *g.windows;
    const TransferKey& key = set.keys.key(g.key);
    const matching::KeyTotals& total = totals[g.key];
    CandidateEvidence e = evidenceOf(label, windows, *g.match, *g.hits, g.key);
    e.facts.push_back({EvidenceFact::MatchedEvents{e.eventsMatched, e.eventsOfLabel, label}});
    e.facts.push_back({EvidenceFact::MedianOffset{*e.medianOffset, *e.offsetSpread}});
    if (baselineCaptures == 0) {
      e.facts.push_back({EvidenceFact::NoBaselineCapture{}});
    } else if (e.baselineOccurrences > 0) {
      e.facts.push_back({EvidenceFact::PresentInBaseline{e.baselineOccurrences}});
    } else {
      e.facts.push_back({EvidenceFact::AbsentFromBaseline{baselineCaptures, baselineSeconds}});
    }
    e.facts.push_back({EvidenceFact::OutsideWindows{e.occurrencesOutsideWindows}});
    for (const auto& [other, count] : e.otherLabels) {
      const auto otherWindows = set.windowsByLabel.find(other);
      const auto totalOther =
          otherWindows == set.windowsByLabel.end() ? 0 : static_cast<std::int64_t>(otherWindows->second.size());
      e.facts.push_back({EvidenceFact::NearOtherEvents{other, count, totalOther}});
    }
    if (e.experimentCaptures >= 2) {
      e.facts.push_back({EvidenceFact::AcrossCaptures{e.capturesWithMatch, e.experimentCaptures}});
    }
    if (key.payloadDigest == "?") e.facts.push_back({EvidenceFact::PayloadUnavailable{}});
    if (g.periodic) {
      e.facts.push_back({EvidenceFact::PeriodicBackground{repeated.byKey.at(g.key).period}});
    }

    CommandCandidate c;
    c.fingerprint = candidateFingerprint(label, key);
    c.id = std::move(g.id);
    c.key = key;
    const TransferEvent& first = set.event(total.first);
    if (const auto* captured = first.payload.capturedPayload()) c.payload = captured->bytes;
    c.observedCount = total.observed;
    c.firstSeen = set.event(total.earliest).timestamp;
    c.lastSeen = std::isnan(total.lastSeen) ? c.firstSeen : total.lastSeen;
    c.firstSeenCapture = set.captures[set.occurrences[total.earliest].capture].label;
    c.relatedEvent = label;
    c.confidence = g.confidence;
    for (std::size_t i = 0; i < g.hits->matched.size() && i < matching::maxReferences; ++i) {
      const auto [wi, occurrence] = g.hits->matched[i];
      c.references.push_back(matching::reference(set, windows[wi], occurrence, label));
    }
    c.decision = std::move(g.decision);
    c.status = g.status;
    c.evidence = std::move(e);
    out.candidates.push_back(std::move(c));
  }
  sortUniqueFindings(out.unique);
  sortTimingFindings(out.timing);
  return out;
}

}  // namespace DiscoveryEngine

}  // namespace pollwick
