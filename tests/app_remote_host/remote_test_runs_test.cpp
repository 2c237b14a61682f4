// Test runs for a client: the list, the checks before the user is asked,
// the consent request and its answers, the run with its phases and masked
// log, the result's copy (responses withheld, shortened when very large),
// stops, a client's disconnect, and the run's question in the main
// window's count. The real runner on the simulated bus, in virtual time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../app_lab/lab_devices.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_remote_host/remote_test_runs.hpp"
#include "pollwick/app_shell/workspace_selection.hpp"
#include "pollwick/remote_wire/json_payload.hpp"
#include "remote_host_world.hpp"

namespace pollwick::remote_test_runs_test {

using namespace std::chrono_literals;
using remote_host_world::Level;
using remote_host_world::World;
using Phase = TestRunPhase;

const std::string keyA(32, 'a');
const std::string keyB(32, 'b');

RemoteRequester pad(bool payloadsShared = false) {
  return RemoteRequester{"Pad", keyA, PermissionLevel::testAutomation, payloadsShared};
}
RemoteRequester other() { return RemoteRequester{"Tablet", keyB, PermissionLevel::testAutomation, false}; }

TestStep confirmStep(std::string question) {
  TestStep s = TestStep::make(TestStep::Confirm{std::move(question)});
  s.timeoutMs = 600000;
  return s;
}
TestStep commandStep(const CommandDefinition& command) { return TestStep::make(TestStep::Command{command.id}); }

// One start request as the client sees it: the progress, then the answer.
struct Request {
  std::vector<Phase> progress;
  std::optional<Phase> answer;
  std::vector<Phase::Kind> kinds() const {
    std::vector<Phase::Kind> out;
    for (const Phase& p : progress) out.push_back(p.kind());
    return out;
  }
  // Everything the client received, as the wire carries it.
  std::string wireText() const {
    std::string out;
    for (const Phase& p : progress) {
      const Bytes b = jsonPayload(TestRunUpdate{1, false, p});
      out.append(b.begin(), b.end());
    }
    if (answer) {
      const Bytes b = jsonPayload(TestRunUpdate{1, true, *answer});
      out.append(b.begin(), b.end());
    }
    return out;
  }
};

std::string refusal(const std::optional<Phase>& p) {
  if (!p) return "(none)";
  if (const auto* r = std::get_if<Phase::Refused>(&p->value)) return "refused: " + r->reason;
  if (const auto* f = std::get_if<Phase::Failed>(&p->value)) return "failed: " + f->reason;
  return "other";
}

struct Runs {
  World w;
  USBDevice widget;
  DeviceProfile profile;

  explicit Runs(World::Options options = {}) : w(std::move(options)) {
    widget = testing::connect(w.app, testing::widgetBuilder().build());
    testing::answerVendorOut(*w.app.bus, widget.id);
    DeviceProfile p = testing::sendingProfile(0x0001);
    p.commands = {testing::verifiedCommand("LED on", 0x0001, CommandTransport::control({0x40, 0x01, 1, 0, 0}))};
    profile = keep(std::move(p));
  }
  Lab& lab() { return w.model().lab(); }
  DeviceProfile keep(DeviceProfile p) {
    const UUID id = p.id;
    lab().saveProfile(std::move(p), "");
    return *lab().profile(id);
  }
  TestSequence save(std::string name, std::vector<TestStep> steps, const DeviceProfile* under = nullptr) {
    TestSequence s =
        TestSequence::make(UUID::random(), std::move(name), (under ? *under : profile).id, std::move(steps), true, 600);
    lab().saveSequence(s);
    return s;
  }
  std::shared_ptr<Request> start(const UUID& sequence, std::uint64_t device, const RemoteRequester& who = pad()) {
    auto r = std::make_shared<Request>();
    w.host->dataSource()->runTest(
        sequence, device, who, [r](Phase p) { r->progress.push_back(std::move(p)); },
        [r](Phase p) { r->answer = std::move(p); });
    w.run();
    return r;
  }
  Phase stop(const RemoteRequester& who) {
    std::optional<Phase> answer;
    w.host->dataSource()->stopTest(who, "why", [&](Phase p) { answer = std::move(p); });
    w.run();
    return answer.value_or(Phase{Phase::Refused{"no answer"}});
  }
  void answerOldest(bool yes) {
    ASSERT_FALSE(w.host->approvals().empty());
    w.host->answerApproval(w.host->approvals().front().id, yes);
    w.run();
  }
  void await(const std::function<bool()>& done) { testing::awaitOnMain(w.app, done, 1ms); }
  // Starts a run of the sequence on the widget, allows it and waits for its
  // answer (a sequence without questions).
  std::shared_ptr<Request> runAllowed(const TestSequence& s, const RemoteRequester& who) {
    auto request = start(s.id, widget.id, who);
    answerOldest(true);
    await([&] { return request->answer.has_value(); });
    return request;
  }
  PendingConfirmation question() {
    await([&] { return lab().pendingConfirmation().has_value(); });
    return *lab().pendingConfirmation();
  }
  void answerQuestion(bool yes) {
    const PendingConfirmation q = question();
    q.answer(yes);
    lab().pendingConfirmation.set(std::nullopt);
  }
  // Starts a run on the computer that waits on its question.
  std::optional<std::optional<StoredTestRun>> local;
  void startLocal(const TestSequence& s) {
    lab().runSequence(s, widget, {}, [this](std::optional<StoredTestRun> r) { local = std::move(r); });
    (void)question();
  }
  std::vector<std::pair<Level, std::string>> remoteLines() {
    std::vector<std::pair<Level, std::string>> out;
    for (const auto& [level, message] : w.console()) {
      if (message.rfind("Remote Lab: ", 0) == 0) out.emplace_back(level, message);
    }
    return out;
  }
};

const TestResultFile& finished(const std::optional<Phase>& p) {
  static const TestResultFile none;
  const auto* f = p ? std::get_if<Phase::Finished>(&p->value) : nullptr;
  EXPECT_NE(f, nullptr) << refusal(p);
  return f ? f->result : none;
}

TEST(RemoteTestRuns, TheListJudgesEachSequenceAgainstTheDeviceOnlyWhenOneIsConnected) {
  Runs r;
  DeviceProfile elsewhere = testing::sendingProfile(0x0002);
  elsewhere = r.keep(elsewhere);
  const TestSequence mine = r.save("Mine", {confirmStep("Ready?"), TestStep::make(TestStep::Marker{"m"})});
  const TestSequence theirs = r.save("Theirs", {confirmStep("Ready?")}, &elsewhere);
  DeviceProfile lost = testing::sendingProfile(0x0003);
  const TestSequence orphan = r.save("Orphan", {}, &lost);
  // A widget whose product ID isn't reported.
  USBDevice unreported = r.widget;
  unreported.id = 77;
  unreported.productID = Observed<std::uint16_t>::unavailable();
  r.w.model().upsertDevice(unreported);

  const auto list = [&](std::optional<std::uint64_t> device) {
    std::vector<std::string> out;
    r.w.host->dataSource()->sequences(device, pad(), [&](std::vector<RemoteSequenceSummary> list) {
      for (const auto& s : list) out.push_back(s.name + ": " + s.notRunnableReason.value_or("-"));
    });
    r.w.run();
    return out;
  };
  const std::vector<std::string> unjudged{"Mine: -", "Theirs: -",
                                          "Orphan: The sequence's profile isn't in this computer's library."};
  EXPECT_EQ(list(std::nullopt), unjudged);
  EXPECT_EQ(list(999), unjudged) << "a device that isn't connected is no device";
  EXPECT_EQ(list(r.widget.id),
            (std::vector<std::string>{"Mine: -", "Theirs: The sequence's profile is for 1209:0002, not this device.",
                                      "Orphan: The sequence's profile isn't in this computer's library."}));
  EXPECT_EQ(list(77), (std::vector<std::string>{"Mine: The sequence's profile is for 1209:0001, not this device.",
                                                "Theirs: The sequence's profile is for 1209:0002, not this device.",
                                                "Orphan: The sequence's profile isn't in this computer's library."}));

  std::vector<RemoteSequenceSummary> summaries;
  r.w.host->sequences(std::nullopt, pad(), [&](std::vector<RemoteSequenceSummary> s) { summaries = std::move(s); });
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_EQ(summaries[0].id, mine.id);
  EXPECT_EQ(summaries[0].profileID, r.profile.id);
  EXPECT_EQ(summaries[0].profileName, r.profile.name);
  EXPECT_EQ(summaries[0].stepCount, 2);
  EXPECT_EQ(summaries[0].vendorID, 0x1209);
  EXPECT_EQ(summaries[0].productID, 0x0001);
  EXPECT_EQ(summaries[2].profileID, lost.id);
  EXPECT_FALSE(summaries[2].profileName || summaries[2].vendorID || summaries[2].productID);
}

TEST(RemoteTestRuns, EachCheckRefusesInItsOrderAndNobodyIsAsked) {
  Runs r;
  DeviceProfile elsewhere = r.keep(testing::sendingProfile(0x0002));
  DeviceProfile lost = testing::sendingProfile(0x0003);
  const TestSequence ready = r.save("Ready", {confirmStep("Ready?")});
  const TestSequence wrongDevice = r.save("Wrong", {confirmStep("Ready?")}, &elsewhere);
  const TestSequence orphan = r.save("Orphan", {}, &lost);
  USBDevice unreported = r.widget;
  unreported.id = 77;
  unreported.productID = Observed<std::uint16_t>::unavailable();
  r.w.model().upsertDevice(unreported);

  struct Case {
    UUID sequence;
    std::uint64_t device;
    std::string answer;
  };
  const std::vector<Case> cases{
      {UUID::random(), 999, "refused: Device not connected."},
      {UUID::random(), r.widget.id, "refused: The sequence isn't on the computer."},
      {orphan.id, r.widget.id, "refused: The sequence's profile isn't in this computer's library."},
      {wrongDevice.id, r.widget.id, "refused: The sequence's profile is for 1209:0002, not 1209:0001."},
      {ready.id, 77, "refused: The sequence's profile is for 1209:0001, not 1209:????."},
  };
  for (const Case& c : cases) {
    const auto request = r.start(c.sequence, c.device);
    EXPECT_EQ(refusal(request->answer), c.answer);
    EXPECT_TRUE(request->progress.empty()) << c.answer;
  }
  // A run started on the computer is running: refused, nobody asked.
  r.startLocal(r.save("Local", {confirmStep("Local?")}));
  const auto busy = r.start(ready.id, r.widget.id);
  EXPECT_EQ(refusal(busy->answer), "refused: A test sequence is already running on the computer.");
  EXPECT_TRUE(busy->progress.empty());
  EXPECT_TRUE(r.w.host->approvals().empty());
  EXPECT_TRUE(r.remoteLines().empty());
  r.answerQuestion(true);
  r.await([&] { return r.local.has_value(); });
}

TEST(RemoteTestRuns, TheUserIsAskedOnceWithTheRunsDetailsAndNoYesIsARefusal) {
  Runs r;
  const TestSequence ready = r.save("Blink twice", {confirmStep("Ready?"), confirmStep("Lit?")});
  const auto waiting = r.start(ready.id, r.widget.id);
  EXPECT_FALSE(waiting->answer.has_value());
  ASSERT_EQ(waiting->progress.size(), 1u);
  EXPECT_EQ(waiting->progress[0],
            (Phase{Phase::AwaitingMacConfirmation{"Waiting for the computer's user to confirm the run."}}));
  ASSERT_EQ(r.w.host->approvals().size(), 1u);
  const RemoteApproval& asked = r.w.host->approvals().front();
  EXPECT_EQ(asked.title, "Run a test sequence for Pad?");
  EXPECT_EQ(asked.message,
            "Pad asks to run a test sequence on a device connected to this computer. Every command goes through the "
            "command safety checks. Confirmation steps appear on this computer. Emergency Stop on the computer or "
            "the iPad ends the run.");
  EXPECT_EQ(asked.details, (std::vector<std::string>{"Sequence: Blink twice (2 steps)", "Profile: Sender 1",
                                                     "Widget (1209:0001)"}));
  EXPECT_EQ(asked.allowTitle, "Run");
  EXPECT_EQ(asked.fingerprint, keyA);
  EXPECT_EQ(r.remoteLines(), (std::vector<std::pair<Level, std::string>>{
                                 {Level::warning, "Remote Lab: Run a test sequence for Pad?"}}));

  // Two minutes without an answer.
  r.w.advance(RemoteLabModel::approvalTimeout - 1ms);
  EXPECT_FALSE(waiting->answer.has_value());
  r.w.advance(1ms);
  EXPECT_EQ(refusal(waiting->answer), "refused: The computer's user didn't confirm the run.");

  // "Don't Allow".
  const auto refused = r.start(ready.id, r.widget.id);
  r.answerOldest(false);
  EXPECT_EQ(refusal(refused->answer), "refused: The computer's user didn't confirm the run.");
  EXPECT_FALSE(r.lab().runningSequence().has_value());
  EXPECT_FALSE(r.lab().remoteRunOwner().has_value());
}

TEST(RemoteTestRuns, WhatChangedDuringTheAskFailsTheRunAfterTheYes) {
  Runs r;
  const TestSequence ready = r.save("Ready", {confirmStep("Ready?")});
  // Unplugged while the user is asked.
  const auto unplugged = r.start(ready.id, r.widget.id);
  r.w.model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{r.widget.id, "Widget"}});
  r.w.app.bus->detach(r.widget.id);
  r.answerOldest(true);
  EXPECT_EQ(refusal(unplugged->answer), "failed: The device or the test runner isn't available any more.");
  EXPECT_FALSE(r.lab().runningSequence().has_value());
  EXPECT_FALSE(r.lab().remoteRunOwner().has_value());
  EXPECT_EQ(unplugged->kinds(), std::vector<Phase::Kind>{Phase::Kind::awaitingMacConfirmation});

  // Two waiting at once, both allowed while the first one's run goes on.
  r.widget = testing::connect(r.w.app, testing::widgetBuilder().build());
  const auto first = r.start(ready.id, r.widget.id, pad());
  const auto second = r.start(ready.id, r.widget.id, other());
  r.answerOldest(true);
  EXPECT_EQ(r.lab().remoteRunOwner(), keyA);
  r.answerOldest(true);
  EXPECT_EQ(refusal(second->answer), "failed: The device or the test runner isn't available any more.");
  EXPECT_EQ(r.lab().remoteRunOwner(), keyA);
  r.answerQuestion(true);
  r.await([&] { return first->answer.has_value(); });
  EXPECT_EQ(finished(first->answer).result.outcome, TestRunResult::Outcome::passed);

  // The profile deleted while the user is asked: the workspace declines the
  // run, and the client's mark goes with it.
  const auto declined = r.start(ready.id, r.widget.id);
  r.lab().deleteProfile(r.profile.id);
  r.answerOldest(true);
  EXPECT_EQ(refusal(declined->answer), "failed: The run didn't produce a result.");
  EXPECT_FALSE(r.lab().remoteRunOwner().has_value());
  EXPECT_FALSE(r.lab().runningSequence().has_value());
}

TEST(RemoteTestRuns, AnAllowedRunReportsItsPhasesOwnsTheRunAndSendsTheResult) {
  Runs r;
  const CommandDefinition& led = r.profile.commands[0];
  const TestSequence blink = r.save("Blink", {commandStep(led), confirmStep("Lit?")});
  const auto request = r.start(blink.id, r.widget.id);
  r.answerOldest(true);
  EXPECT_EQ(r.lab().remoteRunOwner(), keyA);
  EXPECT_EQ(r.lab().runningSequence(), blink.id);
  // The run's question, counted by the main window unless the test sequence
  // pane shows it.
  r.w.model().setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::devices));
  (void)r.question();
  EXPECT_EQ(r.w.host->waitingRequests(), 1u);
  int changes = 0;
  const Connection watching = r.w.host->waitingRequestsChanges().connectChange([&] { ++changes; });
  r.w.model().setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::sequences));
  EXPECT_EQ(r.w.host->waitingRequests(), 0u);
  EXPECT_EQ(changes, 1);
  r.answerQuestion(true);
  r.await([&] { return request->answer.has_value(); });
  EXPECT_FALSE(r.lab().remoteRunOwner().has_value());

  const std::vector<Phase::Kind> kinds = request->kinds();
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds[0], Phase::Kind::awaitingMacConfirmation);
  EXPECT_EQ(request->progress[1], (Phase{Phase::Started{"Blink", "Widget"}}));
  // Every line of the run's log, in order.
  std::vector<TestLogEntry> logged;
  for (std::size_t i = 2; i < request->progress.size(); ++i) {
    logged.push_back(std::get<Phase::Log>(request->progress[i].value).entry);
  }
  const TestResultFile& file = finished(request->answer);
  EXPECT_EQ(logged, file.result.log);
  EXPECT_EQ(file.format, "pollwick.testresult");
  EXPECT_EQ(file.generator, generatorText());
  EXPECT_EQ(file.sequence, blink);
  ASSERT_FALSE(r.lab().runs().empty());
  EXPECT_EQ(file.result.id, r.lab().runs().front().result.id);
  EXPECT_EQ(r.remoteLines().back(),
            std::make_pair(Level::warning, std::string("Remote Lab: Pad runs the test sequence Blink on Widget.")));
}

// Each way a step reads the device's answer, with an expected response: the
// bytes reach the stored run and never the client while payloads aren't
// shared or the device is biometric.
TEST(RemoteTestRuns, WithheldResponsesReachNeitherTheLogLinesNorTheResult) {
  Runs r;
  const Bytes answer{0xDE, 0xAD, 0xBE, 0xEF};
  r.w.app.bus->onControl(r.widget.id, SetupMatch{0xC0, 0x02, std::nullopt, std::nullopt}, ControlReply{0, answer});
  r.w.app.bus->onHIDGetReport(r.widget.id, 1, HIDReportType::feature, 5, HIDReply{0, Bytes{0x05, 0xDE, 0xAD, 0xBE, 0xEF}});
  DeviceProfile p = testing::sendingProfile(0x0001);
  ResponseExpectation expected;
  expected.pattern = {0xDE};
  expected.timeoutMs = 500;
  CommandDefinition control = testing::verifiedCommand("Read status", 0x0001, CommandTransport::control({0xC0, 0x02, 0, 0, 4}),
                                                       {}, SafetyClass::readOnly);
  control.expectedResponse = expected;
  CommandDefinition feature = testing::verifiedCommand("Read feature", 0x0001,
                                                       CommandTransport::hidGetFeatureReport(5, 5), {}, SafetyClass::readOnly);
  feature.interfaceNumber = 1;
  expected.pattern = {0x05, 0xDE};
  feature.expectedResponse = expected;
  p.commands = {control, feature};
  const DeviceProfile plain = r.keep(p);
  // A feature report is read through the device's HID listener.
  bool listening = false;
  r.lab().startHIDListener(r.widget, [&] { listening = true; });
  r.await([&] { return listening; });

  const auto check = [&](const DeviceProfile& under, bool shared, bool withheld) {
    const TestSequence s = r.save("Read", {commandStep(under.commands[0]), TestStep::make(TestStep::AssertLastResponse{}),
                                           commandStep(under.commands[1]), TestStep::make(TestStep::AssertLastResponse{})},
                                  &under);
    const auto request = r.runAllowed(s, pad(shared));
    const TestResultFile& file = finished(request->answer);
    EXPECT_EQ(file.result.outcome, TestRunResult::Outcome::passed);
    ASSERT_EQ(file.result.results.size(), 2u);
    const std::string wire = request->wireText();
    // The stored run keeps the bytes and the lines that show them.
    const StoredTestRun& stored = r.lab().runs().front();
    EXPECT_EQ(stored.result.results[0].response, answer);
    EXPECT_NE(stored.result.log[1].message.find(" response DE AD BE EF"), std::string::npos);
    if (withheld) {
      EXPECT_EQ(wire.find("DE AD"), std::string::npos) << wire;
      EXPECT_EQ(wire.find("3q2+7w"), std::string::npos) << "nor in base 64";
      for (const CommandResult& result : file.result.results) {
        EXPECT_FALSE(result.response.has_value());
        EXPECT_EQ(result.responseMatched, true);
      }
      EXPECT_NE(wire.find(" response withheld"), std::string::npos);
    } else {
      EXPECT_NE(wire.find(" response DE AD BE EF"), std::string::npos);
      EXPECT_EQ(file.result.results[0].response, answer);
    }
  };
  check(plain, true, false);
  check(plain, false, true);
  // Marked biometric by its profile: withheld though payloads are shared.
  DeviceProfile marked = p;
  marked.id = UUID::random();
  marked.safety.isBiometricDevice = true;
  check(r.keep(marked), true, true);
}

// An interrupt OUT command whose answer is read from an IN pipe of the
// claimed interface: the bytes reach the stored run, and the client only
// when it shares payloads.
TEST(RemoteTestRuns, AnAnswerReadFromAnInPipeIsWithheldUnlessPayloadsAreShared) {
  Runs r(World::Options{.captureOnWorldClock = true});
  const Bytes answer{0xDE, 0xAD, 0xBE, 0xEF};
  // The configuration the system cached names the pipes; the claimed
  // interface's IN pipes are read.
  bool loaded = false;
  r.w.model().loadCachedDescriptors(r.widget, [&] { loaded = true; });
  r.await([&] { return loaded; });
  r.lab().claimInterface(r.widget, r.widget.interfaces.at(0));
  r.await([&] { return r.lab().interfaces().contains(r.widget.id); });
  // The device answers every write to its interrupt OUT pipe on its interrupt IN pipe.
  SimulatedTrigger trigger;
  trigger.on = SimulatedTrigger::On::pipeWrite;
  trigger.endpoint = testing::kInterruptOut;
  trigger.actions = {SimulatedAction::in(testing::kInterruptIn, answer, 5ms)};
  r.w.app.bus->addTrigger(r.widget.id, trigger);
  CommandDefinition poke =
      testing::verifiedCommand("Poke", 0x0001, CommandTransport::interruptOut(), Bytes{0x10, 0x20});
  poke.interfaceNumber = 0;
  poke.endpointAddress = testing::kInterruptOut;
  ResponseExpectation expected;
  expected.endpointAddress = testing::kInterruptIn;
  expected.pattern = {0xDE};
  expected.timeoutMs = 500;
  poke.expectedResponse = expected;
  DeviceProfile p = testing::sendingProfile(0x0001);
  p.commands = {poke};
  const DeviceProfile kept = r.keep(p);
  const TestSequence s =
      r.save("Poke", {commandStep(kept.commands[0]), TestStep::make(TestStep::AssertLastResponse{})}, &kept);

  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "payloads shared" : "payloads not shared");
    const auto request = r.runAllowed(s, pad(shared));
    const TestResultFile& file = finished(request->answer);
    EXPECT_EQ(file.result.outcome, TestRunResult::Outcome::passed) << request->wireText();
    ASSERT_EQ(file.result.results.size(), 1u);
    const std::vector<Bytes> writes = r.w.app.bus->written(r.widget.id, testing::kInterruptOut);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), (Bytes{0x10, 0x20}));
    const StoredTestRun& stored = r.lab().runs().front();
    EXPECT_EQ(stored.result.results[0].response, answer);
    EXPECT_EQ(stored.result.results[0].responseMatched, true);
    const std::string wire = request->wireText();
    if (shared) {
      EXPECT_NE(wire.find(" response DE AD BE EF"), std::string::npos) << wire;
      EXPECT_EQ(file.result.results[0].response, answer);
    } else {
      EXPECT_EQ(wire.find("DE AD"), std::string::npos) << wire;
      EXPECT_EQ(wire.find("3q2+7w"), std::string::npos) << "nor in base 64";
      EXPECT_FALSE(file.result.results[0].response.has_value());
      EXPECT_EQ(file.result.results[0].responseMatched, true);
      EXPECT_NE(wire.find(" response withheld"), std::string::npos) << wire;
    }
  }
}

TEST(RemoteTestRuns, OnlyTheOwnerStopsItsRunAndItsRequestEndsWithTheResult) {
  Runs r;
  const TestSequence ready = r.save("Ready", {confirmStep("Ready?")});
  const std::string noRun = "No run from this iPad is running on the computer.";
  EXPECT_EQ(r.stop(pad()), (Phase{Phase::Stopped{noRun}})) << "nothing runs";
  r.startLocal(ready);
  EXPECT_EQ(r.stop(pad()), (Phase{Phase::Stopped{noRun}})) << "a run of the computer's";
  EXPECT_TRUE(r.lab().runningSequence().has_value());
  r.answerQuestion(true);
  r.await([&] { return r.local.has_value(); });

  const auto request = r.start(ready.id, r.widget.id);
  r.answerOldest(true);
  (void)r.question();
  EXPECT_EQ(r.stop(other()), (Phase{Phase::Stopped{noRun}}));
  EXPECT_TRUE(r.lab().pendingConfirmation().has_value()) << "another client's stop changes nothing";
  EXPECT_EQ(r.stop(pad()), (Phase{Phase::Stopped{"Emergency Stop on the computer."}}));
  r.await([&] { return request->answer.has_value(); });
  EXPECT_EQ(finished(request->answer).result.outcome, TestRunResult::Outcome::emergencyStopped);
  const auto lines = r.w.console();
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::make_pair(Level::error, std::string("Remote Lab: Emergency Stop from Pad."))),
            lines.end());
}

TEST(RemoteTestRuns, ADisconnectRefusesTheClientsRequestsAndStopsOnlyTheRunItOwns) {
  Runs r;
  const TestSequence ready = r.save("Ready", {confirmStep("Ready?")});
  const auto ended = [&](const RemoteRequester& who) {
    bool done = false;
    r.w.host->dataSource()->sessionEnded(who, [&] { done = true; });
    r.w.run();
    EXPECT_TRUE(done);
  };
  // Waiting for the user: refused.
  const auto waiting = r.start(ready.id, r.widget.id);
  ended(pad());
  EXPECT_EQ(refusal(waiting->answer), "refused: The computer's user didn't confirm the run.");
  EXPECT_TRUE(r.w.host->approvals().empty());

  // Another client's disconnect leaves the run alone; the owner's stops it.
  const auto running = r.start(ready.id, r.widget.id);
  r.answerOldest(true);
  (void)r.question();
  ended(other());
  EXPECT_TRUE(r.lab().pendingConfirmation().has_value());
  ended(pad());
  r.await([&] { return running->answer.has_value(); });
  EXPECT_EQ(finished(running->answer).result.outcome, TestRunResult::Outcome::emergencyStopped);
  const auto lines = r.w.console();
  const auto said = std::find(lines.begin(), lines.end(),
                              std::make_pair(Level::error, std::string("Remote Lab: Pad disconnected during its test "
                                                                       "run, so the run was stopped.")));
  ASSERT_NE(said, lines.end());
  EXPECT_NE(std::find(said, lines.end(), std::make_pair(Level::error, std::string("Emergency stop."))), lines.end());
}

// A result padded to an exact encoded size.
TestResultFile resultOfSize(std::size_t bytes, std::size_t logEntries, std::size_t commandResults) {
  TestResultFile file = TestResultFile::make("Pollwick 1.0", TestSequence::make(UUID::random(), "Big", UUID::random(), {}, true, 600),
                                             TestRunResult{});
  for (std::size_t i = 0; i < logEntries; ++i) {
    file.result.log.push_back(TestLogEntry{UUID::random(), double(i), std::nullopt, TestLogEntry::Level::info, "line " + std::to_string(i)});
  }
  for (std::size_t i = 0; i < commandResults; ++i) {
    CommandResult c;
    c.id = UUID::random();
    c.commandName = "command " + std::to_string(i);
    file.result.results.push_back(c);
  }
  const std::size_t now = file.encoded().size();
  EXPECT_LE(now, bytes);
  file.result.sequenceName += std::string(bytes - now, 'x');
  EXPECT_EQ(file.encoded().size(), bytes);
  return file;
}

TEST(RemoteTestRuns, AResultOverThreeMebibytesKeepsItsNewestEntriesAndSaysSo) {
  struct Case {
    std::size_t size, log, results;
    std::size_t keptLog, keptResults;
    bool noted;
  };
  for (const Case c : {Case{3'145'728, 1200, 600, 1200, 600, false}, Case{3'145'729, 1200, 600, 1000, 500, true},
                       Case{3'145'729, 10, 3, 10, 3, true}}) {
    TestResultFile file = resultOfSize(c.size, c.log, c.results);
    const TestResultFile whole = file;
    remote_host::shortenForRemote(file);
    ASSERT_EQ(file.result.log.size(), c.keptLog) << c.size;
    ASSERT_EQ(file.result.results.size(), c.keptResults);
    // The newest stay.
    EXPECT_EQ(file.result.log.back(), whole.result.log.back());
    EXPECT_EQ(file.result.log.front(), whole.result.log[c.log - c.keptLog]);
    EXPECT_EQ(file.result.results.front(), whole.result.results[c.results - c.keptResults]);
    EXPECT_EQ(file.generator, c.noted ? "Pollwick 1.0 (shortened for Remote Lab; the full result is on the computer)"
                                      : "Pollwick 1.0");
  }
  // Not encodable: sent whole.
  TestResultFile odd = resultOfSize(3'145'729, 1200, 0);
  odd.result.log[0].time = std::numeric_limits<double>::quiet_NaN();
  remote_host::shortenForRemote(odd);
  EXPECT_EQ(odd.result.log.size(), 1200u);
  EXPECT_EQ(odd.generator, "Pollwick 1.0");
}

TEST(RemoteTestRuns, TheMainWindowCountsTheQuestionOfAClientsRunOutsideTheSequencePane) {
  using Kind = WorkspaceSelection::Kind;
  const PendingConfirmation q{UUID::random(), "Lit?", {}};
  struct Case {
    std::optional<std::string> owner;
    std::optional<PendingConfirmation> pending;
    std::optional<WorkspaceSelection> selection;
    bool counted;
  };
  const std::vector<Case> cases{
      {keyA, q, WorkspaceSelection::of(Kind::devices), true},
      {keyA, q, std::nullopt, true},
      {keyA, q, WorkspaceSelection::of(Kind::sequences), false},
      {std::nullopt, q, WorkspaceSelection::of(Kind::devices), false},
      {keyA, std::nullopt, WorkspaceSelection::of(Kind::devices), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remote_host::countsRunQuestion(c.owner, c.pending, c.selection), c.counted);
  }
}

}  // namespace pollwick::remote_test_runs_test
