// The offered files' rules: catalogue entries, file ids read back, what a
// copy loses before it leaves (payload bytes, device responses) and the
// capture status document.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_remote_host/remote_files.hpp"

namespace pollwick::remote_files_test {

using namespace remote_host;

USBDevice device(std::uint64_t id, std::optional<std::uint16_t> vendor, std::uint16_t product, std::string name) {
  USBDevice d;
  d.id = id;
  d.vendorID = vendor ? Observed<std::uint16_t>(*vendor) : Observed<std::uint16_t>::unavailable();
  d.productID = Observed<std::uint16_t>(product);
  d.product = Observed<std::string>(std::move(name));
  return d;
}

TransferEvent event(std::string key, PayloadState payload) {
  TransferEvent e;
  e.deviceKey = std::move(key);
  e.actualLength = Observed<std::int64_t>(3);
  e.payload = std::move(payload);
  return e;
}

CaptureDocument capture(CaptureDocument::Role role, std::vector<TransferEvent> events) {
  std::vector<TransferPointer> pointers;
  for (auto& e : events) pointers.push_back(std::make_shared<const TransferEvent>(std::move(e)));
  return CaptureDocument::make(UUID::random(), "Bench", role, Date::fromUnixSeconds(1'797'460'000), "Pollwick", {}, {},
                               std::move(pointers), {}, 0, {"kept"});
}

TEST(RemoteFileEntries, CaptureDetailsSayTheRoleAndWhetherPayloadsAreWithheld) {
  const CaptureDocument live = capture(CaptureDocument::Role::live, {});
  const RemoteFileEntry entry = captureEntry(live, true);
  EXPECT_EQ(entry.id, "capture:" + live.id.text());
  EXPECT_EQ(entry.detail, "0 transfers \u00B7 Live");
  EXPECT_EQ(entry.itemCount, 0);
  EXPECT_EQ(entry.modifiedAt, live.createdAt);
  EXPECT_FALSE(entry.byteCount);
  EXPECT_FALSE(entry.unavailableReason);

  const CaptureDocument baseline = capture(CaptureDocument::Role::baseline, {event("k", PayloadState::unavailable())});
  EXPECT_EQ(captureEntry(baseline, false).detail, "1 transfer \u00B7 Baseline \u00B7 payload bytes withheld");
  EXPECT_EQ(captureEntry(baseline, true).detail, "1 transfer \u00B7 Baseline");
}

TEST(RemoteFileEntries, StatusEntriesNameTheDeviceAndLeaveHubsOut) {
  const USBDevice unknownVendor = device(4242, std::nullopt, 0x1234, "Keys");
  const RemoteFileEntry entry = captureStatusEntry(unknownVendor, Date::fromUnixSeconds(5));
  EXPECT_EQ(entry.id, "status:4242");
  EXPECT_EQ(entry.name, "Capture Status \u2014 Keys");
  EXPECT_EQ(entry.detail, "????:1234");
  EXPECT_EQ(entry.modifiedAt, Date::fromUnixSeconds(5));
  EXPECT_EQ(captureStatusFileName(unknownVendor), "capture-status-\?\?\?\?-1234.md");

  USBDevice hub = device(1, 0x1209, 9, "Hub");
  hub.deviceClass = Observed<std::uint8_t>(9);
  USBDevice composite = hub;
  composite.deviceClass = Observed<std::uint8_t>(0xEF);
  EXPECT_FALSE(offersCaptureStatus(hub));
  EXPECT_TRUE(offersCaptureStatus(composite));
  EXPECT_TRUE(offersCaptureStatus(device(2, 0x1209, 2, "No class")));
}

TEST(RemoteFileEntries, ProjectsNeedPayloadSharingAndSayWhenTheirManifestCantBeRead) {
  ProjectListing listing;
  listing.url = "/library/Bench Notes.pollwick";
  listing.title = "Bench Notes";
  listing.itemCount = 3;
  const RemoteFileEntry shared = projectEntry(listing, true);
  EXPECT_EQ(shared.id, "project:Bench Notes.pollwick");
  EXPECT_EQ(shared.detail, "3 items");
  EXPECT_EQ(shared.itemCount, 3);
  EXPECT_FALSE(shared.modifiedAt);
  EXPECT_FALSE(shared.unavailableReason);

  listing.problem = "The manifest can't be read.";
  EXPECT_EQ(projectEntry(listing, true).unavailableReason, "The manifest can't be read.");
  EXPECT_EQ(projectEntry(listing, false).unavailableReason, std::string(projectsNeedPayloadsText));
}

TEST(RemoteFileEntries, ResultsSayTheOutcomeAndTheDevice) {
  TestRunResult result;
  result.id = UUID::random();
  result.sequenceName = "Blink";
  result.deviceLabel = "Keys (1209:0002)";
  result.outcome = TestRunResult::Outcome::emergencyStopped;
  const RemoteFileEntry entry = resultEntry(result);
  EXPECT_EQ(entry.id, "result:" + result.id.text());
  EXPECT_EQ(entry.name, "Blink");
  EXPECT_EQ(entry.detail, "Emergency Stop \u00B7 Keys (1209:0002)");
}

TEST(RemoteFileIDs, AKindWordAColonAndAKeyAreReadBackExactly) {
  const std::string id = UUID::random().text();
  struct Case {
    std::string text;
    std::optional<FileIDParts> parts;
  };
  const std::vector<Case> cases{
      {"capture:" + id, FileIDParts{RemoteFileKind::capture, id}},
      {":capture:" + id, FileIDParts{RemoteFileKind::capture, id}},
      {"capture:a:b", FileIDParts{RemoteFileKind::capture, "a:b"}},
      {"status:12a", FileIDParts{RemoteFileKind::captureStatus, "12a"}},
      {"discovery:" + id, FileIDParts{RemoteFileKind::discoverySession, id}},
      {"capture:", std::nullopt},
      {":x", std::nullopt},
      {"", std::nullopt},
      {":::", std::nullopt},
      {"Capture:" + id, std::nullopt},
      {"note:" + id, std::nullopt},
      {"researchNote:" + id, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseFileID(c.text), c.parts) << c.text;
  EXPECT_EQ(registryIDFromKey("4242"), 4242u);
  EXPECT_EQ(registryIDFromKey("18446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"12a", "", "+12", "-1", " 12", "18446744073709551616"}) {
    EXPECT_FALSE(registryIDFromKey(bad)) << bad;
  }
}

TEST(RemoteWithholding, MaskingReplacesEveryUpperCaseResponseAndLeavesTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Step 2: response 0A 1B 2C (matched)", "Step 2: response withheld (matched)"},
      {"got response 0A then response FF 00 end", "got response withheld then response withheld end"},
      {"got response 0a 1b", "got response 0a 1b"},
      {"response 0A 1B", "response 0A 1B"},
      {"a response 0A 1b", "a response withheld 1b"},
      {"a response 0A1B", "a response withheld1B"},
      {"no answer", "no answer"},
  };
  for (const auto& [message, masked] : cases) EXPECT_EQ(maskResponseBytes(message), masked) << message;

  TestResultFile file;
  CommandResult sent;
  sent.sentBytes = {1, 2};
  sent.response = Bytes{3};
  sent.responseMatched = true;
  file.result.results = {sent};
  file.result.log = {TestLogEntry{UUID::random(), 1, 0, TestLogEntry::Level::pass, "Sent: response 03"}};
  const TestResultFile withheld = withholdDeviceResponses(file);
  EXPECT_FALSE(withheld.result.results[0].response);
  EXPECT_EQ(withheld.result.results[0].sentBytes, sent.sentBytes);
  EXPECT_EQ(withheld.result.results[0].responseMatched, true);
  EXPECT_EQ(withheld.result.log[0].message, "Sent: response withheld");
}

TEST(RemoteWithholding, CapturesLoseCapturedPayloadsWhenNotSharedAndBiometricOnesAlways) {
  const BiometricIdentities biometric{{"1209:0007#S1"}, {{0x04A4, 0x005B}}};
  const CaptureDocument doc = capture(
      CaptureDocument::Role::live,
      {event("1209:0002@00100000", PayloadState::captured({1, 2, 3}, 3)),
       event("1209:0002@00100000", PayloadState::withheld("biometric device")),
       event("1209:0002@00100000", PayloadState::unavailable()),
       event("04A4:005B@00200000", PayloadState::captured({4}, 1)),
       event("1209:0007#S1@1-2.19", PayloadState::captured({5}, 1)),
       event("1209:0007#S2@00300000", PayloadState::captured({6}, 1))});

  const OutgoingCapture closed = outgoingCapture(doc, false, biometric);
  const std::vector<PayloadState> expectedClosed{
      PayloadState::withheld(notSharedReason), PayloadState::withheld("biometric device"), PayloadState::unavailable(),
      PayloadState::withheld(biometricReason),  PayloadState::withheld(biometricReason),   PayloadState::withheld(notSharedReason)};
  ASSERT_EQ(closed.document.events.size(), expectedClosed.size());
  for (std::size_t i = 0; i < expectedClosed.size(); ++i) {
    EXPECT_EQ(closed.document.events[i]->payload, expectedClosed[i]) << i;
    EXPECT_EQ(closed.document.events[i]->actualLength, doc.events[i]->actualLength);
  }
  EXPECT_TRUE(closed.withheld);
  EXPECT_EQ(closed.document.notes, (std::vector<std::string>{"kept", std::string(payloadsWithheldNotesLine)}));
  // The workspace's document is never changed.
  EXPECT_EQ(doc.events[0]->payload, PayloadState::captured({1, 2, 3}, 3));

  const OutgoingCapture open = outgoingCapture(doc, true, biometric);
  EXPECT_TRUE(open.withheld);
  EXPECT_EQ(open.document.events[0], doc.events[0]);  // still shared
  EXPECT_EQ(open.document.events[3]->payload, PayloadState::withheld(biometricReason));
  EXPECT_EQ(open.document.events[4]->payload, PayloadState::withheld(biometricReason));
  EXPECT_EQ(open.document.events[5], doc.events[5]);
  EXPECT_EQ(open.document.notes, doc.notes);

  const OutgoingCapture plain = outgoingCapture(doc, true, {});
  EXPECT_FALSE(plain.withheld);
  EXPECT_EQ(plain.document.encoded(), doc.encoded());

  const OutgoingCapture empty = outgoingCapture(capture(CaptureDocument::Role::live, {}), false, {});
  EXPECT_EQ(empty.document.notes.back(), payloadsWithheldNotesLine);
}

TEST(RemoteWithholding, SessionsLoseStepBytesAndCapturedTransfers) {
  DirectAnalysisSession session =
      DirectAnalysisSession::make(UUID::random(), "Reader", 0x04A4, 0x005B, "Reader", false, Date::fromUnixSeconds(1));
  DirectProbeRun run;
  ProbeStep withBytes;
  withBytes.bytes = Bytes{1, 2};
  ProbeStep without;
  run.steps = {withBytes, without};
  run.transfers = {event("k", PayloadState::captured({1}, 1)), event("k", PayloadState::unavailable())};
  session.runs = {run};
  const DirectAnalysisSession out = withholdSessionPayloads(session, "biometric device");
  EXPECT_FALSE(out.runs[0].steps[0].bytes);
  EXPECT_EQ(out.runs[0].steps[0].withheldReason, "biometric device");
  EXPECT_FALSE(out.runs[0].steps[1].withheldReason);
  EXPECT_EQ(out.runs[0].transfers[0].payload, PayloadState::withheld("biometric device"));
  EXPECT_EQ(out.runs[0].transfers[1].payload, PayloadState::unavailable());
}

// ---- The capture status document ----

std::string header(const std::string& vidPid = "1209:0002") {
  return "# Capture Status \u2014 Keys (" + vidPid + ")\n\nGenerated by Pollwick " + std::string(appVersionText()) +
         " on 2025-01-31T09:15:00Z.\n\n";
}
constexpr std::string_view closing = "Only what this computer's capture sources observed. Not a physical USB bus capture.\n";
const Date generatedAt = Date::fromUnixSeconds(1'738'314'900);

TEST(CaptureStatusMarkdown, StagesAndSourcesEachTakeTheirLines) {
  DeviceCaptureDiagnosis d;
  d.condition = CaptureCondition::running;
  d.summary = "HID reports arrive.";
  d.payloadCapture = "Recorded";
  d.stages = {CaptureStage{CaptureStage::Kind::deviceDetected, CaptureStage::Status::deviceDetected, "Listed."},
              CaptureStage{CaptureStage::Kind::capture, CaptureStage::Status::captureNotStarted, "Start it."}};
  SourceDiagnosis hid;
  hid.title = "HID Listener";
  hid.condition = CaptureCondition::running;
  hid.events = 1;
  hid.checks = {CaptureCheck{"connected", "Device Connected", CaptureCheck::State::ok, "Listed."},
                CaptureCheck{"permission", "Permission", CaptureCheck::State::notApplicable, "None needed."}};
  hid.actions = {"Press a key."};
  SourceDiagnosis bare;
  bare.title = "Requests";
  bare.condition = CaptureCondition::notApplicable;
  d.sources = {hid, bare};
  const std::string expected =
      header() +
      "- Condition: " + std::string(title(d.condition)) + "\n- Summary: HID reports arrive.\n- Payload capture: Recorded\n\n"
      "## Status Ladder\n\n"
      "- deviceDetected: " + std::string(title(CaptureStage::Status::deviceDetected)) + " \u2014 Listed.\n"
      "- capture: " + std::string(title(CaptureStage::Status::captureNotStarted)) + " \u2014 Start it.\n\n"
      "## Sources\n\n"
      "### HID Listener (" + std::string(title(CaptureCondition::running)) + ", 1 event)\n\n"
      "- [ok] Device Connected: Listed.\n"
      "- [notApplicable] Permission: None needed.\n"
      "- Next: Press a key.\n\n"
      "### Requests (" + std::string(title(CaptureCondition::notApplicable)) + ", 0 events)\n\n\n" +
      std::string(closing);
  EXPECT_EQ(captureStatusMarkdown(device(7, 0x1209, 2, "Keys"), d, generatedAt), expected);
}

TEST(CaptureStatusMarkdown, NoStagesAndNoSourcesLeaveTheHeadingsAndTheClosingSentence) {
  DeviceCaptureDiagnosis d;
  d.condition = CaptureCondition::notConnected;
  d.summary = "Gone.";
  d.payloadCapture = "Recorded";
  const std::string expected = header("????:0002") + "- Condition: " + std::string(title(d.condition)) +
                               "\n- Summary: Gone.\n- Payload capture: Recorded\n\n## Status Ladder\n\n\n## Sources\n\n" +
                               std::string(closing);
  EXPECT_EQ(captureStatusMarkdown(device(7, std::nullopt, 2, "Keys"), d, generatedAt), expected);
}

TEST(CaptureStatusMarkdown, DeviceTextKeepsToItsLine) {
  DeviceCaptureDiagnosis d;
  d.summary = "one\r\n# two";
  const std::string text = captureStatusMarkdown(device(7, 0x1209, 2, "Keys\n## Fake"), d, generatedAt);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find("\n## Fake"), std::string::npos);
  EXPECT_EQ(text.find("\n# two"), std::string::npos);
}

}  // namespace pollwick::remote_files_test
