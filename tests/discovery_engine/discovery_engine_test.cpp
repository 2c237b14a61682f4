#include "pollwick/discovery_engine/discovery_engine.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_support.hpp"

namespace pollwick::discovery_engine_test {

using namespace pollwick::discovery_engine_testing;
using Role = SessionCaptureRole;
namespace DE = DiscoveryEngine;

std::vector<TransferPointer> at(std::vector<double> times, Shape shape = outR, Bytes payload = {0x01}) {
  std::vector<TransferPointer> out;
  for (double t : times) out.push_back(xfer(t, shape, payload));
  return out;
}

// MARK: - Working set

TEST(DiscoveryWorkingSet, SortsEachCaptureOnceAndBuildsClosedWindowsOnExperimentsOnly) {
  SessionBuilder b;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const UUID base = b.addCapture("Base", Role::baseline, at({5, 1}));
  const UUID exp = b.addCapture("Exp", Role::experiment,
                                {xfer(5, outR, Bytes{1}), xfer(nan), xfer(2, outR, Bytes{2}), xfer(2, outR, Bytes{3}),
                                 xfer(3.5, outR, Bytes{4}), xfer(10.5, outR, Bytes{5}), xfer(10.6, outR, Bytes{6})});
  b.session.captures.push_back(b.session.captures[1]);  // an unloaded capture is left out
  b.session.captures.back().id = fixedID(0x55);
  b.observe(exp, "On", 5.0);   // window 3.5 ... 5.5
  b.observe(base, "On", 5.0);  // on a baseline: no window
  b.observe(exp, "Off", 9.0);  // window 7.5 ... 9.5, empty
  const DiscoveryWorkingSet set = b.make();

  ASSERT_EQ(set.captures.size(), 2u);
  EXPECT_EQ(set.occurrences.size(), 9u);
  // Loaded order in the occurrence list; time order (NaN last, ties stable) per capture.
  std::vector<double> times;
  for (std::uint32_t i : set.byCapture[1]) times.push_back(set.event(i).timestamp);
  EXPECT_EQ(times.size(), 7u);
  EXPECT_EQ(set.byCapture[1], (std::vector<std::uint32_t>{4, 5, 6, 2, 7, 8, 3}));
  EXPECT_EQ(set.labels, (std::vector<std::string>{"Off", "On"}));
  ASSERT_EQ(set.windowsByLabel.at("On").size(), 1u);
  const DE::Window& w = set.windowsByLabel.at("On")[0];
  EXPECT_DOUBLE_EQ(w.lower, 3.5);
  EXPECT_DOUBLE_EQ(w.upper, 5.5);
  // Both ends inside: 3.5 and 5 of the experiment; the baseline's 5 is on another capture.
  EXPECT_EQ(DE::windowSequence(w, set).size(), 2u);
  // Same keys intern to one id; a payload change makes another.
  EXPECT_EQ(set.occurrences[0].key, set.occurrences[1].key);
  EXPECT_NE(set.occurrences[2].key, set.occurrences[4].key);
}

TEST(DiscoveryWorkingSet, KeepsOnlyTheCapturesDevices) {
  SessionBuilder b;
  b.addCapture("Exp", Role::experiment, {xfer(1, outR, Bytes{1}, "A"), xfer(2, outR, Bytes{1}, "B")});
  b.session.captures[0].deviceKeys = {"B"};
  const DiscoveryWorkingSet set = b.make();
  ASSERT_EQ(set.occurrences.size(), 1u);
  EXPECT_EQ(std::string(set.occurrences[0].event->deviceKey), "B");
}

TEST(GroupKey, DropsOnlyThePayloadAndShowsSetupBytes) {
  TransferKey k1 = TransferKey::from(*xfer(0, inS, Bytes(64, 1)));
  TransferKey k2 = TransferKey::from(*xfer(0, inS, Bytes(64, 2)));
  EXPECT_EQ(DE::GroupKey::from(k1), DE::GroupKey::from(k2));
  EXPECT_EQ(DE::GroupKey::from(k1).displayText(), "EP 0x81 Interrupt IN · 64 B");
  TransferKey k3 = k1;
  k3.setup = Bytes{0xC0, 1, 0, 0, 0, 0, 8, 0};
  TransferKey k4 = k3;
  (*k4.setup)[2] = 1;
  EXPECT_NE(DE::GroupKey::from(k3), DE::GroupKey::from(k4));
  EXPECT_EQ(DE::GroupKey::from(k3).displayText(), "EP 0x81 Interrupt IN · 64 B · SETUP C001000000000800");
  DE::GroupKey unseen{0x1FF, IN, std::nullopt, 3, std::nullopt};
  EXPECT_EQ(unseen.displayText(), "EP ? ? IN · 3 B");
}

// MARK: - Repeated patterns

struct PeriodicCase {
  const char* name;
  std::vector<double> times;
  bool periodic;
  double period;
  double jitter;
};

TEST(RepeatedPatterns, PeriodicityTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<PeriodicCase> cases = {
      {"regular six", {10.0, 10.5, 11.0, 11.5, 12.0, 12.5}, true, 0.5, 0},
      {"jitter 0.226", {0, 1, 2, 3, 4.6}, true, 1.15, 0.2259196705524621},
      {"jitter 0.258", {0, 1, 2, 3, 4.7}, false, 0, 0},
      {"four never tested", {0, 1, 2, 3}, false, 0, 0},
      {"all equal", {5, 5, 5, 5, 5}, false, 0, 0},
      {"not a number", {0, 1, nan, 3, 4}, false, 0, 0},
      {"infinite", {0, 1, 2, 3, inf}, false, 0, 0},
  };
  for (const PeriodicCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionBuilder b;
    b.addCapture("A", Role::experiment, at(c.times));
    const DiscoveryWorkingSet set = b.make();
    const DE::RepeatedPatterns found = DE::findRepeatedPatterns(set, b.session);
    ASSERT_EQ(found.byKey.size(), c.periodic ? 1u : 0u);
    if (!c.periodic) continue;
    const RepeatedFinding& r = found.byKey.begin()->second;
    EXPECT_EQ(r.count, static_cast<std::int64_t>(c.times.size()));
    EXPECT_NEAR(r.period, c.period, 1e-12);
    EXPECT_NEAR(r.jitter, c.jitter, 1e-9);
  }
}

TEST(RepeatedPatterns, MergesCapturesKeepsFirstPeriodAndOrdersByCount) {
  SessionBuilder b;
  std::vector<TransferPointer> exp = at({0, 2, 4, 6, 8});                        // key X, period 2
  for (auto& t : at({0, 1, 2}, inS)) exp.push_back(t);                          // key Y, 3 only here
  for (auto& t : at({0, 1, 2, 3, 4, 5, 6}, outR, {0x07})) exp.push_back(t);      // key Z
  b.addCapture("Exp", Role::experiment, exp);
  std::vector<TransferPointer> base = at({0, 1, 2, 3, 4, 5});                   // X, period 1
  for (auto& t : at({0, 1, 2, 3, 4}, inS)) base.push_back(t);                    // Y periodic here
  b.addCapture("Base", Role::baseline, base);
  const DiscoveryWorkingSet set = b.make();
  const DE::RepeatedPatterns found = DE::findRepeatedPatterns(set, b.session);
  const std::vector<RepeatedFinding> list = found.ordered(set.keys);
  ASSERT_EQ(list.size(), 3u);
  // X: 5 + 6 = 11; Z: 7; Y: 5 (the experiment's 3 were never tested).
  EXPECT_EQ(list[0].count, 11);
  EXPECT_DOUBLE_EQ(list[0].period, 2.0);
  EXPECT_EQ(list[0].captures, (std::vector<std::string>{"Exp", "Base"}));
  EXPECT_TRUE(list[0].inBaseline);
  EXPECT_EQ(list[1].count, 7);
  EXPECT_FALSE(list[1].inBaseline);
  EXPECT_EQ(list[2].count, 5);
  EXPECT_EQ(list[2].captures, (std::vector<std::string>{"Base"}));
  // A capture the session does not know adds nothing.
  DiscoverySession other = b.session;
  other.captures.clear();
  EXPECT_TRUE(DE::findRepeatedPatterns(set, other).byKey.empty());
}

// MARK: - Byte variation

const OffsetVariation& offsetOf(const ByteVariationFinding& f, std::size_t p) { return f.offsets.at(p); }

TEST(ByteVariations, BehaviourPerPosition) {
  struct Case {
    const char* name;
    std::vector<Bytes> payloads;
    std::vector<OffsetBehavior> behaviours;  // empty: no finding
    Bytes prefix;
  };
  using B = OffsetBehavior;
  const std::vector<Case> cases = {
      {"counter and constant", {{1, 5}, {1, 6}, {1, 7}}, {B::constant, B::counter}, {1}},
      {"wraps", {{0xFE}, {0xFF}, {0x00}}, {B::counter}, {}},
      {"steps of two", {{5}, {7}, {9}}, {B::varying}, {}},
      {"back and forth", {{5}, {7}, {6}}, {B::varying}, {}},
      {"two samples never count", {{1, 5}, {1, 6}}, {B::constant, B::varying}, {1}},
      {"identical", {{1, 2}, {1, 2}}, {}, {}},
      {"single", {{1, 2}}, {}, {}},
      {"other lengths are no samples", {{1, 2}, {1, 2, 3}, {1}, {1, 3}}, {B::constant, B::varying}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionBuilder b;
    std::vector<TransferPointer> transfers;
    double t = 0;
    for (const Bytes& p : c.payloads) {
      // The key's length is the group length; odd lengths make the key
      // keep the first payload's length by an observed actual length.
      TransferPointer x = xfer(t++, outR, p);
      if (p.size() != c.payloads[0].size()) {
        TransferEvent e = *x;
        e.actualLength = static_cast<std::int64_t>(c.payloads[0].size());
        x = std::make_shared<const TransferEvent>(e);
      }
      transfers.push_back(x);
    }
    b.addCapture("A", Role::experiment, transfers);
    const auto findings = DE::findByteVariations(b.make());
    if (c.behaviours.empty()) {
      EXPECT_TRUE(findings.empty());
      continue;
    }
    ASSERT_EQ(findings.size(), 1u);
    ASSERT_EQ(findings[0].offsets.size(), c.behaviours.size());
    for (std::size_t p = 0; p < c.behaviours.size(); ++p) EXPECT_EQ(findings[0].offsets[p].behavior, c.behaviours[p]);
    EXPECT_EQ(findings[0].constantPrefix, c.prefix);
  }
}

TEST(ByteVariations, CapsPositionsAndListedValuesAndSkipsWithheldPayloads) {
  SessionBuilder b;
  std::vector<TransferPointer> transfers;
  for (int i = 0; i < 40; ++i) {
    Bytes p(600, 0xAA);
    p[0] = static_cast<std::uint8_t>(200 - i * 3);
    p[550] = static_cast<std::uint8_t>(i);
    transfers.push_back(xfer(i, inS, p));
  }
  // Withheld payloads are not selected, whatever their length.
  TransferEvent withheld = *xfer(50, inS, Bytes(600, 0));
  withheld.payload = PayloadState::withheld("policy");
  transfers.push_back(std::make_shared<const TransferEvent>(withheld));
  b.addCapture("A", Role::experiment, transfers);
  const auto findings = DE::findByteVariations(b.make());
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].samples, 40);
  EXPECT_EQ(findings[0].offsets.size(), 512u);
  EXPECT_EQ(offsetOf(findings[0], 0).distinctValues.size(), 32u);
  EXPECT_EQ(offsetOf(findings[0], 0).distinctValues.front(), 200 - 39 * 3);
  EXPECT_TRUE(findings[0].constantPrefix.empty());
  EXPECT_EQ(findings[0].variableOffsets(), (std::vector<std::int64_t>{0}));
}

TEST(ByteVariations, ConstantUpToTheCapWhenOnlyLaterBytesDiffer) {
  SessionBuilder b;
  Bytes p1(600, 7);
  Bytes p2 = p1;
  p2[599] = 8;
  b.addCapture("A", Role::experiment, {xfer(0, inS, p1), xfer(1, inS, p2)});
  const auto findings = DE::findByteVariations(b.make());
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].constantPrefix, Bytes(512, 7));
}

TEST(ByteVariations, ValuesByLabelAndSeparation) {
  SessionBuilder b;
  // Windows 1.5 s before and 0.5 s after: On at 10 and 20, Off at 30,
  // Read at 10.2 (overlapping On's first window).
  const UUID exp = b.addCapture(
      "Exp", Role::experiment,
      {xfer(9.0, outR, Bytes{0, 0, 0, 1}), xfer(19.5, outR, Bytes{0, 0, 0, 1}), xfer(29.0, outR, Bytes{0, 0, 0, 0}),
       xfer(30.5, outR, Bytes{0, 0, 0, 2}), xfer(50.0, outR, Bytes{0, 0, 0, 9})});
  b.addCapture("Base", Role::baseline, {xfer(10.0, outR, Bytes{0, 0, 0, 3})});
  b.observe(exp, "LED On", 10);
  b.observe(exp, "LED On", 20);
  b.observe(exp, "LED Off", 30);
  b.observe(exp, "Read", 10.2);
  const auto findings = DE::findByteVariations(b.make());
  ASSERT_EQ(findings.size(), 1u);
  const OffsetVariation& p3 = offsetOf(findings[0], 3);
  EXPECT_EQ(p3.behavior, OffsetBehavior::varying);
  EXPECT_EQ(p3.valuesByLabel.at("LED On"), (Bytes{1}));
  EXPECT_EQ(p3.valuesByLabel.at("LED Off"), (Bytes{0, 2}));
  EXPECT_EQ(p3.valuesByLabel.at("Read"), (Bytes{1}));  // the 9.0 transfer counts for both labels
  EXPECT_FALSE(p3.separatesLabels);                    // On and Read share 0x01
  EXPECT_EQ(p3.distinctValues, (Bytes{0, 1, 2, 3, 9}));
  EXPECT_TRUE(offsetOf(findings[0], 0).valuesByLabel.size() == 3 && !offsetOf(findings[0], 0).separatesLabels);

  // Without the overlapping label the position separates On from Off;
  // one Off payload carrying 0x01 ends that.
  b.session.events.pop_back();
  EXPECT_TRUE(offsetOf(DE::findByteVariations(b.make())[0], 3).separatesLabels);
  b.loaded[exp].push_back(xfer(30.0, outR, Bytes{0, 0, 0, 1}));
  EXPECT_FALSE(offsetOf(DE::findByteVariations(b.make())[0], 3).separatesLabels);
}

TEST(ByteVariations, ReportOrder) {
  SessionBuilder b;
  const auto pair = [](Shape s, std::size_t len) {
    return std::vector<TransferPointer>{xfer(0, s, Bytes(len, 1)), xfer(1, s, Bytes(len, 2))};
  };
  std::vector<TransferPointer> all;
  for (const auto& group : {pair(inS, 64), pair(Shape{0x81, OUT, TransferType::bulk}, 2), pair(inS, 8),
                            pair(outR, 99), pair(Shape{0x81, IN, TransferType::bulk}, 8)}) {
    all.insert(all.end(), group.begin(), group.end());
  }
  b.addCapture("A", Role::experiment, all);
  std::vector<std::string> groups;
  for (const auto& f : DE::findByteVariations(b.make())) groups.push_back(f.group);
  EXPECT_EQ(groups, (std::vector<std::string>{"EP 0x01 Interrupt OUT · 99 B", "EP 0x81 Bulk IN · 8 B",
                                              "EP 0x81 Interrupt IN · 8 B", "EP 0x81 Interrupt IN · 64 B",
                                              "EP 0x81 Bulk OUT · 2 B"}));
}

// MARK: - Sequences

// Letters stand for transfer kinds: payload byte = the letter.
std::vector<TransferPointer> letters(double start, const std::string& text) {
  std::vector<TransferPointer> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(xfer(start + 0.01 * static_cast<double>(i), outR, Bytes{static_cast<std::uint8_t>(text[i])}));
  }
  return out;
}

std::string lettersOf(const std::vector<TransferKey>& keys) {
  std::string out;
  for (const TransferKey& k : keys) out += static_cast<char>(std::stoi(k.payloadDigest, nullptr, 16));
  return out;
}

SequenceFinding sequenceOf(const std::vector<std::string>& windows, bool expectFinding = true) {
  SessionBuilder b;
  std::vector<TransferPointer> transfers;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    for (auto& t : letters(100.0 * static_cast<double>(i + 1), windows[i])) transfers.push_back(t);
  }
  const UUID exp = b.addCapture("Exp", Role::experiment, transfers);
  for (std::size_t i = 0; i < windows.size(); ++i) b.observe(exp, "L", 100.0 * static_cast<double>(i + 1));
  const auto findings = DE::findSequences(b.make());
  EXPECT_EQ(findings.size(), expectFinding ? 1u : 0u);
  return findings.empty() ? SequenceFinding{} : findings[0];
}

TEST(Sequences, FoldTieRuleAndSimilarities) {
  const SequenceFinding f = sequenceOf({"ABCD", "ABXCD", "BACD"});
  EXPECT_EQ(lettersOf(f.commonSequence), "BCD");
  EXPECT_EQ(f.occurrences, 3);
  EXPECT_EQ(f.similarity, (std::vector<double>{0.75, 0.6, 0.75}));
  EXPECT_EQ(lettersOf(sequenceOf({"ABC", "ACB"}).commonSequence), "AC");
  EXPECT_EQ(lettersOf(sequenceOf({"ACB", "ABC"}).commonSequence), "AB");
  const SequenceFinding none = sequenceOf({"AB", "CD"});
  EXPECT_TRUE(none.commonSequence.empty());
  EXPECT_EQ(none.similarity, (std::vector<double>{0, 0}));
  sequenceOf({"ABC"}, false);
  sequenceOf({"ABC", "", "ABC"}, false);
}

TEST(Sequences, WindowTakesTheFirst200Transfers) {
  SessionBuilder b;
  std::vector<TransferPointer> transfers;
  for (int i = 0; i < 250; ++i) transfers.push_back(xfer(10 + i * 0.001, outR, Bytes{static_cast<std::uint8_t>(i)}));
  const UUID exp = b.addCapture("Exp", Role::experiment, transfers);
  b.observe(exp, "L", 10.1);
  const DiscoveryWorkingSet set = b.make();
  const auto seq = DE::windowSequence(set.windowsByLabel.at("L")[0], set);
  ASSERT_EQ(seq.size(), 200u);
  EXPECT_EQ(set.keys.key(seq.back()).payloadDigest, "C7");
}

// MARK: - Request and response

TEST(RequestResponse, PairsByTimingPerDevice) {
  const Shape control{0x00, OUT, TransferType::control};
  const Shape untyped{0x02, OUT, std::nullopt};
  const Shape otherIn{0x82, IN, TransferType::bulk};
  SessionBuilder b;
  b.addCapture("A", Role::experiment,
               {xfer(0.000), xfer(0.010, inS),                                        // 0.010
                xfer(1.000), xfer(1.050, inS, Bytes{1}, "B"), xfer(1.100, inS),       // 0.100
                xfer(2.000), xfer(2.100), xfer(2.200, inS),                          // none, 0.100
                xfer(3.000), xfer(3.300, inS),                                        // none
                xfer(4.000, control), xfer(4.010, inS),                               // control: no request
                xfer(5.000, untyped), xfer(5.250, otherIn),                           // exactly the window
                xfer(6.000, untyped), xfer(6.2500001, otherIn),                       // a hair later
                xfer(7.000), xfer(7.010, control), xfer(7.020, inS)});                // the control ends the scan
  const auto findings = DE::findRequestResponses(b.make(), 0.25);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].request, TransferKey::from(*xfer(0)));
  EXPECT_EQ(findings[0].response, TransferKey::from(*xfer(0, inS)));
  EXPECT_EQ(findings[0].count, 3);
  EXPECT_EQ(findings[0].requestCount, 6);
  EXPECT_NEAR(findings[0].medianLatency, 0.100, 1e-12);
  EXPECT_EQ(findings[1].count, 1);
  EXPECT_EQ(findings[1].requestCount, 2);
  EXPECT_NEAR(findings[1].medianLatency, 0.25, 1e-12);
}

TEST(RequestResponse, SharedPairTextKeepsTheFirstResponseKeyAndNonFiniteTimesEndScans) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TransferEvent r1 = *xfer(0, Shape{0x00, IN, TransferType::control});
  r1.setup = SetupPacket{0xC0, 1, 0x0001, 0, 1};
  TransferEvent r2 = r1;
  r2.timestamp = 1.01;
  r2.setup = SetupPacket{0xC0, 1, 0x0002, 0, 1};
  r1.timestamp = 0.01;
  SessionBuilder b;
  b.addCapture("A", Role::experiment,
               {xfer(0), std::make_shared<const TransferEvent>(r1), xfer(1), std::make_shared<const TransferEvent>(r2),
                xfer(nan), xfer(nan, inS)});
  const auto findings = DE::findRequestResponses(b.make(), 0.25);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].count, 2);
  EXPECT_EQ(findings[0].requestCount, 3);
  EXPECT_EQ(findings[0].response.setup, TransferKey::from(r1).setup);
  EXPECT_NEAR(findings[0].medianLatency, 0.01, 1e-12);
}

// MARK: - Orders and degenerate input

TEST(FindingOrders, UniqueAndTimingSortByLabelThenKey) {
  const TransferKey ep01 = TransferKey::from(*xfer(0, outR));
  const TransferKey ep81 = TransferKey::from(*xfer(0, inS));
  const TransferKey ep01in = TransferKey::from(*xfer(0, Shape{0x01, IN, TransferType::interrupt}));
  std::vector<TimingFinding> timing = {{ep81, "LED On", {}, 0, 0, 0}, {ep01, "LED On", {}, 0, 0, 0},
                                       {ep01, "LED Off", {}, 0, 0, 0}, {ep01in, "LED On", {}, 0, 0, 0}};
  DE::sortTimingFindings(timing);
  EXPECT_EQ(timing[0].label, "LED Off");
  EXPECT_EQ(timing[1].key, ep01in);
  EXPECT_EQ(timing[2].key, ep01);
  EXPECT_EQ(timing[3].key, ep81);
  std::vector<UniqueFinding> unique = {{ep81, "LED On", 1, 1, 1}, {ep01, "LED Off", 1, 1, 1}, {ep01, "LED On", 2, 1, 1}};
  DE::sortUniqueFindings(unique);
  EXPECT_EQ(unique[0].label, "LED Off");
  EXPECT_EQ(unique[1].key, ep81);  // same label keeps its order
  EXPECT_EQ(DE::upperMedian({4, 1, 3, 2}), 3.0);
  EXPECT_EQ(DE::upperMedian({}), std::nullopt);
}

TEST(DegenerateInput, EmptyCapturesAndOddTimesGiveNoFindingsOrCrash) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  SessionBuilder b;
  const UUID empty = b.addCapture("Empty", Role::experiment, {});
  const UUID odd = b.addCapture("Odd", Role::experiment,
                                {xfer(nan), xfer(inf), xfer(-inf, inS), xfer(nan, inS, std::nullopt), xfer(1, inS, Bytes{}),
                                 xfer(1, inS, Bytes{}), xfer(1, inS, Bytes{})});
  b.observe(empty, "L", 0);
  b.observe(odd, "L", 1);
  b.observe(odd, "M", inf);
  const DiscoveryWorkingSet set = b.make();
  EXPECT_EQ(set.labels, (std::vector<std::string>{"L"}));  // a window needs finite bounds
  EXPECT_TRUE(DE::findRepeatedPatterns(set, b.session).byKey.empty());
  EXPECT_TRUE(DE::findByteVariations(set).empty());
  EXPECT_TRUE(DE::findSequences(set).empty());
  for (const auto& f : DE::findRequestResponses(set, 0.25)) EXPECT_TRUE(std::isfinite(f.medianLatency));
}

}  // namespace pollwick::discovery_engine_test
