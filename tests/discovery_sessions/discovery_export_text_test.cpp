// The readable forms of a discovery export: CSV fields and their guards, the
// blocks with their caps, Markdown and HTML byte forms, and outside texts
// shown literally by independent readers (Python's csv, cmark-gfm, xmllint).

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "external_tools.hpp"
#include "pollwick/discovery_sessions/discovery_export.hpp"
#include "test_paths.hpp"

namespace pollwick::discovery_export_text_test {

namespace X = DiscoveryExporter;

const TransferKey out8{0x01, TransferDirection::hostToDevice, TransferType::interrupt, std::nullopt, 8, "0102030405060708"};
const TransferKey in8{0x81, TransferDirection::deviceToHost, std::nullopt, std::nullopt, 8, "?"};

CommandCandidate candidate(int n, const TransferKey& key, ConfidenceLevel confidence,
                           CandidateStatus status = CandidateStatus::candidate) {
  CommandCandidate c;
  c.id = candidateID(n);
  c.key = key;
  c.relatedEvent = "LED On";
  c.fingerprint = candidateFingerprint(c.relatedEvent, key);
  c.confidence = confidence;
  c.status = status;
  c.observedCount = 3;
  c.firstSeen = 1.5;
  c.lastSeen = 2.25;
  c.evidence.eventsMatched = 2;
  c.evidence.eventsOfLabel = 3;
  return c;
}

X::Document document(DiscoveryReport report, const DiscoverySession& session = {},
                     PayloadExportPolicy policy = PayloadExportPolicy::all) {
  return X::makeDocument(session, report, {}, policy, "Pollwick 1.0", {}, Date::fromUnixSeconds(1772373909));
}

std::vector<std::string> lines(const std::string& text) { return testing::splitText(text, '\n'); }

TEST(DiscoveryExportCSV, HeaderQuotingPayloadFormsAndGuards) {
  const DiscoveryReportText text;
  EXPECT_EQ(X::csv(document({}), text),
            "candidate_id,endpoint,transfer_type,direction,length,payload,observed_count,first_seen_s,last_seen_s,"
            "related_event,events_matched,events_of_label,baseline_occurrences,outside_windows,median_offset_s,"
            "confidence,status,evidence\n");

  DiscoveryReport r;
  r.candidates = {candidate(1, out8, ConfidenceLevel::strong), candidate(2, in8, ConfidenceLevel::low),
                  candidate(3, out8, ConfidenceLevel::moderate)};
  r.candidates[0].relatedEvent = "say \"hi\", then\nwait";
  r.candidates[0].evidence.medianOffset = 0.12345;
  r.candidates[1].relatedEvent = "=HYPERLINK(\"x\")";
  for (int i = 0; i < 12; ++i) {
    EvidenceReference ref;
    ref.captureLabel = i == 0 ? "-A" : "Capture A";
    ref.transferID = static_cast<std::uint64_t>(i);
    r.candidates[2].references.push_back(ref);
  }
  const std::string csv = X::csv(document(r, {}, PayloadExportPolicy::none), text);
  const auto got = lines(csv);
  ASSERT_EQ(got.size(), 6u) << csv;  // header, 3 candidates (one spans two lines), final line feed
  EXPECT_EQ(got[1], "\"C-001\",\"0x01\",\"Interrupt\",\"OUT\",\"8\",\"<redacted: 8 B>\",\"3\",\"1.500000\",\"2.250000\","
                    "\"say \"\"hi\"\", then");
  EXPECT_EQ(got[2], "wait\",\"2\",\"3\",\"0\",\"0\",\"0.1235\",\"Strong\",\"Candidate\",\"\"");
  EXPECT_EQ(got[3], "\"C-002\",\"0x81\",\"\",\"IN\",\"8\",\"—\",\"3\",\"1.500000\",\"2.250000\","
                    "\"'=HYPERLINK(\"\"x\"\")\",\"2\",\"3\",\"0\",\"0\",\"\",\"Low\",\"Candidate\",\"\"");
  EXPECT_NE(got[4].find(",\"'-A#0 Capture A#1 Capture A#2 Capture A#3 Capture A#4 Capture A#5 Capture A#6 Capture A#7 "
                        "Capture A#8 Capture A#9\""),
            std::string::npos)
      << got[4];
  EXPECT_EQ(got[5], "");

  // Python's csv reads the same 18 fields per row.
  const auto python = testing::findProgram("python3");
  if (!python) {
    POLLWICK_SKIP_FOR_WANT("python3 is not installed");
  }
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const auto path = folder.path() / "c.csv";
  std::ofstream(path, std::ios::binary) << csv;
  const auto [printed, status] = testing::runCommand(
      python->string() + " -c " +
      testing::shellQuoted("import csv,sys\nrows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8')))\n"
                           "print(len(rows), sorted(set(len(r) for r in rows)), repr(rows[1][9]))") +
      " " + testing::shellQuoted(path.string()));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(printed, "4 [18] 'say \"hi\", then\\nwait'\n");
}

DiscoverySession session() {
  DiscoverySession s;
  s.name = "Lamp <b>";
  s.deviceName = "<img src=x onerror=alert(1)>";
  s.manufacturer = "A|B";
  SessionCapture a;
  a.id = *UUID::parse("21111111-2222-4333-8444-555555555555");
  a.label = "A";
  a.eventTimeOffset = 0.5;
  s.captures = {a};
  const auto event = [&](const char* label, UUID capture, double t, const char* note) {
    return ObservationEvent::make(UUID::random(), capture, ObservationKind::ledOnObserved, std::string(label), t, 0.25,
                                  note, Date::fromUnixSeconds(1772373909), std::nullopt);
  };
  s.events = {event("late", a.id, 2, "x"), event("first", a.id, 1, "one|two\nthree"),
              event("second", *UUID::parse("31111111-2222-4333-8444-555555555555"), 1, "[x](javascript:alert(1))")};
  return s;
}

const X::Block* after(const std::vector<X::Block>& blocks, std::string_view headingText) {
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
    if (blocks[i].kind == X::Block::Kind::heading && blocks[i].text == headingText) return &blocks[i + 1];
  }
  return nullptr;
}

TEST(DiscoveryExportBlocks, SectionsCapsAndLookups) {
  DiscoveryReport r;
  for (int i = 1; i <= 45; ++i) r.candidates.push_back(candidate(i, out8, ConfidenceLevel::strong));
  r.candidates.push_back(candidate(46, out8, ConfidenceLevel::low));
  r.candidates[1] = candidate(2, out8, ConfidenceLevel::low, CandidateStatus::rejected);
  r.candidates[2] = candidate(3, out8, ConfidenceLevel::low);
  X::Document d = document(r, session());
  CaptureDiff diff;
  diff.labelA = "A";
  diff.labelB = "B";
  diff.sequenceSimilarity = 0.87;
  d.differences = {X::DifferenceSummary::of(diff)};
  const DiscoveryReportText text;
  const auto blocks = X::blocks(d, text);

  ASSERT_GE(blocks.size(), 4u);
  EXPECT_EQ(blocks[1].text, "Generated: 2026-03-01T14:05:09Z · Pollwick 1.0");
  EXPECT_EQ(blocks[3].text, "Payload Policy: All Payload Bytes");
  // Candidate table lists all 46; details for the strong and the rejected of the first 40.
  const X::Block* table = after(blocks, "Command Candidates");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->rows.size(), 46u);
  int details = 0;
  for (const X::Block& b : blocks) {
    if (b.kind == X::Block::Kind::paragraph && b.text.starts_with("C-")) {
      ++details;
      EXPECT_NE(b.text, "C-003 — " + out8.shapeText());
    }
  }
  EXPECT_EQ(details, 39);
  // Observations by time, ties in session order; a missing capture shows "?"
  // and no offset.
  const X::Block* events = after(blocks, "Observations");
  ASSERT_NE(events, nullptr);
  ASSERT_EQ(events->rows.size(), 3u);
  EXPECT_EQ(events->rows[0], (std::vector<std::string>{"A", "first", "LED On Observed", "1.000 s", "+0.750 s",
                                                       "1.750 s", "one|two\nthree"}));
  EXPECT_EQ(events->rows[1][0], "?");
  EXPECT_EQ(events->rows[1][4], "+0.250 s");
  EXPECT_EQ(events->rows[2][1], "late");
  EXPECT_EQ(after(blocks, "Capture Differences")->rows[0][5], "87%");
  // No interfaces: no interface table after the device table.
  EXPECT_EQ(after(blocks, "Target Device")->rows.size(), 7u);
  const auto it = std::find_if(blocks.begin(), blocks.end(), [](const X::Block& b) { return b.text == "Target Device"; });
  EXPECT_EQ((it + 2)->kind, X::Block::Kind::heading);

  // Without differences there is no heading for them.
  const auto plain = X::blocks(document({}), text);
  EXPECT_EQ(after(plain, "Capture Differences"), nullptr);
  EXPECT_EQ(after(plain, "Command Candidates")->text, "None");
}

TEST(DiscoveryExportMarkdown, OutsideTextsShowLiterally) {
  DiscoveryReport r;
  r.candidates = {candidate(1, out8, ConfidenceLevel::strong)};
  r.candidates[0].relatedEvent = "[x](javascript:alert(1))";
  const std::string md = X::markdown(document(r, session(), PayloadExportPolicy::none), {});
  EXPECT_TRUE(md.starts_with("# Command Discovery Report\n\nGenerated: 2026-03-01T14:05:09Z · Pollwick 1.0\n\n"));
  EXPECT_NE(md.find("## Target Device\n\n|   |   |\n| --- | --- |\n| Name | \\<img src=x onerror=alert(1)\\> |\n"
                    "| Manufacturer | A\\|B |\n"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("| one\\|two three |"), std::string::npos);
  EXPECT_NE(md.find("| <redacted: 8 B> |"), std::string::npos);
  EXPECT_NE(md.find("| \\[x\\](javascript:alert(1)) |"), std::string::npos);
  EXPECT_TRUE(md.ends_with("## Unconfirmed Items\n\n\n")) << md.substr(md.size() - 60);

  const auto cmark = testing::findProgram("cmark-gfm");
  if (!cmark) {
    POLLWICK_SKIP_FOR_WANT("cmark-gfm is not installed");
  }
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const auto path = folder.path() / "r.md";
  std::ofstream(path, std::ios::binary) << md;
  const auto [rendered, status] =
      testing::runCommand(cmark->string() + " -e table " + testing::shellQuoted(path.string()));
  ASSERT_EQ(status, 0);
  EXPECT_EQ(rendered.find("<img"), std::string::npos) << rendered;
  EXPECT_EQ(rendered.find("href"), std::string::npos) << rendered;
  EXPECT_NE(rendered.find("<td>&lt;img src=x onerror=alert(1)&gt;</td>"), std::string::npos) << rendered;
  EXPECT_NE(rendered.find("<td>A|B</td>"), std::string::npos);
  EXPECT_NE(rendered.find("<td>&lt;redacted: 8 B&gt;</td>"), std::string::npos);
}

TEST(DiscoveryExportHTML, FixedPartsAndEscapedTexts) {
  DiscoveryReport r;
  r.candidates = {candidate(1, out8, ConfidenceLevel::strong)};
  const std::string page = X::html(document(r, session(), PayloadExportPolicy::none), {});
  EXPECT_TRUE(page.starts_with(
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">\n<title>Command Discovery Report — Lamp &lt;b&gt;</title>\n<style>\n:root { color-scheme: "
      "light dark; --fg:#1d1d1f; --bg:#fff; --mut:#6e6e73; --line:#d2d2d7; }\n"));
  EXPECT_NE(page.find("td { font-family: ui-monospace, \"SF Mono\", Menlo, monospace; font-size: 12px; word-break: "
                      "break-all; }\np { color: var(--fg); } ul { padding-left: 18px; }\n</style></head><body>\n"
                      "<h1>Command Discovery Report</h1>\n<p>Generated: "),
            std::string::npos);
  EXPECT_NE(page.find("<h2>Target Device</h2>\n<table><tbody><tr><td>Name</td><td>&lt;img src=x "
                      "onerror=alert(1)&gt;</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<td>&lt;redacted: 8 B&gt;</td>"), std::string::npos);
  EXPECT_TRUE(page.ends_with("<h2>Unconfirmed Items</h2>\n<ul></ul>\n</body></html>"));

  const auto xmllint = testing::findProgram("xmllint");
  if (!xmllint) {
    POLLWICK_SKIP_FOR_WANT("xmllint is not installed");
  }
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const auto path = folder.path() / "r.html";
  std::ofstream(path, std::ios::binary) << page;
  const auto [printed, status] =
      testing::runCommand(xmllint->string() + " --html --noout " + testing::shellQuoted(path.string()) + " 2>&1");
  EXPECT_EQ(status, 0) << printed;
  EXPECT_EQ(printed, "");
}

}  // namespace pollwick::discovery_export_text_test
