#include "pollwick/remote_server/server_transfers.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "pollwick/core/failure.hpp"
#include "pollwick/remote_server/remote_lab_server.hpp"
#include "pollwick/remote_server/request_descriptions.hpp"
#include "pollwick/remote_wire/transfer_error.hpp"
#include "transfer_support.hpp"
#include "visit_cases.hpp"

namespace pollwick {

TransferServerPort::~TransferServerPort() = default;

RemoteLabServerTransferPort::RemoteLabServerTransferPort(std::weak_ptr<RemoteLabServer> server)
    : server_(std::move(server)) {}

Date RemoteLabServerTransferPort::now() const {
  auto server = server_.lock();
  return server ? server->now() : Date::now();
}

void RemoteLabServerTransferPort::recordAudit(AuditEntry entry) {
  if (auto server = server_.lock()) server->recordAudit(std::move(entry));
}

const RemoteLabServerConfiguration& RemoteLabServerTransferPort::configuration() const {
  auto server = server_.lock();
  return server ? server->configuration() : fallback_;
}

std::vector<ServerSession*> RemoteLabServerTransferPort::sessions() const {
  std::vector<ServerSession*> list;
  if (auto server = server_.lock()) {
    for (const auto& [id, port] : server->sessions()) {
      if (auto* session = dynamic_cast<ServerSession*>(port.get())) list.push_back(session);
    }
  }
  return list;
}

ServerSession* RemoteLabServerTransferPort::session(const UUID& id) const {
  auto server = server_.lock();
  if (!server) return nullptr;
  return dynamic_cast<ServerSession*>(server->session(id).get());
}

namespace {


std::filesystem::path defaultStagingBase() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') return runtime;
  std::error_code error;
  auto temporary = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : temporary;
}

}  // namespace

ServerTransfers::ServerTransfers(Parts parts) : parts_(std::move(parts)) {}

ServerTransfers::~ServerTransfers() = default;

std::filesystem::path ServerTransfers::stagingRoot() const {
  const auto& configured = parts_.server->configuration().transferDirectory;
  std::filesystem::path base = configured ? *configured : parts_.stagingBase.value_or(defaultStagingBase());
  return base / (std::string(rootPrefix) + parts_.epoch.text());
}

const std::filesystem::path& ServerTransfers::ensureStagingRoot() {
  if (madeRoot_) return *madeRoot_;
  const auto root = stagingRoot();
  const TransferError cannot = TransferError::io("Can't create the folder for the transfer.");
  std::error_code error;
  std::filesystem::create_directories(root.parent_path(), error);
  if (error) fail(cannot);
  // Made here, or refused: a folder someone else put under this name is
  // neither used nor deleted.
  if (::mkdir(root.c_str(), 0700) != 0) fail(cannot);
  ::chmod(root.c_str(), 0700);
  madeRoot_ = root;
  return *madeRoot_;
}

// ---- Shared helpers --------------------------------------------------------

ServerTransfer* ServerTransfers::find(const UUID& id, const std::string& owner) const {
  auto found = table_.find(id);
  if (found == table_.end() || found->second->owner != owner) return nullptr;
  return found->second.get();
}

std::int64_t ServerTransfers::activeTransferCount(const std::string& owner) const {
  return std::count_if(table_.begin(), table_.end(),
                       [&](const auto& entry) { return entry.second->owner == owner && !entry.second->endedAt; });
}

bool ServerTransfer::holdsStagingRoom() const {
  if (!isUpload()) return false;
  if (incoming) return true;
  return !endedAt && phase && phase->kind() == TransferPhase::Kind::awaitingAcceptance;
}

std::int64_t ServerTransfers::stagedBytesInUse() const { return stagedUse().bytes; }

StagedUse ServerTransfers::stagedUse(const std::optional<std::string>& owner) const {
  StagedUse use;
  for (const auto& [id, transfer] : table_) {
    if (!transfer->holdsStagingRoom() || (owner && transfer->owner != *owner)) continue;
    use.bytes += transfer->stagedBytes;
    use.files += transfer->stagedFiles;
  }
  return use;
}

void ServerTransfers::pruneEndedTransfers(const std::string& owner) {
  std::vector<std::pair<Date, UUID>> ended;
  for (const auto& [id, transfer] : table_) {
    // An upload cancelled during its hand-over still holds the folder the
    // host reads: it keeps its ID (and so its folder's name) until the host
    // has answered.
    const bool holdsFolder = transfer->incoming || transfer->directory;
    if (transfer->owner == owner && transfer->endedAt && !holdsFolder) ended.emplace_back(*transfer->endedAt, id);
  }
  if (ended.size() <= keptEndedTransfers) return;
  std::sort(ended.begin(), ended.end(), [](const auto& a, const auto& b) {
    return a.first.sinceReferenceDate < b.first.sinceReferenceDate;
  });
  for (std::size_t i = 0; i + keptEndedTransfers < ended.size(); ++i) table_.erase(ended[i].second);
}

void ServerTransfers::releaseTransfer(ServerTransfer& transfer) {
  auto keep = table_.find(transfer.id);  // the record may live only in the table
  std::shared_ptr<ServerTransfer> holder = keep != table_.end() ? keep->second : nullptr;
  if (transfer.incoming) transfer.incoming->suspend();
  transfer.incoming.reset();
  transfer.outgoing.reset();
  if (transfer.directory) {
    transfer_texts::removeFolder(*transfer.directory);
    transfer.directory.reset();
  }
  transfer.stagedBytes = 0;
  transfer.stagedFiles = 0;
  if (holder && holder.get() == &transfer) table_.erase(keep);
}

void ServerTransfers::abortTransfer(ServerTransfer& transfer, const std::string& message, ServerSession& session) {
  auto holder = table_.at(transfer.id);
  releaseTransfer(transfer);
  transfer.phase = TransferPhase{TransferPhase::Failed{message}};
  transfer.endedAt = parts_.server->now();
  if (transfer.isUpload()) table_[transfer.id] = holder;
  sendStatus(session, 0, transfer.id, *transfer.phase);
  AuditEntry entry{UUID::random(), parts_.server->now(), session.clientName,
                   session.peer ? std::optional(session.fingerprint()) : std::nullopt,
                   session.address, transfer_texts::transferRequest(transfer.kind, transfer.name),
                   std::nullopt, session.permission, AuditResult::failed, message};
  parts_.server->recordAudit(std::move(entry));
}

void ServerTransfers::notifyOwner(const ServerTransfer& transfer, const TransferPhase& phase,
                                  std::uint32_t requestID) {
  for (ServerSession* session : parts_.server->sessions()) {
    if (session->phase() != SessionPhase::active || session->minor < 1) continue;
    const bool drives = transfer.sessionID && *transfer.sessionID == session->id();
    const bool owns = session->peer && session->peer->fingerprint == transfer.owner;
    if (drives || owns) sendStatus(*session, requestID, transfer.id, phase);
  }
}

void ServerTransfers::sendStatus(ServerSession& session, std::uint32_t requestID, const UUID& id,
                                 TransferPhase phase) {
  session.send(TransferStatus{requestID, id, std::move(phase)});
}

void ServerTransfers::refuse(ServerSession& session, const TransferRequest& request, const std::string& reason) {
  session.send(Refusal::because(request.requestID, FrameType::transfer, session.permission, reason));
  audit(session, request, request.action.requiredPermission(), AuditResult::refused, reason);
}

RemoteRequester ServerTransfers::requester(const ServerSession& session) const {
  return RemoteRequester{session.clientName, session.fingerprint(), session.permission,
                         parts_.server->configuration().sharePayloads};
}

void ServerTransfers::audit(const ServerSession& session, const TransferRequest& request,
                            std::optional<PermissionLevel> required, AuditResult result, std::string detail) {
  parts_.server->recordAudit(AuditEntry{UUID::random(), parts_.server->now(), session.clientName,
                                        session.peer ? std::optional(session.fingerprint()) : std::nullopt,
                                        session.address, describeTransferAction(request.action), required,
                                        session.permission, result, std::move(detail)});
}

void ServerTransfers::auditOwner(const ServerTransfer& transfer, std::string request,
                                 std::optional<PermissionLevel> required, AuditResult result, std::string detail) {
  parts_.server->recordAudit(AuditEntry{UUID::random(), parts_.server->now(), transfer.ownerName,
                                        transfer.owner.empty() ? std::nullopt : std::optional(transfer.owner),
                                        std::nullopt, std::move(request), required, std::nullopt, result,
                                        std::move(detail)});
}

bool ServerTransfers::later(std::function<void(ServerTransfers&)> step) {
  return parts_.queue->post([weak = weak_from_this(), step = std::move(step)] {
    if (auto self = weak.lock()) step(*self);
  });
}

// ---- The entry point, status and cancel ------------------------------------

void ServerTransfers::handleTransfer(ServerSession& session, TransferRequest request) {
  const TransferAction action = request.action;
  std::visit(server_detail::Cases{
                 [&](const TransferAction::Download& a) { download(session, request, a); },
                 [&](const TransferAction::Resume& a) { resume(session, request, a); },
                 [&](const TransferAction::Upload& a) { upload(session, request, a.manifest); },
                 [&](const TransferAction::ResumeUpload& a) { resumeUpload(session, request, a.transferID); },
                 [&](const TransferAction::Credit& a) { credit(session, a); },
                 [&](const TransferAction::Done& a) { done(session, request, a); },
                 [&](const TransferAction::Cancel& a) { cancel(session, request, a); },
                 [&](const TransferAction::Status& a) { status(session, request, a.transferID); },
             },
             action.value);
}

void ServerTransfers::status(ServerSession& session, const TransferRequest& request, const UUID& id) {
  const ServerTransfer* transfer = find(id, session.fingerprint());
  if (transfer && transfer->phase) {
    sendStatus(session, request.requestID, id, *transfer->phase);
  } else {
    sendStatus(session, request.requestID, id, TransferPhase{TransferPhase::Failed{std::string(forgottenText)}});
  }
}

void ServerTransfers::cancel(ServerSession& session, const TransferRequest& request,
                             const TransferAction::Cancel& action) {
  ServerTransfer* transfer = find(action.transferID, session.fingerprint());
  if (!transfer) return;
  if (transfer->claimed && !transfer->endedAt) {
    // The user's accept has begun: it stands, and the client hears the
    // decision when it is made.
    return refuse(session, request, std::string(cancelTooLateText));
  }
  auto holder = table_.at(action.transferID);
  const bool handingOver = transfer->phase && transfer->phase->kind() == TransferPhase::Kind::received;
  // The host keeps it for its user: it goes from there too.
  const bool waiting = transfer->holdsStagingRoom() && !transfer->incoming;
  if (transfer->endedAt && transfer->isUpload()) {
    // An ended upload holds nothing; it keeps its outcome.
  } else if (handingOver) {
    // The host is reading the staging folder: the receive result deletes it.
    transfer->phase = TransferPhase{TransferPhase::Cancelled{action.reason}};
    transfer->endedAt = parts_.server->now();
  } else {
    releaseTransfer(*transfer);
    if (transfer->isUpload()) {
      transfer->phase = TransferPhase{TransferPhase::Cancelled{action.reason}};
      transfer->endedAt = parts_.server->now();
      table_[transfer->id] = holder;
      if (waiting) withdrawUpload(*transfer);
    }
  }
  audit(session, request, PermissionLevel::viewOnly, AuditResult::info,
        action.reason.empty() ? std::string(transfer_texts::cancelledOnClient) : action.reason);
}

// ---- Parking, expiry and stop ----------------------------------------------

void ServerTransfers::parkTransfers(ServerSession& session) {
  const Date now = parts_.server->now();
  for (auto& [id, transfer] : table_) {
    if (!transfer->sessionID || *transfer->sessionID != session.id()) continue;
    transfer->sessionID.reset();
    if (!transfer->endedAt) transfer->parkedAt = now;
    if (transfer->incoming) transfer->incoming->suspend();
  }
  if (parts_.dataSource) parts_.dataSource->sessionEnded(requester(session), [] {});
}

void ServerTransfers::sweepTransfers(Date now) {
  const double lifetime = parts_.server->configuration().transferLimits.parkedLifetime;
  std::vector<std::shared_ptr<ServerTransfer>> snapshot;
  snapshot.reserve(table_.size());
  for (const auto& [id, transfer] : table_) snapshot.push_back(transfer);
  for (const auto& transfer : snapshot) {
    const bool stillMoving = !transfer->phase || transfer->phase->kind() == TransferPhase::Kind::received;
    if (transfer->parkedAt && !transfer->endedAt && stillMoving &&
        now.sinceReferenceDate - transfer->parkedAt->sinceReferenceDate > lifetime) {
      releaseTransfer(*transfer);
      auditOwner(*transfer, transfer_texts::transferRequest(transfer->kind, transfer->name), std::nullopt,
                 AuditResult::info, transfer_texts::expired(lifetime));
    } else if (transfer->endedAt && now.sinceReferenceDate - transfer->endedAt->sinceReferenceDate >
                                        endedLifetimeSeconds) {
      // Normally holds nothing; an upload cancelled during its hand-over may
      // still hold the folder the host never answered about.
      releaseTransfer(*transfer);
    }
  }
}

void ServerTransfers::discardAllTransfers() {
  auto table = std::move(table_);
  table_.clear();
  for (auto& [id, transfer] : table) {
    if (transfer->incoming) transfer->incoming->suspend();
    transfer->incoming.reset();
    transfer->outgoing.reset();
    if (transfer->directory) transfer_texts::removeFolder(*transfer->directory);
    transfer->directory.reset();
    transfer->stagedBytes = 0;
  }
  if (madeRoot_) {
    transfer_texts::removeFolder(*madeRoot_);
    madeRoot_.reset();
  }
}

void ServerTransfers::deliverLater(ServerMessage message, const UUID& sessionID) {
  (void)later([message = std::move(message), sessionID](ServerTransfers& self) {
    ServerSession* session = self.parts_.server->session(sessionID);
    if (session && session->phase() == SessionPhase::active && session->minor >= 1) session->send(message);
  });
}

}  // namespace pollwick
