// Capture control, test runs and a stored result through the application's
// own server on 127.0.0.1 and a real client: the user's consent covers the
// interfaces it named and no other, a lowered permission or a removed
// pairing stops what the client started (and only that) and withdraws the
// questions the client may no longer ask, a stop sent after a start wins
// although the start waited, and a stored run of a device the Lab judges
// biometric is downloaded without the device's responses. The test's thread
// is the main thread.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <type_traits>

#include "../../app_lab/lab_devices.hpp"
#include "loopback_host.hpp"
#include "pollwick/app_lab/stored_test_run.hpp"
#include "pollwick/automation/test_result_file.hpp"
#include "pollwick/usb_access_simulator/simulated_device.hpp"

namespace pollwick::remote_capture_loopback_test {

using namespace std::chrono_literals;
using remote_host_world::Level;
using remote_host_world::World;
using loopback_host::LoopbackServers;
using loopback_host::pumpUntil;
using loopback_host::startAndPair;
using Action = CaptureControlAction;

// One reply, written on the client's thread.
template <class T>
struct Slot {
  std::mutex mutex;
  std::optional<ClientOutcome<T>> value;
  void set(ClientOutcome<T> outcome) {
    std::lock_guard lock(mutex);
    value = std::move(outcome);
  }
  bool has() {
    std::lock_guard lock(mutex);
    return value.has_value();
  }
  ClientOutcome<T> get() {
    std::lock_guard lock(mutex);
    return *value;
  }
};
using Reply = std::shared_ptr<Slot<CaptureControlReply>>;
using RunReply = std::shared_ptr<Slot<TestRunUpdate>>;
using AnalysisReply = std::shared_ptr<Slot<DirectAnalysisReply>>;

const std::string stoppedByPermission = "Stopped: this iPad's permission on the computer changed.";

// A sequence for the widget that holds on its one question to the user
// (saved with its profile).
TestSequence heldSequence(Lab& lab) {
  const DeviceProfile profile = testing::sendingProfile(0x0001);
  lab.saveProfile(profile, "");
  TestStep ask = TestStep::make(TestStep::Confirm{"Lit?"});
  ask.timeoutMs = 600000;
  const TestSequence sequence = TestSequence::make(UUID::random(), "Hold", profile.id, {ask}, true, 600);
  lab.saveSequence(sequence);
  return sequence;
}

struct Bench {
  World w{World::Options{.servers = std::make_shared<LoopbackServers>()}};
  end_to_end_lab::Client client;

  explicit Bench(std::uint8_t seed) : client(seed) {}
  ~Bench() { w.host->stop(); }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  Lab& lab() { return w.model().lab(); }
  bool pump(const std::function<bool()>& ready) { return pumpUntil(w, ready); }

  // Started, paired, granted `level`, and the server lists `deviceID`.
  void connect(PermissionLevel level, std::uint64_t deviceID) {
    ASSERT_NO_FATAL_FAILURE(startAndPair(w, client));
    if (level != PermissionLevel::viewOnly) {
      w.host->setPermission(level, w.host->clients().at(0).fingerprint);
      ASSERT_TRUE(pump([&] { return w.host->clients().at(0).permission == level; }));
    }
    ASSERT_TRUE(pump([&] {
      const auto list = client.client->deviceLists()->pop();
      return list && std::any_of(list->begin(), list->end(), [&](const USBDevice& d) { return d.id == deviceID; });
    }));
  }

  Reply send(Action action) {
    auto reply = std::make_shared<Slot<CaptureControlReply>>();
    client.client->requests().captureControl(
        std::move(action), [reply](ClientOutcome<CaptureControlReply> o) { reply->set(std::move(o)); });
    return reply;
  }
  // The reply as the host gave it; a client error as its message.
  RemoteLabOutcome outcome(const Reply& reply) {
    if (!pump([&] { return reply->has(); })) return {false, "(no reply)"};
    const auto got = reply->get();
    if (const auto* r = std::get_if<CaptureControlReply>(&got)) return {r->succeeded, r->message};
    return {false, "(client error) " + std::get<RemoteLabClientError>(got).message()};
  }
  RemoteLabOutcome control(Action action) { return outcome(send(std::move(action))); }
  // A run's start; its last update lands in the slot.
  RunReply run(const TestSequence& sequence, std::uint64_t deviceID) {
    auto reply = std::make_shared<Slot<TestRunUpdate>>();
    client.client->requests().testRun(
        TestRunAction::start(sequence.id, deviceID), [](const TestRunUpdate&) {},
        [reply](ClientOutcome<TestRunUpdate> o) { reply->set(std::move(o)); });
    return reply;
  }
  AnalysisReply analyse(std::uint64_t deviceID) {
    auto reply = std::make_shared<Slot<DirectAnalysisReply>>();
    client.client->requests().directAnalysis(
        DirectAnalysisAction::start(deviceID), [](const DirectAnalysisReply&) {},
        [reply](ClientOutcome<DirectAnalysisReply> o) { reply->set(std::move(o)); });
    return reply;
  }
  // The final message of a run or an analysis; a client error as its message.
  template <class T>
  std::string finalMessage(const std::shared_ptr<Slot<T>>& reply) {
    if (!pump([&] { return reply->has(); })) return "(no reply)";
    const auto got = reply->get();
    if (const auto* error = std::get_if<RemoteLabClientError>(&got)) return "(client error) " + error->message();
    const T& last = std::get<T>(got);
    if constexpr (std::is_same_v<T, TestRunUpdate>) {
      if (const auto* r = std::get_if<TestRunPhase::Refused>(&last.phase.value)) return r->reason;
      return "(not refused)";
    } else {
      return last.message;
    }
  }
  // Sets the client's level and waits until the lists show it.
  void lower(PermissionLevel level) {
    w.host->setPermission(level, w.host->clients().at(0).fingerprint);
    ASSERT_TRUE(pump([&] { return w.host->clients().at(0).permission == level; }));
  }
  std::vector<std::string> questions() {
    std::vector<std::string> out;
    for (const RemoteApproval& a : w.host->approvals()) out.push_back(a.title);
    return out;
  }
  // The one question waiting; nothing when the reply came instead.
  template <class T>
  std::optional<RemoteApproval> question(const std::shared_ptr<Slot<T>>& reply) {
    if (!pump([&] { return !w.host->approvals().empty() || reply->has(); }) || w.host->approvals().empty()) {
      return std::nullopt;
    }
    return w.host->approvals().front();
  }
  // Sends the start and allows it when the user is asked: the question's
  // line of interfaces (empty when none was asked) and the reply.
  std::pair<std::string, RemoteLabOutcome> allowed(Action action) {
    const Reply reply = send(std::move(action));
    const auto asked = question(reply);
    if (!asked) return {"", outcome(reply)};
    w.host->answerApproval(asked->id, true);
    return {asked->details.at(1), outcome(reply)};
  }
  std::set<std::int64_t> claimed(std::uint64_t deviceID) {
    std::set<std::int64_t> out;
    if (const auto held = lab().interfaces().find(deviceID); held != lab().interfaces().end()) {
      for (const auto& [number, monitor] : held->second) out.insert(number);
    }
    return out;
  }
  bool said(Level level, const std::string& line) {
    const auto lines = w.lines(level);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

const RemoteLabOutcome notAllowed{false, "The computer's user didn't allow claiming this device's interfaces."};

TEST(RemoteCaptureLoopback, ConsentCoversTheInterfacesItNamedAndNoOther) {
  Bench b(31);
  const USBDevice widget = b.w.app.attach(testing::widgetBuilder().build());
  ASSERT_NO_FATAL_FAILURE(b.connect(PermissionLevel::captureControl, widget.id));

  EXPECT_EQ(b.allowed(Action::startInterfaceReader(widget.id)),
            (std::pair{std::string("Interfaces: 0"), RemoteLabOutcome{true, "Reading interface 0."}}));

  // Interface 1 (its HID interface) was not named: asked again, and left
  // alone when not allowed.
  const Reply second = b.send(Action::startInterfaceReader(widget.id, 1));
  const auto askedAgain = b.question(second);
  ASSERT_TRUE(askedAgain.has_value()) << b.outcome(second).message;
  EXPECT_EQ(askedAgain->details.at(1), "Interfaces: 1");
  b.w.host->answerApproval(askedAgain->id, false);
  EXPECT_EQ(b.outcome(second), notAllowed);
  EXPECT_EQ(b.claimed(widget.id), (std::set<std::int64_t>{0}));

  // Interface 0 stays allowed.
  EXPECT_EQ(b.control(Action::stopInterfaceReader(widget.id)), (RemoteLabOutcome{true, "Released interface 0."}));
  EXPECT_EQ(b.control(Action::startInterfaceReader(widget.id, 0)), (RemoteLabOutcome{true, "Reading interface 0."}));
  EXPECT_TRUE(b.w.host->approvals().empty());
}

TEST(RemoteCaptureLoopback, ALoweredPermissionStopsWhatTheClientStartedAndNothingElse) {
  Bench b(32);
  const USBDevice widget = b.w.app.attach(testing::widgetBuilder().build());
  const USBDevice other = b.w.app.attach(testing::widgetBuilder(0x0002, "Other", 3, "SN-43").build());
  const USBDevice third = b.w.app.attach(testing::widgetBuilder(0x0003, "Third", 4, "SN-44").build());
  ASSERT_NO_FATAL_FAILURE(b.connect(PermissionLevel::captureControl, widget.id));

  ASSERT_EQ(b.allowed(Action::startInterfaceReader(widget.id)).second, (RemoteLabOutcome{true, "Reading interface 0."}));
  ASSERT_EQ(b.control(Action::startHIDListener(widget.id)), (RemoteLabOutcome{true, "HID listener running."}));
  // The computer's user reads the other device here.
  b.lab().claimInterface(other, other.interfaces.at(0));
  ASSERT_EQ(b.claimed(other.id), (std::set<std::int64_t>{0}));
  // A start still waiting for the user's answer.
  const Reply waiting = b.send(Action::startInterfaceReader(third.id));
  const auto pending = b.question(waiting);
  ASSERT_TRUE(pending.has_value()) << b.outcome(waiting).message;

  b.w.host->setPermission(PermissionLevel::viewOnly, b.w.host->clients().at(0).fingerprint);
  EXPECT_TRUE(b.pump([&] { return b.claimed(widget.id).empty() && !b.lab().hid().contains(widget.id); }));
  EXPECT_TRUE(b.said(Level::info, "Remote Lab: Pad may no longer control capture, so what it started on Widget was "
                                  "stopped."));
  // The answer that comes after the change claims nothing.
  b.w.host->answerApproval(pending->id, true);
  EXPECT_EQ(b.outcome(waiting), (RemoteLabOutcome{false, "Stopped: this iPad's permission on the computer changed."}));
  EXPECT_TRUE(b.claimed(third.id).empty());
  EXPECT_EQ(b.claimed(other.id), (std::set<std::int64_t>{0}));
}

// Connected or gone before, the client's pairing removed: what it started
// stops (also its run), and what the computer's user started stays.
TEST(RemoteCaptureLoopback, RemovingThePairingStopsWhatTheClientStarted) {
  for (const bool connected : {true, false}) {
    SCOPED_TRACE(connected ? "connected" : "gone before");
    Bench b(connected ? 35 : 36);
    const USBDevice widget = b.w.app.attach(testing::widgetBuilder().build());
    const USBDevice other = b.w.app.attach(testing::widgetBuilder(0x0002, "Other", 3, "SN-43").build());
    const TestSequence sequence = heldSequence(b.lab());
    ASSERT_NO_FATAL_FAILURE(b.connect(PermissionLevel::testAutomation, widget.id));

    ASSERT_EQ(b.allowed(Action::startInterfaceReader(widget.id)).second,
              (RemoteLabOutcome{true, "Reading interface 0."}));
    ASSERT_EQ(b.control(Action::startHIDListener(widget.id)), (RemoteLabOutcome{true, "HID listener running."}));
    b.lab().claimInterface(other, other.interfaces.at(0));
    if (connected) {
      const RunReply run = b.run(sequence, widget.id);
      const auto asked = b.question(run);
      ASSERT_TRUE(asked.has_value()) << b.finalMessage(run);
      b.w.host->answerApproval(asked->id, true);
      ASSERT_TRUE(b.pump([&] { return b.lab().pendingConfirmation().has_value(); }));
    } else {
      // The end of its session leaves its sources running.
      b.w.host->disconnectClient(b.w.host->clients().at(0).id);
      ASSERT_TRUE(b.pump([&] { return b.w.host->clients().empty(); }));
      ASSERT_EQ(b.claimed(widget.id), (std::set<std::int64_t>{0}));
      ASSERT_TRUE(b.lab().hid().contains(widget.id));
    }

    b.w.host->removePairing(b.w.host->paired().at(0));
    (void)b.pump([&] {
      return b.claimed(widget.id).empty() && !b.lab().hid().contains(widget.id) && !b.lab().runningSequence();
    });
    EXPECT_TRUE(b.claimed(widget.id).empty());
    EXPECT_FALSE(b.lab().hid().contains(widget.id));
    EXPECT_FALSE(b.lab().runningSequence());
    EXPECT_TRUE(b.said(Level::info, "Remote Lab: Pad is no longer paired, so what it started on Widget was stopped."));
    EXPECT_EQ(b.claimed(other.id), (std::set<std::int64_t>{0}));
  }
}

// Each lowering withdraws the client's questions its new level no longer
// allows (and no other); the user's answer to one withdrawn records nothing.
TEST(RemoteCaptureLoopback, ALoweringWithdrawsTheQuestionsTheNewLevelNoLongerAllows) {
  Bench b(37);
  const USBDevice widget = b.w.app.attach(testing::widgetBuilder().build());
  const USBDevice other = b.w.app.attach(testing::widgetBuilder(0x0002, "Other", 3, "SN-43").build());
  ASSERT_NO_FATAL_FAILURE(b.connect(PermissionLevel::deviceDiagnostics, widget.id));

  const Reply claim = b.send(Action::startInterfaceReader(widget.id));
  const auto claimQuestion = b.question(claim);
  ASSERT_TRUE(claimQuestion.has_value()) << b.outcome(claim).message;
  const AnalysisReply analysis = b.analyse(other.id);
  ASSERT_TRUE(b.pump([&] { return b.w.host->approvals().size() == 2 || analysis->has(); }));
  ASSERT_EQ(b.questions().size(), 2u) << b.finalMessage(analysis);

  ASSERT_NO_FATAL_FAILURE(b.lower(PermissionLevel::captureControl));
  EXPECT_EQ(b.questions(), std::vector<std::string>{claimQuestion->title});
  EXPECT_EQ(b.finalMessage(analysis), stoppedByPermission);
  EXPECT_FALSE(b.w.host->directConfirmed.contains(other.id));

  ASSERT_NO_FATAL_FAILURE(b.lower(PermissionLevel::viewOnly));
  EXPECT_TRUE(b.questions().empty());
  // "Allow" pressed on the question still shown.
  b.w.host->answerApproval(claimQuestion->id, true);
  EXPECT_EQ(b.outcome(claim), (RemoteLabOutcome{false, stoppedByPermission}));
  EXPECT_TRUE(b.w.host->claimConfirmed.empty());
  EXPECT_TRUE(b.claimed(widget.id).empty());
}

// Lowered below test automation while the user is asked: the run never
// starts, whatever the user answers later.
TEST(RemoteCaptureLoopback, ARunWhoseQuestionWaitedWhenTheLevelDroppedNeverStarts) {
  Bench b(38);
  const USBDevice widget = b.w.app.attach(testing::widgetBuilder().build());
  const TestSequence sequence = heldSequence(b.lab());
  ASSERT_NO_FATAL_FAILURE(b.connect(PermissionLevel::testAutomation, widget.id));

  const RunReply run = b.run(sequence, widget.id);
  const auto asked = b.question(run);
  ASSERT_TRUE(asked.has_value()) << b.finalMessage(run);
  ASSERT_NO_FATAL_FAILURE(b.lower(PermissionLevel::verifiedCommandExecution));
  EXPECT_TRUE(b.questions().empty());
  b.w.host->answerApproval(asked->id, true);
  EXPECT_EQ(b.finalMessage(run), stoppedByPermission);
  EXPECT_FALSE(b.lab().runningSequence());
  EXPECT_FALSE(b.lab().remoteRunOwner().has_value());
  EXPECT_FALSE(b.said(Level::warning, "Remote Lab: Pad runs the test sequence Hold on Widget."));
}

TEST(RemoteCaptureLoopback, AStopSentAfterAStartWinsThoughTheStartWaited) {
  Bench b(33);
  const USBDevice widget = b.w.app.attach(testing::widgetBuilder().build());
  ASSERT_NO_FATAL_FAILURE(b.connect(PermissionLevel::captureControl, widget.id));

  // The start waits for the user; the stop sent after it finds nothing yet.
  const Reply start = b.send(Action::startInterfaceReader(widget.id));
  const auto asked = b.question(start);
  ASSERT_TRUE(asked.has_value()) << b.outcome(start).message;
  EXPECT_EQ(b.control(Action::stopInterfaceReader(widget.id)),
            (RemoteLabOutcome{false, "No interface of this device is claimed on the computer."}));
  b.w.host->answerApproval(asked->id, true);
  EXPECT_EQ(b.outcome(start), (RemoteLabOutcome{false, "Stopped by a later stop request."}));
  EXPECT_TRUE(b.claimed(widget.id).empty());

  // Forty pairs back to back, a stop last (never more requests in flight
  // than the server takes).
  std::vector<Reply> sent;
  const auto waiting = [&] {
    return std::count_if(sent.begin(), sent.end(), [](const Reply& r) { return !r->has(); });
  };
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(b.pump([&] { return waiting() <= 4; }));
    sent.push_back(b.send(Action::startInterfaceReader(widget.id, 0)));
    sent.push_back(b.send(Action::stopInterfaceReader(widget.id)));
  }
  ASSERT_TRUE(b.pump([&] { return waiting() == 0; }));
  for (const Reply& r : sent) EXPECT_TRUE(std::holds_alternative<CaptureControlReply>(r->get()));
  EXPECT_TRUE(b.claimed(widget.id).empty());
}

TEST(RemoteCaptureLoopback, AStoredRunOfADeviceJudgedBiometricIsDownloadedWithoutItsResponses) {
  Bench b(34);
  b.w.host->setSharePayloads(true);
  // The run's profile doesn't say biometric; the reader's name does.
  const DeviceProfile profile = testing::sendingProfile(0x0077);
  b.lab().saveProfile(profile, "");
  const auto stored = [&](const std::string& device) {
    StoredTestRun r;
    r.result.id = UUID::random();
    r.result.sequenceName = "Scan";
    r.result.deviceLabel = device;
    CommandResult sent;
    sent.response = Bytes{0x0A, 0x1B};
    r.result.results = {sent};
    r.result.log = {TestLogEntry{UUID::random(), 0, 0, TestLogEntry::Level::pass, "Scan: response 0A 1B"}};
    r.sequence = TestSequence::make(UUID::random(), "Scan", profile.id, {}, true, 60);
    r.generator = "Pollwick 1";
    r.device = ReportDeviceInfo{device, 0x1209, 0x0077, "1.00", "SN-7", {{"Manufacturer", "Quillory"}}};
    return r;
  };
  const StoredTestRun reader = stored("Fingerprint Reader");
  const StoredTestRun lamp = stored("Lamp");
  b.lab().runs.set({reader, lamp});
  const USBDevice widget = b.w.app.attach(testing::widgetBuilder().build());
  ASSERT_NO_FATAL_FAILURE(b.connect(PermissionLevel::viewOnly, widget.id));

  const auto download = [&](const StoredTestRun& run) -> std::optional<std::pair<std::string, TestResultFile>> {
    const auto got = std::make_shared<Slot<DownloadedFile>>();
    b.client.client->transfers().download("result:" + run.result.id.text(), b.w.temporary / "pad", UUID::random(),
                                          [got](ClientOutcome<DownloadedFile> o) { got->set(std::move(o)); });
    if (!b.pump([&] { return got->has(); })) return std::nullopt;
    const auto outcome = got->get();
    const auto* file = std::get_if<DownloadedFile>(&outcome);
    if (file == nullptr) {
      ADD_FAILURE() << std::get<RemoteLabClientError>(outcome).message();
      return std::nullopt;
    }
    std::ifstream in(file->url(file->manifest.files.at(0).path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return std::pair{file->manifest.note, TestResultFile::decode(text.str())};
  };
  const auto ofReader = download(reader);
  ASSERT_TRUE(ofReader.has_value());
  EXPECT_EQ(ofReader->first, "Device responses withheld.");
  EXPECT_FALSE(ofReader->second.result.results.at(0).response.has_value());
  EXPECT_EQ(ofReader->second.result.log.at(0).message, "Scan: response withheld");

  // Payloads are shared: a device that isn't biometric keeps its answers.
  const auto ofLamp = download(lamp);
  ASSERT_TRUE(ofLamp.has_value());
  EXPECT_EQ(ofLamp->first, "");
  EXPECT_EQ(ofLamp->second.result.results.at(0).response, (Bytes{0x0A, 0x1B}));
  EXPECT_EQ(ofLamp->second.result.log.at(0).message, "Scan: response 0A 1B");
}

}  // namespace pollwick::remote_capture_loopback_test
