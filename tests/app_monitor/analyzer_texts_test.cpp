// The signal analyzer's texts and rules: the form's labels and steppers,
// every table's cells and colours, the candidate detail (sample payloads,
// comparable clusters, evidence sentences, differences), the byte grid and
// the add-candidate sheet's rules.

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "pollwick/analysis/signal_analyzer.hpp"
#include "pollwick/app_monitor/analyzer_texts.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "transfer_builders.hpp"

namespace pollwick::analyzer_texts_test {

using namespace analyzer;

MessageSignature signature(std::uint16_t endpoint, TransferDirection direction, std::string device = "1209:0001") {
  MessageSignature s;
  s.deviceKey = std::move(device);
  s.endpoint = endpoint;
  s.direction = direction;
  s.transferType = TransferType::interrupt;
  s.length = 2;
  return s;
}

PayloadCluster cluster(std::int64_t id, MessageSignature s, Bytes representative, bool known = true) {
  PayloadCluster c;
  c.id = id;
  c.signature = std::move(s);
  c.representative = std::move(representative);
  c.payloadKnown = known;
  c.distinctPayloads = 1;
  return c;
}

// A host-to-device candidate hit by `hit` of `markers` markers, never in the baseline.
CorrelationResult candidate(std::int64_t hit, std::int64_t markers, Bytes payload = {0x01, 0xFF}) {
  CorrelationResult c;
  c.cluster = cluster(0, signature(0x01, TransferDirection::hostToDevice), std::move(payload));
  c.cluster.actionEvents = {1, 2, 3};
  c.label = "LED on";
  c.markersWithLabel = markers;
  for (std::int64_t i = 0; i < hit; ++i) c.markersHit.push_back(UUID::random());
  c.status = VerificationStatus::candidate;
  return c;
}

TEST(AnalyzerTexts, FormLabelsAndSteppersStopAtTheirEnds) {
  EXPECT_EQ(beforeMarkerText(2.0), "Before marker 2.00 s");
  EXPECT_EQ(afterText(0.5), "After 0.50 s");
  EXPECT_EQ(toleranceText(0), "Cluster tolerance 0 B");
  EXPECT_EQ(stepWindow(2.0, 1), 2.25);
  EXPECT_EQ(stepWindow(9.9, 1), 10);
  EXPECT_EQ(stepWindow(0.1, -1), 0);
  EXPECT_EQ(stepTolerance(8, 1), 8);
  EXPECT_EQ(stepTolerance(0, -1), 0);
  EXPECT_EQ(stepTolerance(3, 1), 4);

  AnalysisReport report;
  report.correlations.resize(2);
  report.clusters.resize(7);
  EXPECT_EQ(tabTitles(report), (std::vector<std::string>{"Candidates (2)", "Endpoints (0)", "Request / Response (0)",
                                                         "Repeated Patterns (0)", "Clusters (7)"}));
}

TEST(AnalyzerTexts, CandidateCells) {
  CorrelationResult c = candidate(3, 4);
  c.eventsInWindows = 5;
  c.eventsOutsideWindows = 1;
  c.baselineCount = 2;
  c.score = 0.756;
  c.medianOffset = 0.12;
  std::vector<std::string> cells;
  for (int i = 0; i < static_cast<int>(columns(ResultTab::candidates).size()); ++i) cells.push_back(candidateCell(c, false, i));
  EXPECT_EQ(cells, (std::vector<std::string>{"Candidate", "LED on", c.cluster.signature.description(), "01 FF", "3/4",
                                             "5 / 1", "2", "+0.120 s", "0.76"}));
  EXPECT_EQ(candidateCell(c, true, 0), "Rejected");
  EXPECT_EQ(shownStatus(c, true), VerificationStatus::rejected);
  EXPECT_EQ(shownStatus(c, false), VerificationStatus::candidate);

  struct Offset {
    std::optional<double> value;
    const char* text;
  };
  for (const Offset& o : {Offset{-0.12, "-0.120 s"}, Offset{0.0, "+0.000 s"}, Offset{std::nullopt, "—"}}) {
    c.medianOffset = o.value;
    EXPECT_EQ(candidateCell(c, false, 7), o.text);
  }

  Bytes twenty(20, 0xAB);
  c.cluster.representative = twenty;
  EXPECT_EQ(candidateCell(c, false, 3).size(), 20u * 3 - 1);
  c.cluster.representative.push_back(0xCD);
  EXPECT_EQ(candidateCell(c, false, 3), candidateCell(candidate(0, 0, twenty), false, 3));
  c.cluster.payloadKnown = false;
  EXPECT_EQ(candidateCell(c, false, 3), "not recorded");

  const auto widths = columns(ResultTab::candidates);
  EXPECT_EQ(widths[0].title, "Status");
  EXPECT_EQ(widths[0].maximum, 90);
  EXPECT_EQ(widths[2].minimum, 160);
  EXPECT_TRUE(widths[2].monospaced && widths[2].oneLine);
}

TEST(AnalyzerTexts, EndpointCellsAndTheChangeColour) {
  struct Case {
    double baselineRate, actionRate;
    const char* change;
    CellTone tone;
  };
  for (const Case& k : {Case{0, 1, "new", CellTone::orange}, Case{0, 0, "×1.00", CellTone::secondary},
                        Case{1, 2, "×2.00", CellTone::secondary}, Case{1, 2.01, "×2.01", CellTone::orange},
                        Case{2, 1, "×0.50", CellTone::secondary}}) {
    EndpointComparison e;
    e.baselineRate = k.baselineRate;
    e.actionRate = k.actionRate;
    EXPECT_EQ(endpointCell(e, 5), k.change) << k.baselineRate << " " << k.actionRate;
    EXPECT_EQ(endpointTone(e, 5), k.tone) << k.baselineRate << " " << k.actionRate;
    EXPECT_EQ(endpointTone(e, 2), CellTone::primary);
  }
  EndpointComparison e;
  e.deviceKey = "1209:0001";
  e.endpoint = 0x81;
  e.direction = TransferDirection::deviceToHost;
  e.baselineCount = 12;
  e.baselineRate = 0.4;
  e.actionCount = 30;
  e.actionRate = 1.0;
  e.baselineBytes = 96;
  e.actionBytes = 240;
  EXPECT_EQ(endpointCell(e, 0), "EP 0x81 IN");
  EXPECT_EQ(endpointCell(e, 1), "1209:0001");
  EXPECT_EQ(endpointCell(e, 2), "12 (0.40/s)");
  EXPECT_EQ(endpointCell(e, 3), "30 (1.00/s)");
  EXPECT_EQ(endpointCell(e, 4), "96 / 240");
  // A rate needs a duration: fewer than two transfers show the count alone
  // (one transfer in a capture of one reads no "1000.00/s").
  for (const auto& [count, shown] : std::vector<std::pair<std::int64_t, std::string>>{
           {0, "0"}, {1, "1"}, {2, "2 (1000.00/s)"}}) {
    e.baselineCount = count;
    e.baselineRate = 1000.0;
    e.actionCount = count;
    e.actionRate = 1000.0;
    EXPECT_EQ(endpointCell(e, 2), shown);
    EXPECT_EQ(endpointCell(e, 3), shown);
  }
  e.endpoint = 256;
  e.direction = TransferDirection::hostToDevice;
  EXPECT_EQ(endpointCell(e, 0), "EP ? OUT");
}

TEST(AnalyzerTexts, PairPatternAndClusterCells) {
  RequestResponsePair p{signature(1, TransferDirection::hostToDevice), signature(0x81, TransferDirection::deviceToHost),
                        4, 0.01234};
  EXPECT_EQ(pairCell(p, 0), p.request.description());
  EXPECT_EQ(pairCell(p, 2), "4");
  EXPECT_EQ(pairCell(p, 3), "12.34 ms");

  RepeatedPattern r{signature(0x81, TransferDirection::deviceToHost), 40, 0.25, 0.123, false};
  EXPECT_EQ(patternCell(r, 1), "40");
  EXPECT_EQ(patternCell(r, 2), "250.0 ms");
  EXPECT_EQ(patternCell(r, 3), "12 %");
  EXPECT_EQ(patternCell(r, 4), "no");
  r.inBaseline = true;
  EXPECT_EQ(patternCell(r, 4), "yes");

  PayloadCluster c = cluster(3, signature(1, TransferDirection::hostToDevice), Bytes(25, 0x11));
  c.baselineEvents = {1};
  c.actionEvents = {2, 3};
  c.distinctPayloads = 2;
  EXPECT_EQ(clusterCell(c, 0), "3");
  EXPECT_EQ(clusterCell(c, 2), Hex::string(Bytes(24, 0x11), " "));
  EXPECT_EQ(clusterCell(c, 3), "2");
  EXPECT_EQ(clusterCell(c, 4), "1");
  EXPECT_EQ(clusterCell(c, 5), "2");
  c.payloadKnown = false;
  EXPECT_EQ(clusterCell(c, 2), "—");
}

TEST(AnalyzerTexts, SamplePayloadsTakeTheFirstTwelveCapturedOnes) {
  PayloadCluster c = cluster(0, signature(1, TransferDirection::hostToDevice), {0x01});
  std::map<std::uint64_t, TransferPointer> events;
  for (std::uint64_t id = 1; id <= 20; ++id) {
    c.actionEvents.push_back(id);
    auto e = std::make_shared<TransferEvent>(*testing::labTransfer(id, 1.0, "A", 1, testing::OUT, {static_cast<std::uint8_t>(id)}));
    if (id <= 3) e->payload = PayloadState::withheld("biometric");
    events[id] = e;
  }
  const EventLookup lookup = [&events](std::uint64_t id) -> TransferPointer {
    const auto found = events.find(id);
    return found == events.end() ? nullptr : found->second;
  };
  const auto payloads = samplePayloads(c, lookup);
  ASSERT_EQ(payloads.size(), 9u);
  EXPECT_EQ(payloads.front(), Bytes{4});
  EXPECT_EQ(payloads.back(), Bytes{12});
  for (std::uint64_t id = 1; id <= 3; ++id) events[id] = testing::labTransfer(id, 1.0, "A", 1, testing::OUT, {0});
  EXPECT_EQ(samplePayloads(c, lookup).size(), 12u);
  events.erase(5);
  EXPECT_EQ(samplePayloads(c, lookup).size(), 11u);  // an id the lookup doesn't find is left out
  EXPECT_TRUE(samplePayloads(c, {}).empty());
}

TEST(AnalyzerTexts, ComparableClustersShareEndpointAndDirectionOnly) {
  const CorrelationResult mine = candidate(3, 3, {1, 2, 3});
  AnalysisReport report;
  report.clusters = {
      mine.cluster,
      cluster(1, signature(0x01, TransferDirection::hostToDevice, "OTHER"), Bytes(14, 0x0A)),
      cluster(2, signature(0x02, TransferDirection::hostToDevice), {1}),
      cluster(3, signature(0x01, TransferDirection::deviceToHost), {1}),
      cluster(4, signature(0x01, TransferDirection::hostToDevice), {}, false),
      cluster(5, signature(0x01, TransferDirection::hostToDevice), {1, 0}),
  };
  std::vector<std::int64_t> ids;
  for (const PayloadCluster* c : comparableClusters(report, mine)) ids.push_back(c->id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 5}));
  EXPECT_EQ(comparisonEntry(report.clusters[1]), "#1 " + Hex::string(Bytes(12, 0x0A), " "));
  EXPECT_EQ(comparedCluster(report, mine, 5), &report.clusters[5]);
  EXPECT_EQ(comparedCluster(report, mine, 2), nullptr);
  EXPECT_EQ(comparedCluster(report, mine, 99), nullptr);
  EXPECT_EQ(comparedCluster(report, mine, std::nullopt), nullptr);

  std::vector<DifferenceRow> rows;
  for (const ByteDifference& d : SignalAnalyzer::byteDifferences(mine.cluster.representative, report.clusters[5].representative)) {
    rows.push_back(differenceRow(d));
  }
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].offset, "0x0001");
  EXPECT_EQ(rows[0].mine, "02  00000010");
  EXPECT_EQ(rows[0].other, "00  00000000");
  EXPECT_EQ(rows[0].xorText, "02");
  EXPECT_EQ(rows[0].bits, "1");
  EXPECT_EQ(rows[1].offset, "0x0002");
  EXPECT_EQ(rows[1].mine, "03  00000011");
  EXPECT_EQ(rows[1].other, "—");
  EXPECT_EQ(rows[1].xorText, "03");
  EXPECT_EQ(rows[1].bits, "0,1");
  EXPECT_TRUE(SignalAnalyzer::byteDifferences(mine.cluster.representative, mine.cluster.representative).empty());
}

TEST(AnalyzerTexts, EvidenceSentenceOnlyForAStrongCandidate) {
  EXPECT_EQ(evidenceText(candidate(4, 4)),
            "Seen at every LED on marker (4 of 4) and never in the baseline. This is enough evidence to record it as "
            "Verified by repeated observation.");
  const std::string weak =
      "Correlation only. Repeat the action more times (at least 3 markers) with a baseline to build evidence.";
  EXPECT_EQ(evidenceText(candidate(3, 4)), weak);
  EXPECT_EQ(evidenceText(candidate(2, 2)), weak);
  CorrelationResult inBaseline = candidate(4, 4);
  inBaseline.baselineCount = 1;
  EXPECT_EQ(evidenceText(inBaseline), weak);
}

TEST(AnalyzerTexts, ByteGridPadsShortRowsAndColoursWhatIsNotConstant) {
  const ByteGridLayout grid = byteGrid({{0x7E, 0x01, 0x02}, {0x7E, 0x05, 0x03, 0x10, 0x11}},
                                       {ByteBehavior::constant(0x7E), ByteBehavior::varying(2), ByteBehavior::counter()});
  EXPECT_EQ(grid.columnCount, 5);
  EXPECT_EQ(grid.header, (std::vector<std::string>{"00", "01", "02", "03", "04"}));
  EXPECT_EQ(grid.behavior, (std::vector<std::string>{"7E", "··", "++", "", ""}));
  ASSERT_EQ(grid.rows.size(), 2u);
  std::vector<std::string> first;
  std::vector<bool> orange;
  for (const ByteGridCell& cell : grid.rows[0]) {
    first.push_back(cell.text);
    orange.push_back(cell.orange);
  }
  EXPECT_EQ(first, (std::vector<std::string>{"7E", "01", "02", "  ", "  "}));
  EXPECT_EQ(orange, (std::vector<bool>{false, true, true, true, true}));
  EXPECT_EQ(grid.rows[1][4].text, "11");
  EXPECT_EQ(byteGrid({}, {}).columnCount, 0);
}

TEST(AnalyzerTexts, AddIsRefusedForInUnknownRejectedAndUndraftableCandidates) {
  EXPECT_EQ(addRefusal(candidate(3, 3), false), std::nullopt);
  EXPECT_EQ(addRefusal(candidate(3, 3), true), "");
  CorrelationResult in = candidate(3, 3);
  in.cluster.signature.direction = TransferDirection::deviceToHost;
  EXPECT_EQ(addRefusal(in, false), "");
  CorrelationResult unknown = candidate(3, 3, {});
  unknown.cluster.payloadKnown = false;
  EXPECT_EQ(addRefusal(unknown, false), "");
  CorrelationResult truncated = candidate(3, 3);
  truncated.cluster.payloadTruncated = true;
  const auto message = addRefusal(truncated, false);
  ASSERT_TRUE(message);
  EXPECT_FALSE(message->empty());
  EXPECT_EQ(*message, commandDraftRefusal(*truncated.draftSource())->message());
  CorrelationResult huge = candidate(3, 3, Bytes(4097, 0));
  EXPECT_EQ(addRefusal(huge, false), commandDraftRefusal(*huge.draftSource())->message());
}

TEST(AnalyzerTexts, InterfaceNumbersParseStrictly) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> number;
  };
  for (const Case& c : {Case{"1", 1}, Case{"+2", 2}, Case{"-1", -1}, Case{"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                        Case{"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}, Case{"", std::nullopt},
                        Case{" 1", std::nullopt}, Case{"1 ", std::nullopt}, Case{"1a", std::nullopt},
                        Case{"0x01", std::nullopt}, Case{"9223372036854775808", std::nullopt}, Case{"+", std::nullopt},
                        Case{"-", std::nullopt}, Case{"+-1", std::nullopt}, Case{"١", std::nullopt}}) {
    EXPECT_EQ(parseInterfaceNumber(c.text), c.number) << '"' << c.text << '"';
  }
}

TEST(AnalyzerTexts, TheSheetPreselectsTheFirstProfileOfTheDeviceAndNeedsAName) {
  auto profile = [](std::string name, std::uint16_t vid, std::uint16_t pid) {
    DeviceProfile p;
    p.id = UUID::random();
    p.name = std::move(name);
    p.vendorID = vid;
    p.productID = pid;
    return p;
  };
  const std::vector<DeviceProfile> profiles{profile("Other", 0x1209, 0x0002), profile("Lamp", 0x1209, 0x0001),
                                            profile("Lamp II", 0x1209, 0x0001)};
  const auto choices = profileChoices(profiles);
  ASSERT_EQ(choices.size(), 3u);
  EXPECT_EQ(choices[1].title, "Lamp (1209:0001)");
  EXPECT_EQ(preselectedProfile(profiles, "1209:0001:3-1"), profiles[1].id);
  EXPECT_EQ(preselectedProfile(profiles, "04D8:0001:1"), std::nullopt);
  EXPECT_EQ(preselectedProfile({}, "1209:0001"), std::nullopt);

  const CorrelationResult c = candidate(5, 5);
  AddSheetState sheet = openAddSheet(profiles, c, "1209:0001:3-1");
  EXPECT_EQ(sheet.profileID, profiles[1].id);
  EXPECT_EQ(sheet.name, "LED on");
  EXPECT_EQ(sheet.category, CommandCategory::led);
  EXPECT_TRUE(sheet.interface.empty());
  EXPECT_TRUE(sheet.recordEvidence);
  EXPECT_TRUE(canAdd(sheet));
  sheet.name.clear();
  EXPECT_FALSE(canAdd(sheet));
  sheet.name = " ";
  EXPECT_TRUE(canAdd(sheet));
  EXPECT_FALSE(canAdd(openAddSheet({}, c, "1209:0001")));
  EXPECT_EQ(recordEvidenceText(c), "Record the 5 marker observations as evidence");
}

}  // namespace pollwick::analyzer_texts_test
