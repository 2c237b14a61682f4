#include "pollwick/app_remote_host/remote_lab_model.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_research/item_names.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_remote_host/audit_file.hpp"
#include "pollwick/app_remote_host/audit_mirror.hpp"
#include "pollwick/remote_server/session_engine.hpp"
#include "pollwick/app_remote_host/remote_capture_control.hpp"
#include "pollwick/app_remote_host/remote_lab_texts.hpp"
#include "pollwick/app_remote_host/transfer_folder.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/failure_text.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "pollwick/profiles/command_gate.hpp"
#include "pollwick/projects/annotation_set.hpp"
#include "pollwick/remote_server/holding_identity_store.hpp"
#include "pollwick/remote_server/keychain_identity_store.hpp"
#include "pollwick/remote_server/server_transfers.hpp"

namespace pollwick {

namespace remote_lab_model_parts {

// An answer given exactly once: by the first call, or, when every copy has
// gone unanswered (a task an executor refused or dropped, a job that never
// reported back), with the fallback when the last copy goes.
template <class T>
class Once {
 public:
  Once(RemoteLabCompletion<T> done, T fallback) : state_(std::make_shared<State>(std::move(done), std::move(fallback))) {}
  void operator()(T value) const {
    if (auto done = state_->take()) done(std::move(value));
  }

 private:
  struct State {
    State(RemoteLabCompletion<T> d, T f) : done(std::move(d)), fallback(std::move(f)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
      if (auto d = take()) d(std::move(fallback));
    }
    RemoteLabCompletion<T> take() {
      std::lock_guard lock(mutex);
      return std::exchange(done, nullptr);
    }
    std::mutex mutex;
    RemoteLabCompletion<T> done;
    T fallback;
  };
  std::shared_ptr<State> state_;
};

// What each requirement answers when the application is gone.
DescriptorsResult notConnectedDescriptors() {
  return DescriptorsResult{false, {}, {std::string(remote_host::deviceNotConnectedText)}};
}
CommandReply notConnectedCommand(std::uint32_t requestID) {
  CommandReply reply;
  reply.requestID = requestID;
  reply.outcome = CommandReply::Outcome::refused;
  reply.reasons = {std::string(remote_host::deviceNotConnectedText)};
  return reply;
}
RemoteLabOutcome remoteLabOff() { return RemoteLabOutcome{false, std::string(remote_host::remoteLabOffText)}; }
DirectAnalysisReply notConnectedAnalysis(std::uint32_t requestID) {
  DirectAnalysisReply reply;
  reply.requestID = requestID;
  reply.final = true;
  reply.succeeded = false;
  reply.message = std::string(remote_host::deviceNotConnectedText);
  return reply;
}
template <class T>
RemoteLabAnswer<T> remoteLabOffFailure() {
  return RemoteLabError(std::string(remote_host::remoteLabOffText));
}
TestRunPhase notConnectedRun() { return TestRunPhase{TestRunPhase::Refused{std::string(remote_host::deviceNotConnectedText)}}; }
TestRunPhase remoteLabOffRun() { return TestRunPhase{TestRunPhase::Stopped{std::string(remote_host::remoteLabOffText)}}; }

// The server's data source: every requirement but the streams is posted to
// the main executor and run there by the model, held weakly. A refused
// post, or a model gone by then, answers as for a gone application.
class MainThreadDataSource final : public RemoteLabDataSource {
 public:
  MainThreadDataSource(std::shared_ptr<Executor> main, std::weak_ptr<RemoteLabModel> model,
                       std::shared_ptr<HostFeeds> feeds)
      : main_(std::move(main)), model_(std::move(model)), feeds_(std::move(feeds)) {}

  std::shared_ptr<DeviceUpdateStream> deviceUpdates() override { return feeds_->deviceUpdates(); }
  std::shared_ptr<CaptureFeedStream> captureFeed() override { return feeds_->captureFeed(); }

  void descriptors(std::uint64_t deviceID, bool readFromDevice, const RemoteRequester& requester,
                   RemoteLabCompletion<DescriptorsResult> done) override {
    Once<DescriptorsResult> answer(std::move(done), notConnectedDescriptors());
    onMain([=](RemoteLabModel& m) { m.descriptors(deviceID, readFromDevice, requester, answer); });
  }
  void runCommand(const CommandRequest& request, const RemoteRequester& requester,
                  RemoteLabCompletion<CommandReply> done) override {
    Once<CommandReply> answer(std::move(done), notConnectedCommand(request.requestID));
    onMain([=](RemoteLabModel& m) { m.runCommand(request, requester, answer); });
  }
  void captureControl(const CaptureControlAction& action, const RemoteRequester& requester,
                      RemoteLabCompletion<RemoteLabOutcome> done) override {
    Once<RemoteLabOutcome> answer(std::move(done), remoteLabOff());
    onMain([=](RemoteLabModel& m) { m.captureControl(action, requester, answer); });
  }
  void profiles(std::optional<std::uint64_t> deviceID, RemoteLabCompletion<std::vector<DeviceProfile>> done) override {
    Once<std::vector<DeviceProfile>> answer(std::move(done), {});
    onMain([=](RemoteLabModel& m) { m.profiles(deviceID, answer); });
  }
  void uploadProfiles(std::vector<DeviceProfile> profiles, const RemoteRequester& requester,
                      RemoteLabCompletion<RemoteLabOutcome> done) override {
    Once<RemoteLabOutcome> answer(std::move(done), remoteLabOff());
    onMain([profiles = std::move(profiles), requester, answer](RemoteLabModel& m) mutable {
      m.uploadProfiles(std::move(profiles), requester, answer);
    });
  }
  void directAnalysis(const DirectAnalysisAction& action, std::uint32_t requestID, const RemoteRequester& requester,
                      std::function<void(DirectAnalysisReply)> progress,
                      RemoteLabCompletion<DirectAnalysisReply> done) override {
    Once<DirectAnalysisReply> answer(std::move(done), notConnectedAnalysis(requestID));
    onMain([=](RemoteLabModel& m) { m.directAnalysis(action, requestID, requester, progress, answer); });
  }
  void remoteFiles(std::set<RemoteFileKind> kinds, const RemoteRequester& requester,
                   RemoteLabCompletion<std::vector<RemoteFileEntry>> done) override {
    Once<std::vector<RemoteFileEntry>> answer(std::move(done), {});
    onMain([=](RemoteLabModel& m) { m.remoteFiles(kinds, requester, answer); });
  }
  void exportFile(const std::string& fileID, const RemoteRequester& requester,
                  RemoteLabCompletion<RemoteLabAnswer<ExportedFile>> done) override {
    Once<RemoteLabAnswer<ExportedFile>> answer(std::move(done), remoteLabOffFailure<ExportedFile>());
    onMain([=](RemoteLabModel& m) { m.exportFile(fileID, requester, answer); });
  }
  void receiveUpload(const ReceivedUpload& upload, const RemoteRequester& requester,
                     RemoteLabCompletion<RemoteLabAnswer<std::string>> done) override {
    Once<RemoteLabAnswer<std::string>> answer(std::move(done), remoteLabOffFailure<std::string>());
    onMain([=](RemoteLabModel& m) { m.receiveUpload(upload, requester, answer); });
  }
  void sequences(std::optional<std::uint64_t> deviceID, const RemoteRequester& requester,
                 RemoteLabCompletion<std::vector<RemoteSequenceSummary>> done) override {
    Once<std::vector<RemoteSequenceSummary>> answer(std::move(done), {});
    onMain([=](RemoteLabModel& m) { m.sequences(deviceID, requester, answer); });
  }
  void runTest(const UUID& sequenceID, std::uint64_t deviceID, const RemoteRequester& requester,
               std::function<void(TestRunPhase)> progress, RemoteLabCompletion<TestRunPhase> done) override {
    Once<TestRunPhase> answer(std::move(done), notConnectedRun());
    onMain([=](RemoteLabModel& m) { m.runTest(sequenceID, deviceID, requester, progress, answer); });
  }
  void stopTest(const RemoteRequester& requester, std::string reason, RemoteLabCompletion<TestRunPhase> done) override {
    Once<TestRunPhase> answer(std::move(done), remoteLabOffRun());
    onMain([=](RemoteLabModel& m) { m.stopTest(requester, reason, answer); });
  }
  void sessionEnded(const RemoteRequester& requester, std::function<void()> done) override {
    Once<bool> answer([done = std::move(done)](bool) { done(); }, true);
    onMain([=](RemoteLabModel& m) { m.sessionEnded(requester, [answer] { answer(true); }); });
  }
  void captureState(std::uint64_t deviceID, const RemoteRequester& requester,
                    RemoteLabCompletion<std::optional<RemoteCaptureState>> done) override {
    Once<std::optional<RemoteCaptureState>> answer(std::move(done), std::nullopt);
    onMain([=](RemoteLabModel& m) { m.captureState(deviceID, requester, answer); });
  }
  void uploadWithdrawn(const UUID& transferID, const RemoteRequester& requester) override {
    onMain([=](RemoteLabModel& m) { m.uploadWithdrawn(transferID, requester); });
  }

 private:
  // The body runs on the main thread while the model lives; otherwise the
  // answer it captured goes unanswered and gives its fallback.
  template <class Body>
  void onMain(Body body) {
    (void)main_->post([model = model_, body = std::move(body)]() mutable {
      if (const auto m = model.lock()) body(*m);
    });
  }

  const std::shared_ptr<Executor> main_;
  const std::weak_ptr<RemoteLabModel> model_;
  const std::shared_ptr<HostFeeds> feeds_;
};

// Hands a new event of the server to the main executor, one drain at a
// time; the drain belongs to the run it was made for.
struct EventWaker {
  std::shared_ptr<Executor> main;
  std::weak_ptr<RemoteLabModel> model;
  std::uint64_t run = 0;
  std::shared_ptr<std::atomic<bool>> posted = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace remote_lab_model_parts

using namespace remote_lab_model_parts;

std::shared_ptr<RemoteLabModel> RemoteLabModel::create(RemoteLabEnvironment environment) {
  std::shared_ptr<RemoteLabModel> model(new RemoteLabModel(std::move(environment)));
  model->hop_ = std::make_shared<MainThreadDataSource>(model->environment_.main, model, model->feeds_);
  model->load();
  return model;
}

RemoteLabModel::RemoteLabModel(RemoteLabEnvironment environment) : environment_(std::move(environment)) {
  if (!environment_.timers) environment_.timers = SerialExecutor::create();
  if (!environment_.worker) environment_.worker = SerialExecutor::create();
  if (!environment_.store) environment_.store = KeychainIdentityStore::overKeyFiles();
  // One holding store for the program's life: a change the key store
  // refused holds across every server this model starts.
  heldStore_ = HoldingIdentityStore::over(environment_.store);
  environment_.store = heldStore_;
  if (!environment_.servers) environment_.servers = assembledServerFactory();
  if (!environment_.computerName) environment_.computerName = [] { return remote_host::computerName(); };
  if (!environment_.addresses) environment_.addresses = [] { return LocalNetwork::interfaceAddresses(); };
  if (!environment_.now) environment_.now = &Date::now;
}

RemoteLabModel::~RemoteLabModel() {
  // A server still on is let go of on its queue; its events apply nothing.
  ++run_;
  if (rig_.server) {
    rig_.server->stop();
    RemoteLabServer* server = rig_.server.get();
    server->onQueue([rig = std::exchange(rig_, {})](RemoteLabServer&) mutable { rig = {}; });
  }
}

// Construction, in order: the computer's name, the two settings (read, not
// written back), the audit file, the private folder of files on their way.
void RemoteLabModel::load() {
  computerName_.set(environment_.computerName());
  if (environment_.settings) {
    portText_.set(environment_.settings->text(portSetting).value_or(std::string()));
    sharePayloads_.set(environment_.settings->boolean(sharePayloadsSetting).value_or(false));
  }
  auditFile_ = Lab::storageFolder("RemoteLab") / "audit.json";
  remote_host::LoadedAuditLog loaded = remote_host::loadAuditLog(auditFile_, maxAuditFileBytes);
  audit.set(std::move(loaded.entries));
  auditUnreadable_ = loaded.unreadable;
  transferFolder_ = remote_host::takeTransferFolder(environment_.temporaryBase);
}

void RemoteLabModel::setApp(std::weak_ptr<AppModel> app) {
  app_ = std::move(app);
  watchWaitingRequests();
}

void RemoteLabModel::console(ConsoleEntry::Level level, std::string_view message) {
  if (const auto a = app_.lock()) a->appendConsole(level, message);
}

// ---- Settings ----

void RemoteLabModel::setPortText(std::string text) {
  if (environment_.settings) environment_.settings->setText(portSetting, text);
  portText_.set(std::move(text));
}

void RemoteLabModel::setSharePayloads(bool share) {
  if (environment_.settings) environment_.settings->setBoolean(sharePayloadsSetting, share);
  sharePayloads_.set(share);
  if (rig_.server) rig_.server->onQueue([share](RemoteLabServer& s) { s.setSharePayloads(share); });
}

// ---- The switch ----

void RemoteLabModel::start() {
  if (rig_.server) return;
  const auto application = app_.lock();
  if (!application) return;
  lastError.set(std::nullopt);
  const auto port = remote_host::portFromText(portText_());
  if (!port) {
    lastError.set(std::string(remote_host::portRefusedText));
    return;
  }
  feeds_->bind(application->devices());

  RemoteLabServerConfiguration configuration;
  configuration.name = computerName_();
  configuration.appVersion = std::string(appVersionText());
  configuration.port = *port;
  configuration.advertise = true;
  configuration.loopbackOnly = false;
  configuration.sharePayloads = sharePayloads_();
  configuration.historyCapacity = historyCapacity;
  configuration.maxBacklog = maxBacklog;
  configuration.maxSessions = maxSessions;
  configuration.compressBatches = true;
  configuration.transferDirectory = transferFolder_;
  const StagingQuota quota = environment_.stagingQuota.value_or(StagingQuota{maxStagedBytes, maxStagedFiles});
  configuration.maxStagedBytes = quota.bytes;
  configuration.maxStagedFiles = quota.files;
  RemoteLabServerRig rig;
  try {
    rig = environment_.servers->make(std::move(configuration), environment_.store, hop_);
  } catch (const std::exception& failure) {
    lastError.set(std::string(remote_host::couldNotStartPrefix) + failure.what());
    return;
  }
  rig_ = std::move(rig);
  fingerprint.set(rig_.server->fingerprint());
  isOn.set(true);
  reloadPaired();
  // The events are watched before the server starts, so no change is missed.
  const std::uint64_t run = ++run_;
  EventWaker waker{environment_.main, weak_from_this(), run};
  rig_.server->events()->setWaker([waker] {
    if (waker.posted->exchange(true)) return;
    const bool taken = waker.main->post([waker] {
      waker.posted->store(false);
      if (const auto model = waker.model.lock()) model->drainServerEvents(waker.run);
    });
    if (!taken) waker.posted->store(false);
  });
  rig_.server->start();
  console(ConsoleEntry::Level::warning, remote_host::turnedOnLine);
}

void RemoteLabModel::stop() {
  // Entries still waiting for the delayed save go to disk now: the program
  // stops the host when it quits, and a timer due later never runs.
  if (auditSavePending_) saveAudit(audit());
  if (!rig_.server) {
    isOn.set(false);
    return;
  }
  rig_.server->stop();
  // Let go of on its queue, after the stop posted before: the task holds
  // the last references.
  RemoteLabServer* server = rig_.server.get();
  server->onQueue([rig = std::exchange(rig_, {})](RemoteLabServer&) mutable { rig = {}; });
  feeds_->finishStreams();
  ++run_;
  for (const RemoteApproval& approval : std::vector<RemoteApproval>(approvals())) answerApproval(approval.id, false);
  isOn.set(false);
  state.set(RemoteLabServerState::stopped());
  clients.set({});
  pairing.set(std::nullopt);
  console(ConsoleEntry::Level::info, remote_host::turnedOffLine);
}

// ---- The server's events ----

void RemoteLabModel::drainServerEvents(std::uint64_t run) {
  while (run == run_ && rig_.server) {
    auto event = rig_.server->events()->pop();
    if (!event) return;
    handleServerEvent(std::move(*event));
  }
}

void RemoteLabModel::handleServerEvent(RemoteLabServerEvent event) {
  if (auto* reported = std::get_if<RemoteLabServerState>(&event)) {
    state.set(*reported);
    if (reported->kind == RemoteLabServerState::Kind::failed) lastError.set(reported->message);
  } else if (auto* list = std::get_if<ClientsChanged>(&event)) {
    // The server's list can show a lowered level before the task that lists
    // it reaches this thread: the lowering is taken from whichever comes
    // first, so that no question above it is answered meanwhile.
    for (const ConnectedClient& client : list->clients) {
      if (!client.fingerprint.empty() && client.permission < listedPermission(client.fingerprint, client.permission)) {
        listPermission(client.permission, client.fingerprint);
      }
    }
    clients.set(std::move(list->clients));
  } else if (auto* entry = std::get_if<AuditEntry>(&event)) {
    appendAudit(std::move(*entry));
  } else if (auto* code = std::get_if<PairingChanged>(&event)) {
    pairing.set(std::move(code->offer));
  } else if (auto* peer = std::get_if<PeerPaired>(&event)) {
    reloadPaired();
    console(ConsoleEntry::Level::connect, remote_host::pairedLine(peer->peer.name));
  }
}

// ---- Pairing and paired clients ----

std::optional<PairingInvitation> RemoteLabModel::invitation() const {
  if (!pairing() || !state().isRunning() || !fingerprint()) return std::nullopt;
  const auto addresses = localAddresses();
  if (addresses.empty()) return std::nullopt;
  return PairingInvitation{addresses.front().address, state().port, *fingerprint(), pairing()->code};
}

void RemoteLabModel::requestPairingCode() {
  if (!rig_.server) return;
  // The offer comes back as the server's event, in order with the events
  // that end it (used, cancelled, expired): a second way back could land
  // after them and show a used code again.
  rig_.server->onQueue([](RemoteLabServer& s) { (void)s.issuePairingCode(); });
}

void RemoteLabModel::cancelPairingCode() {
  if (rig_.server) rig_.server->onQueue([](RemoteLabServer& s) { s.cancelPairingCode(); });
  pairing.set(std::nullopt);
}

void RemoteLabModel::disconnectClient(const UUID& sessionID) {
  if (rig_.server) rig_.server->onQueue([sessionID](RemoteLabServer& s) { s.disconnect(sessionID); });
}

void RemoteLabModel::setPermission(PermissionLevel level, const std::string& peerFingerprint) {
  const auto& list = paired();
  const auto found =
      std::find_if(list.begin(), list.end(), [&](const PinnedPeer& p) { return p.fingerprint == peerFingerprint; });
  const std::string name = found != list.end() ? found->name : peerFingerprint;
  if (rig_.server) {
    // Listed once the server has applied it, so that what the lists show
    // is what a client's next request meets.
    securityChangeQueued();
    rig_.server->onQueue([level, peerFingerprint, name, main = environment_.main, model = weak_from_this(),
                          run = run_](RemoteLabServer& s) {
      auto failure = s.setPermission(level, peerFingerprint);
      (void)main->post([level, peerFingerprint, name, model, run, failure = std::move(failure)] {
        const auto m = model.lock();
        if (!m) return;
        if (m->run_ == run) m->listPermission(level, peerFingerprint);
        if (failure) m->reportUnsavedChange(name, *failure);
        m->securityChangeEnded();
      });
    });
    return;
  }
  if (found != list.end()) {
    const PinnedPeer record = *found;
    try {
      heldStore_->changePermission(PinnedPeer::Role::client, peerFingerprint, level, record, record.name);
    } catch (const std::exception& failure) {
      reportUnsavedChange(name, failure.what());
    }
  }
  listPermission(level, peerFingerprint);
}

void RemoteLabModel::reportUnsavedChange(const std::string& client, const std::string& reason) {
  const std::string text = remote_host::unsavedSecurityChangeText(remote_host::clientText(client), reason);
  console(ConsoleEntry::Level::error, remote_host::requestLine(text));
  lastError.set(text);
}

std::vector<HoldingIdentityStore::HeldChange> RemoteLabModel::unsavedSecurityChanges() const {
  std::vector<HoldingIdentityStore::HeldChange> changes = heldStore_->held();
  std::erase_if(changes, [](const HoldingIdentityStore::HeldChange& c) { return c.role != PinnedPeer::Role::client; });
  return changes;
}

std::vector<std::string> RemoteLabModel::unsavedSecurityChangeNames() const {
  std::vector<std::string> names;
  for (const auto& change : unsavedSecurityChanges()) {
    const std::string client = remote_host::clientText(change.name);
    names.push_back(remote_host::unsavedSecurityChangeName(client, change.removed, change.permission));
  }
  return names;
}

std::vector<std::string> RemoteLabModel::retryUnsavedChanges() {
  (void)retryUnsavedSecurityChanges();
  return unsavedSecurityChangeNames();
}

void RemoteLabModel::securityChangeQueued() { ++queuedChanges_; }

void RemoteLabModel::securityChangeEnded() {
  if (queuedChanges_ > 0) --queuedChanges_;
  if (queuedChanges_ > 0) return;
  for (const auto& done : std::exchange(changesSettled_, {})) {
    if (done) done();
  }
}

void RemoteLabModel::whenChangesSettled(std::function<void()> done) {
  // A server that stops drops what its queue holds: the quit waits for it
  // at most a moment (app_actions).
  if (queuedChanges_ == 0) {
    if (done) done();
    return;
  }
  changesSettled_.push_back(std::move(done));
}

std::vector<HoldingIdentityStore::HeldChange> RemoteLabModel::retryUnsavedSecurityChanges() {
  (void)heldStore_->storeHeld();
  const auto still = unsavedSecurityChanges();
  for (const auto& change : still) {
    console(ConsoleEntry::Level::error,
            remote_host::requestLine(remote_host::unsavedSecurityChangeText(remote_host::clientText(change.name),
                                                                           change.reason)));
  }
  return still;
}

void RemoteLabModel::listPermission(PermissionLevel level, const std::string& peerFingerprint) {
  paired.update([&](std::vector<PinnedPeer>& list) {
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const PinnedPeer& p) { return p.fingerprint == peerFingerprint; });
    if (found != list.end()) found->permission = level;
  });
  clients.update([&](std::vector<ConnectedClient>& list) {
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const ConnectedClient& c) { return c.fingerprint == peerFingerprint; });
    if (found != list.end()) found->permission = level;
  });
  if (level < PermissionLevel::captureControl) {
    stopCaptureSourcesOf(peerFingerprint, remote_host::permissionStoppedLine);
  }
  withdrawApprovals(peerFingerprint, level);
}

PermissionLevel RemoteLabModel::listedPermission(const std::string& peerFingerprint, PermissionLevel otherwise) const {
  for (const PinnedPeer& peer : paired()) {
    if (peer.fingerprint == peerFingerprint) return peer.permission;
  }
  return otherwise;
}

void RemoteLabModel::removePairing(const PinnedPeer& peer) {
  // `peer` may be the entry of `paired` removed below.
  const std::string fingerprint = peer.fingerprint;
  const std::string name = peer.name;
  if (rig_.server) {
    securityChangeQueued();
    rig_.server->onQueue([fingerprint, name, main = environment_.main, model = weak_from_this()](RemoteLabServer& s) {
      auto failure = s.removePairing(fingerprint);
      (void)main->post([name, model, failure = std::move(failure)] {
        const auto m = model.lock();
        if (!m) return;
        if (failure) m->reportUnsavedChange(name, *failure);
        m->securityChangeEnded();
      });
    });
  } else {
    try {
      heldStore_->remove(PinnedPeer::Role::client, fingerprint);
    } catch (const std::exception& failure) {
      reportUnsavedChange(name, failure.what());
    }
  }
  paired.update([&](std::vector<PinnedPeer>& list) {
    std::erase_if(list, [&](const PinnedPeer& p) { return p.fingerprint == fingerprint; });
  });
  // Also when the client is not connected: its sources outlive its
  // sessions, not its pairing. Its run ends with its sessions.
  stopCaptureSourcesOf(fingerprint, remote_host::unpairedStoppedLine);
  refuseApprovals(fingerprint);
}

void RemoteLabModel::reloadPaired() {
  std::vector<PinnedPeer> peers;
  try {
    peers = environment_.store->pinnedPeers();
  } catch (const std::exception&) {
    peers.clear();
  }
  std::erase_if(peers, [](const PinnedPeer& p) { return p.role != PinnedPeer::Role::client; });
  paired.set(std::move(peers));
}

// ---- The audit log ----

void RemoteLabModel::appendAudit(AuditEntry entry) {
  // The server's rules: a refusal counted again replaces its copy by id, and
  // what the server keeps for good is never pushed out here either.
  bool replaced = false;
  audit.modify([&](std::vector<AuditEntry>& list) {
    replaced = remote_host::mirrorAuditEntry(list, entry, maxAuditEntries);
  });
  scheduleAuditSave();
  if (!replaced && (entry.result == AuditResult::refused || entry.result == AuditResult::failed)) {
    if (const auto line = refusalLines_.line(entry, environment_.main->clock()->now())) {
      console(ConsoleEntry::Level::warning, *line);
    }
    scheduleRefusalLines();
  }
  // A copy of a client's key in use elsewhere: a warning in the pane too.
  if (!replaced && entry.request == SessionEngine::keyInUseRequest) {
    console(ConsoleEntry::Level::warning, remote_host::requestLine(entry.detail));
    lastError.set(entry.detail);
  }
}

void RemoteLabModel::scheduleRefusalLines() {
  const auto due = refusalLines_.nextDue();
  if (!due || refusalLinesPosted_) return;
  refusalLinesPosted_ = environment_.main->postAfter(*due - environment_.main->clock()->now(), [model = weak_from_this()] {
    const auto m = model.lock();
    if (!m) return;
    m->refusalLinesPosted_ = false;
    for (const std::string& line : m->refusalLines_.closeDue(m->environment_.main->clock()->now())) {
      m->console(ConsoleEntry::Level::warning, line);
    }
    m->scheduleRefusalLines();
  });
}

void RemoteLabModel::scheduleAuditSave() {
  const std::uint64_t save = ++auditSaves_;
  const std::chrono::nanoseconds now = environment_.main->clock()->now();
  if (!auditSavePending_) auditPendingSince_ = now;
  auditSavePending_ = true;
  // A second after the last entry, but however often entries come, no later
  // than a few seconds after the first one not yet saved.
  const std::chrono::nanoseconds delay =
      std::min<std::chrono::nanoseconds>(auditSaveDelay, auditPendingSince_ + auditSaveLongestWait - now);
  (void)environment_.main->postAfter(delay, [model = weak_from_this(), save] {
    const auto m = model.lock();
    if (m && m->auditSaves_ == save) m->saveAudit(m->audit());
  });
}

void RemoteLabModel::saveAudit(const std::vector<AuditEntry>& entries) {
  auditSavePending_ = false;
  try {
    // A file that couldn't be read stays where it is until it is moved
    // aside; a failed move keeps it and saves nothing.
    if (const auto aside = moveAsideBeforeWrite(auditFile_, auditUnreadable_, environment_.now())) {
      console(ConsoleEntry::Level::warning,
              fmt::format("The Remote Lab audit log couldn't be read, so it was kept as {} and a new one was started.",
                          aside->filename().string()));
    }
    // The file read at start is the file written, whatever the folders
    // name now; its folder comes back if something took it away.
    std::error_code ignored;
    std::filesystem::create_directories(auditFile_.parent_path(), ignored);
    writeFileAtomically(auditFile_, remote_host::encodeAuditLog(entries, maxAuditEntries));
  } catch (const FileSystemFailure&) {
  } catch (const json::JSONFailure&) {
  }
}

void RemoteLabModel::clearAudit() {
  audit.set({});
  saveAudit({});
}

// ---- Approvals ----

void RemoteLabModel::ask(std::string title, std::string message, std::vector<std::string> details,
                         std::string allowTitle, std::string peerFingerprint, std::function<void(bool)> answer) {
  ask(std::move(title), std::move(message), std::move(details), std::move(allowTitle), std::move(peerFingerprint),
      PermissionLevel::viewOnly, std::move(answer));
}

void RemoteLabModel::ask(std::string title, std::string message, std::vector<std::string> details,
                         std::string allowTitle, std::string peerFingerprint, PermissionLevel needs,
                         std::function<void(bool)> answer) {
  // Lowered after the server let the request through: nothing to ask.
  if (listedPermission(peerFingerprint, needs) < needs) {
    if (answer) answer(false);
    return;
  }
  RemoteApproval approval{UUID::random(), std::move(title), std::move(message), std::move(details),
                          std::move(allowTitle), std::move(peerFingerprint)};
  console(ConsoleEntry::Level::warning, remote_host::requestLine(approval.title));
  if (environment_.attention) environment_.attention->request(Attention::Kind::informational);
  const UUID id = approval.id;
  approvals.update([&](std::vector<RemoteApproval>& list) { list.push_back(std::move(approval)); });
  approvalWaiters_[id] = {std::move(answer), needs};
  // Measured where sleep counts; the "no" is given on the main thread.
  const bool timed = environment_.timers->postAfter(
      approvalTimeout, [main = environment_.main, model = weak_from_this(), id] {
        (void)main->post([model, id] {
          if (const auto m = model.lock()) m->answerApproval(id, false);
        });
      });
  // No timer (the program is quitting): nobody would answer in time.
  if (!timed) answerApproval(id, false);
}

void RemoteLabModel::answerApproval(UUID id, bool answer) {
  approvals.update([&](std::vector<RemoteApproval>& list) {
    std::erase_if(list, [&](const RemoteApproval& a) { return a.id == id; });
  });
  const auto found = approvalWaiters_.find(id);
  if (found == approvalWaiters_.end()) return;
  auto waiter = std::move(found->second.answer);
  approvalWaiters_.erase(found);
  if (waiter) waiter(answer);
}

void RemoteLabModel::refuseApprovals(const std::string& peerFingerprint) {
  for (const RemoteApproval& approval : std::vector<RemoteApproval>(approvals())) {
    if (approval.fingerprint == peerFingerprint) answerApproval(approval.id, false);
  }
}

void RemoteLabModel::withdrawApprovals(const std::string& peerFingerprint, PermissionLevel level) {
  for (const RemoteApproval& approval : std::vector<RemoteApproval>(approvals())) {
    const auto waiter = approvalWaiters_.find(approval.id);
    if (approval.fingerprint == peerFingerprint && waiter != approvalWaiters_.end() && waiter->second.needs > level) {
      answerApproval(approval.id, false);
    }
  }
}

// ---- The shell's view ----

void RemoteLabModel::publishDevices(const std::vector<USBDevice>& devices) { feeds_->publishDevices(devices); }

bool RemoteLabModel::wantsCapture() const { return feeds_->wantsCapture(); }

void RemoteLabModel::publishCapture(std::vector<TransferPointer> events, std::int64_t dropped) {
  feeds_->publishCapture(std::move(events), dropped);
}

// ---- The data source, on the main thread ----

std::shared_ptr<DeviceUpdateStream> RemoteLabModel::deviceUpdates() { return feeds_->deviceUpdates(); }
std::shared_ptr<CaptureFeedStream> RemoteLabModel::captureFeed() { return feeds_->captureFeed(); }

void RemoteLabModel::descriptors(std::uint64_t deviceID, bool readFromDevice, const RemoteRequester& requester,
                                 RemoteLabCompletion<DescriptorsResult> done) {
  const auto application = app_.lock();
  const auto device = application ? application->deviceWithRegistryID(deviceID) : std::nullopt;
  if (!device) return done(notConnectedDescriptors());
  // What the application holds for the device once the loads have ended.
  auto finish = [model = weak_from_this(), deviceID, done] {
    const auto m = model.lock();
    const auto a = m ? m->app_.lock() : nullptr;
    if (!a) return done(notConnectedDescriptors());
    DescriptorsResult result{true, {}, {}};
    if (const auto found = a->descriptors().find(deviceID); found != a->descriptors().end()) {
      result.blobs = found->second.blobs;
      for (const USBAccessError& error : found->second.errors) result.errors.push_back(error.description());
    }
    done(std::move(result));
  };
  application->loadCachedDescriptors(
      *device, [model = weak_from_this(), device = *device, readFromDevice, name = requester.name, finish] {
        const auto m = model.lock();
        const auto a = m ? m->app_.lock() : nullptr;
        if (!a || !readFromDevice) return finish();
        a->appendConsole(ConsoleEntry::Level::request, remote_host::descriptorsLine(name, device.displayName()));
        a->readDescriptorsFromDevice(device, finish);
      });
}

void RemoteLabModel::runCommand(const CommandRequest& request, const RemoteRequester& requester,
                                RemoteLabCompletion<CommandReply> done) {
  const auto application = app_.lock();
  const auto device = application ? application->deviceWithRegistryID(request.deviceID) : std::nullopt;
  if (!device) return done(notConnectedCommand(request.requestID));
  auto reply = [&request](CommandReply::Outcome outcome, std::vector<std::string> reasons) {
    CommandReply r;
    r.requestID = request.requestID;
    r.outcome = outcome;
    r.reasons = std::move(reasons);
    return r;
  };
  Lab& lab = application->lab();
  const DeviceProfile* profile = lab.profile(request.profileID);
  const CommandDefinition* command = nullptr;
  if (profile) {
    const auto found = std::find_if(profile->commands.begin(), profile->commands.end(),
                                    [&](const CommandDefinition& c) { return c.id == request.commandID; });
    if (found != profile->commands.end()) command = &*found;
  }
  if (!command) {
    return done(reply(CommandReply::Outcome::refused, {std::string(remote_host::commandNotFoundText)}));
  }
  const std::string deviceName = device->displayName();
  // A command's name may come from a client's profile.
  const std::string commandName = remote_host::clientText(command->name);
  if (!lab.controlConfirmed().contains(request.deviceID)) {
    console(ConsoleEntry::Level::warning, remote_host::controlUnconfirmedLine(requester.name, commandName, deviceName));
    return done(reply(CommandReply::Outcome::refused, {std::string(remote_host::controlUnconfirmedText)}));
  }
  // The gate judges a biometric device by its biometric rules whatever the
  // profile declares.
  DeviceProfile judged = *profile;
  if (!judged.safety.isBiometricDevice && lab.isBiometric(*device)) judged.safety.isBiometricDevice = true;
  const CommandGate::Decision decision = CommandGate::evaluate(*command, judged, lab.targetFacts(*device));
  if (!decision.allowed()) {
    console(ConsoleEntry::Level::warning, remote_host::commandBlockedLine(commandName, requester.name));
    return done(reply(CommandReply::Outcome::refused, decision.failureMessages()));
  }
  console(ConsoleEntry::Level::request, remote_host::commandSentLine(requester.name, commandName, deviceName));
  // Sent as the found profile itself: Lab::send makes its own biometric
  // copy and runs the gate again in the device's executor.
  const CommandDefinition sent = *command;
  const DeviceProfile owner = *profile;
  lab.send(sent, owner, *device, [requestID = request.requestID, done](Lab::SendOutcome outcome) {
    CommandReply r;
    r.requestID = requestID;
    if (auto* result = std::get_if<CommandResult>(&outcome)) {
      r.outcome = CommandReply::Outcome::sent;
      r.result = std::move(*result);
      return done(std::move(r));
    }
    try {
      std::rethrow_exception(std::get<std::exception_ptr>(outcome));
    } catch (const CommandSendFailure& failure) {
      if (failure.error.kind == CommandSendError::Kind::blocked) {
        r.outcome = CommandReply::Outcome::refused;
        r.reasons = failure.error.messages;
      } else {
        r.outcome = CommandReply::Outcome::failed;
        r.reasons = {failure.error.message()};
      }
    } catch (...) {
      r.outcome = CommandReply::Outcome::failed;
      r.reasons = {failureText(std::current_exception())};
    }
    done(std::move(r));
  });
}

// Capture control and the capture state are in remote_capture_control.cpp.

void RemoteLabModel::profiles(std::optional<std::uint64_t> deviceID,
                              RemoteLabCompletion<std::vector<DeviceProfile>> done) {
  const auto application = app_.lock();
  if (!application) return done({});
  const Lab& lab = application->lab();
  std::vector<DeviceProfile> out;
  if (!deviceID) {
    out = lab.profiles();
    out.insert(out.end(), lab.builtInProfiles().begin(), lab.builtInProfiles().end());
    return done(std::move(out));
  }
  const auto device = application->deviceWithRegistryID(*deviceID);
  if (!device) return done({});
  for (const DeviceProfile* profile : lab.profilesFor(*device)) out.push_back(*profile);
  done(std::move(out));
}

// Each profile waits for the user like any upload, as a file of its own in
// the inbox: imported at once, a client could add sendable commands under
// a safety policy of its own making, unseen.
void RemoteLabModel::uploadProfiles(std::vector<DeviceProfile> profiles, const RemoteRequester& requester,
                                    RemoteLabCompletion<RemoteLabOutcome> done) {
  if (!app_.lock()) return done(remoteLabOff());
  // All of them wait, or none: they count against the room of waiting
  // files like any upload.
  std::vector<Bytes> encoded;
  StagedUse adding;
  for (const DeviceProfile& profile : profiles) {
    encoded.push_back(profile.encoded());
    adding.bytes += static_cast<std::int64_t>(encoded.back().size());
    adding.files += 1;
  }
  if (!stagingQuota().fits(waitingUse(), waitingUse(requester.fingerprint), adding)) {
    return done(RemoteLabOutcome{false, std::string(RemoteLabDataSource::stagingFullText)});
  }
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const DeviceProfile& profile = profiles[i];
    IncomingRemoteFile file;
    file.id = UUID::random();
    file.kind = RemoteFileKind::profile;
    file.name = remote_host::clientText(profile.name);
    file.importName = file.name;
    file.from = remote_host::clientText(requester.name);
    file.fingerprint = requester.fingerprint;
    file.directory = inboxFolder() / file.id.text();
    file.awaitsServer = false;
    file.commands = remote_host::receivedCommands(profile);
    try {
      const Bytes& bytes = encoded[i];
      const std::string fileName = remote_host::safeFileName(profile.name, "pollwickprofile");
      std::filesystem::create_directories(file.directory);
      writeFileAtomically(file.directory / fileName, ByteSpan(bytes));
      file.files = {TransferFile{fileName, static_cast<std::int64_t>(bytes.size()), Integrity::sha256Hex(ByteSpan(bytes))}};
    } catch (...) {
      std::error_code ignored;
      std::filesystem::remove_all(file.directory, ignored);
      return done(RemoteLabOutcome{false, std::string(remote_host::couldNotKeepPrefix) +
                                              failureText(std::current_exception())});
    }
    file.receivedAt = environment_.now();
    console(ConsoleEntry::Level::warning, remote_host::uploadArrivedLine(file.from, file.name));
    appendIncoming(std::move(file));
  }
  if (!profiles.empty() && environment_.attention) environment_.attention->request(Attention::Kind::informational);
  done(RemoteLabOutcome{true, remote_host::profilesReceivedText(profiles.size())});
}

// Direct Analysis is in remote_direct_analysis.cpp.

// The file catalogue and the export are in remote_exports.cpp.

// The read and check run on the worker, one upload after the other; the
// main thread then keeps the folder in the inbox and records the file. The
// server waits for the answer before it deletes its staging folder.
void RemoteLabModel::receiveUpload(const ReceivedUpload& upload, const RemoteRequester& requester,
                                   RemoteLabCompletion<RemoteLabAnswer<std::string>> done) {
  if (!app_.lock()) return done(remoteLabOffFailure<std::string>());
  const TransferManifest& manifest = upload.manifest;
  if (!iPadMaySend(manifest.kind) || manifest.files.size() != 1) {
    return done(RemoteLabError(std::string(remote_host::oneFilePerTransferText)));
  }
  const bool taken = environment_.worker->post([main = environment_.main, model = weak_from_this(), upload, requester,
                                                done] {
    auto check = remote_host::checkUpload(upload.manifest.kind, upload.manifest.files.front(), upload.directory);
    (void)main->post([model, upload, requester, done, check = std::move(check)] {
      const auto m = model.lock();
      if (!m || !m->app_.lock()) return done(remoteLabOffFailure<std::string>());
      if (check.refusal) return done(RemoteLabError(*check.refusal));
      done(m->keepUpload(upload, requester, std::move(check)));
    });
  });
  // No worker (the program is quitting): the hop's answer is given.
  (void)taken;
}

RemoteLabAnswer<std::string> RemoteLabModel::keepUpload(const ReceivedUpload& upload, const RemoteRequester& requester,
                                                        remote_host::UploadCheck check) {
  const TransferManifest& manifest = upload.manifest;
  // The server counted this upload against the room when it started; the
  // profiles of profile uploads it doesn't see, so the inbox is judged
  // here too.
  const StagedUse adding{manifest.totalBytes(), static_cast<std::int64_t>(manifest.files.size())};
  if (!stagingQuota().fits(waitingUse(), waitingUse(requester.fingerprint), adding)) {
    return RemoteLabError(std::string(RemoteLabDataSource::stagingFullText));
  }
  // A transfer ID names one upload on this host: the server sees only the
  // transfers of its own run, while the rows wait across turning the
  // Remote Lab off and on (a row kept after a failed accept still waits),
  // and each row's folder is named by its ID.
  if (isWaiting(manifest.transferID)) return RemoteLabError(std::string(ServerTransfers::idInUseText));
  const std::filesystem::path kept = inboxFolder() / manifest.transferID.text();
  std::error_code made;
  std::filesystem::create_directories(inboxFolder(), made);
  if (made) {
    return RemoteLabError(std::string(remote_host::couldNotKeepPrefix) +
                          FileSystemError{"create", inboxFolder().string(), made.value(), {}, {}, false}.message());
  }
  try {
    std::error_code ignored;
    std::filesystem::remove_all(kept, ignored);
    moveNoReplace(upload.directory, kept);
  } catch (...) {
    return RemoteLabError(std::string(remote_host::couldNotKeepPrefix) + failureText(std::current_exception()));
  }
  IncomingRemoteFile file;
  file.id = manifest.transferID;
  file.kind = manifest.kind;
  file.name = remote_host::clientText(manifest.name);
  file.importName = check.importName.value_or(file.name);
  file.note = remote_host::clientText(manifest.note);
  file.from = remote_host::clientText(requester.name);
  file.fingerprint = requester.fingerprint;
  file.receivedAt = environment_.now();
  file.directory = kept;
  file.files = manifest.files;
  file.commands = std::move(check.commands);
  console(ConsoleEntry::Level::warning, remote_host::uploadArrivedLine(file.from, file.name));
  appendIncoming(std::move(file));
  if (environment_.attention) environment_.attention->request(Attention::Kind::informational);
  return std::string(remote_host::uploadWaitsText);
}

// Test runs are in remote_test_runs.cpp.

// ---- Incoming files ----

StagingQuota RemoteLabModel::stagingQuota() const {
  return environment_.stagingQuota.value_or(StagingQuota{maxStagedBytes, maxStagedFiles});
}

StagedUse RemoteLabModel::waitingUse(const std::optional<std::string>& fingerprint) const {
  StagedUse use;
  for (const IncomingRemoteFile& file : incoming()) {
    if (fingerprint && file.fingerprint != *fingerprint) continue;
    use.bytes += file.totalBytes();
    use.files += static_cast<std::int64_t>(file.files.size());
  }
  return use;
}

bool RemoteLabModel::isWaiting(const UUID& id) const {
  const auto& list = incoming();
  return std::any_of(list.begin(), list.end(), [&](const IncomingRemoteFile& f) { return f.id == id; });
}

void RemoteLabModel::uploadWithdrawn(const UUID& transferID, const RemoteRequester& requester) {
  const auto& list = incoming();
  const auto found = std::find_if(list.begin(), list.end(), [&](const IncomingRemoteFile& f) {
    return f.id == transferID && f.awaitsServer && f.fingerprint == requester.fingerprint;
  });
  if (found != list.end()) letGo(*found);
}

void RemoteLabModel::letGo(IncomingRemoteFile file) {
  console(ConsoleEntry::Level::info, remote_host::withdrawnLine(file.name, file.from));
  incoming.update([&](std::vector<IncomingRemoteFile>& l) {
    std::erase_if(l, [&](const IncomingRemoteFile& f) { return f.id == file.id; });
  });
  std::error_code ignored;
  std::filesystem::remove_all(file.directory, ignored);
}

void RemoteLabModel::appendIncoming(IncomingRemoteFile file) {
  incoming.update([&](std::vector<IncomingRemoteFile>& list) { list.push_back(std::move(file)); });
}

void RemoteLabModel::finishIncoming(IncomingRemoteFile file, bool accepted, std::string_view message) {
  if (file.awaitsServer && rig_.transfers) rig_.transfers->resolveUpload(file.id, accepted, std::string(message));
  incoming.update([&](std::vector<IncomingRemoteFile>& list) {
    std::erase_if(list, [&](const IncomingRemoteFile& f) { return f.id == file.id; });
  });
  std::error_code ignored;
  std::filesystem::remove_all(file.directory, ignored);
}

void RemoteLabModel::declineIncoming(IncomingRemoteFile file) {
  const auto decline = [model = weak_from_this(), file] {
    const auto m = model.lock();
    if (!m) return;
    m->console(ConsoleEntry::Level::info, remote_host::declinedLine(file.name, file.from));
    m->finishIncoming(file, false, remote_host::declinedText);
  };
  if (applying_.contains(file.id)) {
    return console(ConsoleEntry::Level::warning, remote_host::notDeclinedLine(file.name));
  }
  const std::shared_ptr<ServerTransfers> transfers = file.awaitsServer ? rig_.transfers : nullptr;
  if (!transfers) return decline();
  // The server holds the client's side of the file: the decline meets the
  // accept and the client's cancel there, as the accept does.
  transfers->claimUpload(
      file.id, ServerTransfers::Claimant::decline,
      [main = environment_.main, model = weak_from_this(), held = std::weak_ptr(transfers), file,
       decline](ServerTransfers::UploadClaim claim) {
        const bool posted = main->post([model, held, file, decline, claim] {
          const auto m = model.lock();
          if (!m) return;
          const bool declining = claim == ServerTransfers::UploadClaim::claimed;
          // Gone meanwhile (its client cancelled it, or it was decided):
          // nothing is left to decline.
          const bool waiting = m->isWaiting(file.id);
          const bool accepted = m->applying_.contains(file.id) || claim == ServerTransfers::UploadClaim::taken;
          if (declining && (!waiting || accepted)) {
            if (const auto transfers = held.lock()) transfers->releaseUpload(file.id);
          }
          if (!waiting) return;
          if (accepted) return m->console(ConsoleEntry::Level::warning, remote_host::notDeclinedLine(file.name));
          switch (claim) {
            case ServerTransfers::UploadClaim::claimed:
            case ServerTransfers::UploadClaim::unknown:  // kept from an earlier run of the server
              return decline();
            case ServerTransfers::UploadClaim::ended:
              // Its client cancelled it first: the withdrawal, posted
              // before this answer, has normally let the file go already.
              return m->letGo(file);
            case ServerTransfers::UploadClaim::taken:
              return;
          }
        });
        (void)posted;  // refused only while the program quits
      });
}

void RemoteLabModel::applyFailed(const IncomingRemoteFile& file, std::string_view error) {
  console(ConsoleEntry::Level::error, remote_host::couldNotApplyLine(file.name, file.from, error));
}

void RemoteLabModel::keepUnstored(const IncomingRemoteFile& file) {
  // The Lab said why it couldn't store it. The client hears that it was not
  // added; the row and its inbox copy stay for another accept, which no
  // longer waits on the server.
  if (file.awaitsServer && rig_.transfers) {
    rig_.transfers->resolveUpload(file.id, false, std::string(remote_host::notStoredText));
  }
  incoming.update([&](std::vector<IncomingRemoteFile>& list) {
    for (IncomingRemoteFile& waiting : list) {
      if (waiting.id == file.id) waiting.awaitsServer = false;
    }
  });
}

void RemoteLabModel::acceptIncoming(IncomingRemoteFile file, std::optional<std::filesystem::path> project,
                                    std::function<void()> done) {
  if (!done) done = [] {};
  if (accepting_.contains(file.id)) return done();
  accepting_.insert(file.id);
  // The server's transfers once they let this accept go on: the client's
  // cancel is refused as too late from then on.
  auto claimedBy = std::make_shared<std::weak_ptr<ServerTransfers>>();
  // Ends the accept on the main thread, whichever way it went; a file
  // that still waits may be cancelled by its client again.
  auto end = [model = weak_from_this(), id = file.id, claimedBy, done] {
    if (const auto m = model.lock()) {
      m->accepting_.erase(id);
      m->applying_.erase(id);
      if (const auto transfers = claimedBy->lock(); transfers && m->isWaiting(id)) transfers->releaseUpload(id);
    }
    done();
  };
  // The file is read on the worker; the rest goes on here.
  auto read = std::make_shared<std::optional<Bytes>>();
  auto apply = [model = weak_from_this(), file, project, read, end] {
    const auto m = model.lock();
    if (!m) return end();
    // Declined or let go while it was read: nothing is taken.
    if (!m->isWaiting(file.id)) return end();
    const auto application = m->app_.lock();
    if (!application || !*read) {
      m->finishIncoming(file, false, remote_host::fileGoneText);
      return end();
    }
    Bytes bytes = std::move(**read);
    Lab& lab = application->lab();
    try {
      switch (file.kind) {
        case RemoteFileKind::profile:
          // Told "added", and the inbox copy dropped, only once it is stored.
          if (!lab.importReceivedProfile(remote_host::withClientNames(DeviceProfile::decode(ByteSpan(bytes))),
                                         remote_host::profileSource(file.from))) {
            m->keepUnstored(file);
            return end();
          }
          m->finishIncoming(file, true, remote_host::profileAcceptedText);
          return end();
        case RemoteFileKind::discoverySession: {
          DiscoverySession session = remote_host::withClientNames(DiscoverySession::decode(ByteSpan(bytes)));
          const auto& sessions = lab.discoverySessions();
          if (std::any_of(sessions.begin(), sessions.end(), [&](const DiscoverySession& s) { return s.id == session.id; })) {
            session.id = UUID::random();
          }
          const std::string sessionName = session.name;
          const UUID sessionID = session.id;
          if (!lab.saveDiscoverySession(std::move(session))) {
            lab.dropUnstoredDiscoverySession(sessionID);
            m->keepUnstored(file);
            return end();
          }
          m->console(ConsoleEntry::Level::info, remote_host::discoveryImportedLine(sessionName, file.from));
          m->finishIncoming(file, true, remote_host::discoveryAcceptedText);
          return end();
        }
        case RemoteFileKind::annotations:
        case RemoteFileKind::researchNote:
          // Without a project the file keeps waiting.
          if (!project) return end();
          if (file.kind == RemoteFileKind::annotations) (void)AnnotationSet::decode(ByteSpan(bytes));
          return m->acceptIntoProject(file, std::move(bytes), *project, end);
        default:
          m->finishIncoming(file, false, remote_host::kindNotTakenText);
          return end();
      }
    } catch (...) {
      m->applyFailed(file, failureText(std::current_exception()));
      return end();
    }
  };
  // From here on the accept holds the file: a decline changes nothing.
  auto begin = [model = weak_from_this(), worker = environment_.worker, main = environment_.main, file, read, apply,
                end] {
    if (const auto m = model.lock()) m->applying_.insert(file.id);
    const bool taken = worker->post([main, file, read, apply] {
      *read = remote_host::readWaitingFile(file);
      if (!main->post(apply)) {
        // The program is quitting: nothing more is done.
      }
    });
    if (!taken) end();
  };
  const std::shared_ptr<ServerTransfers> transfers = file.awaitsServer ? rig_.transfers : nullptr;
  if (!transfers) return begin();
  // The server holds the client's side of the file: the accept and the
  // client's cancel meet there, and only the first to arrive counts.
  transfers->claimUpload(file.id, ServerTransfers::Claimant::accept,
                         [main = environment_.main, model = weak_from_this(), held = std::weak_ptr(transfers), file,
                          claimedBy, begin, end](ServerTransfers::UploadClaim claim) {
    const bool posted = main->post([model, held, file, claimedBy, begin, end, claim] {
      const auto m = model.lock();
      if (!m) return end();
      switch (claim) {
        case ServerTransfers::UploadClaim::claimed:
          *claimedBy = held;
          return begin();
        case ServerTransfers::UploadClaim::unknown:
          // Kept from an earlier run of the server: no client waits on it.
          return begin();
        case ServerTransfers::UploadClaim::ended:
          // Its client cancelled it first: the withdrawal, posted before
          // this answer, has normally let the file go already.
          if (m->isWaiting(file.id)) m->letGo(file);
          return end();
        case ServerTransfers::UploadClaim::taken:
          // The user's decline came first: it drops the file.
          return end();
      }
      end();
    });
    (void)posted;  // refused only while the program quits
  });
}

void RemoteLabModel::acceptIntoProject(const IncomingRemoteFile& file, Bytes bytes,
                                       const std::filesystem::path& project, std::function<void()> end) {
  const auto application = app_.lock();
  ResearchProjects& research = application->research();
  const ResearchItemKind kind =
      file.kind == RemoteFileKind::annotations ? ResearchItemKind::annotations : ResearchItemKind::notes;
  const std::string fileName = remote_host::itemFileName(file);
  const std::string name = remote_host::projectName(project);
  auto shared = std::make_shared<const Bytes>(std::move(bytes));
  const std::shared_ptr<ResearchProject> open = research.current();
  if (open && !research.isReadOnly() && standardizedLocation(open->url()) == standardizedLocation(project)) {
    // The controller holds the project's lock: its runner adds the item,
    // refreshes the views and says why when it can't.
    research.runEdit(
        "Adding " + fileName,
        [shared, kind, fileName, displayName = file.name](ResearchProject& p) {
          return p.addItem(ByteSpan(*shared), kind, fileName, displayName);
        },
        [model = weak_from_this(), file, kind, name, end](std::optional<ResearchProjectItem> item) {
          const auto m = model.lock();
          const auto a = m ? m->app_.lock() : nullptr;
          if (!m || !a || !item) return end();
          m->console(ConsoleEntry::Level::info, remote_host::itemAddedLine(item->displayName, title(kind)));
          a->research().selectedItemID.set(item->id);
          a->research().reloadLibrary();
          m->console(ConsoleEntry::Level::info, remote_host::fileAddedLine(file.name, file.from, name));
          m->finishIncoming(file, true, remote_host::projectAcceptedText(name));
          end();
        });
    return;
  }
  // Opened by itself on the controller's worker, in order with the
  // controller's own opens and closes; closed also when the add fails.
  auto failure = std::make_shared<std::exception_ptr>();
  research.runStoreWork(
      [shared, kind, fileName, displayName = file.name, project, failure,
       generator = "Pollwick " + std::string(appVersionText()), environment = research.projectEnvironment()] {
        try {
          const auto opened = ResearchProject::open(project, ResearchProject::OpenMode::readWrite, false, generator,
                                                    ResearchProject::registeredMigrations(), environment);
          try {
            (void)opened->addItem(ByteSpan(*shared), kind, fileName, displayName);
          } catch (...) {
            *failure = std::current_exception();
          }
          opened->close();
        } catch (...) {
          *failure = std::current_exception();
        }
      },
      [model = weak_from_this(), file, name, failure, end](bool ran) {
        const auto m = model.lock();
        const auto a = m ? m->app_.lock() : nullptr;
        if (!m || !a || !ran) return end();
        if (*failure) {
          m->applyFailed(file, failureText(*failure));
          return end();
        }
        a->research().reloadLibrary();
        m->console(ConsoleEntry::Level::info, remote_host::fileAddedLine(file.name, file.from, name));
        m->finishIncoming(file, true, remote_host::projectAcceptedText(name));
        end();
      });
}

}  // namespace pollwick
