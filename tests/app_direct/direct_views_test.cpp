// The direct-analysis views without widgets: the activity list and the
// detailed log (order, live entries of the probed session only, counts over
// everything), the activity row's looks and codes, the LED notice and rows,
// the command information (matching profiles, counts, cards) and the detail
// pane (the blob shown, the step of the last run, the transfer texts, the
// hex tab), with the texts adapted to Linux; the LED actions on a real Lab.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../app_lab/lab_devices.hpp"
#include "../app_lab/lab_world.hpp"
#include "pollwick/app_direct/direct_views.hpp"
#include "pollwick/app_direct/direct_workspace.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/profiles/built_in_profiles.hpp"

namespace pollwick::direct_views_test {

using namespace direct_pane;

Date at(std::int64_t seconds) { return Date::fromUnixSeconds(1'797'460'000 + seconds); }

ActivityEntry entry(std::int64_t seconds, ActivityKind kind, std::string title,
                    std::optional<std::int32_t> ioReturn = std::nullopt) {
  ActivityEntry e;
  e.id = UUID::random();
  e.date = at(seconds);
  e.kind = kind;
  e.title = std::move(title);
  e.ioReturn = ioReturn;
  return e;
}

DirectAnalysisSession session(std::uint16_t vid = 0x05F3, std::uint16_t pid = 0x0007) {
  return DirectAnalysisSession::make(UUID::random(), "Keys — Direct Analysis 1", vid, pid, "Keys", false, at(0));
}

DirectProbeRun run(std::vector<ActivityEntry> activity = {}) {
  DirectProbeRun r(UUID::random(), at(0), DirectProbeOptions{}, {});
  r.activity = std::move(activity);
  return r;
}

std::vector<std::string> titles(const std::vector<ActivityEntry>& entries) {
  std::vector<std::string> out;
  for (const ActivityEntry& e : entries) out.push_back(e.title);
  return out;
}

TEST(DirectActivity, KindsLookAsTheirGroupAndOnlyANonZeroCodeIsShownUnsigned) {
  for (ActivityKind kind : allActivityKinds()) {
    SCOPED_TRACE(std::string(rawValue(kind)));
    const KindLook look = kindLook(kind);
    EXPECT_FALSE(look.symbol.empty());
    // Orange exactly for the warnings, red exactly for the errors.
    EXPECT_EQ(look.tone == Tone::orange, isWarning(kind));
    EXPECT_EQ(look.tone == Tone::red, isError(kind));
    EXPECT_EQ(look.tone == Tone::green, kind == ActivityKind::responseReceived);
  }
  EXPECT_EQ(kindLook(ActivityKind::timeout).symbol, "clock.badge.exclamationmark");
  EXPECT_EQ(kindLook(ActivityKind::skipped).symbol, "forward");
  EXPECT_EQ(title(ActivityKind::interfaceClosed), "Interface Released");

  struct Case {
    std::optional<std::int32_t> code;
    std::optional<std::string> shown;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {0, std::nullopt},
      // Linux's names for the result, not another system's codes.
      {-536870208, "LIBUSB_ERROR_NO_DEVICE"},
      {static_cast<std::int32_t>(0xE00002BC), "LIBUSB_ERROR_IO"},
      {static_cast<std::int32_t>(0xE000404F), "LIBUSB_ERROR_PIPE"},
      {5, "0x00000005"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rowIOReturnText(entry(0, ActivityKind::requestFailed, "x", c.code)), c.shown);
  }
}

TEST(DirectActivity, TheListTakesTheLastRunOrTheProbedSessionsLiveEntriesWithTheConnectionOldestFirst) {
  DirectAnalysisSession a = session();
  a.runs.push_back(run({entry(1, ActivityKind::connected, "old run")}));
  a.runs.push_back(run({entry(10, ActivityKind::connected, "last 10"), entry(30, ActivityKind::note, "last 30"),
                        entry(30, ActivityKind::note, "last 30b")}));
  a.connection = {entry(20, ActivityKind::disconnected, "unplugged"), entry(30, ActivityKind::connected, "plugged")};

  // No probe: the last run only, stable on equal dates (run before connection).
  EXPECT_EQ(titles(activityEntries(a, {})),
            (std::vector<std::string>{"last 10", "unplugged", "last 30", "last 30b", "plugged"}));

  // A probes: its live entries replace every run.
  const std::vector<ActivityEntry> live = {entry(40, ActivityKind::readAttempt, "live 40"),
                                           entry(5, ActivityKind::connected, "live 5")};
  const LiveActivity probingA{true, a.id, &live};
  EXPECT_EQ(titles(activityEntries(a, probingA)),
            (std::vector<std::string>{"live 5", "unplugged", "plugged", "live 40"}));

  // B is shown while A is probed: B's lists hold nothing of A's probe.
  DirectAnalysisSession b = session();
  b.runs.push_back(run({entry(2, ActivityKind::note, "b run")}));
  EXPECT_EQ(titles(activityEntries(b, probingA)), (std::vector<std::string>{"b run"}));
  EXPECT_EQ(titles(detailedLog(&b, probingA, false).entries), (std::vector<std::string>{"b run"}));
  // Live entries kept after the probe ended belong to no list.
  EXPECT_EQ(titles(activityEntries(a, LiveActivity{false, a.id, &live})).front(), "last 10");

  // Nothing at all: the empty state's list.
  EXPECT_TRUE(activityEntries(session(), {}).empty());
  DirectAnalysisSession pluggedOnly = session();
  pluggedOnly.connection = {entry(3, ActivityKind::connected, "plugged")};
  EXPECT_EQ(titles(activityEntries(pluggedOnly, {})), (std::vector<std::string>{"plugged"}));
}

TEST(DirectActivity, TheLogHoldsEveryRunNewestFirstAndCountsEverythingWhateverTheSwitch) {
  DirectAnalysisSession a = session();
  a.runs.push_back(run({entry(1, ActivityKind::timeout, "t1"), entry(2, ActivityKind::requestCompleted, "done")}));
  a.runs.push_back(run({entry(3, ActivityKind::accessDenied, "denied"), entry(3, ActivityKind::note, "note")}));
  a.connection = {entry(0, ActivityKind::connected, "plugged")};
  const std::vector<ActivityEntry> live = {entry(4, ActivityKind::responseReceived, "live")};

  const DetailedLog all = detailedLog(&a, LiveActivity{true, a.id, &live}, false);
  EXPECT_EQ(titles(all.entries), (std::vector<std::string>{"live", "denied", "note", "done", "t1", "plugged"}));
  EXPECT_EQ(logCounts(all.warnings, all.errors), "1 warning · 1 error");

  const DetailedLog problems = detailedLog(&a, LiveActivity{true, a.id, &live}, true);
  EXPECT_EQ(titles(problems.entries), (std::vector<std::string>{"denied", "t1"}));
  EXPECT_EQ(problems.warnings, all.warnings);
  EXPECT_EQ(problems.errors, all.errors);

  const DetailedLog none = detailedLog(nullptr, {}, false);
  EXPECT_TRUE(none.entries.empty());
  EXPECT_EQ(logCounts(none.warnings, none.errors), "0 warnings · 0 errors");
}

TEST(DirectLED, TheNoticeNeedsAConclusiveObservationAndOnlyOwnRequests) {
  const auto observed = [](LEDState state, std::string note = {}) {
    return LEDObservation{UUID::random(), at(5), state, ObservationCause::usbPowerOrConnect, std::move(note)};
  };
  DirectProbeRun foreign = run();
  foreign.transfers.push_back(testing::transferAt(1.0));

  struct Case {
    const char* name;
    std::vector<LEDState> states;
    bool foreignTransfer;
    bool notice;
  };
  const std::vector<Case> cases = {
      {"nothing observed", {}, false, false},
      {"no change and can't tell", {LEDState::noChange, LEDState::undetermined}, false, false},
      {"on, no runs", {LEDState::on}, false, true},
      {"blinking, another program's transfer", {LEDState::blinking}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectAnalysisSession s = session();
    for (LEDState state : c.states) s.observations.push_back(observed(state));
    if (c.foreignTransfer) s.runs.push_back(foreign);
    EXPECT_EQ(showsInsufficientData(s), c.notice);
  }

  DirectAnalysisSession s = session();
  s.observations = {observed(LEDState::on, "green"), observed(LEDState::off)};
  const auto rows = observationRows(s);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].symbol, "lightbulb.fill");
  EXPECT_EQ(rows[0].state, "LED On Confirmed");
  EXPECT_EQ(rows[0].cause, "· USB Power / Connection");
  EXPECT_EQ(rows[0].note, "— green");
  EXPECT_EQ(rows[1].note, std::nullopt);
}

CommandDefinition command(std::string name, Bytes payload = {}, std::string source = {},
                          VerificationStatus status = VerificationStatus::candidate) {
  CommandDefinition c;
  c.id = UUID::random();
  c.name = std::move(name);
  c.vendorID = 0x05F3;
  c.productID = 0x0007;
  c.transport = CommandTransport::bulkOut();
  c.payload = std::move(payload);
  c.sourceReference = std::move(source);
  c.verification = status;
  return c;
}

DeviceProfile profile(std::string name, std::uint16_t vid, std::uint16_t pid, std::vector<CommandDefinition> commands) {
  DeviceProfile p;
  p.id = UUID::random();
  p.name = std::move(name);
  p.vendorID = vid;
  p.productID = pid;
  p.commands = std::move(commands);
  return p;
}

TEST(DirectCommandInformation, MatchingProfilesInOrderEveryCommandAndTheCounts) {
  DirectAnalysisSession s = session();
  s.runs = {run(), run()};
  CommandDefinition other = command("Blink", {0x01, 0xAB}, "SDK 2.1", VerificationStatus::rejected);
  other.vendorID = 0x1234;
  other.expectedResponse = ResponseExpectation{};
  const std::vector<DeviceProfile> user = {
      profile("First", 0x05F3, 0x0007, {command("Status"), other}),
      profile("Same vendor", 0x05F3, 0x0008, {command("Never")}),
      profile("Second", 0x05F3, 0x0007, {command("Reset", {}, "Manual p. 4")}),
  };
  const CommandInformation info = commandInformation(s, user, BuiltInProfiles::all());
  ASSERT_EQ(info.sources.size(), 3u);
  EXPECT_EQ(info.sources[0], (SourceRow{"Read on this computer",
                                        "Descriptors, standard request results and IN reads of the runs in this "
                                        "session.",
                                        2, "desktopcomputer"}));
  EXPECT_EQ(info.sources[1].count, 0);
  EXPECT_EQ(info.sources[2].count, 2);
  EXPECT_EQ(info.emptyText, std::nullopt);
  ASSERT_EQ(info.cards.size(), 3u);
  EXPECT_EQ(info.cards[0].name, "Status");
  EXPECT_EQ(info.cards[1].name, "Blink");
  EXPECT_EQ(info.cards[2].profileName, "Second");

  const CommandCard& blink = info.cards[1];
  EXPECT_EQ(blink.badge, "Rejected");
  EXPECT_EQ(blink.profileName, "First");
  const std::vector<device_texts::Fact> expected = {
      {"Device", "1234:0007", {}},          {"Transport", other.transport.summary(), {}},
      {"Payload", "01 AB", {}},             {"Expected response", "Defined", {}},
      {"Source", "SDK 2.1", {}},            {"Safety", "Read Only", {}},
  };
  EXPECT_EQ(blink.rows, expected);
  EXPECT_EQ(info.cards[0].rows[2].value, "—");
  EXPECT_EQ(info.cards[0].rows[3].value, "—");
  EXPECT_EQ(info.cards[0].rows[4].value, "None (observed on this computer or entered by hand)");

  // A saved copy of a built-in profile counts in both lists.
  DeviceProfile copy = BuiltInProfiles::referenceProfile();
  copy.commands = {command("Copied")};
  DirectAnalysisSession reference = session(copy.vendorID, copy.productID);
  const CommandInformation both = commandInformation(reference, {copy}, BuiltInProfiles::all());
  EXPECT_EQ(both.sources[1].count, 2);
  EXPECT_EQ(both.cards.size(), 1u);
}

TEST(DirectCommandInformation, TheReferenceDeviceAloneOrNoProfileGivesTheEmptyText) {
  const DeviceProfile reference = BuiltInProfiles::referenceProfile();
  const DirectAnalysisSession s = session(reference.vendorID, reference.productID);
  const CommandInformation info = commandInformation(s, {}, BuiltInProfiles::all());
  EXPECT_EQ(info.sources[0].count, 0);
  EXPECT_EQ(info.sources[1].count, 1);
  EXPECT_EQ(info.sources[2].count, 0);
  EXPECT_EQ(info.emptyText, "No command is known for " + s.vidPidText() +
                                ". The vendor protocol is unknown, so no LED command can be sent.");

  const CommandInformation none = commandInformation(session(0x0001, 0x00AB), {}, BuiltInProfiles::all());
  EXPECT_EQ(none.sources[1].count, 0);
  EXPECT_TRUE(none.cards.empty());
  EXPECT_EQ(none.emptyText, "No command is known for 0001:00AB. The vendor protocol is unknown, so no LED command "
                            "can be sent.");
}

DescriptorBlob blob(std::string title, Bytes bytes, std::string note = {}) {
  DescriptorBlob b;
  b.title = std::move(title);
  b.kind = DescriptorBufferKind::string;
  b.bytes = std::move(bytes);
  b.note = std::move(note);
  return b;
}

TEST(DirectDetail, TheShownBlobIsTheFirstWithTheIDElseTheFirst) {
  const std::vector<DescriptorBlob> blobs = {blob("String 0", {4, 3, 9, 4}), blob("String 1", {4, 3, 'A', 0}, "iProduct"),
                                             blob("String 1", {4, 3, 'B', 0})};
  EXPECT_EQ(shownBlob({}, std::nullopt), nullptr);
  EXPECT_EQ(shownBlob(blobs, std::nullopt), &blobs[0]);
  EXPECT_EQ(shownBlob(blobs, std::string("gone-18")), &blobs[0]);
  // Two blobs of the same title and size share one id: the first is shown.
  EXPECT_EQ(blobs[1].id(), blobs[2].id());
  EXPECT_EQ(shownBlob(blobs, blobs[2].id()), &blobs[1]);
  EXPECT_EQ(blobEntryText(blobs[1]), "String 1 · iProduct");
  EXPECT_EQ(blobEntryText(blobs[0]), "String 0");
}

ProbeStep step(ProbeStepOutcome outcome) {
  ProbeStep s;
  s.id = UUID::random();
  s.name = "Device descriptor";
  s.outcome = outcome;
  return s;
}

TEST(DirectDetail, TheStepIsLookedUpInTheLastRunOnly) {
  DirectAnalysisSession s = session();
  EXPECT_EQ(selectedStep(s, UUID::random()), nullptr);
  s.runs = {run(), run()};
  s.runs[0].steps = {step(ProbeStepOutcome::data)};
  s.runs[1].steps = {step(ProbeStepOutcome::timeout)};
  EXPECT_EQ(selectedStep(s, std::nullopt), nullptr);
  EXPECT_EQ(selectedStep(s, s.runs[0].steps[0].id), nullptr);
  EXPECT_EQ(selectedStep(s, s.runs[1].steps[0].id), &s.runs[1].steps[0]);
}

TEST(DirectDetail, TransferTextsAndTheHexTabFollowTheStep) {
  ProbeStep control = step(ProbeStepOutcome::data);
  control.setup = SetupPacket::fromBytes(Bytes{0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00});
  control.endpoint = 0;
  control.requested = 18;
  control.received = 18;
  control.bytes = Bytes(18, 0x12);
  control.duration = 0.00125;
  control.decoded = {"bLength: 18"};
  TransferTexts t = transferTexts(control);
  EXPECT_EQ(t.kind, "Control (EP0)");
  EXPECT_EQ(t.setupBytes, "SETUP 80 06 00 01 00 00 12 00");
  EXPECT_EQ(t.setupLine, "GET_DESCRIPTOR · Device · wValue 0x0100 · wIndex 0x0000 · wLength 18");
  EXPECT_EQ(t.endpoint, std::nullopt);
  EXPECT_EQ(t.outcome, "Data Received");
  EXPECT_EQ(t.ioReturn, "Result LIBUSB_SUCCESS");
  EXPECT_EQ(t.received, "Received 18 of 18 bytes");
  EXPECT_EQ(t.duration, "1.250 ms");
  EXPECT_EQ(t.decoded, control.decoded);
  EXPECT_EQ(hexContent(&control), HexContent::bytes);

  ProbeStep cache = step(ProbeStepOutcome::data);
  cache.kind = ProbeStepKind::osCache;
  t = transferTexts(cache);
  EXPECT_EQ(t.kind, "Kernel Cache");
  EXPECT_EQ(t.setupBytes, std::nullopt);
  EXPECT_EQ(t.endpoint, std::nullopt);
  EXPECT_EQ(t.duration, std::nullopt);

  ProbeStep timedOut = step(ProbeStepOutcome::timeout);
  timedOut.kind = ProbeStepKind::interruptIn;
  timedOut.endpoint = 0x81;
  timedOut.ioReturn = -536870186;
  timedOut.requested = 8;
  timedOut.reason = "No answer in 500 ms";
  t = transferTexts(timedOut);
  EXPECT_EQ(t.endpoint, "Endpoint 0x81");
  EXPECT_EQ(t.outcome, "Timeout (no response)");
  EXPECT_EQ(t.ioReturn, "Result LIBUSB_ERROR_TIMEOUT");
  EXPECT_EQ(t.received, "Received 0 of 8 bytes");
  EXPECT_EQ(t.reason, "No answer in 500 ms");
  EXPECT_EQ(hexContent(&timedOut), HexContent::noBytes);

  EXPECT_EQ(transferTexts(step(ProbeStepOutcome::stall)).outcome, "STALL");
  ProbeStep empty = step(ProbeStepOutcome::zeroLength);
  empty.bytes = Bytes{};
  EXPECT_EQ(transferTexts(empty).outcome, "Zero-Length Response");
  EXPECT_EQ(hexContent(&empty), HexContent::noBytes);

  ProbeStep withheld = step(ProbeStepOutcome::data);
  withheld.received = 512;
  withheld.withheldReason = "Biometric device: received bytes over 64 B aren't kept (Probe Options).";
  EXPECT_EQ(transferTexts(withheld).withheld, withheld.withheldReason);
  EXPECT_EQ(hexContent(&withheld), HexContent::bytesNotKept);
  EXPECT_EQ(hexContent(nullptr), HexContent::noBytes);
}

class DirectLEDActionsTest : public testing::LabWorldTest {};

TEST_F(DirectLEDActionsTest, AStateButtonStoresWithTheCauseEmptiesTheNoteAndTrashDeletesAtOnce) {
  DirectWorkspace workspace(*world().model);
  workspace.observationCause.set(ObservationCause::usbPowerOrConnect);
  workspace.observationNote.set("after plugging in");
  // No session: nothing is stored, the note is emptied all the same.
  workspace.recordObservation(LEDState::on);
  EXPECT_EQ(workspace.observationNote(), "");
  EXPECT_TRUE(lab().directSessions().empty());

  const USBDevice keys = testing::connect(world(), testing::keyboardDevice());
  workspace.createSession(keys);
  workspace.observationNote.set("after plugging in");
  workspace.recordObservation(LEDState::on);
  workspace.recordObservation(LEDState::noChange);
  std::optional<DirectAnalysisSession> current = lab().currentDirectSession();
  ASSERT_TRUE(current);
  ASSERT_EQ(current->observations.size(), 2u);
  EXPECT_EQ(current->observations[0].state, LEDState::on);
  EXPECT_EQ(current->observations[0].cause, ObservationCause::usbPowerOrConnect);
  EXPECT_EQ(current->observations[0].note, "after plugging in");
  EXPECT_EQ(current->observations[1].note, "");
  EXPECT_EQ(workspace.observationCause(), ObservationCause::usbPowerOrConnect);
  EXPECT_TRUE(showsInsufficientData(*current));

  workspace.deleteObservation(current->observations[0].id);
  current = lab().currentDirectSession();
  ASSERT_EQ(current->observations.size(), 1u);
  EXPECT_FALSE(showsInsufficientData(*current));
}

TEST_F(DirectLEDActionsTest, OpenDeviceProfilesSelectsTheLibraryOnce) {
  DirectWorkspace workspace(*world().model);
  int changes = 0;
  Connection token = world().model->selection.connectChange([&] { ++changes; });
  workspace.openProfiles();
  EXPECT_EQ(world().model->selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::profiles));
  workspace.openProfiles();
  EXPECT_EQ(changes, 1);
}

}  // namespace pollwick::direct_views_test
