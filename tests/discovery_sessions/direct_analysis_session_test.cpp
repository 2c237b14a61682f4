// The direct-analysis session: its document (no version, dates as seconds
// since 2001 everywhere, sorted keys, tag checked after a full decode), the
// file size guard, its conversion into one discovery capture, and that
// capture attached to a discovery session.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "external_tools.hpp"
#include "test_paths.hpp"
#include "pollwick/capture/capture_file_error.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/discovery_sessions/direct_analysis_session.hpp"
#include "transfer_builders.hpp"

namespace pollwick::direct_analysis_session_test {

const Date created = Date::fromUnixSeconds(1772373909);

Date at(double secondsAfterCreation) { return Date{created.sinceReferenceDate + secondsAfterCreation}; }

TransferEvent transfer(std::optional<double> wall) {
  TransferEvent t = testing::transferAt(99);
  if (wall) t.wallClock = at(*wall);
  t.direction = TransferDirection::deviceToHost;
  t.source = CaptureSourceKind::pollwickRequest;
  t.origin = "Direct Analysis: GET_DESCRIPTOR";
  return t;
}

DirectAnalysisSession sampleSession() {
  DirectAnalysisSession s = DirectAnalysisSession::make(*UUID::parse("11111111-2222-4333-8444-555555555555"),
                                                        "Direct Analysis", 0x046D, 0xC52B, "Receiver/2", false, created);
  DirectProbeRun first(*UUID::parse("21111111-2222-4333-8444-555555555555"), at(10), {}, {});
  first.transfers = {transfer(12), transfer(std::nullopt), transfer(11)};
  DirectProbeRun second(*UUID::parse("31111111-2222-4333-8444-555555555555"), at(20), {}, {});
  second.transfers = {transfer(-1), transfer(10), transfer(12.5)};
  s.discoveryCaptureID = *UUID::parse("91111111-2222-4333-8444-555555555555");
  s.runs = {first, second};
  ActivityEntry note;
  note.id = *UUID::parse("41111111-2222-4333-8444-555555555555");
  note.date = at(3);
  note.title = "Device arrived";
  s.connection = {note};
  s.observations = {LEDObservation{*UUID::parse("51111111-2222-4333-8444-555555555555"), at(-2), LEDState::noChange,
                                   ObservationCause::unknown, ""},
                    LEDObservation{*UUID::parse("61111111-2222-4333-8444-555555555555"), at(11.5), LEDState::on,
                                   ObservationCause::afterHostCommand, "lit"}};
  return s;
}

TEST(DirectAnalysisSession, DocumentRoundTripWithNumericDatesAndSortedKeys) {
  DirectAnalysisSession s = sampleSession();
  const std::string text = s.encoded();
  EXPECT_EQ(DirectAnalysisSession::decode(text), s);
  EXPECT_EQ(hashValue(DirectAnalysisSession::decode(text)), hashValue(s));

  const json::Value v = json::parse(text);
  std::vector<std::string> keys;
  for (const std::string& k : json::In(v).keys()) keys.push_back(k);
  const std::vector<std::string> expected = {"connection", "createdAt", "deviceName", "discoveryCaptureID", "format",
                                             "id", "isBiometricDevice", "modifiedAt", "name", "notes",
                                             "observations", "productID", "runs", "vendorID"};
  EXPECT_EQ(keys, expected);  // no discoverySessionID while absent, no version
  EXPECT_LT(text.find("\"connection\""), text.find("\"createdAt\""));
  EXPECT_NE(text.find("Receiver\\/2"), std::string::npos);
  // Dates are numbers wherever they stand.
  EXPECT_TRUE(v["createdAt"].is_number());
  EXPECT_DOUBLE_EQ(v["createdAt"].get<double>(), created.sinceReferenceDate);
  EXPECT_TRUE(v["observations"][0]["date"].is_number());
  EXPECT_TRUE(v["connection"][0]["date"].is_number());
  EXPECT_TRUE(v["runs"][0]["startedAt"].is_number());
  EXPECT_EQ(text.find("\"20"), std::string::npos) << "an ISO-8601 date was written";

  s.discoverySessionID = *UUID::parse("71111111-2222-4333-8444-555555555555");
  const std::string sent = s.encoded();
  EXPECT_LT(sent.find("\"discoveryCaptureID\""), sent.find("\"discoverySessionID\""));
  EXPECT_EQ(DirectAnalysisSession::decode(sent), s);

  // Python reads the 2001-based dates back to the same moments.
  const auto python = testing::findProgram("python3");
  if (!python) POLLWICK_SKIP_FOR_WANT("python3 is not installed");
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const auto path = folder.path() / "s.json";
  std::ofstream(path, std::ios::binary) << text;
  const auto [printed, status] = testing::runCommand(
      python->string() + " -c " +
      testing::shellQuoted("import json,sys,datetime\nd=json.load(open(sys.argv[1]))\n"
                           "r=datetime.datetime(2001,1,1,tzinfo=datetime.timezone.utc)\n"
                           "print((r+datetime.timedelta(seconds=d['createdAt'])).isoformat())") +
      " " + testing::shellQuoted(path.string()));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(printed, "2026-03-01T14:05:09+00:00\n");
}

TEST(DirectAnalysisSession, BadDocumentsFailWithoutRepair) {
  const json::Value good = json::parse(sampleSession().encoded());
  const auto failsToRead = [](const json::Value& v) {
    EXPECT_THROW(DirectAnalysisSession::decode(v.dump()), json::JSONFailure) << v.dump().substr(0, 120);
  };
  for (const char* key : {"discoveryCaptureID", "runs", "createdAt", "vendorID", "observations", "connection",
                          "format", "notes"}) {
    json::Value v = good;
    v.erase(key);
    failsToRead(v);
  }
  {
    json::Value v = good;
    v["observations"][1]["state"] = "On";
    failsToRead(v);
  }
  {
    json::Value v = good;
    v["createdAt"] = "2026-03-01T14:05:09Z";
    failsToRead(v);
  }
  {
    json::Value v = good;
    v["vendorID"] = 65536;
    failsToRead(v);
  }
  json::Value other = good;
  other["format"] = "pollwick.discovery";
  try {
    DirectAnalysisSession::decode(other.dump());
    ADD_FAILURE() << "another tag was read";
  } catch (const CaptureFileFailure& f) {
    EXPECT_EQ(f.error, CaptureFileError::notACapture());
  }
  EXPECT_THROW(DirectAnalysisSession::decode(std::string_view("{")), json::JSONFailure);
  EXPECT_EQ(ledStateFromRaw("Off"), std::nullopt);
  EXPECT_EQ(ledStateFromRaw("off"), LEDState::off);
}

TEST(DirectAnalysisSession, TimelineObservationsAndCapture) {
  const DirectAnalysisSession s = sampleSession();
  const std::vector<TransferEvent> timeline = s.transferTimeline();
  std::vector<std::uint64_t> ids;
  std::vector<double> times;
  for (const TransferEvent& t : timeline) {
    ids.push_back(t.id);
    times.push_back(t.timestamp);
  }
  // Numbered in run order, placed at the wall clock (or the run's start),
  // negative before creation, equal times in run order.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{4, 2, 5, 3, 1, 6}));
  EXPECT_DOUBLE_EQ(times[0], -1);
  EXPECT_DOUBLE_EQ(times[1], 10);
  EXPECT_DOUBLE_EQ(times[2], 10);
  EXPECT_DOUBLE_EQ(times[3], 11);
  EXPECT_TRUE(s.onlyOwnRequests());

  const UUID capture = *UUID::parse("81111111-2222-4333-8444-555555555555");
  const std::vector<ObservationEvent> events = s.observationEvents(capture);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, ObservationKind::noChangeObserved);
  EXPECT_EQ(events[0].label, "No Change Observed");
  EXPECT_DOUBLE_EQ(events[0].timestamp, -2);
  EXPECT_EQ(events[1].captureID, capture);
  EXPECT_EQ(events[1].cause, ObservationCause::afterHostCommand);
  EXPECT_EQ(events[1].createdAt, at(11.5));
  EXPECT_EQ(s.conclusiveObservations().size(), 1u);

  const SessionCapture c = s.sessionCapture("Capture B", created);
  EXPECT_EQ(c.id, s.discoveryCaptureID);
  EXPECT_EQ(c.label, "Capture B");
  EXPECT_EQ(c.condition, "Direct Analysis on this computer");
  EXPECT_EQ(c.provenance, SessionCaptureProvenance::recordedFromDevice);
  EXPECT_EQ(c.sourceFormat, "Pollwick Direct Analysis (Pollwick's own requests)");
  EXPECT_EQ(c.transferCount, 6);
  EXPECT_EQ(s.vidPidText(), "046D:C52B");

  const DirectAnalysisSession empty =
      DirectAnalysisSession::make(UUID::random(), "Direct Analysis", 1, 2, "", false, created);
  EXPECT_TRUE(empty.transferTimeline().empty());
  EXPECT_EQ(empty.sessionCapture("Capture A").transferCount, 0);
  EXPECT_EQ(empty.lastRun(), nullptr);
  EXPECT_TRUE(empty.onlyOwnRequests());
  EXPECT_NE(empty.discoveryCaptureID, s.discoveryCaptureID);

  DirectAnalysisSession foreign = s;
  foreign.runs[1].transfers[0].source = CaptureSourceKind::captureFile;
  EXPECT_FALSE(foreign.onlyOwnRequests());
}

// Attached twice: one capture (its first label, moved to the end) and the
// session's observation events of now, beside what else the session holds.
TEST(DirectAnalysisSession, AttachedAgainReplacesTheEarlierHandOff) {
  DirectAnalysisSession direct = sampleSession();
  DiscoverySession session = DiscoverySession::make(UUID::random(), "LED", "Receiver/2", "", 0x046D, 0xC52B, "", "",
                                                    {}, "LED control", "", false, created);
  SessionCapture baseline;
  baseline.id = UUID::random();
  baseline.label = "Capture A";
  session.captures.push_back(baseline);
  ObservationEvent other;
  other.id = UUID::random();
  other.captureID = baseline.id;
  session.events.push_back(other);

  attachDirectAnalysis(direct, session, at(100));
  ASSERT_EQ(session.captures.size(), 2u);
  EXPECT_EQ(session.captures[1], direct.sessionCapture("Capture B", at(100)));
  EXPECT_EQ(session.events.size(), 3u);

  SessionCapture later;
  later.id = UUID::random();
  later.label = "Capture C";
  session.captures.push_back(later);
  direct.observations.pop_back();
  attachDirectAnalysis(direct, session, at(200));
  std::vector<std::string> labels;
  for (const SessionCapture& c : session.captures) labels.push_back(c.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Capture A", "Capture C", "Capture B"}));
  EXPECT_EQ(session.captures.back().importedAt, at(200));
  ASSERT_EQ(session.events.size(), 2u);
  EXPECT_EQ(session.events[0], other);
  EXPECT_EQ(session.events[1], direct.observationEvents(direct.discoveryCaptureID)[0]);
}

// The fuzz target's seed corpus is written by this test: with
// POLLWICK_WRITE_SEEDS=1 it writes the files, otherwise it checks that the
// checked-in files are what the writer writes today and that they load.
TEST(DirectAnalysisSession, FuzzSeedsAreWhatTheWriterWrites) {
  const auto folder = testing::sourceDir() / "fuzz/corpus/direct_analysis_session";
  DirectAnalysisSession sent = sampleSession();
  sent.discoverySessionID = *UUID::parse("71111111-2222-4333-8444-555555555555");
  json::Value otherKind = json::parse(sent.encoded());
  otherKind["format"] = "pollwick.discovery";
  const std::vector<std::pair<std::string, std::string>> seeds{
      {"session.pollwickdirect", sampleSession().encoded()},
      {"sent.pollwickdirect", sent.encoded()},
      {"other_kind.json", otherKind.dump(1)},
  };
  const char* write = std::getenv("POLLWICK_WRITE_SEEDS");
  for (const auto& [name, text] : seeds) {
    if (write != nullptr && std::string_view(write) == "1") {
      writeFileAtomically(folder / name, text);
      continue;
    }
    const Bytes stored = readFileLimited(folder / name, DirectAnalysisSession::maxFileBytes);
    EXPECT_EQ(std::string(stored.begin(), stored.end()), text) << name;
  }
  EXPECT_EQ(DirectAnalysisSession::load(folder / "sent.pollwickdirect"), sent);
}

TEST(DirectAnalysisSession, LoadRefusesFilesOverTheLimitBeforeReading) {
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const auto file = folder.path() / "s.pollwickdirect";
  writeFileAtomically(file, sampleSession().encoded());
  EXPECT_EQ(DirectAnalysisSession::load(file), sampleSession());
  std::filesystem::resize_file(file, DirectAnalysisSession::maxFileBytes + 1);  // sparse: nothing is written
  EXPECT_THROW(DirectAnalysisSession::load(file), FileSystemFailure);
}

}  // namespace pollwick::direct_analysis_session_test
