// The discovery report export: the effective policy, the digest rule under a
// secret key, the redacted copy of a report, difference summaries, and the
// document's JSON form.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/discovery_sessions/discovery_export.hpp"

namespace pollwick::discovery_export_test {

using DiscoveryExporter::redactedDigest;
using DiscoveryExporter::redactedReport;

const TransferKey out{0x01, TransferDirection::hostToDevice, TransferType::interrupt, std::nullopt, 2, "0102"};
const TransferKey in{0x81, TransferDirection::deviceToHost, TransferType::interrupt, std::nullopt, 1, "00"};
const TransferKey unrecorded{0x81, TransferDirection::deviceToHost, TransferType::interrupt, std::nullopt, 1, "?"};

CommandCandidate candidate(const TransferKey& key, std::string id) {
  CommandCandidate c;
  c.id = std::move(id);
  c.key = key;
  c.payload = Bytes{1, 2};
  c.relatedEvent = "LED On";
  c.fingerprint = candidateFingerprint(c.relatedEvent, key);
  c.observedCount = 4;
  c.variableOffsets = {1};
  c.responses = {RequestResponseFinding{out, in, 3, 4, 0.002}};
  return c;
}

ByteVariationFinding variation(TransferDirection direction) {
  ByteVariationFinding f;
  f.group = direction == TransferDirection::hostToDevice ? "OUT group" : "IN group";
  f.direction = direction;
  f.length = 2;
  f.samples = 3;
  f.distinctPayloads = 2;
  f.constantPrefix = {1};
  OffsetVariation o;
  o.offset = 1;
  o.behavior = OffsetBehavior::varying;
  o.distinctValues = {0, 1};
  o.valuesByLabel = {{"LED Off", {0}}, {"LED On", {1}}};
  o.separatesLabels = true;
  f.offsets = {o};
  return f;
}

DiscoveryReport report() {
  DiscoveryReport r;
  r.analyzedAt = Date::fromUnixSeconds(1767225600);
  r.candidates = {candidate(out, "C-001"), candidate(in, "C-002"), candidate(unrecorded, "C-003")};
  r.repeated = {RepeatedFinding{in, 120, 0.008, 0.01, {"Capture A"}, true}};
  r.unique = {UniqueFinding{out, "LED On", 4, 3, 4}};
  r.byteVariations = {variation(TransferDirection::hostToDevice), variation(TransferDirection::deviceToHost)};
  r.sequences = {SequenceFinding{"LED On", 2, {out, in, unrecorded}, {1.0, 0.5}}};
  r.timing = {TimingFinding{in, "LED On", {0.1}, 0.1, 0.1, 0.1}};
  r.requestResponse = {RequestResponseFinding{out, in, 3, 4, 0.002}};
  r.openQuestions = {"Which byte sets the colour?"};
  r.ledDataInsufficient = false;
  return r;
}

bool isReplacement(const std::string& digest) {
  return digest.size() == 21 && digest.starts_with("redacted-") &&
         digest.find_first_not_of("0123456789abcdef", 9) == std::string::npos;
}

TEST(PayloadExportPolicy, BiometricDevicesNeverExportAll) {
  struct Case {
    PayloadExportPolicy requested;
    bool biometric;
    PayloadExportPolicy effective;
  };
  const Case cases[] = {
      {PayloadExportPolicy::all, true, PayloadExportPolicy::hostToDeviceOnly},
      {PayloadExportPolicy::all, false, PayloadExportPolicy::all},
      {PayloadExportPolicy::none, true, PayloadExportPolicy::none},
      {PayloadExportPolicy::hostToDeviceOnly, true, PayloadExportPolicy::hostToDeviceOnly},
      {PayloadExportPolicy::hostToDeviceOnly, false, PayloadExportPolicy::hostToDeviceOnly},
  };
  for (const Case& c : cases) EXPECT_EQ(effectivePolicy(c.requested, c.biometric), c.effective) << rawValue(c.requested);
  ASSERT_EQ(allPayloadExportPolicies().size(), 3u);
  EXPECT_EQ(title(PayloadExportPolicy::hostToDeviceOnly), "Host-to-Device Payloads Only");
  EXPECT_EQ(DiscoveryReportText{}.policy(PayloadExportPolicy::none), "No Payload Bytes");
  EXPECT_EQ(payloadExportPolicyFromRaw("hostToDeviceOnly"), PayloadExportPolicy::hostToDeviceOnly);
  EXPECT_EQ(payloadExportPolicyFromRaw("All"), std::nullopt);
}

TEST(DigestRule, KeepsWhatThePolicyLetsOutAndHidesTheRestUnderTheKey) {
  const DigestRedactionKey key = DigestRedactionKey::random();
  struct Case {
    std::string digest;
    TransferDirection direction;
    PayloadExportPolicy policy;
    bool kept;
  };
  const auto h2d = TransferDirection::hostToDevice;
  const auto d2h = TransferDirection::deviceToHost;
  const Case cases[] = {
      {"?", d2h, PayloadExportPolicy::none, true},
      {"?", h2d, PayloadExportPolicy::hostToDeviceOnly, true},
      {"0102", h2d, PayloadExportPolicy::all, true},
      {"0102", d2h, PayloadExportPolicy::all, true},
      {"0102", h2d, PayloadExportPolicy::hostToDeviceOnly, true},
      {"0102", d2h, PayloadExportPolicy::hostToDeviceOnly, false},
      {"0102", h2d, PayloadExportPolicy::none, false},
      {"sha256:0123456789abcdef", d2h, PayloadExportPolicy::none, false},
  };
  for (const Case& c : cases) {
    const std::string got = redactedDigest(c.digest, c.direction, c.policy, key);
    if (c.kept) {
      EXPECT_EQ(got, c.digest) << c.digest << " " << rawValue(c.policy);
    } else {
      EXPECT_TRUE(isReplacement(got)) << got;
    }
  }
  // Equal digests stay equal under one key and different ones differ; a
  // plain hash of the digest text (which guessing short payloads reverses)
  // is not what is written, and another export's key gives other texts.
  const auto none = PayloadExportPolicy::none;
  EXPECT_EQ(redactedDigest("00", h2d, none, key), redactedDigest("00", d2h, none, key));
  EXPECT_NE(redactedDigest("00", h2d, none, key), redactedDigest("01", h2d, none, key));
  EXPECT_NE(redactedDigest("00", h2d, none, key), "redacted-" + Integrity::sha256Hex(ByteSpan(
                                                                   reinterpret_cast<const std::uint8_t*>("00"), 2))
                                                                   .substr(0, 12));
  EXPECT_NE(redactedDigest("00", h2d, none, key), redactedDigest("00", h2d, none, DigestRedactionKey::random()));
}

TEST(RedactedReport, NoneWithholdsEveryPayloadAndDigest) {
  const DiscoveryReport original = report();
  const DiscoveryReport r = redactedReport(original, PayloadExportPolicy::none);
  std::vector<const TransferKey*> keys;
  for (const CommandCandidate& c : r.candidates) {
    EXPECT_FALSE(c.payload.has_value()) << c.id;
    EXPECT_EQ(c.fingerprint, candidateFingerprint(c.relatedEvent, c.key)) << c.id;
    keys.push_back(&c.key);
    for (const RequestResponseFinding& f : c.responses) keys.insert(keys.end(), {&f.request, &f.response});
  }
  for (const auto& f : r.repeated) keys.push_back(&f.key);
  for (const auto& f : r.unique) keys.push_back(&f.key);
  for (const auto& f : r.timing) keys.push_back(&f.key);
  for (const auto& f : r.sequences) {
    for (const TransferKey& k : f.commonSequence) keys.push_back(&k);
  }
  for (const auto& f : r.requestResponse) keys.insert(keys.end(), {&f.request, &f.response});
  ASSERT_EQ(keys.size(), 17u);
  for (const TransferKey* k : keys) {
    EXPECT_TRUE(k->payloadDigest == "?" || isReplacement(k->payloadDigest)) << k->payloadDigest;
  }
  EXPECT_EQ(r.candidates[2].key.payloadDigest, "?");
  // One digest, one replacement, wherever it appears in the report.
  EXPECT_EQ(r.candidates[1].key.payloadDigest, r.repeated[0].key.payloadDigest);
  EXPECT_EQ(r.candidates[1].key.payloadDigest, r.requestResponse[0].response.payloadDigest);
  EXPECT_NE(r.candidates[0].key.payloadDigest, r.candidates[1].key.payloadDigest);
  // The replaced digest shows in the fingerprint grouped in pairs.
  EXPECT_NE(r.candidates[0].fingerprint, original.candidates[0].fingerprint);
  EXPECT_NE(r.candidates[0].fingerprint.find("re da ct ed"), std::string::npos) << r.candidates[0].fingerprint;

  for (const ByteVariationFinding& f : r.byteVariations) {
    EXPECT_TRUE(f.constantPrefix.empty());
    ASSERT_EQ(f.offsets.size(), 1u);
    EXPECT_TRUE(f.offsets[0].distinctValues.empty());
    ASSERT_EQ(f.offsets[0].valuesByLabel.size(), 2u);
    for (const auto& [label, values] : f.offsets[0].valuesByLabel) EXPECT_TRUE(values.empty()) << label;
    EXPECT_TRUE(f.offsets[0].separatesLabels);
    EXPECT_EQ(f.offsets[0].behavior, OffsetBehavior::varying);
  }
  // Everything else is copied unchanged.
  EXPECT_EQ(r.analyzedAt, original.analyzedAt);
  EXPECT_EQ(r.openQuestions, original.openQuestions);
  EXPECT_EQ(r.ledDataInsufficient, original.ledDataInsufficient);
  EXPECT_EQ(r.candidates[0].variableOffsets, original.candidates[0].variableOffsets);
  EXPECT_EQ(r.sequences[0].similarity, original.sequences[0].similarity);
}

TEST(RedactedReport, HostToDeviceOnlyKeepsTheOutSideAndAllKeepsEverything) {
  const DiscoveryReport original = report();
  const DiscoveryReport r = redactedReport(original, PayloadExportPolicy::hostToDeviceOnly);
  EXPECT_EQ(r.candidates[0].payload, original.candidates[0].payload);
  EXPECT_EQ(r.candidates[0].key, original.candidates[0].key);
  EXPECT_EQ(r.candidates[0].fingerprint, original.candidates[0].fingerprint);
  EXPECT_FALSE(r.candidates[1].payload.has_value());
  EXPECT_TRUE(isReplacement(r.candidates[1].key.payloadDigest));
  EXPECT_EQ(r.requestResponse[0].request, out);
  EXPECT_TRUE(isReplacement(r.requestResponse[0].response.payloadDigest));
  EXPECT_EQ(r.byteVariations[0], original.byteVariations[0]);
  EXPECT_TRUE(r.byteVariations[1].constantPrefix.empty());

  EXPECT_EQ(redactedReport(original, PayloadExportPolicy::all), original);
  EXPECT_EQ(redactedReport(DiscoveryReport{}, PayloadExportPolicy::none), DiscoveryReport{});
}

TEST(DifferenceSummary, CountsRowsAndListsTheFirst32Offsets) {
  CaptureDiff diff;
  diff.labelA = "Baseline A";
  diff.labelB = "LED On B";
  for (DiffChange change : {DiffChange::appeared, DiffChange::appeared, DiffChange::disappeared,
                            DiffChange::countChanged, DiffChange::same}) {
    DiffRow row;
    row.change = change;
    diff.rows.push_back(row);
  }
  PayloadDiff many;
  many.shape = "EP 0x01 Interrupt OUT · 64 B";
  for (std::int64_t i = 0; i < 40; ++i) many.changedOffsets.push_back(i * 2);
  PayloadDiff empty;
  empty.shape = "EP 0x81 Interrupt IN · 8 B";
  diff.payloadDiffs = {many, empty};
  diff.sequenceSimilarity = 0.25;

  const auto s = DiscoveryExporter::DifferenceSummary::of(diff);
  EXPECT_EQ(s.a, "Baseline A");
  EXPECT_EQ(s.b, "LED On B");
  EXPECT_EQ(s.onlyInA, 1);
  EXPECT_EQ(s.onlyInB, 2);
  EXPECT_EQ(s.countChanged, 1);
  ASSERT_EQ(s.payloadChanges.size(), 2u);
  std::string expected = "EP 0x01 Interrupt OUT · 64 B: offsets 0";
  for (int i = 1; i < 32; ++i) expected += "," + std::to_string(i * 2);
  EXPECT_EQ(s.payloadChanges[0], expected);
  EXPECT_EQ(s.payloadChanges[1], "EP 0x81 Interrupt IN · 8 B: offsets ");
  EXPECT_EQ(s.sequenceSimilarity, 0.25);
}

DiscoverySession session(bool biometric) {
  DiscoverySession s = DiscoverySession::make(*UUID::parse("11111111-2222-4333-8444-555555555555"), "Desk/lamp",
                                              "Lamp", "Maker", 0x1234, std::nullopt, "2.00", "Full Speed", {},
                                              "LED study", "private notes", biometric, Date::fromUnixSeconds(1767225600));
  SessionCapture c;
  c.id = *UUID::parse("21111111-2222-4333-8444-555555555555");
  c.label = "Capture A";
  c.importedAt = Date::fromUnixSeconds(1767225601);
  s.captures = {c};
  s.events = {ObservationEvent::make(*UUID::parse("31111111-2222-4333-8444-555555555555"), c.id,
                                     ObservationKind::ledOnObserved, std::nullopt, 1.5, 0, "",
                                     Date::fromUnixSeconds(1767225602), std::nullopt)};
  return s;
}

TEST(DiscoveryExportDocument, BuildsFromTheSessionUnderTheEffectivePolicy) {
  DiscoveryReportText text;
  text.inferenceNotice = "Nur Vermutungen.";
  const Date now = Date::fromUnixSeconds(1767225700);
  const auto d = DiscoveryExporter::makeDocument(session(true), report(), {}, PayloadExportPolicy::all,
                                                 "Pollwick 1.0", text, now);
  EXPECT_EQ(d.format, "pollwick.discovery.report");
  EXPECT_EQ(d.formatVersion, 1);
  EXPECT_EQ(d.payloadPolicy, PayloadExportPolicy::hostToDeviceOnly);
  EXPECT_EQ(d.generatedAt, now);
  EXPECT_EQ(d.inferenceNotice, "Nur Vermutungen.");
  EXPECT_EQ(d.session.vidPid, "—");
  EXPECT_EQ(d.session.name, "Desk/lamp");
  EXPECT_TRUE(d.session.biometricDevice);
  EXPECT_EQ(d.session.captures, session(true).captures);
  EXPECT_EQ(d.session.observations, session(true).events);
  EXPECT_TRUE(d.differences.empty());
  EXPECT_FALSE(d.report.candidates[1].payload.has_value());
  EXPECT_TRUE(isReplacement(d.report.candidates[1].key.payloadDigest));
  EXPECT_EQ(d.report.candidates[0].key, out);

  const std::string text1 = DiscoveryExporter::json(d);
  const json::Value v = json::parse(text1);
  std::vector<std::string> keys;
  for (const std::string& k : json::In(v).keys()) keys.push_back(k);
  const std::vector<std::string> expectedKeys = {"differences", "format",          "formatVersion",
                                                 "generatedAt", "generator",       "inferenceNotice",
                                                 "payloadPolicy", "report",        "session"};
  EXPECT_EQ(keys, expectedKeys);
  // Keys in byte order at every level, slashes escaped, whole-second dates.
  EXPECT_LT(text1.find("\"differences\""), text1.find("\"format\""));
  EXPECT_LT(text1.find("\"biometricDevice\""), text1.find("\"vidPid\""));
  EXPECT_NE(text1.find("\"Desk\\/lamp\""), std::string::npos);
  EXPECT_NE(text1.find("\"generatedAt\": \"2026-01-01T00:01:40Z\""), std::string::npos) << text1.substr(0, 400);
  EXPECT_NE(text1.find("\"payloadPolicy\": \"hostToDeviceOnly\""), std::string::npos);
  EXPECT_EQ(text1.find("private notes"), std::string::npos);
  EXPECT_EQ(text1.find("0102\""), text1.find("\"0102\"") + 1);  // OUT digest kept
  EXPECT_EQ(DiscoveryReport::fromJSON(json::In(v)["report"], DateForm::iso8601), d.report);
}

TEST(DiscoveryExportDocument, NonFiniteSimilarityFailsTheWholeEncoding) {
  CaptureDiff diff;
  diff.sequenceSimilarity = std::numeric_limits<double>::quiet_NaN();
  const auto d = DiscoveryExporter::makeDocument(session(false), DiscoveryReport{}, std::vector<CaptureDiff>{diff},
                                                 PayloadExportPolicy::none, "Pollwick 1.0", {});
  ASSERT_EQ(d.differences.size(), 1u);
  EXPECT_ANY_THROW(DiscoveryExporter::json(d));
}

}  // namespace pollwick::discovery_export_test
