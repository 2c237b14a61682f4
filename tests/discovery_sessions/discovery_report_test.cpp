// The discovery report and its finding records: JSON form (required and
// optional keys, case-sensitive texts, non-finite reals), identities,
// variable offsets, log lines, equality and hashing.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pollwick/core/json_impl.hpp"
#include "pollwick/discovery_sessions/discovery_report.hpp"

namespace pollwick::discovery_report_test {

const TransferKey request{0x01, TransferDirection::hostToDevice, TransferType::interrupt, std::nullopt, 2, "0102"};
const TransferKey response{0x81, TransferDirection::deviceToHost, TransferType::interrupt, std::nullopt, 1, "00"};

ByteVariationFinding variation(std::size_t length) {
  ByteVariationFinding f;
  f.group = "EP 0x01 Interrupt OUT · 2 B";
  f.endpoint = 0x01;
  f.transferType = TransferType::interrupt;
  f.length = static_cast<std::int64_t>(length);
  f.samples = 3;
  f.distinctPayloads = 2;
  for (std::size_t i = 0; i < std::min<std::size_t>(length, 512); ++i) {
    OffsetVariation o;
    o.offset = static_cast<std::int64_t>(i);
    o.distinctValues = {static_cast<std::uint8_t>(i)};
    f.offsets.push_back(o);
  }
  return f;
}

DiscoveryReport fullReport() {
  DiscoveryReport r;
  r.analyzedAt = Date::fromUnixSeconds(1767225600);
  r.parameters.windowBefore = 2;
  CommandCandidate c;
  c.id = "C-001";
  c.key = request;
  c.fingerprint = candidateFingerprint("LED On", request);
  c.relatedEvent = "LED On";
  c.decision = CandidateDecision{CandidateStatus::rejected, "noise", std::nullopt, "", r.analyzedAt};
  c.status = CandidateStatus::rejected;
  r.candidates = {c};
  r.repeated = {RepeatedFinding{response, 120, 0.008, 0.01, {"Capture A", "Capture B"}, true}};
  r.unique = {UniqueFinding{request, "LED On", 4, 3, 4}};
  ByteVariationFinding v = variation(2);
  v.offsets[1].behavior = OffsetBehavior::varying;
  v.offsets[1].distinctValues = {0, 1};
  v.offsets[1].valuesByLabel = {{"LED Off", {0}}, {"LED On", {1}}};
  v.offsets[1].separatesLabels = true;
  v.constantPrefix = {1};
  r.byteVariations = {v};
  r.sequences = {SequenceFinding{"LED On", 2, {request, response}, {1.0, 0.5}}};
  r.timing = {TimingFinding{request, "LED On", {-0.2, 0.1, 0.3, 0.4}, 0.3, -0.2, 0.4}};
  r.requestResponse = {RequestResponseFinding{request, response, 3, 4, 0.002}};
  r.log = {AnalysisLogLine{*UUID::parse("71111111-2222-4333-8444-555555555555"), AnalysisLogLine::Level::warning,
                           std::string(DiscoveryReport::ledDataInsufficientMessage)},
           AnalysisLogLine{*UUID::parse("81111111-2222-4333-8444-555555555555"), AnalysisLogLine::Level::done, "Done."}};
  r.openQuestions = {std::string(DiscoveryReport::ledDataInsufficientMessage)};
  r.ledDataInsufficient = true;
  return r;
}

std::string written(const DiscoveryReport& r, DateForm form = DateForm::iso8601) {
  std::string out;
  json::TextWriter w(out, {.pretty = true, .escapeSlashes = true});
  r.write(w, form);
  return out;
}

DiscoveryReport readBack(const std::string& text, DateForm form = DateForm::iso8601) {
  const json::Value v = json::parse(text);
  return DiscoveryReport::fromJSON(json::In(v), form);
}

TEST(DiscoveryReport, RoundTripInBothDateForms) {
  const DiscoveryReport r = fullReport();
  for (DateForm form : {DateForm::iso8601, DateForm::secondsSinceReferenceDate}) {
    const std::string text = written(r, form);
    const DiscoveryReport again = readBack(text, form);
    EXPECT_EQ(again, r);
    EXPECT_EQ(hashValue(again), hashValue(r));
    EXPECT_EQ(written(again, form), text);
  }
  EXPECT_EQ(DiscoveryReport::ledDataInsufficientMessage.size(), 66u);
}

TEST(DiscoveryReport, LedFlagIsWrittenOnlyWhenPresent) {
  DiscoveryReport r;
  r.ledDataInsufficient = false;
  EXPECT_EQ(json::parse(written(r))["ledDataInsufficient"], false);
  r.ledDataInsufficient.reset();
  const std::string text = written(r);
  EXPECT_FALSE(json::parse(text).contains("ledDataInsufficient"));
  EXPECT_FALSE(readBack(text).ledDataInsufficient);
  EXPECT_EQ(readBack(text), r);
}

TEST(DiscoveryReport, RequiredKeysAndCaseSensitiveTexts) {
  const json::Value full = json::parse(written(fullReport()));
  for (const char* key : {"analyzedAt", "parameters", "candidates", "repeated", "unique", "byteVariations",
                          "sequences", "timing", "requestResponse", "log", "openQuestions"}) {
    json::Value v = full;
    v.erase(key);
    EXPECT_THROW(DiscoveryReport::fromJSON(json::In(v), DateForm::iso8601), json::JSONFailure) << key;
  }
  json::Value extra = full;
  extra["extra"] = json::Value::array();
  extra["timing"][0]["extra"] = 1;
  EXPECT_EQ(DiscoveryReport::fromJSON(json::In(extra), DateForm::iso8601), fullReport());
  struct Case {
    const char* pointer;
    json::Value value;
  };
  const std::vector<Case> bad{
      {"/byteVariations/0/offsets/0/behavior", "Constant"},
      {"/byteVariations/0/offsets/0/behavior", "fixed"},
      {"/log/0/level", "Warning"},
      {"/log/0/id", "1234"},
      {"/analyzedAt", 5},
      {"/byteVariations/0/offsets/1/valuesByLabel/LED On/0", 256},
      {"/byteVariations/0/constantPrefix", json::Value::array({-1})},
      {"/candidates/0/confidence", "Strong"},
      {"/repeated/0/inBaseline", "true"},
  };
  for (const Case& c : bad) {
    json::Value v = full;
    v[json::Value::json_pointer(c.pointer)] = c.value;
    EXPECT_THROW(DiscoveryReport::fromJSON(json::In(v), DateForm::iso8601), json::JSONFailure) << c.pointer;
  }
}

TEST(DiscoveryReport, NonFiniteRealCannotBeWritten) {
  DiscoveryReport r = fullReport();
  r.timing[0].median = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(written(r), json::JSONFailure);
  r = fullReport();
  r.candidates[0].evidence.offsets = {std::numeric_limits<double>::infinity()};
  EXPECT_THROW(written(r), json::JSONFailure);
}

TEST(ByteVariationFinding, WithoutTypeAndVariableOffsets) {
  ByteVariationFinding f = variation(600);
  EXPECT_EQ(f.offsets.size(), 512u);
  EXPECT_TRUE(f.variableOffsets().empty());
  f.offsets[3].behavior = OffsetBehavior::counter;
  f.offsets[511].behavior = OffsetBehavior::varying;
  EXPECT_EQ(f.variableOffsets(), (std::vector<std::int64_t>{3, 511}));
  f.transferType.reset();
  std::string out;
  json::TextWriter w(out);
  f.write(w);
  const json::Value v = json::parse(out);
  EXPECT_FALSE(v.contains("transferType"));
  EXPECT_EQ(ByteVariationFinding::fromJSON(json::In(v)), f);
}

TEST(FindingIdentities, JoinLabelsWithoutBlanks) {
  const DiscoveryReport r = fullReport();
  EXPECT_EQ(r.requestResponse[0].id(), request.displayLabel() + "→" + response.displayLabel());
  EXPECT_EQ(r.timing[0].id(), "LED On|" + request.displayLabel());
  EXPECT_EQ(r.unique[0].id(), "LED On|" + request.displayLabel());
  EXPECT_EQ(r.repeated[0].id(), response.displayLabel());
  EXPECT_EQ(r.byteVariations[0].id(), r.byteVariations[0].group);
  EXPECT_EQ(r.sequences[0].id(), "LED On");
  EXPECT_EQ(r.byteVariations[0].offsets[1].id(), 1);
  EXPECT_EQ(r.timing[0].median, 0.3);
}

TEST(AnalysisLogLine, SameTextDifferentLines) {
  const auto a = AnalysisLogLine::make(AnalysisLogLine::Level::info, "x");
  const auto b = AnalysisLogLine::make(AnalysisLogLine::Level::info, "x");
  EXPECT_NE(a, b);
  EXPECT_NE(a.id, b.id);
  std::string out;
  json::TextWriter w(out);
  a.write(w);
  const json::Value v = json::parse(out);
  EXPECT_EQ(AnalysisLogLine::fromJSON(json::In(v)), a);
  EXPECT_EQ(rawValue(AnalysisLogLine::Level::done), "done");
  EXPECT_EQ(logLevelFromRaw("Done"), std::nullopt);
}

TEST(DiscoveryReport, EqualityAndHashCoverNestedFieldsAndSignedZero) {
  DiscoveryReport a = fullReport();
  DiscoveryReport b = a;
  b.timing[0].offsets[0] = -0.0;
  a.timing[0].offsets[0] = 0.0;
  EXPECT_EQ(a, b);
  EXPECT_EQ(hashValue(a), hashValue(b));
  b.byteVariations[0].offsets[1].valuesByLabel["LED On"] = {2};
  EXPECT_NE(a, b);
  EXPECT_NE(hashValue(a), hashValue(b));
}

}  // namespace pollwick::discovery_report_test
