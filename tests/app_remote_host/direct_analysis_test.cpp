// Direct Analysis driven from a client: status without a session, a start
// asked once per device and then followed every 0.4 s of virtual time until
// its run ends, cancel by vendor and product ID, the checks made again after
// the question, the snapshot cut for sending (newest entries, payload bytes
// cut or withheld), LED observations and the hand-off to Command Discovery.
// The probe is held between its activity and its end until the test
// releases it (or the run is cancelled).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../app_lab/lab_devices.hpp"
#include "pollwick/app_remote_host/remote_direct_analysis.hpp"
#include "pollwick/probe/direct_probe.hpp"
#include "remote_host_world.hpp"

namespace pollwick::remote_direct_analysis_test {

using namespace std::chrono_literals;
using remote_host_world::Level;
using remote_host_world::World;
using Action = DirectAnalysisAction;

RemoteRequester pad(bool payloadsShared = false) {
  return RemoteRequester{"Pad", std::string(32, 'a'), PermissionLevel::deviceDiagnostics, payloadsShared};
}

// A probe run that reports its activity, then waits until released or
// cancelled, and records `steps` steps (one when cancelled) and
// `transfers` transfers.
struct HeldProbe {
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  bool released = false;
  std::size_t entries = 2;
  std::size_t steps = 3;
  std::size_t transfers = 2;

  DirectProbeRun run(const DirectProbe::ActivityCallback& activity, const DirectProbe::CancellationCheck& cancelled) {
    for (std::size_t i = 0; i < entries; ++i) {
      ActivityEntry entry;
      entry.id = UUID::random();
      entry.title = "Entry " + std::to_string(i);
      activity(entry);
    }
    {
      const std::lock_guard lock(mutex);
      reached = true;
      changed.notify_all();
    }
    for (;;) {
      {
        const std::lock_guard lock(mutex);
        if (released) break;
      }
      if (cancelled()) break;
      std::this_thread::sleep_for(1ms);
    }
    DirectProbeRun run;
    run.id = UUID::random();
    run.startedAt = Date{100};
    run.cancelled = cancelled();
    run.steps.resize(run.cancelled ? 1 : steps);
    run.transfers.resize(transfers);
    return run;
  }
  void awaitReached() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return reached; });
  }
  void release() {
    const std::lock_guard lock(mutex);
    released = true;
  }
};

// The sessions of earlier tests are on disk in the program's private
// folder: each test starts without them.
bool withoutSessions() {
  std::error_code ignored;
  std::filesystem::remove_all(Lab::storageFolder("Direct"), ignored);
  return true;
}

struct Sent {
  std::shared_ptr<std::vector<DirectAnalysisReply>> progress = std::make_shared<std::vector<DirectAnalysisReply>>();
  std::shared_ptr<std::optional<DirectAnalysisReply>> reply = std::make_shared<std::optional<DirectAnalysisReply>>();
};

struct RemoteDirectAnalysisTest : ::testing::Test {
  bool cleared = withoutSessions();
  std::shared_ptr<HeldProbe> probe = std::make_shared<HeldProbe>();
  World w{World::Options{nullptr, false, nullptr, nullptr, [held = probe](LabEnvironment& environment) {
                           environment.probe = [held](const DirectProbeContext&, DirectProbeTransport&,
                                                      const DirectProbeOptions&, std::uint64_t,
                                                      const DirectProbe::ActivityCallback& activity,
                                                      const DirectProbe::CancellationCheck& cancelled) {
                             return held->run(activity, cancelled);
                           };
                         }}};
  USBDevice widget = testing::connect(w.app, testing::widgetBuilder().build());

  // The marks are settings of the process: a test's mark must not reach
  // the next.
  RemoteDirectAnalysisTest() { lab().setBiometric(widget, false); }
  ~RemoteDirectAnalysisTest() override { lab().setBiometric(widget, false); }
  Lab& lab() { return w.model().lab(); }

  Sent send(const Action& action, bool payloadsShared = false) {
    Sent sent;
    w.host->dataSource()->directAnalysis(
        action, 7, pad(payloadsShared), [out = sent.progress](DirectAnalysisReply r) { out->push_back(std::move(r)); },
        [out = sent.reply](DirectAnalysisReply r) { *out = std::move(r); });
    w.await([&] { return sent.reply->has_value() || !w.host->approvals().empty() || lab().probeRunning(); });
    return sent;
  }
  DirectAnalysisReply reply(const Action& action, bool payloadsShared = false) {
    const Sent sent = send(action, payloadsShared);
    w.await([&] { return sent.reply->has_value(); });
    EXPECT_TRUE(sent.reply->has_value());
    return sent.reply->value_or(DirectAnalysisReply{});
  }
  void allow(bool answer = true) {
    ASSERT_EQ(w.host->approvals().size(), 1u);
    w.host->answerApproval(w.host->approvals().front().id, answer);
    w.run();
  }
  // Lets the held run end and its end reach the main thread.
  void finishRun() {
    probe->release();
    lab().waitForProbe();
    w.run();
  }
  bool said(Level level, const std::string& line) {
    const auto lines = w.lines(level);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(RemoteDirectAnalysisTest, StatusWithoutASessionShowsTheEmptyLadderAndCreatesNothing) {
  const DirectAnalysisReply r = reply(Action::status(widget.id));
  EXPECT_TRUE(r.final);
  EXPECT_TRUE(r.succeeded);
  EXPECT_EQ(r.requestID, 7u);
  EXPECT_EQ(r.message, "No Direct Analysis session for this device on the computer yet.");
  ASSERT_TRUE(r.snapshot.has_value());
  const DirectAnalysisSnapshot& s = *r.snapshot;
  EXPECT_EQ(s.sessionID, std::nullopt);
  EXPECT_EQ(s.sessionName, "");
  EXPECT_EQ(s.deviceID, widget.id);
  EXPECT_EQ(s.deviceName, "Widget");
  EXPECT_EQ(s.vidPid, "1209:0001");
  ASSERT_EQ(s.stages.size(), 7u);
  for (const StageResult& stage : s.stages) {
    EXPECT_EQ(stage.state, StageState::notTested);
    EXPECT_EQ(stage.detail, "Not analysed yet.");
  }
  EXPECT_EQ(s.stages.front().stage, DirectStage::deviceDetected);
  EXPECT_TRUE(s.activity.empty() && s.steps.empty() && s.interfaces.empty() && s.observations.empty());
  EXPECT_EQ(s.runCount, 0);
  EXPECT_FALSE(s.payloadsIncluded);
  EXPECT_EQ(s.limitations, DirectProbe::standardLimitations());
  EXPECT_EQ(s.limitations.size(), 3u);
  EXPECT_TRUE(lab().directSessions().empty());

  // A device that isn't connected: no snapshot, whatever the action.
  for (const Action& action : {Action::status(4242), Action::start(4242), Action::cancel(4242),
                               Action::addObservation(4242, LEDState::on, ObservationCause::unknown, ""),
                               Action::sendToDiscovery(4242)}) {
    const DirectAnalysisReply missing = reply(action);
    EXPECT_EQ(missing.message, "Device not connected.");
    EXPECT_FALSE(missing.succeeded);
    EXPECT_TRUE(missing.final);
    EXPECT_EQ(missing.snapshot, std::nullopt);
  }
  EXPECT_TRUE(w.host->approvals().empty());
}

TEST_F(RemoteDirectAnalysisTest, AStartIsAskedOnceThenFollowedEveryIntervalUntilItsRunEnds) {
  const Sent sent = send(Action::start(widget.id));
  ASSERT_EQ(w.host->approvals().size(), 1u);
  const RemoteApproval question = w.host->approvals().front();
  EXPECT_EQ(question.title, "Allow Pad to run Direct Analysis?");
  EXPECT_EQ(question.message,
            "Pad asks to run the read-only Direct Device Analysis on a device connected to this computer. You are "
            "asked once per device until Pollwick quits.");
  EXPECT_EQ(question.details,
            (std::vector<std::string>{"Widget (1209:0001)",
                                      "Standard GET requests on endpoint 0, a brief claim of each vendor interface "
                                      "and IN reads. Nothing is written to the device."}));
  EXPECT_EQ(question.allowTitle, "Allow Until Quit");
  allow();
  ASSERT_TRUE(lab().probeRunning());
  probe->awaitReached();
  w.run();
  ASSERT_EQ(lab().directSessions().size(), 1u);
  const UUID session = lab().directSessions().front().id;
  EXPECT_EQ(lab().currentDirectID(), session);
  EXPECT_TRUE(said(Level::request, "Remote Lab: Pad started Direct Analysis of Widget."));

  // Nothing before the interval; then one progress reply per interval.
  w.advance(399ms);
  EXPECT_TRUE(sent.progress->empty());
  w.advance(1ms);
  ASSERT_EQ(sent.progress->size(), 1u);
  w.advance(400ms);
  ASSERT_EQ(sent.progress->size(), 2u);
  for (const DirectAnalysisReply& p : *sent.progress) {
    EXPECT_FALSE(p.final);
    EXPECT_TRUE(p.succeeded);
    EXPECT_EQ(p.message, "Running on the computer.");
    ASSERT_TRUE(p.snapshot.has_value());
    EXPECT_TRUE(p.snapshot->running);
    EXPECT_EQ(p.snapshot->activity.size(), 2u);
    EXPECT_TRUE(p.snapshot->steps.empty());
  }
  EXPECT_FALSE(sent.reply->has_value());

  // The run ends: the check after the next interval sees it.
  finishRun();
  EXPECT_FALSE(sent.reply->has_value());
  w.advance(400ms);
  ASSERT_TRUE(sent.reply->has_value());
  ASSERT_EQ(sent.progress->size(), 3u);
  EXPECT_FALSE(sent.progress->back().snapshot->running);
  const DirectAnalysisReply& last = **sent.reply;
  EXPECT_TRUE(last.final);
  EXPECT_TRUE(last.succeeded);
  EXPECT_EQ(last.message, "Finished: 3 steps, 2 transfers by Pollwick.");
  EXPECT_EQ(last.snapshot->steps.size(), 3u);
  EXPECT_EQ(last.snapshot->runCount, 1);

  // Allowed until the program quits: the next start asks nothing and adds
  // a second run to the same session.
  {
    const std::lock_guard lock(probe->mutex);
    probe->reached = false;
    probe->released = true;
  }
  const Sent again = send(Action::start(widget.id));
  EXPECT_TRUE(w.host->approvals().empty());
  lab().waitForProbe();
  w.run();
  w.advance(400ms);
  ASSERT_TRUE(again.reply->has_value());
  EXPECT_EQ((*again.reply)->snapshot->runCount, 2);
  EXPECT_EQ(lab().directSessions().size(), 1u);
}

TEST_F(RemoteDirectAnalysisTest, CancelStopsOnlyARunOfTheSameDeviceModel) {
  const USBDevice other = testing::connect(w.app, testing::widgetBuilder(0x0002, "Other", 3).build());
  const USBDevice twin = testing::connect(w.app, testing::widgetBuilder(0x0001, "Widget", 5, "SN-43").build());
  EXPECT_EQ(reply(Action::cancel(widget.id)).message, "No Direct Analysis of this device is running on the computer.");
  w.host->directConfirmed.insert(widget.id);
  const Sent sent = send(Action::start(widget.id));
  ASSERT_TRUE(lab().probeRunning());

  // Another start, from any device, is refused without a question.
  const DirectAnalysisReply busy = reply(Action::start(other.id));
  EXPECT_EQ(busy.message, "A Direct Analysis is already running on the computer.");
  EXPECT_FALSE(busy.succeeded);
  EXPECT_TRUE(w.host->approvals().empty());

  const DirectAnalysisReply refused = reply(Action::cancel(other.id));
  EXPECT_FALSE(refused.succeeded);
  EXPECT_EQ(refused.message, "No Direct Analysis of this device is running on the computer.");
  EXPECT_TRUE(lab().probeRunning());

  // A second device with the same IDs stops it.
  const DirectAnalysisReply stopping = reply(Action::cancel(twin.id));
  EXPECT_TRUE(stopping.succeeded);
  EXPECT_EQ(stopping.message, "Stopping.");
  EXPECT_TRUE(said(Level::warning, "Remote Lab: Pad stopped the Direct Analysis of Widget."));
  lab().waitForProbe();
  w.run();
  w.advance(400ms);
  ASSERT_TRUE(sent.reply->has_value());
  EXPECT_TRUE((*sent.reply)->succeeded);
  EXPECT_EQ((*sent.reply)->message, "Stopped before the end: 1 step.");
  EXPECT_TRUE((*sent.reply)->snapshot->lastRunCancelled);
}

TEST_F(RemoteDirectAnalysisTest, TheAnswerIsCheckedAgainAndARefusalKeepsNothing) {
  lab().setBiometric(widget, true);
  const Sent refused = send(Action::start(widget.id));
  ASSERT_EQ(w.host->approvals().size(), 1u);
  const auto details = w.host->approvals().front().details;
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(details[2], "Biometric device: this computer's payload policy applies; received bytes aren't shared.");
  allow(false);
  ASSERT_TRUE(refused.reply->has_value());
  EXPECT_EQ((*refused.reply)->message, "The computer's user didn't allow Direct Analysis of this device.");
  EXPECT_TRUE((*refused.reply)->snapshot.has_value());
  EXPECT_TRUE(w.host->directConfirmed.empty());

  // Unplugged while the user decides: refused after the answer, the
  // consent kept.
  const Sent sent = send(Action::start(widget.id));
  w.model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{widget.id, "Widget"}});
  allow();
  ASSERT_TRUE(sent.reply->has_value());
  EXPECT_FALSE((*sent.reply)->succeeded);
  EXPECT_EQ((*sent.reply)->message, "The device or the computer's analysis isn't available any more.");
  EXPECT_TRUE(w.host->directConfirmed.contains(widget.id));
  EXPECT_FALSE(lab().probeRunning());
}

TEST_F(RemoteDirectAnalysisTest, ObservationsNameTheClientAndKeepTheFirst500Characters) {
  const std::string note = "  " + std::string(497, 'n') + " tail beyond the cut";
  const DirectAnalysisReply added =
      reply(Action::addObservation(widget.id, LEDState::blinking, ObservationCause::afterHostCommand, note));
  ASSERT_EQ(lab().directSessions().size(), 1u);  // made for it
  const DirectAnalysisSession& session = lab().directSessions().front();
  EXPECT_EQ(added.message, "Observation added to " + session.name + ".");
  EXPECT_TRUE(added.succeeded);
  ASSERT_EQ(session.observations.size(), 1u);
  EXPECT_EQ(session.observations[0].note, "Pad (iPad): " + std::string(497, 'n'));
  EXPECT_EQ(session.observations[0].state, LEDState::blinking);
  EXPECT_EQ(session.observations[0].cause, ObservationCause::afterHostCommand);
  EXPECT_EQ(added.snapshot->observations, session.observations);

  (void)reply(Action::addObservation(widget.id, LEDState::off, ObservationCause::unknown, " \n  "));
  EXPECT_EQ(lab().directSessions().front().observations.back().note, "Pad (iPad)");
  EXPECT_EQ(remote_host::observationNote("Pad", std::string(600, 'x')), "Pad (iPad): " + std::string(500, 'x'));

  // The Direct folder's place taken by a file (a read-only folder would not
  // stop root): the client isn't told "added"; the Lab says why and keeps
  // the observation unsaved.
  const std::filesystem::path folder = Lab::storageFolder("Direct");
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "not a folder";
  const DirectAnalysisReply unstored =
      reply(Action::addObservation(widget.id, LEDState::on, ObservationCause::unknown, "lit"));
  EXPECT_FALSE(unstored.succeeded);
  EXPECT_EQ(unstored.message, remote_host::observationNotStoredText);
  EXPECT_EQ(lab().directSessions().front().observations.back().note, "Pad (iPad): lit");
  EXPECT_EQ(lab().unsavedWriteNames(),
            std::vector<std::string>{"Direct Analysis session " + lab().directSessions().front().name});
  std::filesystem::remove(folder);
}

TEST_F(RemoteDirectAnalysisTest, SendingToDiscoveryNeedsASessionAndLinksIt) {
  const DirectAnalysisReply none = reply(Action::sendToDiscovery(widget.id));
  EXPECT_FALSE(none.succeeded);
  EXPECT_EQ(none.message, "No Direct Analysis session for this device on the computer.");
  ASSERT_TRUE(none.snapshot.has_value());

  (void)lab().createDirectSession(widget);
  const DirectAnalysisReply sent = reply(Action::sendToDiscovery(widget.id));
  EXPECT_TRUE(sent.succeeded);
  EXPECT_EQ(sent.message, "Sent to Command Discovery on the computer; the analysis runs there.");
  ASSERT_TRUE(sent.snapshot.has_value());
  EXPECT_TRUE(sent.snapshot->discoverySessionID.has_value());
  EXPECT_EQ(sent.snapshot->discoverySessionID, lab().directSessions().front().discoverySessionID);
}

// A session whose last run has 800 activity entries and 700 steps (the
// first 100 pipe reads that timed out, the last with 600 bytes).
DirectAnalysisSession longRun(Lab& lab, const USBDevice& device) {
  DirectAnalysisSession session = lab.createDirectSession(device);
  DirectProbeRun run;
  run.id = UUID::random();
  run.activity.resize(800);
  for (std::size_t i = 0; i < run.activity.size(); ++i) run.activity[i].title = std::to_string(i);
  run.steps.resize(700);
  for (std::size_t i = 0; i < run.steps.size(); ++i) {
    run.steps[i].name = std::to_string(i);
    run.steps[i].kind = i < 100 ? ProbeStepKind::bulkIn : ProbeStepKind::control;
    run.steps[i].outcome = i < 100 ? ProbeStepOutcome::timeout : ProbeStepOutcome::data;
  }
  run.steps.back().bytes = Bytes(600, 0x5A);
  run.transfers.resize(1200);
  session.runs.push_back(std::move(run));
  lab.saveDirectSession(session);
  return session;
}

TEST_F(RemoteDirectAnalysisTest, TheSnapshotKeepsTheNewestEntriesAndSharesBytesOnlyWhenAllowed) {
  (void)longRun(lab(), widget);
  const struct {
    bool shared;
    bool biometric;
    std::optional<std::size_t> bytes;
    std::string note;
  } cases[]{
      {true, false, 512, ""},
      {false, false, std::nullopt, "not shared over Remote Lab"},
      {true, true, std::nullopt, "biometric device"},
  };
  for (const auto& c : cases) {
    lab().setBiometric(widget, c.biometric);
    const DirectAnalysisSnapshot s = *reply(Action::status(widget.id), c.shared).snapshot;
    ASSERT_EQ(s.activity.size(), 500u);
    EXPECT_EQ(s.activity.front().title, "300");
    ASSERT_EQ(s.steps.size(), 500u);
    EXPECT_EQ(s.steps.front().name, "200");
    EXPECT_EQ(s.transfersByPollwick, 1200);
    EXPECT_EQ(s.readTimeouts, 100);
    EXPECT_EQ(s.runCount, 1);
    EXPECT_EQ(s.payloadsIncluded, !c.bytes.has_value() ? false : true);
    EXPECT_EQ(s.payloadNote, c.note);
    EXPECT_EQ(s.isBiometricDevice, c.biometric);
    const ProbeStep& last = s.steps.back();
    EXPECT_EQ(last.bytes ? std::optional<std::size_t>(last.bytes->size()) : std::nullopt, c.bytes);
    EXPECT_EQ(last.withheldReason, c.bytes ? std::nullopt : std::optional<std::string>(c.note));
    EXPECT_EQ(s.steps.front().withheldReason, std::nullopt);  // no bytes, nothing withheld
  }
}

}  // namespace pollwick::remote_direct_analysis_test
