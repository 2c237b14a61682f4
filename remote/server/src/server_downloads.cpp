// Downloads: the host exports the files in its own task, the sender is
// prepared (sizes and SHA-256 read once) there too, and the outcome comes
// back to the queue; chunks leave only against the client's credit and
// while the connection holds less than 8 MiB.

#include <exception>
#include <system_error>
#include <utility>
#include <variant>

#include "pollwick/remote_server/server_transfers.hpp"
#include "transfer_support.hpp"

namespace pollwick {

struct ServerTransfers::ExportOutcome {
  std::shared_ptr<OutgoingTransfer> sender;  // nothing on failure
  std::optional<std::filesystem::path> directory;
  std::string message;  // the failure's
};


void ServerTransfers::download(ServerSession& session, const TransferRequest& request,
                               const TransferAction::Download& action) {
  const std::string owner = session.fingerprint();
  const auto& limits = parts_.server->configuration().transferLimits;
  if (table_.contains(action.transferID)) return refuse(session, request, std::string(idInUseText));
  if (activeTransferCount(owner) >= limits.maxActive) {
    return refuse(session, request, std::string(tooManyTransfersText));
  }
  if (session.inFlight >= maxInFlight) return refuse(session, request, std::string(tooManyRequestsText));
  session.inFlight += 1;

  // The completion may come on any thread: the files are prepared there,
  // off the queue, and the outcome is posted back.
  auto finish = [weak = weak_from_this(), queue = parts_.queue, sessionID = session.id(), request, owner, limits,
                 transferID = action.transferID](RemoteLabAnswer<ExportedFile> answer) {
    if (weak.expired()) {
      if (const auto* exported = std::get_if<ExportedFile>(&answer); exported && exported->temporaryDirectory) {
        transfer_texts::removeFolder(*exported->temporaryDirectory);
      }
      return;
    }
    auto outcome = std::make_shared<ExportOutcome>(prepareExport(transferID, std::move(answer), limits));
    const bool posted = queue->post([weak, sessionID, request, owner, outcome] {
      if (auto self = weak.lock()) {
        self->downloadReady(sessionID, request, owner, std::move(*outcome));
      } else if (outcome->directory) {
        transfer_texts::removeFolder(*outcome->directory);
      }
    });
    if (!posted && outcome->directory) {
      transfer_texts::removeFolder(*outcome->directory);
    }
  };
  parts_.dataSource->exportFile(action.fileID, requester(session), std::move(finish));
}

ServerTransfers::ExportOutcome ServerTransfers::prepareExport(const UUID& transferID, RemoteLabAnswer<ExportedFile> answer,
                                             const TransferLimits& limits) {
  ExportOutcome outcome;
  if (auto* failure = std::get_if<RemoteLabError>(&answer)) {
    outcome.message = failure->message();
    return outcome;
  }
  auto& exported = std::get<ExportedFile>(answer);
  try {
    std::vector<OutgoingTransfer::LocalFile> files;
    files.reserve(exported.items.size());
    for (const auto& item : exported.items) files.push_back({item.path, item.url});
    auto sender = std::make_shared<OutgoingTransfer>(OutgoingTransfer::prepare(
        transferID, exported.kind, exported.name, exported.note, files, limits.chunkSize));
    sender->manifest().validate(limits.maxDownloadBytes, limits);
    outcome.sender = std::move(sender);
    outcome.directory = exported.temporaryDirectory;
  } catch (const std::exception& error) {
    if (exported.temporaryDirectory) {
      transfer_texts::removeFolder(*exported.temporaryDirectory);
    }
    outcome.message = error.what();
  }
  return outcome;
}

void ServerTransfers::downloadReady(const UUID& sessionID, const TransferRequest& request, const std::string& owner,
                                    ExportOutcome outcome) {
  ServerSession* session = parts_.server->session(sessionID);
  if (!session) {
    if (outcome.sender && outcome.directory) {
      transfer_texts::removeFolder(*outcome.directory);
    }
    return;
  }
  session->inFlight -= 1;
  // The ID was free when the request came; an upload that took it while the
  // files were prepared keeps it (it may be another client's).
  if (outcome.sender && table_.contains(request.action.transferID())) {
    if (outcome.directory) transfer_texts::removeFolder(*outcome.directory);
    outcome = ExportOutcome{nullptr, std::nullopt, std::string(idInUseText)};
  }
  if (!outcome.sender) {
    sendStatus(*session, request.requestID, request.action.transferID(),
               TransferPhase{TransferPhase::Failed{outcome.message}});
    audit(*session, request, PermissionLevel::viewOnly, AuditResult::failed, outcome.message);
    return;
  }
  const TransferManifest& manifest = outcome.sender->manifest();
  auto transfer = std::make_shared<ServerTransfer>();
  transfer->id = request.action.transferID();
  transfer->owner = owner;
  transfer->ownerName = session->clientName;
  transfer->direction = ServerTransfer::Direction::download;
  transfer->kind = manifest.kind;
  transfer->name = manifest.name;
  transfer->sessionID = sessionID;
  transfer->directory = outcome.directory;
  // The sender moves into the record; the shared holder is only how it
  // travelled between threads.
  transfer->outgoing = std::make_unique<OutgoingTransfer>(std::move(*outcome.sender));
  table_[transfer->id] = transfer;
  const TransferManifest& sent = transfer->outgoing->manifest();
  sendStatus(*session, request.requestID, transfer->id, TransferPhase{TransferPhase::Manifest{sent}});
  audit(*session, request, PermissionLevel::viewOnly, AuditResult::allowed,
        transfer_texts::downloadReady(sent.kind, sent.name, sent.files.size(), sent.totalBytes()));
}

void ServerTransfers::resume(ServerSession& session, const TransferRequest& request,
                             const TransferAction::Resume& action) {
  ServerTransfer* transfer = find(action.transferID, session.fingerprint());
  if (!transfer || transfer->isUpload() || !transfer->outgoing) {
    sendStatus(session, request.requestID, action.transferID,
               TransferPhase{TransferPhase::Failed{std::string(noDownloadText)}});
    audit(session, request, PermissionLevel::viewOnly, AuditResult::failed, std::string(transfer_texts::unknownTransfer));
    return;
  }
  try {
    transfer->outgoing->seek(action.fileIndex, action.offset);
  } catch (const std::exception& error) {
    return refuse(session, request, error.what());
  }
  transfer->sessionID = session.id();
  transfer->parkedAt.reset();
  const OutgoingTransfer& sender = *transfer->outgoing;
  sendStatus(session, request.requestID, action.transferID, TransferPhase{TransferPhase::Manifest{sender.manifest()}});
  audit(session, request, PermissionLevel::viewOnly, AuditResult::allowed,
        transfer_texts::downloadResumed(sender.position(), sender.totalBytes()));
}

void ServerTransfers::credit(ServerSession& session, const TransferAction::Credit& action) {
  ServerTransfer* transfer = find(action.transferID, session.fingerprint());
  if (!transfer || !transfer->outgoing || transfer->sessionID != session.id()) return;
  transfer->outgoing->grant(action.chunks);
  pumpTransfers(session);
}

void ServerTransfers::done(ServerSession& session, const TransferRequest& request,
                           const TransferAction::Done& action) {
  ServerTransfer* transfer = find(action.transferID, session.fingerprint());
  if (!transfer || transfer->isUpload()) return;
  auto holder = table_.at(action.transferID);
  releaseTransfer(*transfer);
  if (action.verified) {
    audit(session, request, PermissionLevel::viewOnly, AuditResult::allowed,
          transfer_texts::downloadVerified(transfer->kind, transfer->name));
  } else {
    audit(session, request, PermissionLevel::viewOnly, AuditResult::failed,
          transfer_texts::downloadNotVerified(transfer->name));
  }
}

void ServerTransfers::pumpTransfers(ServerSession& session) {
  std::vector<std::shared_ptr<ServerTransfer>> driven;
  for (const auto& [id, transfer] : table_) {
    if (transfer->sessionID == session.id() && !transfer->isUpload() && transfer->outgoing) driven.push_back(transfer);
  }
  for (const auto& transfer : driven) {
    while (transfer->outgoing && session.outstandingBytes() < pumpMark && !session.transport->isClosed()) {
      std::optional<TransferChunk> chunk;
      try {
        chunk = transfer->outgoing->nextChunk();
      } catch (const std::exception& error) {
        abortTransfer(*transfer, error.what(), session);
        break;
      }
      if (!chunk) break;
      session.send(std::move(*chunk));
    }
  }
}

}  // namespace pollwick
