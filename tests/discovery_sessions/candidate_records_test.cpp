// Transfer keys (digests, texts, order), confidence levels, evidence facts
// and their sentences, candidate ids and fingerprints, and the JSON of the
// candidate records.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "comma_locale.hpp"
#include "external_tools.hpp"
#include "transfer_builders.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/discovery_sessions/candidate_records.hpp"
#include "test_paths.hpp"

namespace pollwick::candidate_records_test {

using testing::IN;
using testing::OUT;

TransferEvent transfer(TransferDirection direction, std::optional<std::uint8_t> endpoint, PayloadState payload) {
  TransferEvent e;
  e.direction = direction;
  if (endpoint) e.endpointAddress = *endpoint;
  e.payload = std::move(payload);
  return e;
}

Bytes counting(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

template <class Record>
std::string written(const Record& r) {
  std::string out;
  json::TextWriter w(out, {.pretty = false});
  if constexpr (std::is_same_v<Record, CommandCandidate>) {
    r.write(w, DateForm::iso8601);
  } else {
    r.write(w);
  }
  return out;
}

template <class Record>
Record readBack(const std::string& text) {
  const json::Value v = json::parse(text);
  if constexpr (std::is_same_v<Record, CommandCandidate>) {
    return Record::fromJSON(json::In(v), DateForm::iso8601);
  } else {
    return Record::fromJSON(json::In(v));
  }
}

TEST(TransferKey, DigestNamesThePayloadByHexUpTo64BytesAndByShortSHA256Beyond) {
  const auto digest = [](PayloadState p) { return TransferKey::from(transfer(OUT, 0x01, std::move(p))).payloadDigest; };
  EXPECT_EQ(digest(PayloadState::captured({}, 0)), "");
  const Bytes b64 = counting(64);
  EXPECT_EQ(digest(PayloadState::captured(b64, 64)), Hex::string(b64, ""));
  EXPECT_EQ(digest(PayloadState::captured(b64, 64)).size(), 128u);
  // The original length plays no part; only the captured bytes count.
  EXPECT_EQ(digest(PayloadState::captured(b64, 4096)), Hex::string(b64, ""));
  const std::string d65 = digest(PayloadState::captured(counting(65), 65));
  EXPECT_EQ(d65.size(), 23u);
  EXPECT_TRUE(d65.starts_with("sha256:"));
  EXPECT_EQ(digest(PayloadState::withheld("biometric")), "?");
  EXPECT_EQ(digest(PayloadState::unavailable()), "?");
}

TEST(TransferKey, ShortSHA256AgreesWithSha256sum) {
  const auto program = testing::findProgram("sha256sum");
  if (!program) POLLWICK_SKIP_FOR_WANT("sha256sum is not installed");
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  for (std::size_t size : {65u, 1000u, 70000u}) {
    const Bytes payload = counting(size);
    const auto file = folder.path() / "payload.bin";
    {
      std::FILE* f = std::fopen(file.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(payload.data(), 1, payload.size(), f), payload.size());
      std::fclose(f);
    }
    const auto [out, status] = testing::runCommand(program->string() + " " + testing::shellQuoted(file.string()));
    ASSERT_EQ(status, 0);
    const TransferKey key = TransferKey::from(transfer(IN, 0x81, PayloadState::captured(payload, 0)));
    EXPECT_EQ(key.payloadDigest, "sha256:" + out.substr(0, 16)) << size;
  }
}

TEST(TransferKey, FromTransferTakesEndpointTypeSetupAndLength) {
  TransferEvent unseen = transfer(IN, std::nullopt, PayloadState::unavailable());
  EXPECT_EQ(TransferKey::from(unseen).endpoint, 0x1FF);
  unseen.direction = OUT;
  const TransferKey out = TransferKey::from(unseen);
  EXPECT_EQ(out.endpoint, 0x17F);
  EXPECT_EQ(out.endpointText(), "?");
  EXPECT_EQ(out.shapeText(), "EP ? ? OUT · 0 B");
  EXPECT_FALSE(out.transferType);
  EXPECT_FALSE(out.setup);

  TransferEvent control = transfer(OUT, 0x00, PayloadState::captured({1, 2}, 2));
  control.transferType = TransferType::control;
  control.setup = SetupPacket{0x21, 0x09, 0x0200, 0x0001, 8};
  control.actualLength = std::int64_t{8};
  const TransferKey key = TransferKey::from(control);
  EXPECT_EQ(key.setup, (Bytes{0x21, 0x09, 0x00, 0x02, 0x01, 0x00, 0x08, 0x00}));
  EXPECT_EQ(key.length, 8);  // the actual length wins over the captured bytes
  EXPECT_EQ(key.shapeText(), "EP 0x00 Control OUT Class bRequest=0x09 · 8 B");
}

TEST(TransferKey, TextsOfTheDesignedExamples) {
  TransferKey k{0x81, IN, TransferType::interrupt, std::nullopt, 8, "?"};
  EXPECT_EQ(k.shapeText(), "EP 0x81 Interrupt IN · 8 B");
  EXPECT_EQ(k.displayLabel(), k.shapeText());
  k.payloadDigest = "";
  EXPECT_EQ(k.displayLabel(), "EP 0x81 Interrupt IN · 8 B · ");
  k.payloadDigest = "0102AB";
  EXPECT_EQ(k.displayLabel(), "EP 0x81 Interrupt IN · 8 B · 01 02 AB");
  k.payloadDigest = "sha256:0123456789abcdef";
  EXPECT_EQ(k.displayLabel(), "EP 0x81 Interrupt IN · 8 B · sha256:0123456789abcdef");
  // Fewer than 8 setup bytes (only a document can hold them) name no request.
  k.setup = Bytes{0x40, 0x01};
  EXPECT_EQ(k.shapeText(), "EP 0x81 Interrupt IN · 8 B");
}

TEST(TransferKey, SpacedHexPreviewShowsUpTo24BytesWhole) {
  const std::string hex24 = Hex::string(counting(24), "");
  const std::string spaced24 = spacedHexPreview(hex24);
  EXPECT_EQ(spaced24, Hex::string(counting(24), " "));
  EXPECT_EQ(spaced24.size(), 71u);
  const std::string spaced25 = spacedHexPreview(Hex::string(counting(25), ""));
  EXPECT_EQ(spaced25, spaced24 + " …");
  EXPECT_EQ(spacedHexPreview(""), "");
  EXPECT_EQ(spacedHexPreview("ABC"), "AB C");
  // Characters, not bytes: a multi-byte character is never split.
  EXPECT_EQ(spacedHexPreview("éé€"), "éé €");
}

TEST(TransferKey, OrderEqualityAndHash) {
  const TransferKey a{0x02, OUT, TransferType::bulk, std::nullopt, 4, "01020304"};
  const TransferKey b{0x81, IN, TransferType::interrupt, std::nullopt, 1, "00"};
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  TransferKey in = a;
  in.direction = IN;
  EXPECT_TRUE(in < a);  // "in" before "out" at the same endpoint and length
  TransferKey longer = a;
  longer.length = 5;
  longer.payloadDigest = "00";
  EXPECT_TRUE(a < longer);
  TransferKey digest = a;
  digest.payloadDigest = "01020305";
  EXPECT_TRUE(a < digest);

  TransferKey otherType = a;
  otherType.transferType = std::nullopt;
  TransferKey otherSetup = a;
  otherSetup.setup = Bytes(8, 0);
  for (const TransferKey& k : {otherType, otherSetup}) {
    EXPECT_NE(k, a);
    EXPECT_NE(hashValue(k), hashValue(a));
    EXPECT_FALSE(k < a);
    EXPECT_FALSE(a < k);
  }
}

TEST(TransferKey, JSONWritesOptionalKeysOnlyWhenPresent) {
  const TransferKey bare{0x1FF, IN, std::nullopt, std::nullopt, 0, "?"};
  EXPECT_EQ(written(bare), R"({"direction":"in","endpoint":511,"length":0,"payloadDigest":"?"})");
  EXPECT_EQ(readBack<TransferKey>(written(bare)), bare);
  const TransferKey full{0x00, OUT, TransferType::control, Bytes{0x80, 6, 0, 1, 0, 0, 18, 0}, 18, "12"};
  EXPECT_EQ(readBack<TransferKey>(written(full)), full);
  // The setup array is read in any length; null counts as absent.
  EXPECT_EQ(readBack<TransferKey>(R"({"direction":"out","endpoint":1,"length":0,"payloadDigest":"","setup":[1],
                                      "transferType":null})")
                .setup,
            Bytes{1});
  for (const char* bad : {
           R"({"direction":"OUT","endpoint":1,"length":0,"payloadDigest":""})",
           R"({"direction":"out","endpoint":1,"length":0,"payloadDigest":"","transferType":"Bulk"})",
           R"({"direction":"out","endpoint":65536,"length":0,"payloadDigest":""})",
           R"({"direction":"out","endpoint":1,"length":0})",
           R"({"direction":"out","endpoint":1,"length":0,"payloadDigest":"","setup":[256]})",
       }) {
    EXPECT_THROW(readBack<TransferKey>(bad), json::JSONFailure) << bad;
  }
}

TEST(ConfidenceLevel, OrderTitlesAndReading) {
  EXPECT_LT(ConfidenceLevel::low, ConfidenceLevel::moderate);
  EXPECT_LT(ConfidenceLevel::moderate, ConfidenceLevel::strong);
  EXPECT_LT(ConfidenceLevel::insufficient, ConfidenceLevel::low);
  EXPECT_EQ(title(ConfidenceLevel::insufficient), "Insufficient Data");
  EXPECT_EQ(allConfidenceLevels().size(), 4u);
  EXPECT_EQ(confidenceLevelFromRaw("moderate"), ConfidenceLevel::moderate);
  EXPECT_EQ(confidenceLevelFromRaw("Insufficient Data"), std::nullopt);
  EXPECT_EQ(confidenceLevelFromRaw("Strong"), std::nullopt);
}

TEST(CandidateStatus, DecisionWinsOverConfidence) {
  const CandidateDecision rejected{CandidateStatus::rejected, "no", std::nullopt, "", Date{}};
  EXPECT_EQ(candidateStatus(ConfidenceLevel::strong, rejected), CandidateStatus::rejected);
  EXPECT_EQ(candidateStatus(ConfidenceLevel::strong, std::nullopt), CandidateStatus::supportedByEvidence);
  EXPECT_EQ(candidateStatus(ConfidenceLevel::moderate, std::nullopt), CandidateStatus::candidate);
  EXPECT_EQ(candidateStatus(ConfidenceLevel::low, std::nullopt), CandidateStatus::unclassified);
  EXPECT_EQ(candidateStatus(ConfidenceLevel::insufficient, std::nullopt), CandidateStatus::unclassified);
}

struct FactCase {
  EvidenceFact fact;
  const char* sentence;
  const char* json;
};

std::vector<FactCase> factCases() {
  using F = EvidenceFact;
  return {
      {{F::MatchedEvents{3, 4, "LED On"}}, "Seen within the window of 3 of 4 \"LED On\" events.",
       R"({"matchedEvents":{"label":"LED On","matched":3,"total":4}})"},
      {{F::MedianOffset{-0.0125, 0.5}}, "Median offset -0.013 s from the event (spread 0.500 s).",
       R"({"medianOffset":{"seconds":-0.0125,"spread":0.5}})"},
      {{F::MedianOffset{1.5, 0.25}}, "Median offset +1.500 s from the event (spread 0.250 s).",
       R"({"medianOffset":{"seconds":1.5,"spread":0.25}})"},
      {{F::AbsentFromBaseline{2, 12.25}}, "Not seen in 2 baseline captures (12.2 s).",
       R"({"absentFromBaseline":{"captures":2,"seconds":12.25}})"},
      {{F::PresentInBaseline{7}}, "Also seen 7 times in baseline captures.", R"({"presentInBaseline":{"count":7}})"},
      {{F::NoBaselineCapture{}}, "No baseline capture in the session; background traffic can't be ruled out.",
       R"({"noBaselineCapture":{}})"},
      {{F::OutsideWindows{0}}, "Seen 0 times outside the event windows.", R"({"outsideWindows":{"count":0}})"},
      {{F::NearOtherEvents{"Beep", 1, 2}}, "Also near 1 of 2 \"Beep\" events.",
       R"({"nearOtherEvents":{"label":"Beep","matched":1,"total":2}})"},
      {{F::AcrossCaptures{2, 3}}, "Seen in 2 of 3 experiment captures.",
       R"({"acrossCaptures":{"experiments":3,"withMatch":2}})"},
      {{F::PayloadUnavailable{}}, "Payload bytes aren't in the capture; compared by endpoint, type and length only.",
       R"({"payloadUnavailable":{}})"},
      {{F::PeriodicBackground{0.008}}, "Repeats every 0.008 s; likely polling, not a command.",
       R"({"periodicBackground":{"period":0.008}})"},
  };
}

TEST(EvidenceFact, SentencesAndJSONOfEveryCase) {
  for (const FactCase& c : factCases()) {
    EXPECT_EQ(c.fact.text(), c.sentence);
    EXPECT_EQ(written(c.fact), c.json);
    EXPECT_EQ(readBack<EvidenceFact>(c.json), c.fact) << c.json;
  }
}

TEST(EvidenceFact, SentencesIgnoreTheProcessLocale) {
  testing::CommaLocale comma;
  if (!comma.active()) POLLWICK_SKIP_FOR_WANT("de_DE.UTF-8 is not installed");
  for (const FactCase& c : factCases()) EXPECT_EQ(c.fact.text(), c.sentence);
  EXPECT_EQ(written(factCases()[1].fact), factCases()[1].json);
}

TEST(EvidenceFact, ExactlyOneCaseKey) {
  // Keys that name no case are not counted.
  EXPECT_EQ(readBack<EvidenceFact>(R"({"noBaselineCapture":{},"comment":1})"),
            EvidenceFact{EvidenceFact::NoBaselineCapture{}});
  for (const char* bad : {R"({"noBaselineCapture":{},"payloadUnavailable":{}})", R"({})", R"({"other":{}})"}) {
    try {
      readBack<EvidenceFact>(bad);
      ADD_FAILURE() << bad;
    } catch (const json::JSONFailure& f) {
      EXPECT_EQ(f.error.kind, json::JSONError::Kind::typeMismatch);
      EXPECT_EQ(f.error.detail, "Invalid number of keys found, expected one");
      EXPECT_NE(f.error.message().find("Invalid number of keys found, expected one."), std::string::npos);
    }
  }
  EXPECT_THROW(readBack<EvidenceFact>(R"({"noBaselineCapture":true})"), json::JSONFailure);
  EXPECT_THROW(readBack<EvidenceFact>(R"({"presentInBaseline":{"count":1.5}})"), json::JSONFailure);
}

TEST(EvidenceFact, EqualityAndHashFollowCaseAndValues) {
  const EvidenceFact zero{EvidenceFact::PeriodicBackground{0.0}};
  const EvidenceFact negativeZero{EvidenceFact::PeriodicBackground{-0.0}};
  EXPECT_EQ(zero, negativeZero);
  EXPECT_EQ(hashValue(zero), hashValue(negativeZero));
  const EvidenceFact present{EvidenceFact::PresentInBaseline{3}};
  const EvidenceFact outside{EvidenceFact::OutsideWindows{3}};
  EXPECT_NE(present, outside);
  EXPECT_NE(hashValue(present), hashValue(outside));
}

TEST(CandidateEvidence, WithoutOffsetsWritesNeitherMedianNorSpread) {
  CandidateEvidence e;
  e.label = "LED On";
  e.otherLabels = {{"Beep", 2}};
  e.facts = {EvidenceFact{EvidenceFact::NoBaselineCapture{}}};
  const std::string text = written(e);
  EXPECT_EQ(text.find("medianOffset"), std::string::npos);
  EXPECT_EQ(text.find("offsetSpread"), std::string::npos);
  EXPECT_EQ(readBack<CandidateEvidence>(text), e);
  e.offsets = {-0.2, 0.1};
  e.medianOffset = 0.1;
  e.offsetSpread = 0.30000000000000004;
  EXPECT_EQ(readBack<CandidateEvidence>(written(e)), e);
}

TEST(CandidateIDs, NumbersFormatAndReadBack) {
  EXPECT_EQ(candidateID(1), "C-001");
  EXPECT_EQ(candidateID(42), "C-042");
  EXPECT_EQ(candidateID(1234), "C-1234");
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {"C-001", 1},         {"C-1234", 1234}, {"X-7", 7},          {"C-+5", 5},         {"C-999999999", 999999999},
      {"C-1000000000", {}}, {"C-000", {}},    {"C--3", {}},        {"C-", {}},          {"C", {}},
      {"C-12a", {}},        {"C- 1", {}},     {"C-99999999999999999999", {}}, {"éé12", 12},
  };
  for (const auto& [id, number] : cases) EXPECT_EQ(candidateNumber(id), number) << id;
}

TEST(CandidateFingerprint, KeysWithTheSameDisplayLabelGetDifferentFingerprints) {
  // Two control requests that differ only in wValue share a display label.
  TransferKey a{0x00, OUT, TransferType::control, Bytes{0x21, 0x09, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00}, 1, "01"};
  TransferKey b = a;
  (*b.setup)[2] = 0x01;
  ASSERT_EQ(a.displayLabel(), b.displayLabel());
  EXPECT_EQ(candidateFingerprint("LED On", a),
            "LED On|EP 0x00 Control OUT Class bRequest=0x09 · 1 B · 01 · SETUP 2109000200000100");
  EXPECT_NE(candidateFingerprint("LED On", a), candidateFingerprint("LED On", b));

  // Two 30-byte payloads that differ only after the 24th byte.
  TransferKey c{0x01, OUT, TransferType::interrupt, std::nullopt, 30, Hex::string(counting(30), "")};
  TransferKey d = c;
  d.payloadDigest.back() = d.payloadDigest.back() == '0' ? '1' : '0';
  ASSERT_EQ(c.displayLabel(), d.displayLabel());
  EXPECT_EQ(candidateFingerprint("Beep", c), "Beep|" + c.displayLabel() + " · " + c.payloadDigest);
  EXPECT_NE(candidateFingerprint("Beep", c), candidateFingerprint("Beep", d));

  // Other keys keep the plain form: label, bar, display label.
  const TransferKey plain{0x81, IN, TransferType::interrupt, std::nullopt, 24, Hex::string(counting(24), "")};
  EXPECT_EQ(candidateFingerprint("x", plain), "x|" + plain.displayLabel());
  const TransferKey hashed{0x81, IN, TransferType::interrupt, std::nullopt, 100, "sha256:0123456789abcdef"};
  EXPECT_EQ(candidateFingerprint("x", hashed), "x|" + hashed.displayLabel());
  const TransferKey withheld{0x81, IN, TransferType::interrupt, std::nullopt, 100, "?"};
  EXPECT_EQ(candidateFingerprint("", withheld), "|EP 0x81 Interrupt IN · 100 B");
}

TEST(CommandCandidate, JSONRoundTripWithAndWithoutOptionalFields) {
  CommandCandidate c;
  c.id = "C-001";
  c.key = TransferKey{0x01, OUT, TransferType::interrupt, std::nullopt, 2, "0102"};
  c.fingerprint = candidateFingerprint("LED On", c.key);
  c.relatedEvent = "LED On";
  c.confidence = ConfidenceLevel::strong;
  c.status = CandidateStatus::supportedByEvidence;
  const std::string bare = written(c);
  EXPECT_EQ(bare.find("\"payload\""), std::string::npos);
  EXPECT_EQ(bare.find("\"decision\""), std::string::npos);
  EXPECT_EQ(readBack<CommandCandidate>(bare), c);

  c.payload = Bytes{1, 2};
  c.decision = CandidateDecision{CandidateStatus::manuallyVerified, "Saw it", VerificationBasis::manualObservation,
                                 "log 3", Date::fromUnixSeconds(1767225600)};
  c.status = CandidateStatus::manuallyVerified;
  c.variableOffsets = {1};
  c.responses = {RequestResponseFinding{c.key, TransferKey{0x81, IN, TransferType::interrupt, std::nullopt, 1, "00"},
                                        3, 4, 0.002}};
  c.references = {EvidenceReference{UUID{}, UUID{}, "Capture A", "a.pcapng", std::nullopt, 9, 1.5, PayloadRange{0, 2},
                                    "+0.012 s"}};
  for (DateForm form : {DateForm::iso8601, DateForm::secondsSinceReferenceDate}) {
    std::string out;
    json::TextWriter w(out);
    c.write(w, form);
    const json::Value v = json::parse(out);
    EXPECT_EQ(CommandCandidate::fromJSON(json::In(v), form), c);
    EXPECT_EQ(v["decision"]["decidedAt"].is_string(), form == DateForm::iso8601);
  }
  EXPECT_EQ(c.responses[0].id(), "EP 0x01 Interrupt OUT · 2 B · 01 02→EP 0x81 Interrupt IN · 1 B · 00");
}

}  // namespace pollwick::candidate_records_test
