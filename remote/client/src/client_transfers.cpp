#include "pollwick/core/platform_texts.hpp"
#include "pollwick/remote_client/client_transfers.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include "pollwick/remote_wire/framed_connection.hpp"
#include "pollwick/remote_wire/transfer_error.hpp"
#include "pollwick/remote_wire/transfer_path.hpp"

namespace pollwick {

namespace client_transfer_texts {

const std::string inUse = "That transfer ID is in use.";
const std::string manifestChanged(PlatformTexts::text(PlatformTexts::Key::remoteFileChanged));
const std::string droppedBeforeStart = "The connection dropped before the download started. Download it again.";
const std::string unreadableFile = "The iPad couldn't read the file.";
const std::string closed = "Disconnected on the iPad; the transfer stopped.";

// The text of a failure of the transfer engine: the TransferError's message
// (whole: a path from the other side may hold a NUL, where what() ends), or
// any other error's own text.
std::string failureText(const std::exception& failure) {
  if (const auto* transfer = dynamic_cast<const TransferFailure*>(&failure)) return transfer->error.message();
  return failure.what();
}

}  // namespace client_transfer_texts

namespace texts = client_transfer_texts;

// Uploads stop one chunk past their mark, far below what the connection
// lets wait before it counts the server as one that stopped reading.
static_assert(static_cast<std::int64_t>(ClientTransfers::maxUnsentBytes) + Frame::maxPayload <
              FramedConnection::maxOutstandingBytes);

std::filesystem::path DownloadedFile::url(const std::string& path) const {
  return TransferPath::resolve(path, directory);
}

ClientTransfers::ClientTransfers(ClientLink& link, ClientRequests& requests)
    : link_(link), requests_(requests), self_(std::make_shared<ClientTransfers*>(this)) {
  requests_.setRefusalObserver([this](const Refusal& refusal) { handleRefusal(refusal); });
}

ClientTransfers::~ClientTransfers() {
  self_.reset();
  requests_.setRefusalObserver({});
  // No caller is left waiting on a table that is gone.
  failAllTransfers(texts::closed);
}

void ClientTransfers::post(std::function<void()> task) {
  std::weak_ptr<ClientTransfers*> weak = self_;
  // A refused task is destroyed unrun; the completions it held are failed by
  // the guard below in each caller.
  (void)link_.executor().post([weak, task = std::move(task)] {
    if (weak.lock()) task();
  });
}

std::chrono::nanoseconds ClientTransfers::now() const { return link_.executor().clock()->now(); }

bool ClientTransfers::inUse(const UUID& id) const { return downloads_.contains(id) || uploads_.contains(id); }

void ClientTransfers::sendAction(TransferAction action, bool bind) {
  const std::uint32_t id = requests_.takeRequestID();
  if (bind) transferRequests_[id] = action.transferID();
  (void)link_.send(ClientMessage(TransferRequest{id, std::move(action)}));
}

// --- Downloads ---

void ClientTransfers::download(std::string fileID, std::filesystem::path into, UUID transferID,
                               ClientCompletion<DownloadedFile> done) {
  // The completion lives apart from the task so that it is still called when
  // the executor refuses the task or the table is gone when it runs.
  auto shared = std::make_shared<ClientCompletion<DownloadedFile>>(std::move(done));
  std::weak_ptr<ClientTransfers*> weak = self_;
  const bool taken = link_.executor().post([weak, shared, fileID = std::move(fileID), into = std::move(into),
                                            transferID]() mutable {
    auto self = weak.lock();
    if (!self) {
      (*shared)(RemoteLabClientError::disconnected("Closed."));
      return;
    }
    (*self)->beginDownload(std::move(fileID), into, transferID, std::move(*shared));
  });
  if (!taken) (*shared)(RemoteLabClientError::disconnected("Closed."));
}

std::optional<RemoteLabClientError> ClientTransfers::cannotStart(const UUID& id) const {
  if (!link_.serverSupports(RemoteFeature::fileExchange)) {
    return RemoteLabClientError::featureUnavailable(RemoteFeature::fileExchange);
  }
  if (!link_.sessionActive()) return RemoteLabClientError::disconnected("Not connected.");
  if (inUse(id)) return RemoteLabClientError::transferFailed(texts::inUse);
  return std::nullopt;
}

void ClientTransfers::beginDownload(std::string fileID, const std::filesystem::path& into, UUID transferID,
                                    ClientCompletion<DownloadedFile> done) {
  if (auto error = cannotStart(transferID)) {
    done(std::move(*error));
    return;
  }
  auto record = std::make_unique<Download>();
  record->id = transferID;
  record->fileID = fileID;
  record->directory = into / transferID.text();
  record->done = std::move(done);
  Download& download = *record;
  downloads_.emplace(transferID, std::move(record));
  sendAction(TransferAction{TransferAction::Download{transferID, std::move(fileID)}}, true);
  publishDownloadProgress(download, true, false);
}

void ClientTransfers::handleDownloadPhase(Download& download, const TransferPhase& phase) {
  switch (phase.kind()) {
    case TransferPhase::Kind::manifest: {
      const TransferManifest& manifest = std::get<TransferPhase::Manifest>(phase.value).manifest;
      if (download.incoming) {
        if (manifest != download.incoming->manifest()) {
          rejectDownload(download, texts::manifestChanged);
          return;
        }
      } else {
        try {
          download.incoming = std::make_unique<IncomingTransfer>(manifest, download.directory, maxDownloadBytes,
                                                                 TransferLimits::standard);
        } catch (const std::exception& failure) {
          rejectDownload(download, texts::failureText(failure));
          return;
        }
      }
      if (download.incoming->isComplete()) {
        completeDownload(download);
        return;
      }
      sendAction(TransferAction{TransferAction::Credit{download.id, manifestCredit}}, false);
      publishDownloadProgress(download, true, false);
      return;
    }
    case TransferPhase::Kind::declined:
    case TransferPhase::Kind::failed:
    case TransferPhase::Kind::cancelled: {
      std::string reason;
      std::visit(
          [&reason](const auto& value) {
            if constexpr (requires { value.message; }) reason = value.message;
          },
          phase.value);
      failTransfer(download.id, RemoteLabClientError::transferFailed(std::move(reason)));
      return;
    }
    default:
      return;  // the phases of an upload mean nothing to a download
  }
}

void ClientTransfers::handleIncomingChunk(const TransferChunk& chunk) {
  const auto found = downloads_.find(chunk.transferID);
  if (found == downloads_.end() || !found->second->incoming) return;
  Download& download = *found->second;
  bool complete = false;
  try {
    complete = download.incoming->accept(chunk);
  } catch (const std::exception& failure) {
    rejectDownload(download, texts::failureText(failure));
    return;
  }
  if (complete) {
    completeDownload(download);
    return;
  }
  sendAction(TransferAction{TransferAction::Credit{download.id, chunkCredit}}, false);
  publishDownloadProgress(download, false, false);
}

void ClientTransfers::completeDownload(Download& download) {
  download.incoming->suspend();
  const UUID id = download.id;
  sendAction(TransferAction{TransferAction::Done{id, true}}, false);
  // Out of the table before anything is called: the completion may start
  // another transfer.
  auto node = downloads_.extract(id);
  Download& finished = *node.mapped();
  publishDownloadProgress(finished, true, false);
  if (finished.done) {
    auto done = std::move(finished.done);
    finished.done = nullptr;
    done(DownloadedFile{finished.incoming->manifest(), finished.directory});
  }
}

void ClientTransfers::rejectDownload(Download& download, const std::string& message) {
  if (link_.sessionActive()) sendAction(TransferAction{TransferAction::Done{download.id, false}}, false);
  failTransfer(download.id, RemoteLabClientError::transferFailed(message));
}

// --- Uploads ---

void ClientTransfers::upload(RemoteFileKind kind, std::string name, std::string note,
                             const std::vector<OutgoingTransfer::LocalFile>& files, UUID transferID,
                             ClientCompletion<TransferPhase> done) {
  // On the calling thread: every file is read once for its SHA-256 here, so
  // that large files do not hold up the client's executor.
  auto outgoing = std::make_shared<std::unique_ptr<OutgoingTransfer>>(std::make_unique<OutgoingTransfer>(
      OutgoingTransfer::prepare(transferID, kind, std::move(name), std::move(note), files, uploadChunkSize)));
  (*outgoing)->manifest().validate(maxUploadBytes, TransferLimits::standard);

  auto shared = std::make_shared<ClientCompletion<TransferPhase>>(std::move(done));
  std::weak_ptr<ClientTransfers*> weak = self_;
  const bool taken = link_.executor().post([weak, shared, outgoing] {
    auto self = weak.lock();
    if (!self) {
      (*shared)(RemoteLabClientError::disconnected("Closed."));
      return;
    }
    (*self)->beginUpload(std::move(*outgoing), std::move(*shared));
  });
  if (!taken) (*shared)(RemoteLabClientError::disconnected("Closed."));
}

void ClientTransfers::beginUpload(std::unique_ptr<OutgoingTransfer> outgoing, ClientCompletion<TransferPhase> done) {
  const UUID id = outgoing->manifest().transferID;
  if (auto error = cannotStart(id)) {
    done(std::move(*error));
    return;
  }
  auto record = std::make_unique<Upload>();
  record->id = id;
  record->outgoing = std::move(outgoing);
  record->done = std::move(done);
  Upload& upload = *record;
  uploads_.emplace(id, std::move(record));
  sendAction(TransferAction{TransferAction::Upload{upload.outgoing->manifest()}}, true);
  publishUploadProgress(upload, true, false);
}

void ClientTransfers::handleUploadPhase(Upload& upload, const TransferPhase& phase) {
  switch (phase.kind()) {
    case TransferPhase::Kind::manifest:
      return;
    case TransferPhase::Kind::sendFrom: {
      const auto& position = std::get<TransferPhase::SendFrom>(phase.value);
      if (upload.outgoing) {
        try {
          upload.outgoing->seek(position.fileIndex, position.offset);
        } catch (const std::exception& failure) {
          failTransfer(upload.id, RemoteLabClientError::transferFailed(texts::failureText(failure)));
          return;
        }
      }
      upload.ready = true;
      publishUploadProgress(upload, true, false);
      return;
    }
    case TransferPhase::Kind::credit:
      if (upload.outgoing) upload.outgoing->grant(std::get<TransferPhase::Credit>(phase.value).chunks);
      pumpUploads();
      return;
    case TransferPhase::Kind::awaitingAcceptance:
      // Everything was sent and verified on the other side: the files are
      // not read again.
      upload.outgoing.reset();
      upload.awaitingDecision = true;
      if (upload.done) {
        auto done = std::move(upload.done);
        upload.done = nullptr;
        done(phase);
      }
      return;
    case TransferPhase::Kind::received:
      upload.ready = false;
      publishUploadProgress(upload, true, false);
      return;
    case TransferPhase::Kind::accepted:
    case TransferPhase::Kind::declined:
    case TransferPhase::Kind::failed:
    case TransferPhase::Kind::cancelled:
      finishUpload(upload, phase);
      return;
  }
}

void ClientTransfers::finishUpload(Upload& upload, const TransferPhase& phase) {
  auto node = uploads_.extract(upload.id);
  Upload& finished = *node.mapped();
  if (!finished.done) {
    link_.publishTransferUpdate(TransferStatus{0, finished.id, phase});
    return;
  }
  auto done = std::move(finished.done);
  finished.done = nullptr;
  if (const auto* failed = std::get_if<TransferPhase::Failed>(&phase.value)) {
    done(RemoteLabClientError::transferFailed(failed->message));
  } else if (const auto* cancelled = std::get_if<TransferPhase::Cancelled>(&phase.value)) {
    done(RemoteLabClientError::transferFailed(cancelled->message));
  } else {
    done(phase);
  }
}

void ClientTransfers::pumpUploads() {
  std::vector<UUID> ids;
  ids.reserve(uploads_.size());
  for (const auto& [id, upload] : uploads_) ids.push_back(id);
  for (const UUID& id : ids) {
    const auto found = uploads_.find(id);
    if (found == uploads_.end()) continue;
    Upload& upload = *found->second;
    if (!upload.ready || !upload.outgoing) continue;
    bool failed = false;
    while (link_.outstandingBytes() <= maxUnsentBytes) {
      std::optional<TransferChunk> chunk;
      try {
        chunk = upload.outgoing->nextChunk();
      } catch (const std::exception& failure) {
        sendAction(TransferAction{TransferAction::Cancel{id, texts::unreadableFile}}, false);
        failTransfer(id, RemoteLabClientError::transferFailed(texts::failureText(failure)));
        failed = true;
        break;
      }
      if (!chunk) break;
      (void)link_.send(ClientMessage(std::move(*chunk)));
    }
    if (!failed) publishUploadProgress(upload, false, false);
  }
}

// --- The table ---

void ClientTransfers::handleTransferStatus(const TransferStatus& status) {
  if (const auto download = downloads_.find(status.transferID); download != downloads_.end()) {
    handleDownloadPhase(*download->second, status.phase);
  } else if (const auto upload = uploads_.find(status.transferID); upload != uploads_.end()) {
    handleUploadPhase(*upload->second, status.phase);
  } else {
    link_.publishTransferUpdate(status);
  }
}

void ClientTransfers::handleRefusal(const Refusal& refusal) {
  const auto bound = transferRequests_.find(refusal.requestID);
  if (bound == transferRequests_.end()) return;
  const UUID id = bound->second;
  transferRequests_.erase(bound);
  failTransfer(id, RemoteLabClientError::refused(refusal));
}

void ClientTransfers::cancelTransfer(UUID transferID, std::string reason) {
  post([this, transferID, reason = std::move(reason)] {
    if (link_.sessionActive()) sendAction(TransferAction{TransferAction::Cancel{transferID, reason}}, false);
    failTransfer(transferID, RemoteLabClientError::transferFailed(reason));
  });
}

void ClientTransfers::askUploadStatus(UUID transferID) {
  post([this, transferID] {
    if (!link_.sessionActive() || !link_.serverSupports(RemoteFeature::fileExchange)) return;
    sendAction(TransferAction{TransferAction::Status{transferID}}, false);
  });
}

void ClientTransfers::failTransfer(UUID id, const RemoteLabClientError& error) {
  if (auto node = downloads_.extract(id)) {
    Download& download = *node.mapped();
    if (download.incoming) download.incoming->suspend();
    std::error_code ignored;
    std::filesystem::remove_all(download.directory, ignored);
    if (download.done) {
      auto done = std::move(download.done);
      download.done = nullptr;
      done(error);
    }
  }
  if (auto node = uploads_.extract(id)) {
    Upload& upload = *node.mapped();
    if (upload.done) {
      auto done = std::move(upload.done);
      upload.done = nullptr;
      done(error);
    } else {
      link_.publishTransferUpdate(TransferStatus{0, id, TransferPhase{TransferPhase::Failed{error.message()}}});
    }
  }
}

void ClientTransfers::failAllTransfers(const std::string& message) {
  std::vector<UUID> ids;
  for (const auto& [id, download] : downloads_) ids.push_back(id);
  for (const auto& [id, upload] : uploads_) ids.push_back(id);
  const RemoteLabClientError error = RemoteLabClientError::transferFailed(message);
  for (const UUID& id : ids) failTransfer(id, error);
}

void ClientTransfers::suspendTransfers() {
  for (auto& [id, download] : downloads_) {
    if (download->incoming) download->incoming->suspend();
    publishDownloadProgress(*download, true, true);
  }
  for (auto& [id, upload] : uploads_) {
    upload->ready = false;
    publishUploadProgress(*upload, true, true);
  }
}

void ClientTransfers::resumeTransfers() {
  if (!link_.serverSupports(RemoteFeature::fileExchange)) {
    failAllTransfers(updateMacMessage(RemoteFeature::fileExchange));
    return;
  }
  std::vector<UUID> ids;
  for (const auto& [id, download] : downloads_) ids.push_back(id);
  for (const UUID& id : ids) {
    const auto found = downloads_.find(id);
    if (found == downloads_.end()) continue;
    Download& download = *found->second;
    if (!download.incoming) {
      failTransfer(id, RemoteLabClientError::transferFailed(texts::droppedBeforeStart));
      continue;
    }
    IncomingTransfer::Position position;
    try {
      position = download.incoming->resumePoint();
    } catch (const std::exception& failure) {
      failTransfer(id, RemoteLabClientError::transferFailed(texts::failureText(failure)));
      continue;
    }
    sendAction(TransferAction{TransferAction::Resume{id, position.fileIndex, position.offset}}, true);
  }
  ids.clear();
  for (const auto& [id, upload] : uploads_) ids.push_back(id);
  for (const UUID& id : ids) {
    const auto found = uploads_.find(id);
    if (found == uploads_.end()) continue;
    if (found->second->awaitingDecision) {
      sendAction(TransferAction{TransferAction::Status{id}}, true);
    } else {
      sendAction(TransferAction{TransferAction::ResumeUpload{id}}, true);
    }
  }
}

// --- Progress ---

void ClientTransfers::publishDownloadProgress(Download& download, bool force, bool suspended) {
  const std::chrono::nanoseconds time = now();
  if (!force && download.lastProgress && time - *download.lastProgress <= progressInterval) return;
  download.lastProgress = time;
  TransferProgress progress;
  progress.id = download.id;
  progress.direction = TransferProgress::Direction::download;
  progress.suspended = suspended;
  if (download.incoming) {
    progress.kind = download.incoming->manifest().kind;
    progress.name = download.incoming->manifest().name;
    progress.bytes = download.incoming->receivedBytes();
    progress.total = download.incoming->totalBytes();
  } else {
    progress.name = download.fileID;
  }
  link_.publishTransferProgress(progress);
}

void ClientTransfers::publishUploadProgress(Upload& upload, bool force, bool suspended) {
  const std::chrono::nanoseconds time = now();
  if (!force && upload.lastProgress && time - *upload.lastProgress <= progressInterval) return;
  upload.lastProgress = time;
  if (!upload.outgoing) return;
  TransferProgress progress;
  progress.id = upload.id;
  progress.direction = TransferProgress::Direction::upload;
  progress.kind = upload.outgoing->manifest().kind;
  progress.name = upload.outgoing->manifest().name;
  progress.bytes = upload.outgoing->sentBytes();
  progress.total = upload.outgoing->totalBytes();
  progress.suspended = suspended;
  link_.publishTransferProgress(progress);
}

}  // namespace pollwick
