#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_support.hpp"
#include "pollwick/discovery_engine/discovery_engine.hpp"

namespace pollwick::candidate_matching_test {

using namespace pollwick::discovery_engine_testing;
using Role = SessionCaptureRole;
using Level = ConfidenceLevel;
namespace DE = DiscoveryEngine;

// MARK: - Grading

struct GradeCase {
  const char* name;
  std::int64_t events, matched, outside, baselineOccurrences, baselineCaptures;
  std::optional<double> spread;
  std::int64_t bestOther;
  bool periodic;
  double windowLength;
  Level expected;
};

TEST(CandidateClassify, GradeTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const GradeCase cases[] = {
      {"one observation", 1, 1, 0, 0, 1, 0.0, 0, false, 2.0, Level::insufficient},
      {"one match of four", 4, 1, 0, 0, 1, 0.0, 0, false, 2.0, Level::insufficient},
      {"two matches never strong", 2, 2, 0, 0, 1, 0.1, 0, false, 2.0, Level::moderate},
      {"three tight matches", 3, 3, 0, 0, 1, 0.3, 0, false, 2.0, Level::strong},
      {"three loose matches", 3, 3, 0, 0, 1, 1.2, 0, false, 2.0, Level::moderate},
      {"short window limit is 0.5 s", 3, 3, 0, 0, 1, 0.5, 0, false, 0.5, Level::strong},
      {"short window over 0.5 s", 3, 3, 0, 0, 1, 0.51, 0, false, 0.5, Level::moderate},
      {"no baseline capture", 3, 3, 0, 0, 0, 0.1, 0, false, 2.0, Level::moderate},
      {"three of four", 4, 3, 0, 0, 1, 0.1, 0, false, 2.0, Level::moderate},
      {"two of four", 4, 2, 0, 0, 1, 0.1, 0, false, 2.0, Level::low},
      {"one baseline occurrence", 3, 3, 0, 1, 1, 0.1, 0, false, 2.0, Level::moderate},
      {"two baseline occurrences", 3, 3, 0, 2, 1, 0.1, 0, false, 2.0, Level::low},
      {"more outside than matched", 3, 3, 4, 0, 1, 0.1, 0, false, 2.0, Level::low},
      {"periodic", 3, 3, 0, 0, 1, 0.1, 0, true, 2.0, Level::low},
      {"other label as often", 3, 3, 0, 0, 1, 0.1, 3, false, 2.0, Level::low},
      {"other label once", 3, 3, 0, 0, 1, 0.1, 1, false, 2.0, Level::strong},
      {"other label half", 4, 4, 0, 0, 1, 0.1, 2, false, 2.0, Level::moderate},
      {"spread not a number", 3, 3, 0, 0, 1, nan, 0, false, 2.0, Level::moderate},
      {"spread absent", 3, 3, 0, 0, 1, std::nullopt, 0, false, 2.0, Level::moderate},
  };
  for (const GradeCase& c : cases) {
    CandidateEvidence e;
    e.eventsOfLabel = c.events;
    e.eventsMatched = c.matched;
    e.occurrencesOutsideWindows = c.outside;
    e.baselineOccurrences = c.baselineOccurrences;
    e.baselineCaptures = c.baselineCaptures;
    e.offsetSpread = c.spread;
    if (c.bestOther > 0) e.otherLabels["Other"] = c.bestOther;
    EXPECT_EQ(DE::classify(e, c.periodic, c.windowLength), c.expected) << c.name;
  }
}

// MARK: - Matching

const Bytes press{0xAA};

// Three "Press" observations at 10, 20 and 30 (windows t-1.5 ... t+0.5) on
// one experiment capture, and a baseline capture unless it has no transfers.
struct PressSession {
  SessionBuilder b;
  UUID exp;
  PressSession(std::vector<TransferPointer> experiment, std::vector<TransferPointer> baseline = {xfer(1, inS)}) {
    if (!baseline.empty()) b.addCapture("Base", Role::baseline, std::move(baseline));
    exp = b.addCapture("Exp", Role::experiment, std::move(experiment));
    for (double t : {10.0, 20.0, 30.0}) b.observe(exp, "Press", t);
  }
  DE::CandidateMatching run(double baselineSeconds = 4) const {
    const DiscoveryWorkingSet set = b.make();
    const DE::RepeatedPatterns repeated = DE::findRepeatedPatterns(set, b.session);
    return DE::matchCandidates(set, b.session, repeated, baselineSeconds);
  }
};

TEST(CandidateMatching, PairsTheClosestTransferAndCountsEveryOneInTheWindow) {
  // Window 1 holds three: 9.8 and 10.2 tie in distance, the earlier in run
  // order (10.2, loaded first) is paired; all three count inside.
  PressSession s({xfer(10.2, outR, press, "A", 11), xfer(9.8, outR, press, "A", 12), xfer(9.0, outR, press, "A", 13),
                  xfer(20.1, outR, press, "A", 21), xfer(29.7, outR, press, "A", 31)});
  const DE::CandidateMatching m = s.run();
  ASSERT_EQ(m.candidates.size(), 1u);
  const CommandCandidate& c = m.candidates[0];
  EXPECT_EQ(c.id, "C-001");
  EXPECT_EQ(c.fingerprint, candidateFingerprint("Press", c.key));
  EXPECT_EQ(m.candidateNumbers.at(c.fingerprint), 1);
  EXPECT_EQ(c.payload, press);
  EXPECT_EQ(c.observedCount, 5);
  EXPECT_DOUBLE_EQ(c.firstSeen, 9.0);
  EXPECT_DOUBLE_EQ(c.lastSeen, 29.7);
  EXPECT_EQ(c.firstSeenCapture, "Exp");
  const CandidateEvidence& e = c.evidence;
  EXPECT_EQ(e.eventsOfLabel, 3);
  EXPECT_EQ(e.eventsMatched, 3);
  EXPECT_EQ(e.occurrencesInWindows, 5);
  EXPECT_EQ(e.occurrencesOutsideWindows, 0);
  EXPECT_EQ(e.baselineCaptures, 1);
  EXPECT_EQ(e.capturesWithMatch, 1);
  EXPECT_EQ(e.experimentCaptures, 1);
  ASSERT_EQ(e.offsets.size(), 3u);
  EXPECT_NEAR(e.offsets[0], -0.3, 1e-9);
  EXPECT_NEAR(e.offsets[1], 0.1, 1e-9);
  EXPECT_NEAR(e.offsets[2], 0.2, 1e-9);
  EXPECT_NEAR(*e.medianOffset, 0.1, 1e-9);
  EXPECT_NEAR(*e.offsetSpread, 0.5, 1e-9);
  EXPECT_EQ(c.confidence, Level::strong);
  EXPECT_EQ(c.status, CandidateStatus::supportedByEvidence);
  ASSERT_EQ(e.facts.size(), 4u);
  EXPECT_EQ(e.facts[0], (EvidenceFact{EvidenceFact::MatchedEvents{3, 3, "Press"}}));
  EXPECT_EQ(e.facts[2], (EvidenceFact{EvidenceFact::AbsentFromBaseline{1, 4}}));
  EXPECT_EQ(e.facts[3], (EvidenceFact{EvidenceFact::OutsideWindows{0}}));
  ASSERT_EQ(c.references.size(), 3u);
  EXPECT_EQ(c.references[0].transferID, 11u);
  EXPECT_EQ(c.references[0].note, "+0.200 s from \"Press\"");
  EXPECT_EQ(c.references[2].note, "-0.300 s from \"Press\"");
  EXPECT_EQ(c.references[0].captureLabel, "Exp");
  ASSERT_EQ(m.unique.size(), 1u);
  EXPECT_EQ(m.unique[0].count, 5);
  ASSERT_EQ(m.timing.size(), 1u);
  EXPECT_NEAR(m.timing[0].minimum, -0.3, 1e-9);
}

TEST(CandidateMatching, EvidenceAcrossLabelsBaselineAndCaptures) {
  SessionBuilder b;
  b.addCapture("Base", Role::baseline, {xfer(1, outR, press), xfer(2, inS)});
  const UUID e1 = b.addCapture("Exp 1", Role::experiment,
                               {xfer(10, outR, press), xfer(20, outR, press), xfer(40, outR, press), xfer(50, outR, press)});
  const UUID e2 = b.addCapture("Exp 2", Role::experiment, {});
  b.observe(e1, "Press", 10);
  b.observe(e1, "Press", 20);
  b.observe(e2, "Press", 10);  // an empty capture still counts
  b.observe(e1, "Turn", 40);
  b.observe(e1, "Turn", 45);
  const DiscoveryWorkingSet set = b.make();
  const DE::CandidateMatching m = DE::matchCandidates(set, b.session, DE::findRepeatedPatterns(set, b.session), 7);
  ASSERT_EQ(m.candidates.size(), 2u);
  const CommandCandidate& c = m.candidates[0];
  EXPECT_EQ(c.relatedEvent, "Press");
  EXPECT_EQ(c.evidence.eventsOfLabel, 3);
  EXPECT_EQ(c.evidence.eventsMatched, 2);
  EXPECT_EQ(c.evidence.occurrencesOutsideWindows, 2);
  EXPECT_EQ(c.evidence.baselineOccurrences, 1);
  EXPECT_EQ(c.evidence.experimentCaptures, 2);
  EXPECT_EQ(c.evidence.capturesWithMatch, 1);
  EXPECT_EQ(c.evidence.otherLabels, (std::map<std::string, std::int64_t>{{"Turn", 1}}));
  const std::vector<EvidenceFact> facts{
      {EvidenceFact::MatchedEvents{2, 3, "Press"}}, {EvidenceFact::MedianOffset{0, 0}},
      {EvidenceFact::PresentInBaseline{1}},         {EvidenceFact::OutsideWindows{2}},
      {EvidenceFact::NearOtherEvents{"Turn", 1, 2}}, {EvidenceFact::AcrossCaptures{1, 2}}};
  EXPECT_EQ(c.evidence.facts, facts);
  // Ratio 2/3, 2 matched against 2 outside, 2 / 2 covers the one baseline
  // occurrence, the other label's 1 is below 2.
  EXPECT_EQ(c.confidence, Level::moderate);
  EXPECT_EQ(m.candidates[1].relatedEvent, "Turn");
  EXPECT_EQ(m.candidates[1].evidence.eventsMatched, 1);
  EXPECT_EQ(m.candidates[1].confidence, Level::insufficient);
  EXPECT_TRUE(m.unique.empty());
}

TEST(CandidateMatching, DeviceToHostKindsGiveFindingsButNoCandidateUnlessIncluded) {
  PressSession s({xfer(10, inS, press), xfer(20, inS, press), xfer(30, inS, press)}, {});
  DE::CandidateMatching m = s.run();
  EXPECT_TRUE(m.candidates.empty());
  EXPECT_EQ(m.unique.size(), 1u);
  EXPECT_EQ(m.timing.size(), 1u);
  EXPECT_TRUE(m.candidateNumbers.empty());
  s.b.session.parameters.includeDeviceToHost = true;
  m = s.run();
  ASSERT_EQ(m.candidates.size(), 1u);
  EXPECT_EQ(m.candidates[0].evidence.facts[2], (EvidenceFact{EvidenceFact::NoBaselineCapture{}}));
}

TEST(CandidateMatching, UnavailablePayloadsAndTheSystemsOwnRequests) {
  TransferEvent own = *xfer(20, outR, Bytes{0x55});
  own.source = CaptureSourceKind::pollwickRequest;
  own.origin = std::string(TransferEvent::directAnalysisOrigin);
  PressSession s({xfer(10, outR, std::nullopt), xfer(20, outR, std::nullopt), xfer(30, outR, std::nullopt),
                  std::make_shared<const TransferEvent>(own)});
  const DE::CandidateMatching m = s.run();
  ASSERT_EQ(m.candidates.size(), 1u);  // the own request makes nothing
  EXPECT_EQ(m.candidates[0].key.payloadDigest, "?");
  EXPECT_FALSE(m.candidates[0].payload);
  EXPECT_EQ(m.candidates[0].evidence.facts.back(), (EvidenceFact{EvidenceFact::PayloadUnavailable{}}));
}

TEST(CandidateMatching, KeepsStoredNumbersAndNumbersNewKindsInKeyOrder) {
  // Keys on endpoint 0x02 sort after 0x01: the stored one keeps 7, the new
  // ones take 13 and 14 in key order whatever their order in the capture.
  const Shape out2{0x02, OUT, TransferType::interrupt};
  PressSession s({xfer(10, out2, press), xfer(20, out2, press), xfer(10.1, outR, Bytes{2}), xfer(20.1, outR, Bytes{2}),
                  xfer(10.2, outR, Bytes{1}), xfer(20.2, outR, Bytes{1})});
  const TransferKey stored = TransferKey::from(*xfer(0, outR, Bytes{2}));
  s.b.session.candidateNumbers[candidateFingerprint("Press", stored)] = 7;
  s.b.session.candidateNumbers["Other|x"] = 12;
  s.b.session.decisions[candidateFingerprint("Press", stored)] = CandidateDecision{CandidateStatus::rejected};
  DE::CandidateMatching m = s.run();
  ASSERT_EQ(m.candidates.size(), 3u);
  EXPECT_EQ(m.candidates[0].id, "C-013");
  EXPECT_EQ(m.candidates[1].id, "C-007");
  EXPECT_EQ(m.candidates[1].status, CandidateStatus::rejected);
  EXPECT_TRUE(m.candidates[1].decision);
  EXPECT_EQ(m.candidates[2].id, "C-014");
  EXPECT_EQ(m.candidateNumbers.size(), 4u);

  DE::rankCandidates(m.candidates);
  EXPECT_EQ(m.candidates.back().id, "C-007");  // rejected last
}

TEST(CandidateMatching, KeepsFiftyReferencesOfTheFirstWindows) {
  SessionBuilder b;
  std::vector<TransferPointer> transfers;
  for (int i = 0; i < 60; ++i) transfers.push_back(xfer(10.0 * i, outR, press, "A", static_cast<std::uint64_t>(i + 1)));
  const UUID exp = b.addCapture("Exp", Role::experiment, transfers);
  for (int i = 0; i < 60; ++i) b.observe(exp, "Press", 10.0 * i);
  const DiscoveryWorkingSet set = b.make();
  const DE::CandidateMatching m = DE::matchCandidates(set, b.session, {}, 0);
  ASSERT_EQ(m.candidates.size(), 1u);
  ASSERT_EQ(m.candidates[0].references.size(), 50u);
  EXPECT_EQ(m.candidates[0].references[49].transferID, 50u);
  EXPECT_EQ(m.candidates[0].evidence.eventsMatched, 60);
}

TEST(CandidateMatching, KeepingTheFirstRankedGivesTheRankedFullListCut) {
  // Twelve kinds, half matched three times and half twice, so most pairs tie
  // on status, grade and matches and only the id text ("C-1000" before
  // "C-999") orders them; one rejected and one verified by decision.
  std::vector<TransferPointer> transfers;
  for (std::uint8_t k = 0; k < 12; ++k) {
    for (double t : {10.0, 20.0, 30.0}) {
      if (t == 30.0 && k % 2 == 1) continue;
      transfers.push_back(xfer(t + 0.01 * k, outR, Bytes{k}));
    }
  }
  PressSession s(std::move(transfers));
  const auto fingerprint = [](std::uint8_t k) {
    return candidateFingerprint("Press", TransferKey::from(*xfer(0, outR, Bytes{k})));
  };
  s.b.session.candidateNumbers[fingerprint(3)] = 999;
  s.b.session.candidateNumbers[fingerprint(4)] = 1000;
  s.b.session.candidateNumbers[fingerprint(6)] = 0;  // unusable: numbered anew
  s.b.session.candidateNumbers[fingerprint(8)] = 5;
  s.b.session.decisions[fingerprint(1)] = CandidateDecision{CandidateStatus::rejected};
  s.b.session.decisions[fingerprint(9)] = CandidateDecision{CandidateStatus::manuallyVerified};
  const DiscoveryWorkingSet set = s.b.make();
  const DE::RepeatedPatterns repeated = DE::findRepeatedPatterns(set, s.b.session);

  DE::CandidateMatching all = DE::matchCandidates(set, s.b.session, repeated, 4);
  ASSERT_EQ(all.candidates.size(), 12u);
  DE::rankCandidates(all.candidates);
  const auto withoutReferenceIDs = [](std::vector<CommandCandidate> list) {
    for (CommandCandidate& c : list) {
      for (EvidenceReference& r : c.references) r.id = UUID{};
    }
    return list;
  };
  for (std::size_t keep : {0u, 1u, 5u, 6u, 7u, 11u, 12u, 40u}) {
    const DE::CandidateMatching cut = DE::matchCandidates(set, s.b.session, repeated, 4, keep);
    std::vector<CommandCandidate> expected = all.candidates;
    expected.resize(std::min<std::size_t>(keep, expected.size()));
    EXPECT_EQ(withoutReferenceIDs(cut.candidates), withoutReferenceIDs(expected)) << keep;
    EXPECT_EQ(cut.candidateCount, 12u) << keep;
    EXPECT_EQ(cut.candidateNumbers, all.candidateNumbers) << keep;
    EXPECT_EQ(cut.unique, all.unique) << keep;
    EXPECT_EQ(cut.timing, all.timing) << keep;
  }
  std::vector<std::string> ids;
  for (const CommandCandidate& c : all.candidates) ids.push_back(c.id);
  // Verified; three matches by id text; two matches by id text; rejected.
  // New kinds take 1001 on in key order, the unusable stored 0 included.
  EXPECT_EQ(ids, (std::vector<std::string>{"C-1007", "C-005", "C-1000", "C-1001", "C-1003", "C-1005", "C-1008",
                                           "C-1004", "C-1006", "C-1009", "C-999", "C-1002"}));
}

// MARK: - Ranking and offsets

TEST(CandidateRanking, StatusConfidenceMatchesThenIDText) {
  const auto make = [](std::string id, CandidateStatus status, Level level, std::int64_t matched) {
    CommandCandidate c;
    c.id = std::move(id);
    c.status = status;
    c.confidence = level;
    c.evidence.eventsMatched = matched;
    return c;
  };
  std::vector<CommandCandidate> list{
      make("C-001", CandidateStatus::rejected, Level::strong, 9),
      make("C-999", CandidateStatus::candidate, Level::moderate, 3),
      make("C-1000", CandidateStatus::candidate, Level::moderate, 3),
      make("C-002", CandidateStatus::candidate, Level::moderate, 4),
      make("C-003", CandidateStatus::unclassified, Level::strong, 1),
      make("C-004", CandidateStatus::manuallyVerified, Level::insufficient, 0),
  };
  DE::rankCandidates(list);
  std::vector<std::string> ids;
  for (const auto& c : list) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"C-004", "C-003", "C-002", "C-1000", "C-999", "C-001"}));
}

TEST(CandidateRanking, VariableOffsetsComeFromTheFirstFindingOfTheShape) {
  CommandCandidate c;
  c.key = TransferKey::from(*xfer(0, outR, Bytes{1, 2}));
  ByteVariationFinding other;
  other.endpoint = 0x01;
  other.length = 3;
  other.transferType = TransferType::interrupt;
  other.offsets = {{0, OffsetBehavior::counter}};
  ByteVariationFinding same = other;
  same.length = 2;
  same.offsets = {{0, OffsetBehavior::constant}, {1, OffsetBehavior::varying}};
  ByteVariationFinding later = same;
  later.offsets = {{0, OffsetBehavior::counter}};
  std::vector<CommandCandidate> list{c};
  DE::assignVariableOffsets(list, {other, same, later});
  EXPECT_EQ(list[0].variableOffsets, (std::vector<std::int64_t>{1}));
  DE::assignVariableOffsets(list, {other});
  EXPECT_TRUE(list[0].variableOffsets.empty());
}

}  // namespace pollwick::candidate_matching_test
