// Uploads: admitted after seven checks, received chunk by chunk into the
// upload's own folder under the private staging root (the session's level
// checked again for every chunk), handed to the host once every file is
// verified, and ended by the host's answer and then the Mac user's decision.

#include <exception>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/remote_server/server_transfers.hpp"
#include "pollwick/remote_wire/peer_text.hpp"
#include "pollwick/remote_wire/transfer_error.hpp"
#include "transfer_support.hpp"

namespace pollwick {

namespace {


TransferPhase failedPhase(std::string message) { return TransferPhase{TransferPhase::Failed{std::move(message)}}; }

}  // namespace

void ServerTransfers::upload(ServerSession& session, const TransferRequest& request,
                             const TransferManifest& manifest) {
  const std::string owner = session.fingerprint();
  const auto& configuration = parts_.server->configuration();
  const auto& limits = configuration.transferLimits;
  if (!iPadMaySend(manifest.kind)) {
    return refuse(session, request, PlatformTexts::fill(PlatformTexts::Key::remoteKindNotTaken, title(manifest.kind)));
  }
  pruneEndedTransfers(owner);
  if (table_.contains(manifest.transferID)) return refuse(session, request, std::string(idInUseText));
  if (activeTransferCount(owner) >= limits.maxActive) {
    return refuse(session, request, std::string(tooManyTransfersText));
  }
  try {
    manifest.validate(limits.maxUploadBytes, limits);
  } catch (const std::exception& error) {
    return refuse(session, request, error.what());
  }
  // The Mac's user accepts or declines an upload by its names: none may hold
  // a character that breaks or reorders what is shown ("invoice\u202Etxt.exe"
  // reads as "invoiceexe.txt").
  for (const TransferFile& file : manifest.files) {
    if (PeerText::visible(file.path) != file.path) {
      return refuse(session, request, TransferError::unsafePath(file.path).message());
    }
  }
  // Files that wait for the user's decision count as well as those still
  // on their way, in total and for this client.
  const StagedUse adding{manifest.totalBytes(), static_cast<std::int64_t>(manifest.files.size())};
  if (!configuration.stagingQuota().fits(stagedUse(), stagedUse(owner), adding)) {
    return refuse(session, request, std::string(stagingFullText));
  }
  std::unique_ptr<IncomingTransfer> receiver;
  std::filesystem::path folder;
  try {
    folder = ensureStagingRoot() / manifest.transferID.text();
    receiver = std::make_unique<IncomingTransfer>(manifest, folder, limits.maxUploadBytes, limits);
  } catch (const std::exception& error) {
    if (!folder.empty()) transfer_texts::removeFolder(folder);
    return refuse(session, request, error.what());
  }

  auto transfer = std::make_shared<ServerTransfer>();
  transfer->id = manifest.transferID;
  transfer->owner = owner;
  transfer->ownerName = session.clientName;
  transfer->direction = ServerTransfer::Direction::upload;
  transfer->kind = manifest.kind;
  transfer->name = manifest.name;
  transfer->sessionID = session.id();
  transfer->incoming = std::move(receiver);
  transfer->directory = folder;
  transfer->stagedBytes = adding.bytes;
  transfer->stagedFiles = adding.files;
  table_[transfer->id] = transfer;
  audit(session, request, uploadPermission(manifest.kind), AuditResult::allowed,
        std::string(transfer_texts::uploadAdmitted));

  const IncomingTransfer& incoming = *transfer->incoming;
  if (incoming.fileIndex() < static_cast<std::int64_t>(incoming.manifest().files.size())) {
    sendStatus(session, request.requestID, transfer->id,
               TransferPhase{TransferPhase::SendFrom{incoming.fileIndex(), incoming.offset()}});
    sendStatus(session, 0, transfer->id, TransferPhase{TransferPhase::Credit{limits.window}});
  } else {
    handOverUpload(*transfer, session);
  }
}

void ServerTransfers::handleChunk(ServerSession& session, TransferChunk chunk) {
  auto found = table_.find(chunk.transferID);
  // An upload with a phase is no longer receiving: once handed over, its
  // folder is the host's until the host answers, and a stray chunk must not
  // fail it and delete the folder under the host.
  if (found == table_.end() || !found->second->isUpload() || found->second->sessionID != session.id() ||
      !found->second->incoming || found->second->phase) {
    return sendStatus(session, 0, chunk.transferID, failedPhase(std::string(notReceivingText)));
  }
  std::shared_ptr<ServerTransfer> transfer = found->second;
  const PermissionLevel required = uploadPermission(transfer->kind);
  if (session.permission < required) {
    session.send(Refusal::permission(0, FrameType::chunk, required, session.permission));
    return stopForPermission(transfer, session);
  }
  bool complete = false;
  try {
    complete = transfer->incoming->accept(chunk);
  } catch (const std::exception& error) {
    return abortTransfer(*transfer, error.what(), session);
  }
  if (complete) return handOverUpload(*transfer, session);
  sendStatus(session, 0, transfer->id, TransferPhase{TransferPhase::Credit{1}});
}

void ServerTransfers::stopForPermission(const std::shared_ptr<ServerTransfer>& transfer, ServerSession& session) {
  const PermissionLevel required = uploadPermission(transfer->kind);
  parts_.server->recordAudit(AuditEntry{UUID::random(), parts_.server->now(), session.clientName,
                                        session.peer ? std::optional(session.fingerprint()) : std::nullopt,
                                        session.address, transfer_texts::uploadRequest(transfer->kind, transfer->name),
                                        required, session.permission, AuditResult::refused,
                                        transfer_texts::permissionDropped(session.permission, required)});
  releaseTransfer(*transfer);
  transfer->phase = TransferPhase{TransferPhase::Cancelled{std::string(permissionChangedText)}};
  transfer->endedAt = parts_.server->now();
  table_[transfer->id] = transfer;
  notifyOwner(*transfer, *transfer->phase, 0);
}

void ServerTransfers::permissionChanged(ServerSession& session) {
  std::vector<std::shared_ptr<ServerTransfer>> stopping;
  for (const auto& [id, transfer] : table_) {
    // Uploads still received; one handed over is the host's to finish.
    if (!transfer->isUpload() || !transfer->incoming || transfer->phase) continue;
    const bool drives = transfer->sessionID == session.id();
    if (!drives && !(session.peer && transfer->owner == session.fingerprint())) continue;
    if (session.permission < uploadPermission(transfer->kind)) stopping.push_back(transfer);
  }
  for (const auto& transfer : stopping) stopForPermission(transfer, session);
}

void ServerTransfers::handOverUpload(ServerTransfer& transfer, ServerSession& session) {
  if (!transfer.incoming || !transfer.directory) return;
  transfer.incoming->suspend();
  transfer.phase = TransferPhase{TransferPhase::Received{}};
  sendStatus(session, 0, transfer.id, *transfer.phase);

  ReceivedUpload handed{transfer.incoming->manifest(), *transfer.directory};
  auto finish = [weak = weak_from_this(), queue = parts_.queue, id = transfer.id,
                 folder = *transfer.directory](RemoteLabAnswer<std::string> result) {
    if (weak.expired()) return;
    auto held = std::make_shared<RemoteLabAnswer<std::string>>(std::move(result));
    (void)queue->post([weak, id, folder, held] {
      if (auto self = weak.lock()) self->recordReceiveResult(id, folder, std::move(*held));
    });
  };
  parts_.dataSource->receiveUpload(handed, requester(session), std::move(finish));
}

void ServerTransfers::recordReceiveResult(const UUID& id, const std::filesystem::path& folder,
                                          RemoteLabAnswer<std::string> result) {
  auto found = table_.find(id);
  if (found == table_.end()) return;
  std::shared_ptr<ServerTransfer> transfer = found->second;
  transfer->incoming.reset();
  transfer->directory.reset();
  // The host is done with the folder whatever it answered. It is deleted on
  // a turn of its own, posted behind this one's answer: the client hears the
  // outcome without waiting for every file to be unlinked, and nothing that
  // comes later (another upload, the server's stop) finds it still there.
  // Nothing else names it meanwhile: the transfer no longer does, and its
  // ID stays taken in the table.
  if (!parts_.queue->post([folder] { transfer_texts::removeFolder(folder); })) transfer_texts::removeFolder(folder);
  // Cancelled while the host worked: the cancel stands, and what the host
  // kept goes.
  if (transfer->endedAt) {
    transfer->stagedBytes = 0;
    transfer->stagedFiles = 0;
    if (std::holds_alternative<std::string>(result)) withdrawUpload(*transfer);
    return;
  }
  const std::string request = transfer_texts::uploadRequest(transfer->kind, transfer->name);
  const PermissionLevel required = uploadPermission(transfer->kind);
  if (const auto* failure = std::get_if<RemoteLabError>(&result)) {
    transfer->stagedBytes = 0;
    transfer->stagedFiles = 0;
    transfer->phase = failedPhase(failure->message());
    transfer->endedAt = parts_.server->now();
    auditOwner(*transfer, request, required, AuditResult::failed, failure->message());
  } else {
    transfer->phase = TransferPhase{TransferPhase::AwaitingAcceptance{std::get<std::string>(result)}};
    auditOwner(*transfer, request, required, AuditResult::info, std::string(transfer_texts::uploadTaken));
  }
  notifyOwner(*transfer, *transfer->phase, 0);
}

void ServerTransfers::withdrawUpload(const ServerTransfer& transfer) {
  if (!parts_.dataSource) return;
  parts_.dataSource->uploadWithdrawn(
      transfer.id, RemoteRequester{transfer.ownerName, transfer.owner, PermissionLevel::viewOnly,
                                   parts_.server->configuration().sharePayloads});
}

void ServerTransfers::resolveUpload(const UUID& transferID, bool accepted, std::string message) {
  (void)later([transferID, accepted, message = std::move(message)](ServerTransfers& self) {
    self.applyUploadDecision(transferID, accepted, message);
  });
}

namespace {

// Gives its answer once: `unknown` when destroyed before it was given.
class ClaimAnswer {
 public:
  explicit ClaimAnswer(std::function<void(ServerTransfers::UploadClaim)> answer) : answer_(std::move(answer)) {}
  ClaimAnswer(const ClaimAnswer&) = delete;
  ClaimAnswer& operator=(const ClaimAnswer&) = delete;
  ~ClaimAnswer() { give(ServerTransfers::UploadClaim::unknown); }
  void give(ServerTransfers::UploadClaim claim) {
    if (auto answer = std::exchange(answer_, nullptr)) answer(claim);
  }

 private:
  std::function<void(ServerTransfers::UploadClaim)> answer_;
};

}  // namespace

void ServerTransfers::claimUpload(const UUID& transferID, Claimant claimant,
                                  std::function<void(UploadClaim)> answer) {
  auto once = std::make_shared<ClaimAnswer>(std::move(answer));
  (void)later([transferID, claimant, once](ServerTransfers& self) { once->give(self.claim(transferID, claimant)); });
}

void ServerTransfers::releaseUpload(const UUID& transferID) {
  (void)later([transferID](ServerTransfers& self) {
    if (const auto found = self.table_.find(transferID); found != self.table_.end()) {
      found->second->claimed = false;
      found->second->declining = false;
    }
  });
}

ServerTransfers::UploadClaim ServerTransfers::claim(const UUID& id, Claimant claimant) {
  const auto found = table_.find(id);
  if (found == table_.end() || !found->second->isUpload()) return UploadClaim::unknown;
  ServerTransfer& transfer = *found->second;
  if (transfer.endedAt) return UploadClaim::ended;
  if (!transfer.phase || transfer.phase->kind() != TransferPhase::Kind::awaitingAcceptance) return UploadClaim::unknown;
  // One of the user's two answers at a time: the second to come changes
  // nothing.
  if (transfer.claimed || transfer.declining) return UploadClaim::taken;
  (claimant == Claimant::accept ? transfer.claimed : transfer.declining) = true;
  return UploadClaim::claimed;
}

void ServerTransfers::applyUploadDecision(const UUID& id, bool accepted, const std::string& message) {
  auto found = table_.find(id);
  if (found == table_.end()) return;
  ServerTransfer& transfer = *found->second;
  // Only an upload that waits for the Mac's user takes a decision: an ended
  // one keeps its outcome.
  if (!transfer.isUpload() || !transfer.phase || transfer.phase->kind() != TransferPhase::Kind::awaitingAcceptance) {
    return;
  }
  transfer.phase = accepted ? TransferPhase{TransferPhase::Accepted{message}}
                            : TransferPhase{TransferPhase::Declined{message}};
  transfer.endedAt = parts_.server->now();
  transfer.stagedBytes = 0;
  transfer.stagedFiles = 0;
  auditOwner(transfer, transfer_texts::uploadRequest(transfer.kind, transfer.name), std::nullopt, AuditResult::info,
             transfer_texts::decision(accepted, message));
  notifyOwner(transfer, *transfer.phase, 0);
}

void ServerTransfers::resumeUpload(ServerSession& session, const TransferRequest& request, const UUID& id) {
  ServerTransfer* transfer = find(id, session.fingerprint());
  if (!transfer || !transfer->isUpload()) {
    sendStatus(session, request.requestID, id, failedPhase(std::string(noUploadText)));
    audit(session, request, PermissionLevel::captureControl, AuditResult::failed,
          std::string(transfer_texts::unknownTransfer));
    return;
  }
  const PermissionLevel needed = uploadPermission(transfer->kind);
  if (session.permission < needed) {
    return refuse(session, request, Refusal::permissionReason(needed, session.permission));
  }
  transfer->sessionID = session.id();
  transfer->parkedAt.reset();
  if (transfer->phase) return sendStatus(session, request.requestID, id, *transfer->phase);
  if (!transfer->incoming) return sendStatus(session, request.requestID, id, failedPhase(std::string(noUploadText)));
  IncomingTransfer::Position position;
  try {
    position = transfer->incoming->resumePoint();
  } catch (const std::exception& error) {
    return abortTransfer(*transfer, error.what(), session);
  }
  sendStatus(session, request.requestID, id, TransferPhase{TransferPhase::SendFrom{position.fileIndex, position.offset}});
  sendStatus(session, 0, id, TransferPhase{TransferPhase::Credit{parts_.server->configuration().transferLimits.window}});
  audit(session, request, PermissionLevel::captureControl, AuditResult::allowed,
        transfer_texts::uploadResumed(position.fileIndex, position.offset));
}

}  // namespace pollwick
