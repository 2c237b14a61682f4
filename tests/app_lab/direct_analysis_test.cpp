// Direct analysis in the workspace: sessions per device, loading and bad
// files, the arrival notes, the stage ladder, and the hand-off to the
// inspector and to command discovery. The probe runs are in
// concurrency/direct_probe_test.cpp.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lab_devices.hpp"
#include "direct_analysis_world.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "text_files.hpp"

namespace pollwick::direct_analysis_lab_test {
namespace fs = std::filesystem;
using testing::ConsoleLine;
using Level = ConsoleEntry::Level;

class DirectAnalysisLab : public testing::DirectAnalysisWorld {};

TEST_F(DirectAnalysisLab, SessionsAreNamedPerDeviceSelectedSavedAndTrashed) {
  const USBDevice widget = testing::listedDevice(1, "Widget", 0x0001);
  const USBDevice keys = testing::listedDevice(2, "Keys", 0x0002);
  const DirectAnalysisSession first = lab().createDirectSession(widget);
  const DirectAnalysisSession other = lab().createDirectSession(keys);
  lab().createDirectSession(widget);
  const DirectAnalysisSession third = lab().createDirectSession(widget);

  EXPECT_EQ(first.name, "Widget — Direct Analysis 1");
  EXPECT_EQ(other.name, "Keys — Direct Analysis 1");
  EXPECT_EQ(third.name, "Widget — Direct Analysis 3");
  EXPECT_EQ(lab().directSessions().size(), 4u);
  EXPECT_EQ(lab().directSessions().front(), third);
  EXPECT_EQ(lab().currentDirectID(), third.id);
  EXPECT_EQ(third.vendorID, 0x1209);
  EXPECT_EQ(third.productID, 0x0001);
  EXPECT_EQ(third.deviceName, "Widget");
  EXPECT_TRUE(third.runs.empty() && third.observations.empty() && !third.discoverySessionID);
  EXPECT_EQ(DirectAnalysisSession::load(sessionFile(third.id)), third);
  EXPECT_EQ(consoleLines().back(), (ConsoleLine{Level::info, "Created Direct Analysis session for Widget (1209:0001)."}));

  // Observations go to the current session and its file.
  lab().addLEDObservation(LEDState::on, ObservationCause::afterHostCommand, "lit");
  lab().addLEDObservation(LEDState::noChange, ObservationCause::unknown, "");
  const auto observations = lab().currentDirectSession()->observations;
  ASSERT_EQ(observations.size(), 2u);
  lab().deleteLEDObservation(observations[0].id);
  EXPECT_EQ(DirectAnalysisSession::load(sessionFile(third.id)).observations,
            std::vector<LEDObservation>{observations[1]});

  // Saved again: same place.
  DirectAnalysisSession renamed = other;
  renamed.name = "Renamed";
  lab().saveDirectSession(renamed);
  EXPECT_EQ(lab().directSessions()[2].name, "Renamed");

  // Trashing the current one selects the first left; the last leaves none.
  lab().trashDirectSession(third.id);
  EXPECT_FALSE(fs::exists(sessionFile(third.id)));
  EXPECT_EQ(lab().currentDirectID(), lab().directSessions().front().id);
  EXPECT_EQ(consoleLines().back(), (ConsoleLine{Level::info, "Moved the Direct Analysis session to the Trash."}));
  for (const auto& s : std::vector<DirectAnalysisSession>(lab().directSessions())) lab().trashDirectSession(s.id);
  EXPECT_EQ(lab().currentDirectID(), std::nullopt);
}

TEST_F(DirectAnalysisLab, StartLoadsNewestFirstAndSkipsBadFilesLeavingThem) {
  const Date created = Date::fromUnixSeconds(1'797'000'000);
  std::vector<UUID> ids;
  for (int i = 0; i < 3; ++i) {
    DirectAnalysisSession s = DirectAnalysisSession::make(UUID::random(), "S" + std::to_string(i), 0x1209, 1, "W",
                                                          false, created);
    s.modifiedAt = Date{created.sinceReferenceDate + (i == 1 ? 100 : i)};
    testing::writeFileText(sessionFile(s.id), s.encoded());
    ids.push_back(s.id);
  }
  const fs::path broken = folder("Direct") / "broken.pollwickdirect";
  testing::writeFileText(broken, "{\"format\": \"pollwick.direct\"");
  const fs::path large = folder("Direct") / "large.pollwickdirect";
  testing::writeFileText(large, "");
  fs::resize_file(large, DirectAnalysisSession::maxFileBytes + 1);

  start();
  std::vector<std::string> names;
  for (const auto& s : lab().directSessions()) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"S1", "S2", "S0"}));
  EXPECT_EQ(lab().currentDirectID(), ids[1]);
  EXPECT_TRUE(fs::exists(broken));
  EXPECT_EQ(fs::file_size(large), DirectAnalysisSession::maxFileBytes + 1);
  EXPECT_EQ(consoleLines(), (std::vector<ConsoleLine>{
                                {ConsoleEntry::Level::warning,
                                 "2 Direct Analysis sessions couldn't be read and were left out; the files stay in " +
                                     folder("Direct").string() + "."}}));
}

TEST_F(DirectAnalysisLab, ArrivalsOfTheCurrentSessionsDeviceAreNoted) {
  // Sessions for a device not yet connected; the second is current.
  lab().createDirectSession(testing::listedDevice(1, "Keys", 0x0002));
  const DirectAnalysisSession current = lab().createDirectSession(testing::listedDevice(1, "Widget", 0x0001));
  testing::connect(world(), testing::keyboardDevice());
  const USBDevice widget = testing::connect(world(), testing::widgetBuilder().build());
  for (const auto& s : lab().directSessions()) {
    EXPECT_EQ(s.connection.size(), s.id == current.id ? 1u : 0u) << s.name;
  }
  const ActivityEntry note = lab().currentDirectSession()->connection.back();
  EXPECT_EQ(note.kind, ActivityKind::connected);
  EXPECT_EQ(note.title, "Widget");
  EXPECT_EQ(note.detail, fmt::format("Linux reported the device (registry ID {}).", widget.id));
  EXPECT_EQ(DirectAnalysisSession::load(sessionFile(current.id)).connection.back(), note);
}

// ---- The stage ladder ----

struct Expected {
  DirectStage stage;
  StageState state;
  std::string detail;
};

struct LadderRow {
  std::string name;
  bool attached = false;
  std::optional<DirectProbeRun> run;
  std::vector<LEDState> observations;
  std::vector<CommandDefinition> commands;  // of a library profile of the row's IDs
  std::optional<DiscoveryReport> report;    // linked
  std::vector<Expected> expected;
};

ProbeStep step(ProbeStepKind kind, ProbeStepOutcome outcome) {
  ProbeStep s;
  s.id = UUID::random();
  s.kind = kind;
  s.outcome = outcome;
  return s;
}

InterfaceAccess access(std::int64_t number, bool opened) {
  InterfaceAccess a;
  a.number = number;
  a.opened = opened;
  return a;
}

// A run of the row's device whose probe gave the first four states.
DirectProbeRun ladderRun(std::uint16_t pid, std::vector<StageState> states, std::vector<ProbeStep> steps,
                         std::vector<InterfaceAccess> interfaces) {
  ProbeDeviceIdentity device;
  device.vendorID = 0x1209;
  device.productID = pid;
  DirectProbeRun run(UUID::random(), Date::fromUnixSeconds(1'797'000'000), {}, device);
  for (std::size_t i = 0; i < allDirectStages().size(); ++i) {
    run.stages.push_back({allDirectStages()[i], i < states.size() ? states[i] : StageState::yes,
                          "probe " + std::to_string(i)});
  }
  run.steps = std::move(steps);
  run.interfaces = std::move(interfaces);
  return run;
}

CommandDefinition ladderCommand(std::string name, CommandCategory category, VerificationStatus status) {
  CommandDefinition c;
  c.id = UUID::random();
  c.name = std::move(name);
  c.category = category;
  c.verification = status;
  return c;
}

CommandCandidate candidate(std::string event, TransferDirection direction, ConfidenceLevel confidence,
                           CandidateStatus status = CandidateStatus::candidate) {
  CommandCandidate c;
  c.relatedEvent = std::move(event);
  c.key.direction = direction;
  c.confidence = confidence;
  c.status = status;
  return c;
}

TEST_F(DirectAnalysisLab, StageLadder) {
  using S = DirectStage;
  using K = ProbeStepKind;
  using O = ProbeStepOutcome;
  constexpr auto yes = StageState::yes;
  constexpr auto no = StageState::no;
  constexpr auto untested = StageState::notTested;
  constexpr auto H2D = TransferDirection::hostToDevice;
  constexpr auto D2H = TransferDirection::deviceToHost;
  const std::string insufficient = "Not enough communication data to identify the LED control command.";
  const std::string noCandidate = "No LED command candidate.";

  DiscoveryReport candidates;
  candidates.candidates = {candidate("LED On Observed", H2D, ConfidenceLevel::moderate),
                           candidate("LED Off Observed", H2D, ConfidenceLevel::strong,
                                     CandidateStatus::supportedByEvidence),
                           candidate("LED On Observed", D2H, ConfidenceLevel::strong),
                           candidate("LED On Observed", H2D, ConfidenceLevel::low),
                           candidate("LED On Observed", H2D, ConfidenceLevel::strong, CandidateStatus::rejected),
                           candidate("LED Blink Observed", H2D, ConfidenceLevel::strong)};
  DiscoveryReport insufficientReport;
  insufficientReport.ledDataInsufficient = true;
  DirectProbeRun vendorTraffic = ladderRun(0x0110, {}, {}, {});
  vendorTraffic.transfers.push_back(TransferEvent{});

  const std::vector<LadderRow> rows = {
      {"no run, device attached", true, std::nullopt, {}, {}, std::nullopt,
       {{S::deviceDetected, yes, "Connected now."},
        {S::interfaceAccessible, untested, "Not analysed yet."},
        {S::standardRequestsAvailable, untested, "Not analysed yet."},
        {S::inDataReceived, untested, "Not analysed yet."},
        {S::vendorProtocolUnknown, yes, "No documented or verified vendor command for 1209:0101 in Device Profiles."},
        {S::ledCommandCandidate, no, noCandidate},
        {S::ledCommandVerified, no, "No documented or verified LED command."}}},
      {"no run, no device", false, std::nullopt, {}, {}, std::nullopt, {{S::deviceDetected, no, "Not connected."}}},
      {"a run that reached everything",
       false,
       ladderRun(0x0103, {yes, yes, yes, yes},
                 {step(K::osCache, O::data), step(K::control, O::data), step(K::control, O::zeroLength),
                  step(K::control, O::stall), step(K::bulkIn, O::data), step(K::interruptIn, O::timeout),
                  step(K::bulkIn, O::stall)},
                 {access(0, true), access(1, false), access(2, true)}),
       {},
       {},
       std::nullopt,
       {{S::deviceDetected, yes, "1209:0103 is in sysfs."},
        {S::interfaceAccessible, yes, "Opened interface 0, 2."},
        {S::standardRequestsAvailable, yes, "2 of 3 standard requests answered."},
        {S::inDataReceived, yes, "3 reads: 1 with data, 1 timed out."}}},
      {"a run that reached nothing keeps the probe's details",
       false,
       ladderRun(0x0104, {no, no, untested, untested}, {step(K::osCache, O::error)}, {access(0, false)}),
       {},
       {},
       std::nullopt,
       {{S::deviceDetected, no, "Not found in sysfs."},
        {S::interfaceAccessible, no, "probe 1"},
        {S::standardRequestsAvailable, untested, "probe 2"},
        {S::inDataReceived, untested, "probe 3"}}},
      {"profile commands",
       false,
       std::nullopt,
       {},
       {ladderCommand("LED on", CommandCategory::led, VerificationStatus::documented),
        ladderCommand("Ready", CommandCategory::indicator, VerificationStatus::verified),
        ladderCommand("Blink?", CommandCategory::led, VerificationStatus::candidate),
        ladderCommand("Lamp", CommandCategory::illumination, VerificationStatus::verified),
        ladderCommand("Glow?", CommandCategory::illumination, VerificationStatus::candidate),
        ladderCommand("Beep", CommandCategory::buzzer, VerificationStatus::verified)},
       std::nullopt,
       {{S::vendorProtocolUnknown, no, "4 documented or verified commands in Device Profiles."},
        {S::ledCommandCandidate, yes, "0 from Command Discovery, 1 in Device Profiles (not sendable)."},
        {S::ledCommandVerified, yes, "Ready"}}},
      {"a documented LED command is not yet verified",
       false,
       std::nullopt,
       {},
       {ladderCommand("LED on", CommandCategory::led, VerificationStatus::documented),
        ladderCommand("LED off", CommandCategory::indicator, VerificationStatus::documented),
        ladderCommand("Beep", CommandCategory::buzzer, VerificationStatus::verified)},
       std::nullopt,
       {{S::ledCommandVerified, untested, "Documented, not verified yet: LED on, LED off."}}},
      {"discovery candidates of the states seen",
       false,
       std::nullopt,
       {LEDState::on, LEDState::off, LEDState::noChange},
       {},
       candidates,
       {{S::ledCommandCandidate, yes, "2 from Command Discovery, 0 in Device Profiles (not sendable)."}}},
      {"a report short of data", false, std::nullopt, {}, {}, insufficientReport,
       {{S::ledCommandCandidate, no, insufficient}}},
      {"a state seen with only the probe's requests", false, std::nullopt, {LEDState::blinking}, {}, std::nullopt,
       {{S::ledCommandCandidate, no, insufficient}}},
      {"only inconclusive observations", false, std::nullopt, {LEDState::noChange, LEDState::undetermined}, {},
       std::nullopt, {{S::ledCommandCandidate, no, noCandidate}}},
      {"a state seen with other traffic", false, vendorTraffic, {LEDState::on}, {}, std::nullopt,
       {{S::ledCommandCandidate, no, noCandidate}}},
  };

  std::uint16_t pid = 0x0100;
  for (const LadderRow& row : rows) {
    SCOPED_TRACE(row.name);
    ++pid;
    if (row.attached) world().model->upsertDevice(testing::listedDevice(pid, "Device", pid));
    DirectAnalysisSession session = DirectAnalysisSession::make(UUID::random(), row.name, 0x1209, pid, "Device", false,
                                                                Date::fromUnixSeconds(1'797'000'000));
    if (row.run) session.runs.push_back(*row.run);
    for (LEDState state : row.observations) {
      session.observations.push_back(LEDObservation{UUID::random(), session.createdAt, state, {}, ""});
    }
    if (!row.commands.empty()) {
      DeviceProfile profile = testing::sendingProfile(pid);
      profile.commands = row.commands;
      lab().saveProfile(profile, "");
    }
    if (row.report) {
      session.discoverySessionID = UUID::random();
      lab().discoveryReports.update([&](auto& reports) { reports[*session.discoverySessionID] = *row.report; });
    }
    const std::vector<StageResult> stages = lab().directStageResults(session);
    ASSERT_EQ(stages.size(), 7u);
    for (std::size_t i = 0; i < stages.size(); ++i) EXPECT_EQ(stages[i].stage, allDirectStages()[i]);
    for (const Expected& e : row.expected) {
      const auto& got = stages[static_cast<std::size_t>(e.stage)];
      EXPECT_EQ(got.state, e.state) << rawValue(e.stage);
      EXPECT_EQ(got.detail, e.detail) << rawValue(e.stage);
    }
  }
}

// ---- The hand-off ----

// A session of the built-in profile's model (04A4:005B), with one run of two
// transfers (the second earlier) and two observations.
DirectAnalysisSession referenceSession() {
  const Date created = Date::fromUnixSeconds(1'797'460'000);
  DirectAnalysisSession s =
      DirectAnalysisSession::make(UUID::random(), "Reader — Direct Analysis 1", 0x04A4, 0x005B, "Reader", true, created);
  DirectProbeRun run(UUID::random(), Date{created.sinceReferenceDate + 10}, {}, {});
  for (int i = 0; i < 2; ++i) {
    TransferEvent t;
    t.id = static_cast<std::uint64_t>(7 + i);
    t.deviceKey = "04A4:005B@01200000";
    t.deviceLabel = i == 0 ? "Reader (04A4:005B)" : "Earlier label";
    t.wallClock = Date{created.sinceReferenceDate + 12 - i};
    t.origin = "Direct Analysis: GET_STATUS Device";
    run.transfers.push_back(t);
  }
  s.runs.push_back(run);
  s.observations = {LEDObservation{UUID::random(), Date{created.sinceReferenceDate + 11}, LEDState::on,
                                   ObservationCause::afterHostCommand, "lit"},
                    LEDObservation{UUID::random(), Date{created.sinceReferenceDate + 13}, LEDState::undetermined,
                                   ObservationCause::unknown, ""}};
  return s;
}

TEST_F(DirectAnalysisLab, TheCaptureOpensInTheInspectorWithoutAFile) {
  const DirectAnalysisSession session = referenceSession();
  const CaptureDocument document = lab().directCaptureDocument(session);
  EXPECT_EQ(document.id, session.discoveryCaptureID);
  EXPECT_EQ(document.name, "Reader — Direct Analysis 1 (Direct Analysis)");
  EXPECT_EQ(document.role, CaptureDocument::Role::action);
  EXPECT_EQ(document.createdAt, session.createdAt);
  EXPECT_EQ(document.sources, std::vector<CaptureSourceKind>{CaptureSourceKind::pollwickRequest});
  EXPECT_EQ(document.devices, (std::map<std::string, std::string>{{"04A4:005B@01200000", "Reader (04A4:005B)"}}));
  ASSERT_EQ(document.events.size(), 2u);
  EXPECT_EQ(document.events[0]->id, 2u);  // renumbered, then ordered by time
  EXPECT_EQ(document.events[0]->timestamp, 11);
  ASSERT_EQ(document.notes.size(), 4u);
  EXPECT_EQ(document.notes[0], "Only Pollwick's own standard requests and IN reads. Traffic of other apps isn't included.");
  EXPECT_EQ(document.droppedCount, 0);

  lab().showDirectTransfersInInspector(session);
  lab().showDirectTransfersInInspector(session);
  lab().waitForWrites();
  EXPECT_EQ(lab().sessions().size(), 1u);
  EXPECT_EQ(lab().sessions().front()->id, session.discoveryCaptureID);
  EXPECT_EQ(lab().inspectorCaptureID(), session.discoveryCaptureID);
  EXPECT_EQ(world().model->selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::inspector));
  EXPECT_FALSE(fs::exists(folder("Captures") / (session.discoveryCaptureID.text() + ".pollwickcapture")));
}

TEST_F(DirectAnalysisLab, SendingWithoutADeviceMakesASessionFromTheBuiltInProfileAndSendingAgainReplaces) {
  DirectAnalysisSession session = referenceSession();
  lab().saveDirectSession(session);
  lab().sendDirectAnalysisToDiscovery(session.id);
  settle();

  ASSERT_EQ(lab().discoverySessions().size(), 1u);
  const DiscoverySession made = lab().discoverySessions().front();
  EXPECT_EQ(made.name, session.name);
  EXPECT_EQ(made.deviceName, "Reader");
  EXPECT_EQ(made.purpose, "LED control (Direct Analysis on this computer)");
  EXPECT_TRUE(made.isBiometricDevice);
  EXPECT_EQ(made.interfaces, lab().builtInProfiles().front().interfaces);
  EXPECT_EQ(lab().currentDiscoveryID(), made.id);
  EXPECT_EQ(lab().currentDirectSession(), std::nullopt);
  EXPECT_EQ(lab().directSessions().front().discoverySessionID, made.id);
  EXPECT_TRUE(fs::exists(folder("Captures") / (session.discoveryCaptureID.text() + ".pollwickcapture")));
  EXPECT_EQ(consoleLines().back(), (ConsoleLine{Level::info, "Sent 2 transfers and 2 observations to Command Discovery."}));
  EXPECT_TRUE(lab().discoveryReports().contains(made.id));  // the analysis ran

  // Another capture joins; sending again replaces the first hand-off.
  const auto other = testing::labCapture("Other", {});
  lab().storeCapture(other, false);
  lab().addCaptureToDiscoverySession(other->id, made.id, SessionCaptureRole::baseline);
  lab().sendDirectAnalysisToDiscovery(session.id);
  settle();
  ASSERT_EQ(lab().discoverySessions().size(), 1u);
  const DiscoverySession again = lab().discoverySessions().front();
  ASSERT_EQ(again.captures.size(), 2u);
  EXPECT_EQ(again.captures[1].id, session.discoveryCaptureID);
  EXPECT_EQ(again.captures[1].label, "Capture A");
  EXPECT_EQ(again.captures[1].condition, "Direct Analysis on this computer");
  EXPECT_EQ(again.events.size(), 2u);
  EXPECT_EQ(linesStartingWith("Sent 2 transfers"), 2u);
}

TEST_F(DirectAnalysisLab, SendingWithADeviceWaitsForItsSessionAndLinksTheSessionAsItIsThen) {
  const USBDevice widget = testing::connect(world(), testing::widgetBuilder().build());
  const DirectAnalysisSession session = lab().createDirectSession(widget);
  lab().addLEDObservation(LEDState::on, ObservationCause::afterHostCommand, "");
  bool done = false;
  lab().sendDirectAnalysisToDiscovery(session.id, [&] { done = true; });
  // While the new session waits for the device's interfaces, the user goes on.
  ASSERT_FALSE(done);
  lab().addLEDObservation(LEDState::off, ObservationCause::afterHostCommand, "");
  testing::awaitOnMain(world(), [&] { return done; });
  settle();

  const DirectAnalysisSession linked = *lab().currentDirectSession();
  EXPECT_EQ(linked.observations.size(), 2u);
  ASSERT_TRUE(linked.discoverySessionID.has_value());
  const DiscoverySession made = *lab().currentDiscoverySession();
  EXPECT_EQ(made.id, *linked.discoverySessionID);
  EXPECT_EQ(made.purpose, "LED control (Direct Analysis on this computer)");
  EXPECT_EQ(made.interfaces.size(), 2u);
  EXPECT_EQ(made.events.size(), 1u);  // what was sent
  EXPECT_EQ(DirectAnalysisSession::load(sessionFile(session.id)), linked);
  EXPECT_EQ(linesStartingWith("Created Command Discovery session "), 1u);
  EXPECT_EQ(linesStartingWith("Sent 0 transfers and 1 observation to Command Discovery."), 1u);
}

}  // namespace pollwick::direct_analysis_lab_test
