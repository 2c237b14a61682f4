// The discovery session: its document (form, required and optional keys,
// tag and version checks, byte-identical rewriting), its lookups, decisions,
// analysis numbers, and the records of captures and observations inside it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "pollwick/capture/capture_file_error.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/white_space.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "external_tools.hpp"
#include "test_paths.hpp"

namespace pollwick::discovery_session_test {

UUID uuid(const char* text) { return *UUID::parse(text); }

const UUID sessionID = uuid("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const UUID captureA = uuid("11111111-2222-4333-8444-555555555555");
const UUID captureB = uuid("21111111-2222-4333-8444-555555555555");
const Date created = Date::fromUnixSeconds(1767225600);  // 2026-01-01T00:00:00Z

DiscoverySession newSession() {
  return DiscoverySession::make(sessionID, "Keyboard LED", "", "", std::nullopt, std::nullopt, "", "", {}, "", "",
                                false, created);
}

SessionCapture sessionCapture(UUID id, std::string label, double offset = 0) {
  SessionCapture c;
  c.id = id;
  c.label = std::move(label);
  c.role = SessionCaptureRole::experiment;
  c.provenance = SessionCaptureProvenance::recordedFromDevice;
  c.sourceFileName = "a/b.pcapng";
  c.sourceFormat = "PCAP/PCAPNG";
  c.importedAt = created;
  c.eventTimeOffset = offset;
  return c;
}

// A session with every field and every optional key filled in.
DiscoverySession fullSession() {
  DiscoverySession s = DiscoverySession::make(sessionID, "Keyboard LED", "Keyboard / Mouse", "ACME", 0x046D, 0x00C5,
                                              "2.00", "Full Speed", {}, "Find the LED command", "notes\nline two",
                                              true, created);
  InterfaceDefinition i;
  i.number = 1;
  i.interfaceClass = 3;
  i.purpose = "HID";
  i.endpoints = {EndpointDefinition{0x81, TransferType::interrupt, 8, 10, "input"}};
  s.interfaces = {i};
  SessionCapture a = sessionCapture(captureA, "Capture A", 0.1);
  a.role = SessionCaptureRole::baseline;
  a.sourceSHA256 = std::string(64, 'a');
  a.deviceKeys = {"usb:1-2", "usb:1-3"};
  a.transferCount = 1200;
  s.captures = {a, sessionCapture(captureB, "Capture B")};
  s.events = {ObservationEvent::make(uuid("31111111-2222-4333-8444-555555555555"), captureB,
                                     ObservationKind::ledOnObserved, std::nullopt, 12.5, -0.25, "", created,
                                     ObservationCause::afterHostCommand),
              ObservationEvent::make(uuid("41111111-2222-4333-8444-555555555555"), captureB, ObservationKind::other,
                                     std::string(""), 3, 0, "empty label", created, std::nullopt)};
  s.annotations = {TransferAnnotation{uuid("51111111-2222-4333-8444-555555555555"), captureB, 17, "odd", true}};
  s.pinned = {EvidenceReference{uuid("61111111-2222-4333-8444-555555555555"), captureB, "Capture B", "b.pcapng",
                                "abc", 17, 12.3, PayloadRange{2, 2}, "pinned"}};
  s.decisions["LED On|EP 0x01"] = CandidateDecision{CandidateStatus::rejected, "Background", std::nullopt, "  log",
                                                    created};
  s.candidateNumbers = {{"LED On|EP 0x01", 1}, {"LED On|EP 0x02", 999'999'999}};
  s.parameters.maxCandidates = 50;
  s.parameters.includeDeviceToHost = true;
  s.lastAnalyzedAt = Date::fromUnixSeconds(1767225700);
  s.candidateNotes = std::map<std::string, std::string>{{"LED On|EP 0x01", "see log/3"}};
  return s;
}

json::Value documentOf(const DiscoverySession& s) { return json::parse(s.encoded()); }

std::string textOf(const json::Value& v) { return json::write(v, {.pretty = true, .escapeSlashes = true}); }

// The decoding error's kind and path, or a note that another error came.
std::string decodeFailure(const std::string& text) {
  try {
    DiscoverySession::decode(text);
  } catch (const json::JSONFailure& f) {
    return "json:" + f.error.path;
  } catch (const CaptureFileFailure& f) {
    return f.error.message();
  }
  return "decoded";
}

TEST(DiscoverySessionDocument, FullSessionReadsBackEqualAndRewritesByteIdentical) {
  const DiscoverySession s = fullSession();
  const std::string text = s.encoded();
  const DiscoverySession again = DiscoverySession::decode(text);
  EXPECT_EQ(again, s);
  EXPECT_EQ(hashValue(again), hashValue(s));
  EXPECT_EQ(again.encoded(), text);
  // The codec's own pretty printing of the parsed text is the same text: keys
  // sorted at every level, maps included, and "/" escaped.
  EXPECT_EQ(textOf(json::parse(text)), text);
  EXPECT_NE(text.find(R"("sourceFileName": "a\/b.pcapng")"), std::string::npos);
  EXPECT_NE(text.find(R"("createdAt": "2026-01-01T00:00:00Z")"), std::string::npos);
  EXPECT_NE(text.find(R"("id": "6F9619FF-8B86-D011-B42D-00C04FC964FF")"), std::string::npos);
}

// The fuzz target's seed corpus is written by this test: with
// POLLWICK_WRITE_SEEDS=1 it writes the files, otherwise it checks that the
// checked-in files are exactly what the writer writes today and that they
// read as they should.
TEST(DiscoverySessionDocument, FuzzSeedsAreWhatTheWriterWrites) {
  const auto folder = testing::sourceDir() / "fuzz/corpus/discovery_session";
  json::Value otherKind = documentOf(fullSession());
  otherKind["format"] = "pollwick.direct";
  json::Value newer = documentOf(newSession());
  newer["formatVersion"] = 2;
  const std::vector<std::pair<std::string, std::string>> seeds{
      {"new.pollwickdiscovery", newSession().encoded()},
      {"full.pollwickdiscovery", fullSession().encoded()},
      {"other_kind.json", textOf(otherKind)},
      {"newer.json", textOf(newer)},
  };
  const char* write = std::getenv("POLLWICK_WRITE_SEEDS");
  for (const auto& [name, text] : seeds) {
    if (write != nullptr && std::string_view(write) == "1") {
      writeFileAtomically(folder / name, text);
      continue;
    }
    const Bytes stored = readFileLimited(folder / name, DiscoverySession::maxFileBytes);
    EXPECT_EQ(std::string(stored.begin(), stored.end()), text) << name;
  }
  EXPECT_EQ(DiscoverySession::load(folder / "full.pollwickdiscovery"), fullSession());
  EXPECT_EQ(decodeFailure(textOf(otherKind)), "The file isn't a Pollwick capture.");
  EXPECT_NE(decodeFailure(textOf(newer)).find("version 2"), std::string::npos);
}

TEST(DiscoverySessionDocument, WholeSecondsOnly) {
  DiscoverySession s = newSession();
  s.createdAt = Date::fromUnixSeconds(1767225600.75);
  const DiscoverySession again = DiscoverySession::decode(s.encoded());
  EXPECT_EQ(again.createdAt, created);
  EXPECT_NE(again, s);
}

TEST(DiscoverySessionDocument, NewSessionWritesEmptyContainersAndNoOptionalKeys) {
  const DiscoverySession s = newSession();
  EXPECT_EQ(s.modifiedAt, s.createdAt);
  EXPECT_EQ(s.format, "pollwick.discovery");
  EXPECT_EQ(s.formatVersion, 1);
  EXPECT_EQ(s.parameters, DiscoveryParameters{});
  EXPECT_EQ(s.parameters.windowBefore, 1.5);
  EXPECT_EQ(s.parameters.maxCandidates, 300);
  const json::Value v = documentOf(s);
  for (const char* absent : {"vendorID", "productID", "lastAnalyzedAt", "candidateNotes"}) {
    EXPECT_FALSE(v.contains(absent)) << absent;
  }
  for (const char* list : {"captures", "events", "annotations", "pinned", "interfaces"}) {
    EXPECT_EQ(v[list], json::Value::array()) << list;
  }
  for (const char* map : {"decisions", "candidateNumbers"}) EXPECT_EQ(v[map], json::Value::object()) << map;
  EXPECT_EQ(v.size(), 21u);
  EXPECT_EQ(v["parameters"].size(), 5u);
  EXPECT_EQ(DiscoverySession::decode(s.encoded()), s);
}

TEST(DiscoverySessionDocument, RequiredAndOptionalKeys) {
  const json::Value full = documentOf(fullSession());
  // Every required key, at the top and in parameters, fails when missing or
  // null; the reader's error names it.
  for (const char* key : {"format", "formatVersion", "id", "name", "deviceName", "manufacturer", "usbVersion", "speed",
                          "interfaces", "purpose", "notes", "createdAt", "modifiedAt", "isBiometricDevice", "captures",
                          "events", "annotations", "pinned", "decisions", "candidateNumbers", "parameters"}) {
    json::Value missing = full;
    missing.erase(key);
    EXPECT_EQ(decodeFailure(textOf(missing)), "json:") << key;
    json::Value null = full;
    null[key] = nullptr;
    EXPECT_EQ(decodeFailure(textOf(null)), std::string("json:") + key) << key;
  }
  for (const char* key : {"windowBefore", "windowAfter", "responseWindow", "includeDeviceToHost", "maxCandidates"}) {
    json::Value missing = full;
    missing["parameters"].erase(key);
    EXPECT_EQ(decodeFailure(textOf(missing)), "json:parameters") << key;
  }
  // The four optional keys read as absent when missing or null.
  for (const char* key : {"vendorID", "productID", "lastAnalyzedAt", "candidateNotes"}) {
    for (bool null : {false, true}) {
      json::Value v = full;
      if (null) {
        v[key] = nullptr;
      } else {
        v.erase(key);
      }
      const DiscoverySession s = DiscoverySession::decode(textOf(v));
      json::Value expected = full;
      expected.erase(key);
      EXPECT_EQ(documentOf(s), expected) << key;
    }
  }
  // Unknown keys are ignored.
  json::Value extra = full;
  extra["futureKey"] = 1;
  extra["parameters"]["futureKey"] = "x";
  EXPECT_EQ(DiscoverySession::decode(textOf(extra)), fullSession());
}

TEST(DiscoverySessionDocument, BadValuesNameTheirKey) {
  const json::Value full = documentOf(fullSession());
  struct Case {
    std::string pointer;
    json::Value value;
    std::string path;
  };
  const std::vector<Case> cases{
      {"/vendorID", 65536, "vendorID"},
      {"/formatVersion", 1.5, "formatVersion"},
      {"/createdAt", "2026-01-01T00:00:00.5Z", "createdAt"},
      {"/createdAt", "2026-01-01", "createdAt"},
      {"/id", "not-a-uuid", "id"},
      {"/parameters/windowBefore", "1.5", "parameters.windowBefore"},
      {"/parameters/maxCandidates", 3.5, "parameters.maxCandidates"},
      {"/events/0/kind", "ledBlink", "events[0].kind"},
      {"/events/0/cause", "Unknown", "events[0].cause"},
      {"/captures/0/role", "Baseline", "captures[0].role"},
      {"/captures/0/deviceKeys/0", 1, "captures[0].deviceKeys[0]"},
      {"/pinned/0/payloadRange", json::Value::array({4, 2}), "pinned[0].payloadRange"},
      {"/pinned/0/payloadRange", json::Value::array({4}), "pinned[0].payloadRange"},
      {"/pinned/0/payloadRange", json::Value::array({1.5, 2}), "pinned[0].payloadRange[0]"},
      {"/pinned/0/transferID", -1, "pinned[0].transferID"},
      {"/annotations/0/isBookmark", 1, "annotations[0].isBookmark"},
      {"/decisions/LED On|EP 0x01/status", "verified", "decisions.LED On|EP 0x01.status"},
      {"/decisions/LED On|EP 0x01/note", nullptr, "decisions.LED On|EP 0x01.note"},
      {"/candidateNumbers/LED On|EP 0x01", 0, "candidateNumbers.LED On|EP 0x01"},
      {"/candidateNumbers/LED On|EP 0x01", 1000000000, "candidateNumbers.LED On|EP 0x01"},
      {"/candidateNumbers/LED On|EP 0x01", -5, "candidateNumbers.LED On|EP 0x01"},
      {"/candidateNotes/LED On|EP 0x01", 3, "candidateNotes.LED On|EP 0x01"},
      {"/interfaces/0/endpoints/0/type", "Interrupt", ""},
  };
  for (const Case& c : cases) {
    json::Value v = full;
    v[json::Value::json_pointer(c.pointer)] = c.value;
    const std::string failure = decodeFailure(textOf(v));
    EXPECT_TRUE(failure.starts_with("json:")) << c.pointer << ": " << failure;
    if (!c.path.empty()) {
      // The path names the key (the separator inside map keys aside).
      EXPECT_NE(failure.find(c.path.substr(0, c.path.find('.'))), std::string::npos) << c.pointer << ": " << failure;
    }
  }
  // An empty range reads.
  json::Value empty = full;
  empty["pinned"][0]["payloadRange"] = json::Value::array({2, 2, 9});
  EXPECT_EQ(DiscoverySession::decode(textOf(empty)).pinned[0].payloadRange, (PayloadRange{2, 2}));
  EXPECT_EQ(decodeFailure("not json"), "json:");
}

TEST(DiscoverySessionDocument, TagAfterTheWholeDocumentThenVersion) {
  const json::Value full = documentOf(fullSession());
  json::Value other = full;
  other["format"] = "pollwick.direct";
  EXPECT_EQ(decodeFailure(textOf(other)), "The file isn't a Pollwick capture.");
  // Another kind of document that lacks a session key fails as unreadable.
  other.erase("pinned");
  EXPECT_EQ(decodeFailure(textOf(other)), "json:");
  json::Value newer = full;
  newer["formatVersion"] = 2;
  try {
    DiscoverySession::decode(textOf(newer));
    ADD_FAILURE();
  } catch (const CaptureFileFailure& f) {
    EXPECT_EQ(f.error, CaptureFileError::newerFormat(2));
    EXPECT_EQ(f.error.message(), "The capture uses format version 2, which is newer than this version of Pollwick.");
  }
  // A newer version with a wrong tag reports the tag.
  newer["format"] = "pollwick.discovery.report";
  EXPECT_EQ(decodeFailure(textOf(newer)), "The file isn't a Pollwick capture.");
  json::Value zero = full;
  zero["formatVersion"] = 0;
  const DiscoverySession old = DiscoverySession::decode(textOf(zero));
  EXPECT_EQ(old.formatVersion, 0);
  EXPECT_EQ(documentOf(old)["formatVersion"], 0);
}

TEST(DiscoverySessionDocument, LowerCaseUUIDsReadAndWriteUpperCase) {
  json::Value v = documentOf(fullSession());
  v["id"] = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
  const DiscoverySession s = DiscoverySession::decode(textOf(v));
  EXPECT_EQ(s.id, sessionID);
  EXPECT_EQ(documentOf(s)["id"], "6F9619FF-8B86-D011-B42D-00C04FC964FF");
}

TEST(DiscoverySessionDocument, OptionalFieldsOfNestedRecordsStayAbsent) {
  DiscoverySession s = fullSession();
  s.events[0].cause.reset();
  s.pinned[0].payloadRange.reset();
  s.pinned[0].sourceSHA256.reset();
  s.captures[0].sourceSHA256.reset();
  s.decisions.begin()->second.basis.reset();
  const json::Value v = documentOf(s);
  EXPECT_FALSE(v["events"][0].contains("cause"));
  EXPECT_FALSE(v["pinned"][0].contains("payloadRange"));
  EXPECT_FALSE(v["pinned"][0].contains("sourceSHA256"));
  EXPECT_FALSE(v["captures"][0].contains("sourceSHA256"));
  EXPECT_FALSE(v["decisions"].begin()->contains("basis"));
  EXPECT_EQ(DiscoverySession::decode(s.encoded()), s);
}

TEST(DiscoverySessionDocument, WritingRefusesWhatReadingWould) {
  DiscoverySession s = newSession();
  s.candidateNumbers["x"] = 0;
  EXPECT_THROW((void)s.encoded(), json::JSONFailure);
  s.candidateNumbers["x"] = 1;
  s.parameters.windowAfter = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW((void)s.encoded(), json::JSONFailure);
}

TEST(DiscoverySessionDocument, LoadRefusesFilesOverTheLimitBeforeReading) {
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const auto file = folder.path() / "s.pollwickdiscovery";
  writeFileAtomically(file, fullSession().encoded());
  EXPECT_EQ(DiscoverySession::load(file), fullSession());
  std::filesystem::resize_file(file, DiscoverySession::maxFileBytes + 1);
  EXPECT_THROW(DiscoverySession::load(file), FileSystemFailure);
}

TEST(DiscoverySession, NextCaptureLabel) {
  struct Case {
    std::vector<std::string> labels;
    std::string next;
  };
  std::vector<std::string> allLetters;
  for (char c = 'A'; c <= 'Z'; ++c) allLetters.push_back(std::string("Capture ") + c);
  std::vector<std::string> thirty{"Capture A", "Capture B", "Capture C"};
  for (int i = 0; i < 27; ++i) thirty.push_back("Run " + std::to_string(i));
  const std::vector<Case> cases{
      {{}, "Capture A"},
      {{"Capture A", "Capture C"}, "Capture B"},
      {{"capture a"}, "Capture A"},
      {allLetters, "Capture 27"},
      {thirty, "Capture D"},
  };
  for (const Case& c : cases) {
    DiscoverySession s = newSession();
    for (const std::string& label : c.labels) s.captures.push_back(sessionCapture(UUID::random(), label));
    EXPECT_EQ(s.nextCaptureLabel(), c.next);
  }
}

TEST(DiscoverySession, CaptureLookupAndObservationTime) {
  DiscoverySession s = newSession();
  s.captures = {sessionCapture(captureA, "first", 0.1), sessionCapture(captureA, "second", 5),
                sessionCapture(captureB, "B")};
  EXPECT_EQ(s.capture(captureA)->label, "first");
  EXPECT_FALSE(s.capture(uuid("00000000-0000-4000-8000-000000000000")));
  ObservationEvent e = ObservationEvent::make(UUID::random(), captureA, ObservationKind::idle, std::nullopt, 12.5,
                                              -0.25, "", created, std::nullopt);
  EXPECT_DOUBLE_EQ(s.observationTime(e), 12.35);
  s.captures.clear();
  EXPECT_DOUBLE_EQ(s.observationTime(e), 12.25);
}

TEST(DiscoverySession, VidPidText) {
  DiscoverySession s = newSession();
  EXPECT_EQ(s.vidPidText(), "—");
  s.vendorID = 0x046D;
  EXPECT_EQ(s.vidPidText(), "—");
  s.productID = 0x00C5;
  EXPECT_EQ(s.vidPidText(), "046D:00C5");
  s.vendorID.reset();
  EXPECT_EQ(s.vidPidText(), "—");
}

TEST(DiscoverySession, SetDecisionChecksBasisBeforeNote) {
  const Date later = Date::fromUnixSeconds(1767229200);
  struct Case {
    CandidateStatus status;
    std::string note;
    std::optional<VerificationBasis> basis;
    std::optional<DecisionError::Kind> error;
  };
  const std::vector<Case> cases{
      {CandidateStatus::manuallyVerified, "  ", std::nullopt, DecisionError::Kind::basisRequired},
      {CandidateStatus::manuallyVerified, "", VerificationBasis::manualObservation, DecisionError::Kind::noteRequired},
      {CandidateStatus::manuallyVerified, "\u3000\n", VerificationBasis::officialSpecification,
       DecisionError::Kind::noteRequired},
      {CandidateStatus::rejected, " \t", std::nullopt, DecisionError::Kind::noteRequired},
      {CandidateStatus::rejected, "noise", std::nullopt, std::nullopt},
      {CandidateStatus::rejected, "noise", VerificationBasis::vendorSoftwareCapture, std::nullopt},
      {CandidateStatus::manuallyVerified, "\tLED lit\n", VerificationBasis::manualObservation, std::nullopt},
  };
  for (const Case& c : cases) {
    DiscoverySession s = fullSession();
    const DiscoverySession before = s;
    if (c.error) {
      try {
        s.setDecision("LED On|EP 0x01", c.status, c.note, c.basis, "ref", later);
        ADD_FAILURE() << c.note;
      } catch (const DecisionFailure& f) {
        EXPECT_EQ(f.error.kind, *c.error);
      }
      EXPECT_EQ(s, before);  // decisions and modifiedAt untouched
      continue;
    }
    s.setDecision("LED On|EP 0x01", c.status, c.note, c.basis, "  ref ", later);
    const CandidateDecision& d = s.decisions.at("LED On|EP 0x01");
    EXPECT_EQ(d, (CandidateDecision{c.status, trimmedWhiteSpace(c.note), c.basis, "  ref ", later}));
    EXPECT_EQ(s.modifiedAt, later);
  }
  EXPECT_EQ(DecisionError{DecisionError::Kind::basisRequired}.message(), "Choose how the command was verified.");
  EXPECT_EQ(DecisionError{DecisionError::Kind::noteRequired}.message(), "Write what was checked and what happened.");
  EXPECT_EQ(DecisionError{DecisionError::Kind::analysisCannotVerify}.message(),
            "Only a person can mark a candidate as Manually Verified.");
}

TEST(DiscoverySession, AnalysisStatusClearsTheDecisionAndStillTouchesTheSession) {
  const Date later = Date::fromUnixSeconds(1767229200);
  DiscoverySession s = fullSession();
  s.setDecision("LED On|EP 0x01", CandidateStatus::candidate, "", std::nullopt, "", later);
  EXPECT_TRUE(s.decisions.empty());
  EXPECT_EQ(s.modifiedAt, later);
  const Date evenLater = Date::fromUnixSeconds(1767232800);
  s.setDecision("nothing", CandidateStatus::supportedByEvidence, "", std::nullopt, "", evenLater);
  EXPECT_EQ(s.modifiedAt, evenLater);
  // A rejection replaces a verification, basis and all.
  s.setDecision("k", CandidateStatus::manuallyVerified, "ok", VerificationBasis::manualObservation, "", later);
  s.setDecision("k", CandidateStatus::rejected, "not it", std::nullopt, "", evenLater);
  EXPECT_EQ(s.decisions.at("k"), (CandidateDecision{CandidateStatus::rejected, "not it", std::nullopt, "", evenLater}));
}

TEST(DiscoverySession, RecordAnalysisKeepsNumbersThatRead) {
  DiscoverySession s = newSession();
  DiscoveryReport report;
  report.analyzedAt = Date::fromUnixSeconds(1767225660);
  const auto candidate = [](std::string id, std::string fingerprint) {
    CommandCandidate c;
    c.id = std::move(id);
    c.fingerprint = std::move(fingerprint);
    return c;
  };
  report.candidates = {candidate("C-001", "a"), candidate("C-1234", "b"), candidate("C-x", "c"),
                       candidate("C-1000000000", "d")};
  s.recordAnalysis(report);
  EXPECT_EQ(s.candidateNumbers, (std::map<std::string, std::int64_t>{{"a", 1}, {"b", 1234}}));
  EXPECT_EQ(s.lastAnalyzedAt, report.analyzedAt);
  EXPECT_EQ(DiscoverySession::decode(s.encoded()), s);
}

TEST(DiscoverySession, CandidateNotesAndPins) {
  DiscoverySession s = newSession();
  s.setCandidateNote("a", "");
  EXPECT_FALSE(s.candidateNotes);
  s.setCandidateNote("a", "first");
  s.setCandidateNote("b", "second");
  s.setCandidateNote("a", "");
  EXPECT_EQ(s.candidateNotes, (std::map<std::string, std::string>{{"b", "second"}}));
  EvidenceReference r{UUID::random(), captureA, "A", "a.pcapng", std::nullopt, 5, 1, std::nullopt, ""};
  EXPECT_TRUE(s.pin(r));
  r.id = UUID::random();
  r.note = "again";
  EXPECT_FALSE(s.pin(r));
  r.transferID = 6;
  EXPECT_TRUE(s.pin(r));
  EXPECT_EQ(s.pinned.size(), 2u);
}

TEST(SessionRecords, ObservationLabelsTitlesAndCases) {
  const ObservationEvent undetermined = ObservationEvent::make(UUID::random(), captureA, ObservationKind::undetermined,
                                                               std::nullopt, 0, 0, "", created, std::nullopt);
  EXPECT_EQ(undetermined.label, "Couldn't Tell");
  EXPECT_EQ(ObservationEvent::make(UUID::random(), captureA, ObservationKind::idle, std::string(), 0, 0, "", created,
                                   std::nullopt)
                .label,
            "");
  EXPECT_EQ(allObservationKinds().size(), 11u);
  EXPECT_EQ(title(ObservationCause::usbPowerOrConnect), "USB Power / Connection");
  EXPECT_EQ(title(SessionCaptureProvenance::synthetic), "Synthetic Test Data");
  EXPECT_EQ(title(CandidateStatus::supportedByEvidence), "Supported by Evidence");
  EXPECT_EQ(title(VerificationBasis::vendorSoftwareCapture), "Capture of the Vendor's Software");
  EXPECT_EQ(observationKindFromRaw("ledBlink"), std::nullopt);
  EXPECT_EQ(observationKindFromRaw("ledBlinkObserved"), ObservationKind::ledBlinkObserved);
  EXPECT_EQ(candidateStatusFromRaw("Rejected"), std::nullopt);
  EXPECT_TRUE(isLEDObservation(ObservationKind::ledOffObserved));
  EXPECT_FALSE(isLEDObservation(ObservationKind::idle));
}

TEST(SessionRecords, ProvenanceFromComments) {
  struct Case {
    std::vector<std::string> comments;
    const char* locale;
    SessionCaptureProvenance expected;
  };
  const std::vector<Case> cases{
      {{"made by hand", "SYNTHETIC data"}, "en_US", SessionCaptureProvenance::synthetic},
      {{"a Synthetic run"}, "", SessionCaptureProvenance::synthetic},
      {{"synth", "Synthe tic"}, "en_US", SessionCaptureProvenance::unknown},
      {{}, "en_US", SessionCaptureProvenance::unknown},
      // Under Turkish rules a capital I lowers to a dotless i.
      {{"SYNTHETIC"}, "tr_TR", SessionCaptureProvenance::unknown},
      {{"synthetic"}, "tr_TR", SessionCaptureProvenance::synthetic},
  };
  for (const Case& c : cases) EXPECT_EQ(provenanceFromComments(c.comments, c.locale), c.expected) << c.locale;
}

TEST(SessionRecords, HashingTreatsSignedZeroAlike) {
  DiscoverySession a = fullSession();
  DiscoverySession b = fullSession();
  a.events[1].correction = 0.0;
  b.events[1].correction = -0.0;
  a.parameters.windowAfter = 0.0;
  b.parameters.windowAfter = -0.0;
  EXPECT_EQ(a, b);
  EXPECT_EQ(hashValue(a), hashValue(b));
  b.events[1].correction = 1e-9;
  EXPECT_NE(a, b);
  EXPECT_NE(hashValue(a), hashValue(b));
}

}  // namespace pollwick::discovery_session_test
