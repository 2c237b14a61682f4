#pragma once

// The server's side of the file exchange: one `ServerTransfer` record for
// every download (the host's files to a client) and upload (a client's files
// into a private staging folder, then to the host), kept by the client's
// pinned key rather than by its connection. A transfer whose session ends is
// parked and continues when the same client comes back, until it expires;
// ended uploads stay readable for an hour; stop throws everything away.
//
// A request naming another owner's transfer is answered as if the transfer
// did not exist; only the start of a transfer sees every owner's IDs (an ID
// in use is refused). Everything runs on the server's queue; the host's
// export and hand-over run in its own tasks and come back by posting a step,
// holding the transfers weakly.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/remote_exchange/incoming_transfer.hpp"
#include "pollwick/remote_exchange/outgoing_transfer.hpp"
#include "pollwick/remote_server/remote_lab_data_source.hpp"
#include "pollwick/remote_server/server_records.hpp"
#include "pollwick/remote_server/server_session.hpp"
#include "pollwick/remote_server/server_transfer_hooks.hpp"
#include "pollwick/remote_wire/transfer_messages.hpp"

namespace pollwick {

class RemoteLabServer;

struct ServerTransfer {
  enum class Direction : std::uint8_t { download, upload };

  UUID id;
  std::string owner;      // the starting session's pinned fingerprint; empty without a peer
  std::string ownerName;  // the starting session's client name
  Direction direction = Direction::download;
  RemoteFileKind kind = RemoteFileKind::capture;
  std::string name;
  std::optional<UUID> sessionID;  // the session driving it; nothing while parked
  std::unique_ptr<OutgoingTransfer> outgoing;  // downloads, until released
  std::unique_ptr<IncomingTransfer> incoming;  // uploads, until the host took the files
  std::optional<std::filesystem::path> directory;  // export folder or staging folder
  // An upload's total and file count while it holds staging room: while
  // `incoming` is set, and while it waits for the user's decision.
  std::int64_t stagedBytes = 0;
  std::int64_t stagedFiles = 0;
  std::optional<Date> parkedAt;
  std::optional<TransferPhase> phase;  // uploads, from their reception on
  std::optional<Date> endedAt;         // ended uploads only
  // A waiting upload whose acceptance the user has begun: its client's
  // cancel comes too late, and so does the user's decline.
  bool claimed = false;
  // A waiting upload the user has begun to decline: an accept after it
  // takes nothing. Its client may still cancel it, since neither keeps it.
  bool declining = false;

  bool isUpload() const { return direction == Direction::upload; }
  // Received (or being received) and not yet decided: the files count
  // against the staging room whether they lie in staging or in the host's
  // inbox.
  bool holdsStagingRoom() const;
};

// What the transfers need of the server: its clock, audit log,
// configuration and sessions (in the session table's order). On the queue.
class TransferServerPort {
 public:
  virtual ~TransferServerPort();
  virtual Date now() const = 0;
  virtual void recordAudit(AuditEntry entry) = 0;
  virtual const RemoteLabServerConfiguration& configuration() const = 0;
  virtual std::vector<ServerSession*> sessions() const = 0;
  virtual ServerSession* session(const UUID& id) const = 0;
};

// The port over a RemoteLabServer held weakly: nothing once it is gone.
class RemoteLabServerTransferPort final : public TransferServerPort {
 public:
  explicit RemoteLabServerTransferPort(std::weak_ptr<RemoteLabServer> server);
  Date now() const override;
  void recordAudit(AuditEntry entry) override;
  const RemoteLabServerConfiguration& configuration() const override;
  std::vector<ServerSession*> sessions() const override;
  ServerSession* session(const UUID& id) const override;

 private:
  std::weak_ptr<RemoteLabServer> server_;
  RemoteLabServerConfiguration fallback_;
};

class ServerTransfers final : public ServerTransferHooks, public std::enable_shared_from_this<ServerTransfers> {
 public:
  // Ended transfers kept per owner, and how long they are kept (one whose
  // folder the host still reads is neither counted nor dropped).
  static constexpr std::size_t keptEndedTransfers = 32;
  static constexpr double endedLifetimeSeconds = 3600;
  // Bytes waiting on a connection below which the pump sends more chunks.
  static constexpr std::int64_t pumpMark = 8'388'608;
  // Requests of one session in progress at most (shared with the host's).
  static constexpr std::int64_t maxInFlight = 8;
  static constexpr std::string_view rootPrefix = "Pollwick-RemoteLab-";

  static constexpr std::string_view idInUseText = "That transfer ID is in use.";
  static constexpr std::string_view tooManyTransfersText = "Too many transfers in progress. Wait for one to finish.";
  static constexpr std::string_view tooManyRequestsText = "Too many requests in progress.";
  static inline const std::string_view stagingFullText = PlatformTexts::text(PlatformTexts::Key::remoteStagingFull);
  static inline const std::string_view forgottenText = PlatformTexts::text(PlatformTexts::Key::remoteTransferForgotten);
  static inline const std::string_view noDownloadText = PlatformTexts::text(PlatformTexts::Key::remoteNoDownload);
  static inline const std::string_view noUploadText = PlatformTexts::text(PlatformTexts::Key::remoteNoUpload);
  static inline const std::string_view notReceivingText = PlatformTexts::text(PlatformTexts::Key::remoteNotReceiving);
  static inline const std::string_view permissionChangedText =
      PlatformTexts::text(PlatformTexts::Key::remoteStoppedByPermission);
  static constexpr std::string_view cancelTooLateText =
      "Too late to cancel: the computer's user has begun to accept it.";

  // Who claims a waiting upload: the user's accept or the user's decline.
  enum class Claimant : std::uint8_t { accept, decline };
  // How a waiting upload met the user's accept or decline.
  enum class UploadClaim : std::uint8_t {
    claimed,  // it waited: the claimant goes on (after an accept's, a cancel is refused as too late)
    taken,    // the user's accept or decline claimed it first: this claimant changes nothing
    ended,    // its client cancelled it first (or it ended otherwise): nothing is taken
    unknown,  // this server doesn't hold it (one kept from an earlier run, or the server is gone)
  };

  struct Parts {
    std::shared_ptr<Executor> queue;  // the server's
    std::shared_ptr<RemoteLabDataSource> dataSource;
    std::shared_ptr<TransferServerPort> server;
    UUID epoch;  // names the staging root
    // Where the staging root is made without a configured transfer
    // directory; nothing: $XDG_RUNTIME_DIR, else the temporary folder.
    std::optional<std::filesystem::path> stagingBase;
  };

  explicit ServerTransfers(Parts parts);
  ~ServerTransfers() override;
  ServerTransfers(const ServerTransfers&) = delete;
  ServerTransfers& operator=(const ServerTransfers&) = delete;

  // ServerTransferHooks.
  void handleTransfer(ServerSession& session, TransferRequest request) override;
  void handleChunk(ServerSession& session, TransferChunk chunk) override;
  void pumpTransfers(ServerSession& session) override;
  void permissionChanged(ServerSession& session) override;

  // The session ended: its transfers are parked and the host is told.
  void parkTransfers(ServerSession& session);
  // Expires parked transfers and forgets ended uploads as of `now`.
  void sweepTransfers(Date now);
  // At stop: every transfer released, the table emptied, the staging root
  // deleted.
  void discardAllTransfers();
  // From any thread: the Mac user's answer about a received upload.
  void resolveUpload(const UUID& transferID, bool accepted, std::string message);
  // From any thread: the user begins to accept or to decline a waiting
  // upload. The one place where the accept meets the client's cancel and
  // the user's decline: whichever reaches the queue first wins. `answer`
  // runs once, on the queue (`unknown` wherever it is destroyed unrun, as
  // when the server stops first).
  void claimUpload(const UUID& transferID, Claimant claimant, std::function<void(UploadClaim)> answer);
  // From any thread: an accept or decline that ended without a decision
  // (the file keeps waiting): its client may cancel it again, and the user
  // accept or decline it.
  void releaseUpload(const UUID& transferID);
  // From any thread: sends `message` to an active session of minor 1 or
  // more, on the queue; dropped otherwise.
  void deliverLater(ServerMessage message, const UUID& sessionID);

  // The private folder under which every upload gets its own folder:
  // "Pollwick-RemoteLab-<epoch>" in the configured transfer directory, else
  // in the staging base. Made (0700) on the first upload.
  std::filesystem::path stagingRoot() const;

  // On the queue.
  const std::map<UUID, std::shared_ptr<ServerTransfer>>& transfers() const { return table_; }
  std::int64_t activeTransferCount(const std::string& owner) const;
  std::int64_t stagedBytesInUse() const;
  // What every upload holding room takes up, or those of one owner.
  StagedUse stagedUse(const std::optional<std::string>& owner = std::nullopt) const;
  void pruneEndedTransfers(const std::string& owner);

 private:
  struct ExportOutcome;
  // Off the queue: the sender over the exported files, checked, or the
  // failure's text (the export's folder deleted then).
  static ExportOutcome prepareExport(const UUID& transferID, RemoteLabAnswer<ExportedFile> answer,
                                     const TransferLimits& limits);
  ServerTransfer* find(const UUID& id, const std::string& owner) const;
  void releaseTransfer(ServerTransfer& transfer);
  void abortTransfer(ServerTransfer& transfer, const std::string& message, ServerSession& session);
  void notifyOwner(const ServerTransfer& transfer, const TransferPhase& phase, std::uint32_t requestID);
  void sendStatus(ServerSession& session, std::uint32_t requestID, const UUID& id, TransferPhase phase);
  void refuse(ServerSession& session, const TransferRequest& request, const std::string& reason);
  RemoteRequester requester(const ServerSession& session) const;
  void audit(const ServerSession& session, const TransferRequest& request, std::optional<PermissionLevel> required,
             AuditResult result, std::string detail);
  void auditOwner(const ServerTransfer& transfer, std::string request, std::optional<PermissionLevel> required,
                  AuditResult result, std::string detail);
  // Posts `step` to the queue, holding the transfers weakly.
  bool later(std::function<void(ServerTransfers&)> step);
  // Makes the staging root once (refusing one it did not make); throws
  // TransferFailure.
  const std::filesystem::path& ensureStagingRoot();

  void status(ServerSession& session, const TransferRequest& request, const UUID& id);
  void cancel(ServerSession& session, const TransferRequest& request, const TransferAction::Cancel& action);
  // Downloads.
  void download(ServerSession& session, const TransferRequest& request, const TransferAction::Download& action);
  void downloadReady(const UUID& sessionID, const TransferRequest& request, const std::string& owner,
                     ExportOutcome outcome);
  void resume(ServerSession& session, const TransferRequest& request, const TransferAction::Resume& action);
  void credit(ServerSession& session, const TransferAction::Credit& action);
  void done(ServerSession& session, const TransferRequest& request, const TransferAction::Done& action);
  // Uploads.
  void upload(ServerSession& session, const TransferRequest& request, const TransferManifest& manifest);
  void resumeUpload(ServerSession& session, const TransferRequest& request, const UUID& id);
  void handOverUpload(ServerTransfer& transfer, ServerSession& session);
  // Cancels a received upload the session's level no longer allows.
  void stopForPermission(const std::shared_ptr<ServerTransfer>& transfer, ServerSession& session);
  void recordReceiveResult(const UUID& id, const std::filesystem::path& folder, RemoteLabAnswer<std::string> result);
  // Tells the host that a file it keeps for its user was cancelled by the
  // client that sent it.
  void withdrawUpload(const ServerTransfer& transfer);
  void applyUploadDecision(const UUID& id, bool accepted, const std::string& message);
  UploadClaim claim(const UUID& id, Claimant claimant);

  Parts parts_;
  std::map<UUID, std::shared_ptr<ServerTransfer>> table_;
  std::optional<std::filesystem::path> madeRoot_;  // the staging root, once this object made it
};

}  // namespace pollwick
