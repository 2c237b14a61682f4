// The timeline, comparison and patterns panes without their widgets: the
// range text, the comparison's texts and sides, the payload and endpoint
// lines, the patterns' sections and texts (under a comma locale), the
// timeline's shown capture, flags, lanes and revisions, and a comparison
// on the Lab with the real recording on both sides.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comma_locale.hpp"
#include "../app_lab/lab_world.hpp"
#include "pollwick/app_discovery/capture_comparison.hpp"
#include "pollwick/app_discovery/discovery_timeline.hpp"
#include "pollwick/app_discovery/patterns_view.hpp"
#include "test_paths.hpp"
#include "transfer_builders.hpp"
#include "transfer_keys.hpp"

namespace pollwick::result_panes_test {

using namespace discovery_pane;
using testing::labTransfer;
constexpr auto IN = TransferDirection::deviceToHost;
constexpr auto OUT = TransferDirection::hostToDevice;

using testing::interruptKey;

SessionCapture sessionCapture(std::string label, SessionCaptureRole role, std::string condition = "") {
  SessionCapture c;
  c.id = UUID::random();
  c.label = std::move(label);
  c.role = role;
  c.condition = std::move(condition);
  c.sourceFileName = c.label + ".pcapng";
  return c;
}

// ---- The range text ----

TEST(ComparisonRange, EveryFormReadsAsAnIntervalOrTheWholeCapture) {
  using Range = std::optional<std::pair<double, double>>;
  const std::vector<std::pair<std::string, Range>> cases = {
      {"", std::nullopt},
      {"2.5\u20134", std::pair{2.5, 4.0}},
      {"2.5-4", std::pair{2.5, 4.0}},
      {" 2.5 - 4 ", std::pair{2.5, 4.0}},
      {"\t2.5\t-4", std::pair{2.5, 4.0}},
      {"2.5--4", std::pair{2.5, 4.0}},
      {"3", std::nullopt},
      {"4-2.5", std::nullopt},
      {"3-3", std::pair{3.0, 3.0}},
      {"1-2-3", std::nullopt},
      {"x-2-4", std::pair{2.0, 4.0}},
      {"2,5-4", std::nullopt},
      {"2.5\u20144", std::nullopt},
      {"2.5 to 4", std::nullopt},
      {"-1-3", std::pair{1.0, 3.0}},
      // A bound is always a finite plain decimal.
      {"inf-5", std::nullopt},
      {"nan-1", std::nullopt},
      {"1e3-2e3", std::nullopt},
      {"0x10-20", std::nullopt},
      {"+1-2", std::nullopt},
      {".5-1", std::pair{0.5, 1.0}},
      {"5.-6", std::pair{5.0, 6.0}},
      {"1..2-3", std::nullopt},
      {".-3", std::nullopt},
      {std::string(400, '9') + "-1", std::nullopt},
  };
  testing::CommaLocale comma;
  for (const auto& [text, expected] : cases) {
    const auto range = parseRange(text);
    ASSERT_EQ(range.has_value(), expected.has_value()) << "\"" << text << "\"";
    if (!range) continue;
    EXPECT_EQ(range->lower, expected->first) << text;
    EXPECT_EQ(range->upper, expected->second) << text;
  }
}

// ---- The comparison's texts ----

TEST(ComparisonTexts, PickersRowsSummaryAndColumns) {
  testing::CommaLocale comma;
  EXPECT_EQ(captureItemText(sessionCapture("Capture A", SessionCaptureRole::baseline)), "Capture A");
  EXPECT_EQ(captureItemText(sessionCapture("Capture B", SessionCaptureRole::experiment, "LED on")),
            "Capture B \u2014 LED on");

  CaptureDiff diff;
  diff.labelA = "Idle";
  diff.labelB = "Lit";
  const auto row = [](DiffChange change) {
    DiffRow r;
    r.change = change;
    return r;
  };
  diff.rows = {row(DiffChange::appeared), row(DiffChange::disappeared), row(DiffChange::disappeared),
               row(DiffChange::countChanged), row(DiffChange::same)};
  diff.payloadDiffs.resize(3);
  diff.commonSequenceLength = 7;
  diff.sequenceLengthA = 8;
  diff.sequenceLengthB = 12;
  diff.sequenceSimilarity = 0.625;
  EXPECT_EQ(visibleRows(diff, false).size(), 4u);
  EXPECT_EQ(visibleRows(diff, true).size(), 5u);
  EXPECT_EQ(visibleRows(diff, false).back(), &diff.rows[3]);
  EXPECT_EQ(countsLine(diff), "2 only in Idle \u00B7 1 only in Lit \u00B7 1 count changes");
  EXPECT_EQ(similarityLine(diff), "Sequence similarity 63 % (7 common of 12)") << "half away from zero";
  EXPECT_EQ(summaryMessage(diff), "Compared Idle and Lit: 2 only in A, 1 only in B, 3 payload differences.");
  CaptureDiff empty;
  EXPECT_EQ(similarityLine(empty), "Sequence similarity 100 % (0 common of 0)");

  const std::vector<std::tuple<DiffChange, std::string, ChangeColour>> changes = {
      {DiffChange::appeared, "Only in Lit", ChangeColour::green},
      {DiffChange::disappeared, "Only in Idle", ChangeColour::red},
      {DiffChange::countChanged, "Count changed", ChangeColour::secondary},
      {DiffChange::same, "Same", ChangeColour::secondary},
  };
  for (const auto& [change, text, colour] : changes) {
    EXPECT_EQ(changeText(change, "Idle", "Lit"), text);
    EXPECT_EQ(changeColour(change), colour) << text;
  }

  Bytes sixteen(16, 0xAB);
  Bytes seventeen(17, 0x0F);
  EXPECT_EQ(payloadPreview(std::nullopt), "\u2014");
  EXPECT_EQ(payloadPreview(Bytes{}), "");
  EXPECT_EQ(payloadPreview(sixteen), "AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB");
  EXPECT_EQ(payloadPreview(seventeen), "0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F \u2026");

  DiffRow interval;
  interval.meanIntervalA = 0.012;
  interval.meanIntervalB = 0.0119;
  EXPECT_EQ(intervalText(interval), "12.0 ms / 11.9 ms");
  interval.meanIntervalA.reset();
  interval.meanIntervalB = 0.25;
  EXPECT_EQ(intervalText(interval), "\u2014 / 250.0 ms");
}

TEST(ComparisonTexts, PayloadDifferencesAndEndpoints) {
  PayloadDiff p;
  p.shape = "EP 0x81 Interrupt IN \u00B7 8 B";
  for (int i = 0; i < 30; ++i) p.changedOffsets.push_back(i);
  const std::string line = changedOffsetsLine(p);
  EXPECT_TRUE(line.starts_with("Changed offsets: 0, 1, 2, ")) << line;
  EXPECT_TRUE(line.ends_with(", 22, 23")) << "the first 24, no ellipsis: " << line;
  p.changedOffsets.clear();
  EXPECT_EQ(changedOffsetsLine(p), "Changed offsets: ");
  EXPECT_EQ(sideHeader("Capture A", 3), "Capture A (3)");

  EndpointDiff e;
  e.endpoint = 0x81;
  e.direction = IN;
  e.transferType = TransferType::interrupt;
  e.countA = 120;
  e.countB = 240;
  e.bytesA = 960;
  e.bytesB = 1920;
  e.sizesA = {8};
  e.sizesB = {8};
  EXPECT_EQ(endpointLine(e), "EP 0x81 Interrupt IN: 120 \u2192 240 \u00B7 960 \u2192 1920 B \u00B7 sizes 8 \u2192 8");
  e.endpoint = 0x17F;
  e.direction = OUT;
  e.transferType.reset();
  e.countB = 0;
  e.bytesB = 0;
  e.sizesA = {64, 8, 12, 2, 1};
  e.sizesB = {};
  EXPECT_EQ(endpointLine(e), "EP ? ? OUT: 120 \u2192 0 \u00B7 960 \u2192 0 B \u00B7 sizes 1,2,8,12 \u2192 ");

  CaptureDiff diff;
  EXPECT_EQ(shownPayloadDiff(diff, std::nullopt), nullptr);
  diff.payloadDiffs.resize(2);
  diff.payloadDiffs[0].shape = "first";
  diff.payloadDiffs[1].shape = "second";
  EXPECT_EQ(shownPayloadDiff(diff, std::nullopt), &diff.payloadDiffs[0]);
  EXPECT_EQ(shownPayloadDiff(diff, "second"), &diff.payloadDiffs[1]);
  EXPECT_EQ(shownPayloadDiff(diff, "gone since"), &diff.payloadDiffs[0]);
}

TEST(ComparisonSides, FirstChoiceAndTheSidesOfTheLoadedDocuments) {
  const SessionCapture exp1 = sessionCapture("E1", SessionCaptureRole::experiment);
  const SessionCapture base = sessionCapture("B", SessionCaptureRole::baseline);
  const SessionCapture exp2 = sessionCapture("E2", SessionCaptureRole::experiment);
  DiscoverySession session;
  EXPECT_FALSE(prepareChoice(session, {}).a.has_value()) << "no captures, no sides";
  session.captures = {exp1, base, exp2};
  ComparisonChoice choice = prepareChoice(session, {});
  EXPECT_EQ(choice.a, base.id);
  EXPECT_EQ(choice.b, exp1.id);
  choice = prepareChoice(session, {exp2.id, std::nullopt});
  EXPECT_EQ(choice.a, exp2.id) << "a chosen side stays";
  EXPECT_EQ(choice.b, exp1.id);
  session.captures = {base, sessionCapture("B2", SessionCaptureRole::baseline)};
  choice = prepareChoice(session, {});
  EXPECT_EQ(choice.a, base.id);
  EXPECT_FALSE(choice.b.has_value()) << "only baselines: B stays unset";
  session.captures = {exp1, exp2};
  choice = prepareChoice(session, {});
  EXPECT_EQ(choice.a, exp1.id);
  EXPECT_EQ(choice.b, exp2.id);

  SessionCapture capture = sessionCapture("A", SessionCaptureRole::baseline);
  capture.deviceKeys = {"dev"};
  std::vector<TransferPointer> events = {
      labTransfer(1, 2.5, "dev", 0x81, IN, {1}), labTransfer(2, 3, "other", 0x81, IN, {1}),
      labTransfer(3, 4, "dev", 0x81, IN, {1}), labTransfer(4, 4.0001, "dev", 0x81, IN, {1}),
      labTransfer(5, std::numeric_limits<double>::quiet_NaN(), "dev", 0x81, IN, {1})};
  const auto document = testing::labCapture("A", events);
  // The document's id is its own: the session capture takes it.
  capture.id = document->id;
  const std::vector<std::shared_ptr<const CaptureDocument>> loaded = {nullptr, document};
  const DiffSide all = comparisonSide(capture, loaded, "");
  ASSERT_EQ(all.events.size(), 4u) << "the capture's device only";
  EXPECT_EQ(all.events[0].get(), events[0].get()) << "pointers into the document, not copies";
  const DiffSide ranged = comparisonSide(capture, loaded, "2.5\u20134");
  ASSERT_EQ(ranged.events.size(), 2u) << "bounds included, 4.0001 and NaN out";
  EXPECT_EQ(ranged.events[1]->id, 3u);
  EXPECT_TRUE(comparisonSide(capture, {}, "").events.empty()) << "not loaded: an empty side";
  EXPECT_EQ(comparisonSide(capture, {}, "").label, "A");
}

// ---- Patterns ----

TEST(PatternTexts, SectionsAndFindingTextsUnderACommaLocale) {
  testing::CommaLocale comma;
  DiscoveryReport report;
  auto sections = patternSections(report);
  ASSERT_EQ(sections.size(), 7u);
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> empty = {
      {"Repeated Patterns (0)", "None"},
      {"Unique to One Event (0)", "None"},
      {"Byte Variation (0)", "None"},
      {"Sequences Around Events (0)", "Needs at least two events with the same name."},
      {"Timing Correlation (0)", std::nullopt},
      {"Request/Response Candidates (Estimated) (0)", std::nullopt},
      {"Unconfirmed Items", std::nullopt},
  };
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(sections[i].header, empty[i].first);
    EXPECT_EQ(sections[i].emptyRow, empty[i].second) << empty[i].first;
    EXPECT_EQ(sections[i].rows, 0u);
  }
  report.timing.resize(61);
  report.requestResponse.resize(61);
  sections = patternSections(report);
  EXPECT_EQ(sections[4].header, "Timing Correlation (61)");
  EXPECT_EQ(sections[4].rows, 60u);
  EXPECT_EQ(sections[5].header, "Request/Response Candidates (Estimated) (61)");
  EXPECT_EQ(sections[5].rows, 60u);

  RepeatedFinding repeated;
  repeated.count = 12;
  repeated.period = 0.25;
  repeated.jitter = 0.034;
  repeated.inBaseline = true;
  EXPECT_EQ(repeatedDetail(repeated), "\u00D712, every 250.0 ms, jitter 3 % \u00B7 also in baseline");
  repeated.inBaseline = false;
  const std::vector<std::tuple<double, double, std::string>> jitters = {
      {0.125, 0.25, "\u00D712, every 250.0 ms, jitter 13 %"},
      {0.004, 0.03333, "\u00D712, every 33.3 ms, jitter 0 %"},
  };
  for (const auto& [jitter, period, text] : jitters) {
    repeated.jitter = jitter;
    repeated.period = period;
    EXPECT_EQ(repeatedDetail(repeated), text);
  }

  UniqueFinding unique;
  unique.label = "LED on";
  unique.eventsMatched = 3;
  unique.eventsOfLabel = 4;
  EXPECT_EQ(uniqueDetail(unique), "only near \"LED on\" \u00B7 3/4 events");

  TimingFinding timing;
  timing.label = "Beep";
  timing.median = 0.12;
  timing.minimum = -0.05;
  timing.maximum = 0.3;
  EXPECT_EQ(timingDetail(timing), "\"Beep\": median +0.120 s (-0.050 \u2026 +0.300)");
  timing.median = -0.0123;
  timing.minimum = 0;
  EXPECT_EQ(timingDetail(timing), "\"Beep\": median -0.012 s (+0.000 \u2026 +0.300)");

  RequestResponseFinding rr;
  rr.request = interruptKey(0x02, OUT, 8, "AA");
  rr.response = interruptKey(0x81, IN, 8, "?");
  rr.count = 7;
  rr.requestCount = 9;
  rr.medianLatency = 0.0015;
  EXPECT_EQ(requestResponseDetail(rr), "7 of 9 requests \u00B7 median 1.50 ms \u00B7 estimated from timing");
  EXPECT_EQ(requestResponseTitle(rr), rr.request.displayLabel() + "  \u2192  " + rr.response.displayLabel());
  EXPECT_EQ(rr.response.displayLabel(), rr.response.shapeText()) << "an unknown digest: the shape alone";

  SequenceFinding sequence;
  sequence.label = "LED on";
  sequence.occurrences = 5;
  for (int i = 0; i < 15; ++i) sequence.commonSequence.push_back(interruptKey(0x81, IN, i, "?"));
  EXPECT_EQ(sequenceHeadline(sequence), "LED on \u00B7 5");
  EXPECT_EQ(sequenceOrderLine(sequence), "Common order: 15 transfers \u00B7 similarity ");
  sequence.similarity = {1.0, 0.83};
  EXPECT_EQ(sequenceOrderLine(sequence), "Common order: 15 transfers \u00B7 similarity 100 %, 83 %");
  EXPECT_EQ(sequenceStepLine(12, sequence.commonSequence[11]), "12. " + sequence.commonSequence[11].displayLabel());
}

TEST(PatternTexts, ByteVariationRowsCellsAndTooltips) {
  ByteVariationFinding f;
  f.samples = 40;
  f.distinctPayloads = 6;
  f.constantPrefix = {1, 2, 3};
  EXPECT_EQ(byteVariationSummary(f), "40 samples, 6 distinct. Constant prefix 3 bytes.");
  for (int i = 0; i < 70; ++i) {
    OffsetVariation v;
    v.offset = i;
    v.separatesLabels = i == 10 || i == 66;
    f.offsets.push_back(v);
  }
  EXPECT_EQ(separationNote(f),
            "Orange offsets take different values near different events: 10, 66. This is a correlation, not a "
            "decoded field.");
  EXPECT_EQ(std::min(f.offsets.size(), maxOffsetCells), 64u);
  for (OffsetVariation& v : f.offsets) v.separatesLabels = false;
  EXPECT_EQ(separationNote(f), std::nullopt);

  OffsetVariation v;
  v.offset = 4;
  EXPECT_EQ(cellText(v), "00") << "constant without values";
  EXPECT_EQ(cellFill(v), CellFill::none);
  v.distinctValues = {0x0A, 0x0B};
  EXPECT_EQ(cellText(v), "0A");
  v.behavior = OffsetBehavior::counter;
  EXPECT_EQ(cellText(v), "++");
  EXPECT_EQ(cellFill(v), CellFill::accent);
  v.behavior = OffsetBehavior::varying;
  EXPECT_EQ(cellText(v), "\u00B7\u00B7");
  v.separatesLabels = true;
  EXPECT_EQ(cellFill(v), CellFill::orange) << "orange wins";

  v.distinctValues = {0, 1, 2};
  v.valuesByLabel.clear();
  EXPECT_EQ(offsetHelp(v), "offset 4: 00 01 02");
  v.distinctValues = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  v.valuesByLabel = {{"beep", {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {"LED on", {0xFF}}, {"Beep", {7}}};
  EXPECT_EQ(offsetHelp(v),
            "offset 4: 00 01 02 03 04 05 06 07\nBeep: 07\nLED on: FF\nbeep: 01 02 03 04 05 06 07 08 09")
      << "first line capped at 8, labels in byte order, label lines whole";
}

// ---- Timeline ----

CaptureStore storeOf(const std::vector<TransferPointer>& events) {
  CaptureStore store(100000);
  std::vector<TransferEvent> copies;
  for (const TransferPointer& e : events) copies.push_back(*e);
  store.append(std::move(copies));
  return store;
}

TEST(TimelineModel, ShownCaptureFlagsAndPicker) {
  const auto docA = testing::labCapture("A", {labTransfer(1, 1, "dev", 0x81, IN, {1})});
  const auto docB = testing::labCapture("B", {});
  DiscoverySession session;
  const std::vector<Lab::SavedCapture> loaded = {docB, docA};
  EXPECT_FALSE(timelineCapture(session, docA->id, loaded)) << "no captures: \"No Capture\" whatever the binding";
  SessionCapture a = sessionCapture("Capture A", SessionCaptureRole::baseline);
  a.id = docA->id;
  a.eventTimeOffset = 2;
  SessionCapture b = sessionCapture("Capture B", SessionCaptureRole::experiment, "LED on");
  b.id = docB->id;
  SessionCapture c = sessionCapture("Capture C", SessionCaptureRole::experiment);
  session.captures = {a, b, c};
  EXPECT_EQ(shownCaptureID(session, std::nullopt), a.id) << "the first capture while the binding is none";
  EXPECT_EQ(timelineCapture(session, std::nullopt, loaded)->id, a.id);
  EXPECT_EQ(timelineCapture(session, b.id, loaded)->id, b.id);
  EXPECT_FALSE(timelineCapture(session, c.id, loaded)) << "its document is not loaded";
  EXPECT_FALSE(timelineCapture(session, UUID::random(), loaded));
  EXPECT_EQ(timelinePickerText(a), "Capture A \u2014 Capture A.pcapng");
  EXPECT_EQ(timelinePickerText(b), "Capture B \u2014 LED on");

  const auto observation = [](const UUID& capture, double t, double correction) {
    return ObservationEvent::make(UUID::random(), capture, ObservationKind::other, "x", t, correction, "",
                                  Date::fromUnixSeconds(0), std::nullopt);
  };
  session.events = {observation(a.id, 10, -0.5), observation(b.id, 3, 0), observation(a.id, 1, 0)};
  EXPECT_EQ(observationFlags(session, a.id), (std::vector<double>{11.5, 3.0}));
  EXPECT_EQ(observationFlags(session, b.id), (std::vector<double>{3.0}));
}

TEST(TimelineModel, LanesRangeCountAndHeight) {
  std::vector<TransferPointer> events = {
      labTransfer(1, 1, "A", 0x81, IN, {1}), labTransfer(2, 2.5, "B", 0x02, OUT, {1}),
      labTransfer(3, 4, "A", 0x81, IN, {1}), labTransfer(4, 4.0001, "A", std::nullopt, IN, {1}),
      labTransfer(5, 5, "A", std::nullopt, OUT, {1})};
  const CaptureStore store = storeOf(events);
  EXPECT_EQ(laneTransfers(store, {}).size(), 5u) << "no device keys: every transfer";
  const std::vector<std::string> keysA = {"A"};
  const auto lanes = laneTransfers(store, keysA);
  ASSERT_EQ(lanes.size(), 4u);
  EXPECT_EQ(lanes[0].get(), &store[0]) << "pointers into the store";
  const auto listed = listedTransfers(lanes, DiffSide::TimeRange{2.5, 4});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]->id, 3u) << "4 s in, 4.0001 s out";
  EXPECT_EQ(laneCount(store), 4u) << "0x81 IN, 0x02 OUT, unseen IN, unseen OUT";

  std::vector<TransferPointer> many;
  for (int i = 0; i < 20; ++i) many.push_back(labTransfer(i + 1, i, "A", static_cast<std::uint8_t>(i + 1), OUT));
  EXPECT_EQ(lanesHeight(laneCount(storeOf(many))), 262);
  EXPECT_EQ(lanesHeight(laneCount(storeOf({}))), 42);
  EXPECT_EQ(lanesHeight(3), 82);

  EXPECT_EQ(selectedTransferTime(store, std::nullopt), 0);
  EXPECT_EQ(selectedTransferTime(store, 99), 0);
  EXPECT_EQ(selectedTransferTime(store, 3), 4);

  SessionCapture capture = sessionCapture("Capture A", SessionCaptureRole::baseline);
  capture.sourceSHA256 = "ab12";
  const EvidenceReference r = inspectorReference(capture, store[2]);
  EXPECT_EQ(r.captureID, capture.id);
  EXPECT_EQ(r.captureLabel, "Capture A");
  EXPECT_EQ(r.sourceFileName, "Capture A.pcapng");
  EXPECT_EQ(r.sourceSHA256, "ab12");
  EXPECT_EQ(r.transferID, 3u);
  EXPECT_EQ(r.timestamp, 4);
  EXPECT_FALSE(r.payloadRange.has_value());
  EXPECT_TRUE(r.note.empty());
}

// The sums store revision + key count and + lower·1000 + upper·1000 collide
// for {A} → {B} and for 1–3 s against 2–2 s; the inputs themselves do not.
TEST(TimelineModel, LanesAndListRebuildWhenTheirInputsChangeNotWhenASumDoes) {
  const CaptureStore store = storeOf({labTransfer(1, 1, "A", 0x81, IN, {1}), labTransfer(2, 2, "B", 0x81, IN, {1}),
                                      labTransfer(3, 3, "A", 0x81, IN, {1})});
  TimelineTransfers t;
  const std::vector<std::string> a = {"A"};
  const std::vector<std::string> b = {"B"};
  ASSERT_TRUE(t.update(store, a, std::nullopt));
  const auto lanes = t.lanesRevision();
  const auto grid = t.gridRevision();
  EXPECT_EQ(t.lanes().size(), 2u);
  EXPECT_FALSE(t.update(store, a, std::nullopt)) << "the same inputs: nothing worked out again";

  ASSERT_TRUE(t.update(store, b, std::nullopt));
  EXPECT_NE(t.lanesRevision(), lanes) << "{A} -> {B} at one store revision rebuilds the lanes";
  EXPECT_NE(t.gridRevision(), grid);
  ASSERT_EQ(t.lanes().size(), 1u);
  EXPECT_EQ(t.lanes()[0]->id, 2u);

  ASSERT_TRUE(t.update(store, a, DiffSide::TimeRange{1, 3}));
  EXPECT_EQ(t.listed().size(), 2u);
  const auto lanesBefore = t.lanesRevision();
  const auto gridBefore = t.gridRevision();
  ASSERT_TRUE(t.update(store, a, DiffSide::TimeRange{2, 2}));
  EXPECT_NE(t.gridRevision(), gridBefore) << "1–3 s then 2–2 s rebuilds the list";
  EXPECT_EQ(t.lanesRevision(), lanesBefore) << "a range leaves the lanes";
  EXPECT_TRUE(t.listed().empty());
  ASSERT_TRUE(t.update(store, a, std::nullopt));
  EXPECT_EQ(t.listed().size(), 2u);

  // Lanes out of time order (a late transfer, a time that is not a number)
  // list the same transfers as the plain filter.
  const CaptureStore late = storeOf({labTransfer(1, 3, "A", 0x81, IN, {1}), labTransfer(2, 1, "A", 0x81, IN, {1}),
                                     labTransfer(3, std::nan(""), "A", 0x81, IN, {1}),
                                     labTransfer(4, 2, "A", 0x81, IN, {1})});
  for (const auto& range : {DiffSide::TimeRange{1, 2}, DiffSide::TimeRange{2, 3}, DiffSide::TimeRange{5, 6}}) {
    ASSERT_TRUE(t.update(late, a, range));
    const auto expected = listedTransfers(t.lanes(), range);
    ASSERT_EQ(t.listed().size(), expected.size()) << range.lower;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(t.listed()[i], expected[i]);
  }
  const CaptureStore ordered = storeOf({labTransfer(1, 1, "A", 0x81, IN, {1}), labTransfer(2, 2, "A", 0x81, IN, {1}),
                                        labTransfer(3, 2, "A", 0x81, IN, {1}), labTransfer(4, 4, "A", 0x81, IN, {1})});
  ASSERT_TRUE(t.update(ordered, a, DiffSide::TimeRange{2, 4}));
  ASSERT_EQ(t.listed().size(), 3u) << "a stretch of the lanes, both bounds in";
  EXPECT_EQ(t.listed().data(), t.lanes().data() + 1);
}

// ---- A comparison on the Lab ----

class ComparisonLab : public testing::LabWorldTest {};

TEST_F(ComparisonLab, TheRealRecordingAgainstItselfIsSameEverywhere) {
  POLLWICK_REQUIRE_FIXTURES();
  const std::filesystem::path file = testing::fixturesDir() / "captures/usbpcap-vendor-bulk.pcapng";
  std::optional<UUID> sessionID;
  lab().createDiscoverySession("S", std::nullopt, "", [&](const DiscoverySession& s) { sessionID = s.id; });
  lab().importCaptureFile(file, sessionID, SessionCaptureRole::baseline);
  settle();
  lab().importCaptureFile(file, sessionID, SessionCaptureRole::experiment);
  settle();
  const DiscoverySession session = *lab().currentDiscoverySession();
  ASSERT_EQ(session.captures.size(), 2u);
  const ComparisonChoice choice = prepareChoice(session, {});
  ASSERT_TRUE(choice.a && choice.b);
  EXPECT_NE(*choice.a, *choice.b);

  std::optional<CaptureDiff> result;
  ASSERT_TRUE(startComparison(lab(), session, {choice.a, choice.b, "", ""},
                              [&](const CaptureDiff& diff) { result = diff; }));
  EXPECT_EQ(lab().comparisonsRunning(), 1u);
  lab().waitForComparisons();
  world().world->runReady();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(lab().comparisonsRunning(), 0u);
  ASSERT_FALSE(result->rows.empty());
  for (const DiffRow& row : result->rows) EXPECT_EQ(row.change, DiffChange::same) << row.id();
  EXPECT_EQ(similarityLine(*result).substr(0, 24), "Sequence similarity 100 ");
  EXPECT_TRUE(result->payloadDiffs.empty());
  ASSERT_FALSE(lab().discoveryLog().empty());
  EXPECT_EQ(lab().discoveryLog().back().message,
            "Compared " + session.captures[0].label + " and " + session.captures[1].label +
                ": 0 only in A, 0 only in B, 0 payload differences.");
  EXPECT_EQ(lab().discoveryLog().back().level, AnalysisLogLine::Level::done);

  EXPECT_FALSE(startComparison(lab(), session, {choice.a, UUID::random(), "", ""}, {}))
      << "a side naming no capture: nothing happens";
  EXPECT_EQ(lab().comparisonsRunning(), 0u);
}

}  // namespace pollwick::result_panes_test
