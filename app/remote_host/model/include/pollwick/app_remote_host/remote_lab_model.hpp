#pragma once

// The Remote Lab host: one main-thread model, owned by the program and
// handed to the application model (`AppModel::remoteLab`), that decides when
// the Remote Lab server exists and with which settings, mirrors what the
// server reports (state, connected clients, audit entries, the pairing code,
// new pairings) into observable fields, keeps the settings the user edits,
// the audit log on disk, and the requests that wait for the user's consent.
//
// It is also the server's data source: the server's tasks call the
// requirements on a thread hop (`dataSource()`) that posts each body to the
// main executor with the model held weakly, so every answer comes once,
// from the main thread or, when the program is quitting or the model is
// gone, at once with the answer given when the application is gone. The two
// streams are `HostFeeds`, the one hand-over between the threads.
//
// A server is made at every start (through the factory) and let go of at
// every stop, on its own queue after its stop. Its events are drained on
// the main executor, each drain tagged with the run it belongs to: what a
// stopped server still says changes nothing. Time that must keep counting
// while the computer sleeps (the approvals' two minutes) is measured on a
// serial executor of its own (CLOCK_BOOTTIME); the answer is posted to the
// main executor.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_remote_host/audit_mirror.hpp"
#include "pollwick/app_remote_host/client_capture_sources.hpp"
#include "pollwick/app_remote_host/host_feeds.hpp"
#include "pollwick/app_remote_host/incoming_files.hpp"
#include "pollwick/app_remote_host/remote_lab_server_factory.hpp"
#include "pollwick/app_lab/console_entry.hpp"
#include "pollwick/app_shell/attention.hpp"
#include "pollwick/app_shell/remote_lab_host.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/property.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/remote_server/holding_identity_store.hpp"
#include "pollwick/remote_server/remote_lab_data_source.hpp"
#include "pollwick/remote_server/server_listener.hpp"
#include "pollwick/remote_server/server_records.hpp"
#include "pollwick/remote_wire/local_network.hpp"
#include "pollwick/remote_wire/pairing_invitation.hpp"

namespace pollwick {

class AppModel;

// One request waiting for the user's consent.
struct RemoteApproval {
  UUID id;
  std::string title;    // names the requesting iPad
  std::string message;
  std::vector<std::string> details;
  std::string allowTitle;
  std::string fingerprint;  // of the requesting client
  friend bool operator==(const RemoteApproval&, const RemoteApproval&) = default;
};

struct RemoteLabEnvironment {
  std::shared_ptr<Executor> main;
  // Measures the approvals' waits; a SerialExecutor when null.
  std::shared_ptr<Executor> timers;
  std::shared_ptr<Settings> settings;
  // The desktop's attention requests; none when null.
  std::shared_ptr<Attention> attention;
  // The host identity and pinned clients; the key files when null.
  std::shared_ptr<IdentityStore> store;
  // Makes the servers; the assembled ones when null.
  std::shared_ptr<RemoteLabServerFactory> servers;
  // The computer's name (remote_host::computerName when empty) and its
  // network addresses in preference order (LocalNetwork's when empty).
  std::function<std::string()> computerName;
  std::function<std::vector<AddressEntry>()> addresses;
  // Where the private folder of uploads and downloads goes (the system's
  // temporary folder when not given).
  std::optional<std::filesystem::path> temporaryBase;
  // The wall clock (names of audit files moved aside, arrival of uploads).
  std::function<Date()> now = &Date::now;
  // Reads and checks uploads one after the other; a SerialExecutor when
  // null.
  std::shared_ptr<Executor> worker;
  // The room of files on their way and waiting for the user (the
  // standard one when not given).
  std::optional<StagingQuota> stagingQuota;
};

class RemoteLabModel final : public RemoteLabDataSource,
                             public RemoteLabHost,
                             public std::enable_shared_from_this<RemoteLabModel> {
 public:
  static constexpr std::int64_t historyCapacity = 200'000;
  static constexpr std::uint64_t maxBacklog = 50'000;
  static constexpr std::int64_t maxSessions = 8;
  static constexpr std::int64_t maxStagedBytes = 268'435'456;
  static constexpr std::int64_t maxStagedFiles = 64;
  static constexpr std::size_t maxAuditEntries = 2000;
  static constexpr std::chrono::seconds auditSaveDelay{1};
  // Entries that keep coming are saved at least this often.
  static constexpr std::chrono::seconds auditSaveLongestWait{5};
  static constexpr std::chrono::seconds approvalTimeout{120};
  // The audit file read at construction, at most.
  static constexpr std::uint64_t maxAuditFileBytes = 64u << 20;
  static constexpr std::string_view portSetting = "remoteLabPort";
  static constexpr std::string_view sharePayloadsSetting = "remoteLabSharePayloads";

  // Reads the settings and the audit file and empties the private folder of
  // uploads and downloads; starts nothing and reads no key.
  static std::shared_ptr<RemoteLabModel> create(RemoteLabEnvironment environment);
  ~RemoteLabModel() override;
  RemoteLabModel(const RemoteLabModel&) = delete;
  RemoteLabModel& operator=(const RemoteLabModel&) = delete;

  // ---- Observed fields ----
  Property<bool> isOn{false};
  Property<RemoteLabServerState> state;
  Property<std::vector<ConnectedClient>> clients;
  Property<std::vector<PinnedPeer>> paired;  // role client, oldest pairing first
  Property<std::vector<AuditEntry>> audit;   // oldest first
  Property<std::optional<PairingOffer>> pairing;
  Property<std::optional<std::string>> fingerprint;  // the last server's key
  Property<std::optional<std::string>> lastError;
  Property<std::vector<RemoteApproval>> approvals;  // oldest first
  Property<std::vector<IncomingRemoteFile>> incoming;  // oldest first

  // The interfaces the user allowed clients to claim, by the registry ID of
  // their device, and the devices the user allowed remote Direct Analysis
  // of: kept until the program quits, also across turning the Remote Lab
  // off and on; never saved.
  std::map<std::uint64_t, std::set<std::int64_t>> claimConfirmed;
  std::set<std::uint64_t> directConfirmed;
  // What clients started through capture control, and the order of their
  // starts and stops (remote_capture_control.cpp).
  remote_host::ClientCaptureSources captureSources;
  // A started Direct Analysis is followed at this interval.
  static constexpr std::chrono::milliseconds directPollInterval{400};

  // The settings the pane edits. Assigning the port text or payload
  // sharing writes its setting every time, the same value included; a
  // running server keeps its port and takes payload sharing at once. The
  // name is used by the next start and not stored.
  const Property<std::string>& computerName() const { return computerName_; }
  void setComputerName(std::string name) { computerName_.set(std::move(name)); }
  const Property<std::string>& portText() const { return portText_; }
  void setPortText(std::string text);
  const Property<bool>& sharePayloads() const { return sharePayloads_; }
  void setSharePayloads(bool share);

  // ---- The switch ----
  // Starts a server unless one exists or the application is gone; a port
  // text that is not a port, or a server that can't be made, leaves the
  // reason in `lastError` and the Remote Lab off.
  void start();
  // Stops and lets go of the server, ends the streams, answers every
  // waiting approval "no"; without a server, nothing.
  void stop();
  // The server while on (its queue-only operations go through onQueue).
  const std::shared_ptr<RemoteLabServer>& server() const { return rig_.server; }

  // ---- Pairing and paired clients ----
  // The invitation the QR code shows: only while a code is on show, the
  // server runs, its key is known and the computer has a local address
  // (the first).
  std::optional<PairingInvitation> invitation() const;
  // The computer's addresses a client can reach the server at, in
  // preference order, asked anew: of the family the server listens on, on
  // a network whose peers it accepts.
  std::vector<AddressEntry> localAddresses() const { return listenedAddresses(environment_.addresses()); }
  void requestPairingCode();
  void cancelPairingCode();
  // With the server on, the lists show the new level once the server has
  // applied it (a client's next request meets it); off, the store is
  // written here and the lists change at once.
  // Either holds at once, also when the key store refuses the write: the
  // change is kept in memory (the store is a HoldingIdentityStore for the
  // program's life, across turning the Remote Lab off and on), the console
  // says so at error level and `lastError` shows unsavedSecurityChangeText.
  void setPermission(PermissionLevel level, const std::string& fingerprint);
  void removePairing(const PinnedPeer& peer);
  // The removals and level changes held in memory because the key store
  // refused them, oldest first (what the quit question lists), with their
  // names for it (unsavedSecurityChangeName).
  std::vector<HoldingIdentityStore::HeldChange> unsavedSecurityChanges() const;
  std::vector<std::string> unsavedSecurityChangeNames() const;
  // Tries to store each of them again (the quit's Try Again); gives those
  // still refused, each also said in the console at error level.
  std::vector<HoldingIdentityStore::HeldChange> retryUnsavedSecurityChanges();
  // The shell's view of the same (RemoteLabHost): the names, and Try Again
  // giving the names still refused.
  std::vector<std::string> unsavedChangeNames() const override { return unsavedSecurityChangeNames(); }
  std::vector<std::string> retryUnsavedChanges() override;
  // The level changes and removals queued on the server's queue whose
  // outcome has not yet come back, and the wait for them.
  std::size_t queuedChanges() const override { return queuedChanges_; }
  void whenChangesSettled(std::function<void()> done) override;
  // Closes the session `sessionID` on the server's queue; without a server,
  // nothing. The client's row stays until the server reports its clients.
  void disconnectClient(const UUID& sessionID);
  void reloadPaired();

  // ---- The audit log ----
  // Writes audit.json from `entries` (the newest 2000); silent on failure.
  // A file that could not be read at construction is moved aside first.
  void saveAudit(const std::vector<AuditEntry>& entries);
  // Saves the log one second after the last call.
  void scheduleAuditSave();
  // Empties the log and writes the empty file at once.
  void clearAudit();
  const std::filesystem::path& auditFile() const { return auditFile_; }
  // Whether the audit file existed but could not be read (and has not been
  // moved aside yet).
  bool auditFileUnreadable() const { return auditUnreadable_; }

  // ---- Approvals ----
  // Asks the user; `answer` is called once, on the main thread, with true
  // only for the allow button. No answer within two minutes, the client's
  // disconnect, its pairing removed, a lowering of its level below `needs`
  // (the level of the request that asks) or the Remote Lab turned off
  // answer false; a client listed below `needs` already is answered false
  // at once.
  void ask(std::string title, std::string message, std::vector<std::string> details, std::string allowTitle,
           std::string fingerprint, PermissionLevel needs, std::function<void(bool)> answer);
  // A question no level withdraws (only the other endings).
  void ask(std::string title, std::string message, std::vector<std::string> details, std::string allowTitle,
           std::string fingerprint, std::function<void(bool)> answer);
  // Ends one waiting request; nothing for one that no longer waits. The ID
  // is taken by value: callers often hand one from `approvals`, which this
  // replaces.
  void answerApproval(UUID id, bool answer);
  // Answers "no" to every waiting request of the client.
  void refuseApprovals(const std::string& fingerprint);
  // Answers "no" to the client's waiting requests that need more than
  // `level`: the questions a lowering withdraws.
  void withdrawApprovals(const std::string& fingerprint, PermissionLevel level);
  // The client's level as the paired list shows it now (a change reaches
  // the list after the server applied it: a request the server let through
  // before a lowering may reach the main thread after it); `otherwise` for
  // a client not listed.
  PermissionLevel listedPermission(const std::string& fingerprint, PermissionLevel otherwise) const;

  // ---- Incoming files ----
  // Files the waiting file where it belongs: a profile into the profile
  // library, a discovery session into Command Discovery, a note or an
  // annotation set into the research project `project` (through the
  // research controller when it has that project open for editing, else
  // opened by itself on the controller's worker). A file that can't be read
  // any more is declined; one that fails to apply stays waiting with an
  // error line, as does a note or annotation set without a project. A
  // second accept of a file while its first runs does nothing. While the
  // server holds the file for its client, the accept first claims it
  // there: a cancel that arrived before imports nothing (the file leaves),
  // one that arrives after is refused as too late. A file declined or let
  // go while it is read isn't taken. `done` runs
  // on the main thread when the accept has ended. The file is taken by
  // value, as by decline and finish: callers often hand one from
  // `incoming`, which these replace.
  void acceptIncoming(IncomingRemoteFile file, std::optional<std::filesystem::path> project,
                      std::function<void()> done = {});
  // Drops the waiting file and tells its client it was declined. While
  // the server holds the file for its client, the decline claims it there
  // as an accept does, and whichever of the two comes first is the only
  // one that counts: once an accept has claimed the file (or begun, for a
  // file the server doesn't hold), the decline changes nothing and says so
  // in the console; an accept that ends without taking the file gives it
  // back, so it can still be declined; a decline that comes first leaves
  // the accept nothing to take. A file the server holds is dropped once
  // the server has answered, on the main thread.
  void declineIncoming(IncomingRemoteFile file);
  // Tells the server the decision (while one runs and it waits for it),
  // forgets the file and deletes its inbox folder.
  void finishIncoming(IncomingRemoteFile file, bool accepted, std::string_view message);
  // Whether an accept of the file runs.
  bool isAccepting(const UUID& id) const { return accepting_.contains(id); }
  // Whether the file waits in `incoming`.
  bool isWaiting(const UUID& id) const;

  // ---- The private folder of uploads and downloads ----
  const std::filesystem::path& transferFolder() const { return transferFolder_; }
  std::filesystem::path inboxFolder() const { return transferFolder_ / remote_host::inboxFolderName; }
  std::filesystem::path exportFolder() const { return transferFolder_ / "Pollwick-RemoteLab-Export"; }

  // ---- For the server ----
  // What the server is given as its data source: the thread hop.
  std::shared_ptr<RemoteLabDataSource> dataSource() const { return hop_; }
  HostFeeds& feeds() const { return *feeds_; }

  // ---- RemoteLabHost (the shell's view) ----
  void setApp(std::weak_ptr<AppModel> app) override;
  std::shared_ptr<AppModel> app() const { return app_.lock(); }
  bool publishesDevices() const override { return isOn(); }
  void publishDevices(const std::vector<USBDevice>& devices) override;
  bool wantsCapture() const override;
  void publishCapture(std::vector<TransferPointer> events, std::int64_t dropped) override;
  // The approvals, and a client's run waiting on a question that the test
  // sequence pane doesn't show (remote_test_runs.cpp).
  std::size_t waitingRequests() const override;
  const ChangeSource& waitingRequestsChanges() const override { return waitingChanged_; }
  bool switchedOn() const override { return isOn(); }
  const ChangeSource& switchChanges() const override { return isOn; }

  // ---- RemoteLabDataSource, on the main thread ----
  // The streams are the feeds' (any thread). `descriptors` loads the
  // cached descriptors and, when asked, reads the device. `runCommand`
  // needs the user's confirmed control of the device, then the gate (a
  // biometric device judged by its rules), then sends through the Lab.
  // `uploadProfiles` files each profile as a waiting upload of its own;
  // `receiveUpload` reads and checks the file on the worker, then keeps its
  // folder in the inbox. `remoteFiles` lists the offered files in one
  // turn; `exportFile` looks the file up here and has the worker write it
  // (or verify the project) and answer, never the main thread. Capture
  // control and the capture state are in remote_capture_control.cpp,
  // Direct Analysis in remote_direct_analysis.cpp. Test runs
  // (remote_test_runs.cpp) are the workspace's runs, asked for anew every
  // time; a session's end refuses its client's waiting approvals, then stops
  // the run it owns.
  std::shared_ptr<DeviceUpdateStream> deviceUpdates() override;
  std::shared_ptr<CaptureFeedStream> captureFeed() override;
  void descriptors(std::uint64_t deviceID, bool readFromDevice, const RemoteRequester& requester,
                   RemoteLabCompletion<DescriptorsResult> done) override;
  void runCommand(const CommandRequest& request, const RemoteRequester& requester,
                  RemoteLabCompletion<CommandReply> done) override;
  void captureControl(const CaptureControlAction& action, const RemoteRequester& requester,
                      RemoteLabCompletion<RemoteLabOutcome> done) override;
  void profiles(std::optional<std::uint64_t> deviceID, RemoteLabCompletion<std::vector<DeviceProfile>> done) override;
  void uploadProfiles(std::vector<DeviceProfile> profiles, const RemoteRequester& requester,
                      RemoteLabCompletion<RemoteLabOutcome> done) override;
  void directAnalysis(const DirectAnalysisAction& action, std::uint32_t requestID, const RemoteRequester& requester,
                      std::function<void(DirectAnalysisReply)> progress,
                      RemoteLabCompletion<DirectAnalysisReply> done) override;
  void remoteFiles(std::set<RemoteFileKind> kinds, const RemoteRequester& requester,
                   RemoteLabCompletion<std::vector<RemoteFileEntry>> done) override;
  void exportFile(const std::string& fileID, const RemoteRequester& requester,
                  RemoteLabCompletion<RemoteLabAnswer<ExportedFile>> done) override;
  void receiveUpload(const ReceivedUpload& upload, const RemoteRequester& requester,
                     RemoteLabCompletion<RemoteLabAnswer<std::string>> done) override;
  void sequences(std::optional<std::uint64_t> deviceID, const RemoteRequester& requester,
                 RemoteLabCompletion<std::vector<RemoteSequenceSummary>> done) override;
  void runTest(const UUID& sequenceID, std::uint64_t deviceID, const RemoteRequester& requester,
               std::function<void(TestRunPhase)> progress, RemoteLabCompletion<TestRunPhase> done) override;
  void stopTest(const RemoteRequester& requester, std::string reason, RemoteLabCompletion<TestRunPhase> done) override;
  void sessionEnded(const RemoteRequester& requester, std::function<void()> done) override;
  void captureState(std::uint64_t deviceID, const RemoteRequester& requester,
                    RemoteLabCompletion<std::optional<RemoteCaptureState>> done) override;
  // The sender cancelled a file that waits here: it leaves Incoming Files
  // and the inbox.
  void uploadWithdrawn(const UUID& transferID, const RemoteRequester& requester) override;

  // What the waiting files take up, of every client or of one (by key
  // fingerprint).
  StagedUse waitingUse(const std::optional<std::string>& fingerprint = std::nullopt) const;

 private:
  explicit RemoteLabModel(RemoteLabEnvironment environment);
  void load();
  void handleServerEvent(RemoteLabServerEvent event);
  void drainServerEvents(std::uint64_t run);
  void appendAudit(AuditEntry entry);
  // Writes the lines of refusal folds whose minute is over, when it is.
  void scheduleRefusalLines();
  void console(ConsoleEntry::Level level, std::string_view message);
  // The checked upload kept in the inbox and recorded, on the main thread.
  RemoteLabAnswer<std::string> keepUpload(const ReceivedUpload& upload, const RemoteRequester& requester,
                                          remote_host::UploadCheck check);
  void appendIncoming(IncomingRemoteFile file);
  // A file its sender cancelled leaves Incoming Files and the inbox.
  void letGo(IncomingRemoteFile file);
  StagingQuota stagingQuota() const;
  void acceptIntoProject(const IncomingRemoteFile& file, Bytes bytes, const std::filesystem::path& project,
                         std::function<void()> done);
  void applyFailed(const IncomingRemoteFile& file, std::string_view error);
  // An accepted profile or discovery session the Lab couldn't store (it said
  // why): the client is told it was not added (notStoredText); the row and
  // its inbox copy stay, and a later accept no longer waits on the server.
  void keepUnstored(const IncomingRemoteFile& file);
  // The export's lookup, on the main thread: what the worker then runs to
  // write the file (or check the project) and give the answer.
  std::function<RemoteLabAnswer<ExportedFile>()> prepareExport(const std::string& fileID,
                                                               const RemoteRequester& requester);
  // A client's run after the user's yes: the second look, then the run.
  void startRun(const TestSequence& sequence, const DeviceProfile& profile, const USBDevice& device,
                const RemoteRequester& requester, std::function<void(TestRunPhase)> progress,
                RemoteLabCompletion<TestRunPhase> done);
  // The level in the paired and connected lists; a level below capture
  // control stops the capture sources the client started, and the client's
  // questions the level no longer allows are withdrawn.
  void listPermission(PermissionLevel level, const std::string& fingerprint);
  // Says a security change the key store refused (console and pane).
  void reportUnsavedChange(const std::string& client, const std::string& reason);
  // What waitingRequests counts, watched (from setApp).
  void watchWaitingRequests();
  // Stops the capture sources the client started (a lowered permission or
  // a removed pairing no longer allows them) and writes `line` (client,
  // device) for each device, in remote_capture_control.cpp.
  void stopCaptureSourcesOf(const std::string& fingerprint,
                            std::string (*line)(std::string_view client, std::string_view device));

  RemoteLabEnvironment environment_;
  // environment_.store, which holds what it could not write.
  std::shared_ptr<HoldingIdentityStore> heldStore_;
  std::weak_ptr<AppModel> app_;
  Property<std::string> computerName_;
  Property<std::string> portText_;
  Property<bool> sharePayloads_{false};
  std::shared_ptr<HostFeeds> feeds_ = std::make_shared<HostFeeds>();
  std::shared_ptr<RemoteLabDataSource> hop_;
  RemoteLabServerRig rig_;
  // Which start the server's events belong to: a new one at every start
  // and stop.
  std::uint64_t run_ = 0;
  // The security changes on the server's queue, and who waits for them.
  std::size_t queuedChanges_ = 0;
  std::vector<std::function<void()>> changesSettled_;
  void securityChangeQueued();
  void securityChangeEnded();
  // A waiting request's asker, and the level its request needs.
  struct ApprovalWaiter {
    std::function<void(bool)> answer;
    PermissionLevel needs = PermissionLevel::viewOnly;
  };
  std::map<UUID, ApprovalWaiter> approvalWaiters_;
  std::set<UUID> accepting_;
  // Files whose accept has claimed them (or begun, for files the server
  // doesn't hold), until the accept ends: a decline changes nothing then.
  std::set<UUID> applying_;
  std::uint64_t auditSaves_ = 0;  // the pending delayed save's number
  bool auditSavePending_ = false;  // entries not yet on disk
  std::chrono::nanoseconds auditPendingSince_{0};  // the first of them came, on the main clock
  remote_host::RefusalLineFold refusalLines_;
  bool refusalLinesPosted_ = false;  // a look at the folds whose minute is over
  bool auditUnreadable_ = false;
  std::filesystem::path auditFile_;
  std::filesystem::path transferFolder_;
  Signal<> waitingChanged_;
  Connections waitingWatch_;
};

}  // namespace pollwick
