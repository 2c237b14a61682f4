// The host with the application's own server on 127.0.0.1 (not advertised)
// and a real client: pairing with the host's code, the device list, the
// transfers of a descriptor read done here with their payloads withheld, a
// command refused at View Only, and what the console and audit.json keep of
// it. The test's thread is the main thread: it runs what is posted to it
// while it waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "../../app_lab/lab_devices.hpp"
#include "../../remote_end_to_end/end_to_end_lab.hpp"
#include "loopback_host.hpp"
#include "pollwick/app_remote_host/audit_file.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/usb_access_simulator/simulated_device.hpp"

namespace pollwick::remote_lab_loopback_test {

using namespace std::chrono_literals;
using remote_host_world::Level;
using remote_host_world::World;
using loopback_host::LoopbackServers;
using loopback_host::pumpUntil;
using loopback_host::startAndPair;

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RemoteLabHostLoopback, AClientPairsSeesTheDevicesAndARead_ThenIsRefusedACommand) {
  World w({.servers = std::make_shared<LoopbackServers>()});
  const USBDevice lamp = w.app.attach(SimulatedDeviceBuilder(0x1209, 0x0002).strings("Quillory", "Lamp").build());
  w.model().lab().startDraining();
  const auto pump = [&](const std::function<bool()>& ready) { return pumpUntil(w, ready); };

  w.host->start();
  ASSERT_TRUE(pump([&] { return w.host->state().isRunning(); })) << w.host->state().description();
  const std::uint16_t port = w.host->state().port;
  w.host->requestPairingCode();
  ASSERT_TRUE(pump([&] { return w.host->pairing().has_value(); }));

  end_to_end_lab::Client client(21);
  const auto peer = client.pair(port, w.host->pairing()->code, *w.host->fingerprint());
  ASSERT_TRUE(std::holds_alternative<PinnedPeer>(peer));
  ASSERT_TRUE(client.waitForKind(end_to_end_lab::Kind::connected));
  ASSERT_TRUE(pump([&] { return w.host->paired().size() == 1 && w.host->clients().size() == 1; }));
  EXPECT_EQ(w.lines(Level::connect).back(), "Remote Lab: paired with Pad (View Only unless you change it).");
  EXPECT_EQ(w.host->pairing(), std::nullopt);  // used

  // The device list, as the application holds it.
  std::optional<std::vector<USBDevice>> list;
  ASSERT_TRUE(pump([&] {
    if (auto next = client.client->deviceLists()->pop()) list = std::move(next);
    return list && !list->empty();
  }));
  EXPECT_EQ(list->front().id, lamp.id);

  // A descriptor read done here reaches the client's stream, its payloads
  // withheld: the computer doesn't share them.
  client.client->subscribe({}, false);
  auto server = w.host->server();
  ASSERT_TRUE(pump([&] {
    return loopback_lab::answerWithin<bool>(
               *server,
               [](RemoteLabServer& s) {
                 for (const auto& [id, session] : s.sessions()) {
                   if (session->phase() == SessionPhase::active && session->cursor()) return true;
                 }
                 return false;
               },
               1s)
        .value_or(false);
  }));
  w.model().readDescriptorsFromDevice(lamp);
  std::vector<TransferEvent> received;
  ASSERT_TRUE(pump([&] {
    while (auto batch = client.take(5ms)) {
      for (TransferEvent& e : batch->batch.events) received.push_back(std::move(e));
    }
    return !received.empty();
  }));
  for (const TransferEvent& e : received) {
    EXPECT_EQ(e.payload, PayloadState::withheld("not shared over Remote Lab"));
  }

  // Sending a command needs more than View Only.
  std::optional<ClientOutcome<CommandReply>> sent;
  std::mutex mutex;
  client.client->requests().runCommand(lamp.id, UUID::random(), UUID::random(), [&](ClientOutcome<CommandReply> o) {
    std::lock_guard lock(mutex);
    sent = std::move(o);
  });
  ASSERT_TRUE(pump([&] {
    std::lock_guard lock(mutex);
    return sent.has_value();
  }));
  const auto* refused = std::get_if<RemoteLabClientError>(&*sent);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->message(), "This needs Verified Command Execution. The computer granted View Only.");

  // The log, the console and the file keep the refusal.
  const auto refusalOf = [&]() -> std::optional<AuditEntry> {
    for (const AuditEntry& e : w.host->audit()) {
      if (e.result == AuditResult::refused && e.client == "Pad") return e;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(pump([&] { return refusalOf().has_value(); }));
  const AuditEntry refusal = *refusalOf();
  EXPECT_EQ(refusal.required, PermissionLevel::verifiedCommandExecution);
  EXPECT_EQ(refusal.granted, PermissionLevel::viewOnly);
  const auto warnings = w.lines(Level::warning);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "Remote Lab: Pad \u2014 " + refusal.request + ": " + refusal.detail),
            warnings.end());
  // The file is written a second after the last entry of a burst, and the
  // server's thread may add entries after the refusal (so the wait is for
  // the file, not for one second).
  AuditEntry written = refusal;  // in whole seconds
  written.date = Date{std::floor(refusal.date.sinceReferenceDate)};
  EXPECT_TRUE(pump([&] {
    const std::string text = readText(w.host->auditFile());
    if (text.empty()) return false;
    const auto saved = remote_host::decodeAuditLog(text);
    return std::find(saved.begin(), saved.end(), written) != saved.end();
  }));

  // Off: the server goes on its own queue.
  std::weak_ptr<RemoteLabServer> gone = server;
  server.reset();
  w.host->stop();
  EXPECT_TRUE(end_to_end_lab::eventually([&] { return gone.expired(); }));
}

// An uploaded note waits until it is accepted into a project of a
// temporary library, and the client hears so; a profile upload waits too,
// then lands with its Verified command lowered to Candidate.
TEST(RemoteLabHostLoopback, AnUploadedNoteAndProfileWaitForTheUserAndLandWhenAccepted) {
  World w({.servers = std::make_shared<LoopbackServers>()});
  const auto pump = [&](const std::function<bool()>& ready) { return pumpUntil(w, ready); };
  end_to_end_lab::Client client(22);
  ASSERT_NO_FATAL_FAILURE(startAndPair(w, client));
  w.host->setPermission(PermissionLevel::testAutomation, w.host->clients()[0].fingerprint);
  ASSERT_TRUE(pump([&] { return w.host->clients()[0].permission == PermissionLevel::testAutomation; }));

  ResearchProjects& research = w.model().research();
  research.createProject("Loopback bench", {}, std::nullopt);
  ASSERT_TRUE(pump([&] { return research.current() != nullptr; }));
  const std::filesystem::path project = research.current()->url();

  const std::filesystem::path local = w.temporary / "pad-note.md";
  std::ofstream(local) << "# Seen on the pad\n";
  const UUID uploadID = UUID::random();
  std::mutex mutex;
  std::optional<ClientOutcome<TransferPhase>> sent;
  client.client->transfers().upload(RemoteFileKind::researchNote, "Pad note", "", {{"pad-note.md", local}}, uploadID,
                                    [&](ClientOutcome<TransferPhase> o) {
                                      std::lock_guard lock(mutex);
                                      sent = std::move(o);
                                    });
  ASSERT_TRUE(pump([&] { return !w.host->incoming().empty(); }));
  ASSERT_TRUE(pump([&] {
    std::lock_guard lock(mutex);
    return sent.has_value();
  }));
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(std::holds_alternative<TransferPhase>(*sent));
    EXPECT_EQ(std::get<TransferPhase>(*sent),
              (TransferPhase{TransferPhase::AwaitingAcceptance{std::string(remote_host::uploadWaitsText)}}));
  }
  const IncomingRemoteFile note = w.host->incoming()[0];
  bool accepted = false;
  w.host->acceptIncoming(note, project, [&] { accepted = true; });
  ASSERT_TRUE(pump([&] { return accepted; }));
  EXPECT_TRUE(w.host->incoming().empty());
  ASSERT_EQ(research.items().size(), 1u);
  EXPECT_EQ(research.items()[0].displayName, "Pad note");
  std::optional<TransferStatus> decided;
  ASSERT_TRUE(pump([&] {
    while (auto update = client.client->transferUpdates()->pop()) {
      if (update->transferID == uploadID && update->phase.isTerminal()) decided = *update;
    }
    return decided.has_value();
  }));
  EXPECT_EQ(decided->phase,
            (TransferPhase{TransferPhase::Accepted{remote_host::projectAcceptedText("Loopback bench")}}));

  // A declined one: the client reads why.
  const UUID declinedID = UUID::random();
  client.client->transfers().upload(RemoteFileKind::researchNote, "Unwanted", "", {{"pad-note.md", local}}, declinedID,
                                    [](ClientOutcome<TransferPhase>) {});
  ASSERT_TRUE(pump([&] { return !w.host->incoming().empty(); }));
  w.host->declineIncoming(w.host->incoming()[0]);
  std::optional<TransferStatus> refused;
  ASSERT_TRUE(pump([&] {
    while (auto update = client.client->transferUpdates()->pop()) {
      if (update->transferID == declinedID && update->phase.isTerminal()) refused = *update;
    }
    return refused.has_value();
  }));
  EXPECT_EQ(refused->phase, (TransferPhase{TransferPhase::Declined{std::string(remote_host::declinedText)}}));
  EXPECT_EQ(w.lines(Level::info).back(), "Declined Unwanted from Pad.");

  DeviceProfile profile;
  profile.id = UUID::random();
  profile.name = "Pad lamp";
  profile.vendorID = 0x1209;
  profile.productID = 0x0002;
  CommandDefinition blink;
  blink.id = UUID::random();
  blink.name = "Blink";
  blink.vendorID = 0x1209;
  blink.productID = 0x0002;
  blink.verification = VerificationStatus::verified;
  blink.sourceReference = "Datasheet";
  profile.commands = {blink};
  std::optional<ClientOutcome<std::string>> uploaded;
  client.client->requests().uploadProfiles({profile}, [&](ClientOutcome<std::string> o) {
    std::lock_guard lock(mutex);
    uploaded = std::move(o);
  });
  ASSERT_TRUE(pump([&] {
    std::lock_guard lock(mutex);
    return uploaded.has_value();
  }));
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(std::holds_alternative<std::string>(*uploaded));
    EXPECT_EQ(std::get<std::string>(*uploaded), remote_host::profilesReceivedText(1));
  }
  EXPECT_EQ(w.model().lab().profile(profile.id), nullptr);
  ASSERT_EQ(w.host->incoming().size(), 1u);
  bool landed = false;
  w.host->acceptIncoming(w.host->incoming()[0], std::nullopt, [&] { landed = true; });
  ASSERT_TRUE(pump([&] { return landed; }));
  const DeviceProfile* imported = w.model().lab().profile(profile.id);
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(imported->commands.at(0).verification, VerificationStatus::candidate);

  w.host->stop();
}

// The host's data source, noting the thread each export is answered on.
struct ThreadNotingSource final : RemoteLabDataSource {
  explicit ThreadNotingSource(std::shared_ptr<RemoteLabDataSource> inner) : inner(std::move(inner)) {}
  std::shared_ptr<DeviceUpdateStream> deviceUpdates() override { return inner->deviceUpdates(); }
  std::shared_ptr<CaptureFeedStream> captureFeed() override { return inner->captureFeed(); }
  void descriptors(std::uint64_t deviceID, bool readFromDevice, const RemoteRequester& requester,
                   RemoteLabCompletion<DescriptorsResult> done) override {
    inner->descriptors(deviceID, readFromDevice, requester, std::move(done));
  }
  void runCommand(const CommandRequest& request, const RemoteRequester& requester,
                  RemoteLabCompletion<CommandReply> done) override {
    inner->runCommand(request, requester, std::move(done));
  }
  void captureControl(const CaptureControlAction& action, const RemoteRequester& requester,
                      RemoteLabCompletion<RemoteLabOutcome> done) override {
    inner->captureControl(action, requester, std::move(done));
  }
  void profiles(std::optional<std::uint64_t> deviceID, RemoteLabCompletion<std::vector<DeviceProfile>> done) override {
    inner->profiles(deviceID, std::move(done));
  }
  void uploadProfiles(std::vector<DeviceProfile> profiles, const RemoteRequester& requester,
                      RemoteLabCompletion<RemoteLabOutcome> done) override {
    inner->uploadProfiles(std::move(profiles), requester, std::move(done));
  }
  void remoteFiles(std::set<RemoteFileKind> kinds, const RemoteRequester& requester,
                   RemoteLabCompletion<std::vector<RemoteFileEntry>> done) override {
    inner->remoteFiles(std::move(kinds), requester, std::move(done));
  }
  void exportFile(const std::string& fileID, const RemoteRequester& requester,
                  RemoteLabCompletion<RemoteLabAnswer<ExportedFile>> done) override {
    inner->exportFile(fileID, requester, [this, done = std::move(done)](RemoteLabAnswer<ExportedFile> answer) {
      {
        std::lock_guard lock(mutex);
        answeredOn.push_back(std::this_thread::get_id());
      }
      done(std::move(answer));
    });
  }
  void sessionEnded(const RemoteRequester& requester, std::function<void()> done) override {
    inner->sessionEnded(requester, std::move(done));
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex);
    return answeredOn;
  }

  std::shared_ptr<RemoteLabDataSource> inner;
  std::mutex mutex;
  std::vector<std::thread::id> answeredOn;
};

struct NotingServers final : RemoteLabServerFactory {
  LoopbackServers loopback;
  std::shared_ptr<ThreadNotingSource> source;
  RemoteLabServerRig make(RemoteLabServerConfiguration configuration, std::shared_ptr<IdentityStore> store,
                          std::shared_ptr<RemoteLabDataSource> host) override {
    source = std::make_shared<ThreadNotingSource>(std::move(host));
    return loopback.make(std::move(configuration), std::move(store), source);
  }
};

// Downloads from the computer: the list offers a keyboard's capture status
// and no hub's; the status document and a capture arrive as the host wrote
// them (their hashes checked against the manifest), answered on the host's
// worker and never on the main thread, and their export folders are gone
// once the transfers end.
TEST(RemoteLabHostLoopback, TheFileListAndDownloadsOfACaptureAndACaptureStatus) {
  auto servers = std::make_shared<NotingServers>();
  const auto worker = SerialExecutor::create();
  World w({.servers = servers, .worker = worker});
  const auto pump = [&](const std::function<bool()>& ready) { return pumpUntil(w, ready); };
  const USBDevice keys = w.app.attach(SimulatedDeviceBuilder(0x1209, 0x0031).strings("Quillory", "Keys").build());
  const USBDevice hub =
      w.app.attach(SimulatedDeviceBuilder(0x1209, 0x0009).deviceClass(9).strings("Quillory", "Hub").build());
  // A device no profile of the library names.
  TransferEvent captured;
  captured.deviceKey = "1209:0031@00100000";
  captured.payload = PayloadState::captured({1, 2, 3}, 3);
  const UUID captureID = testing::storeSavedCapture(w.model().lab(), "Bench", {captured});

  end_to_end_lab::Client client(23);
  ASSERT_NO_FATAL_FAILURE(startAndPair(w, client));

  std::mutex mutex;
  std::optional<ClientOutcome<FileListReply>> listed;
  client.client->requests().files({RemoteFileKind::captureStatus}, [&](ClientOutcome<FileListReply> o) {
    std::lock_guard lock(mutex);
    listed = std::move(o);
  });
  ASSERT_TRUE(pump([&] {
    std::lock_guard lock(mutex);
    return listed.has_value();
  }));
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(std::holds_alternative<FileListReply>(*listed));
    for (const auto& entry : std::get<FileListReply>(*listed).entries) ids.push_back(entry.id);
  }
  EXPECT_EQ(ids, std::vector<std::string>{"status:" + std::to_string(keys.id)});
  EXPECT_NE(ids.front(), "status:" + std::to_string(hub.id));

  const auto download = [&](const std::string& fileID) -> std::optional<DownloadedFile> {
    std::optional<ClientOutcome<DownloadedFile>> got;
    client.client->transfers().download(fileID, w.temporary / "pad", UUID::random(), [&](ClientOutcome<DownloadedFile> o) {
      std::lock_guard lock(mutex);
      got = std::move(o);
    });
    if (!pump([&] {
          std::lock_guard lock(mutex);
          return got.has_value();
        })) {
      return std::nullopt;
    }
    std::lock_guard lock(mutex);
    if (const auto* file = std::get_if<DownloadedFile>(&*got)) return *file;
    ADD_FAILURE() << fileID << ": " << std::get<RemoteLabClientError>(*got).message();
    return std::nullopt;
  };
  const auto exportFolderEmpties = [&] {
    return pump([&] {
      std::error_code ignored;
      return std::filesystem::is_empty(w.host->exportFolder(), ignored) ||
             !std::filesystem::exists(w.host->exportFolder());
    });
  };

  const auto status = download(ids.front());
  ASSERT_TRUE(status);
  ASSERT_EQ(status->manifest.files.size(), 1u);
  EXPECT_EQ(status->manifest.files[0].path, "capture-status-1209-0031.md");
  const std::string text = readText(status->url(status->manifest.files[0].path));
  EXPECT_EQ(text.rfind("# Capture Status \u2014 Keys (1209:0031)\n", 0), 0u) << text;
  EXPECT_TRUE(exportFolderEmpties());

  const auto capture = download("capture:" + captureID.text());
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->manifest.note, "Payload bytes withheld.");
  const std::filesystem::path received = capture->url(capture->manifest.files.at(0).path);
  const std::string bytes = readText(received);
  EXPECT_EQ(Integrity::sha256Hex(ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())),
            capture->manifest.files[0].sha256);
  const CaptureDocument sent = CaptureDocument::load(received);
  const auto* withheld = std::get_if<WithheldPayload>(&sent.events.at(0)->payload.state);
  ASSERT_NE(withheld, nullptr);
  EXPECT_EQ(withheld->reason, "not shared over Remote Lab");
  EXPECT_TRUE(exportFolderEmpties());

  const auto threads = servers->source->threads();
  EXPECT_EQ(threads.size(), 2u);
  for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id());
  w.host->stop();
}

// A test run asked for by the client: allowed here, its question answered
// here, its log lines and result reaching the client without the device's
// response (payloads aren't shared).
TEST(RemoteLabHostLoopback, ARunAllowedHereReportsItsMaskedLogAndFinishes) {
  World w({.servers = std::make_shared<LoopbackServers>()});
  const auto pump = [&](const std::function<bool()>& ready) { return pumpUntil(w, ready); };
  Lab& lab = w.model().lab();
  const USBDevice widget = testing::connect(w.app, testing::widgetBuilder().build());
  w.app.bus->onControl(widget.id, SetupMatch{0xC0, 0x02, std::nullopt, std::nullopt}, ControlReply{0, {0xDE, 0xAD}});
  DeviceProfile profile = testing::sendingProfile(0x0001);
  profile.commands = {testing::verifiedCommand("Read status", 0x0001, CommandTransport::control({0xC0, 0x02, 0, 0, 2}),
                                               {}, SafetyClass::readOnly)};
  lab.saveProfile(profile, "");
  TestStep ask = TestStep::make(TestStep::Confirm{"Lit?"});
  ask.timeoutMs = 600000;
  const TestSequence sequence = TestSequence::make(
      UUID::random(), "Read", profile.id, {TestStep::make(TestStep::Command{profile.commands[0].id}), ask}, true, 600);
  lab.saveSequence(sequence);

  end_to_end_lab::Client client(24);
  ASSERT_NO_FATAL_FAILURE(startAndPair(w, client));
  w.host->setPermission(PermissionLevel::testAutomation, w.host->clients()[0].fingerprint);
  ASSERT_TRUE(pump([&] { return w.host->clients()[0].permission == PermissionLevel::testAutomation; }));

  std::mutex mutex;
  std::vector<TestRunUpdate> updates;
  std::optional<ClientOutcome<TestRunUpdate>> ended;
  // The host lists the permission once the server has applied it, so the
  // start meets it.
  client.client->requests().testRun(
      TestRunAction::start(sequence.id, widget.id),
      [&](const TestRunUpdate& u) {
        std::lock_guard lock(mutex);
        updates.push_back(u);
      },
      [&](ClientOutcome<TestRunUpdate> o) {
        std::lock_guard lock(mutex);
        ended = std::move(o);
      });
  // The question, or the answer that came instead of it (said, so a refusal
  // doesn't read as a time-out).
  ASSERT_TRUE(pump([&] {
    std::lock_guard lock(mutex);
    return !w.host->approvals().empty() || ended.has_value();
  }));
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(ended.has_value()) << (std::holds_alternative<RemoteLabClientError>(*ended)
                                            ? std::get<RemoteLabClientError>(*ended).message()
                                            : std::string("ended without a question"));
  }
  EXPECT_EQ(w.host->approvals()[0].title, "Run a test sequence for Pad?");
  w.host->answerApproval(w.host->approvals()[0].id, true);
  ASSERT_TRUE(pump([&] { return lab.pendingConfirmation().has_value(); }));
  EXPECT_TRUE(lab.remoteRunOwner().has_value());
  lab.pendingConfirmation()->answer(true);
  lab.pendingConfirmation.set(std::nullopt);
  ASSERT_TRUE(pump([&] {
    std::lock_guard lock(mutex);
    return ended.has_value();
  }));

  std::lock_guard lock(mutex);
  ASSERT_TRUE(std::holds_alternative<TestRunUpdate>(*ended)) << std::get<RemoteLabClientError>(*ended).message();
  const TestRunUpdate& last = std::get<TestRunUpdate>(*ended);
  EXPECT_TRUE(last.final);
  const auto* finished = std::get_if<TestRunPhase::Finished>(&last.phase.value);
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->result.result.outcome, TestRunResult::Outcome::passed);
  ASSERT_EQ(finished->result.result.results.size(), 1u);
  EXPECT_FALSE(finished->result.result.results[0].response.has_value());
  ASSERT_GE(updates.size(), 3u);
  EXPECT_EQ(updates[0].phase.kind(), TestRunPhase::Kind::awaitingMacConfirmation);
  EXPECT_EQ(updates[1].phase, (TestRunPhase{TestRunPhase::Started{"Read", "Widget"}}));
  std::vector<std::string> lines;
  for (std::size_t i = 2; i < updates.size(); ++i) {
    EXPECT_FALSE(updates[i].final);
    lines.push_back(std::get<TestRunPhase::Log>(updates[i].phase.value).entry.message);
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("Read status: Success", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(" response withheld. "), std::string::npos) << lines[1];
  for (const std::string& line : lines) EXPECT_EQ(line.find("DE AD"), std::string::npos) << line;
  EXPECT_FALSE(lab.remoteRunOwner().has_value());
  w.host->stop();
}

}  // namespace pollwick::remote_lab_loopback_test
