#pragma once

// The client's file transfers with the server: downloads of the server's
// files into a folder of their own, uploads of local files, the table of
// transfers in progress, the progress published for the screens, and what
// becomes of every transfer when the connection drops and a new session
// begins.
//
// A download is written by an IncomingTransfer into `<into>/<transfer ID>`
// (0700): the server may send 8 chunks once its manifest has arrived and one
// more for every chunk written; every file's SHA-256 is checked as it
// completes and the server is told `done` once all are. A repeated manifest
// (after a resume) must equal the first. A download that fails has its
// folder removed; a finished one leaves it to the caller.
//
// An upload is read by an OutgoingTransfer: its manifest is built and checked
// (64 MiB at most) on the calling thread, before anything is sent; chunks go
// out as the server grants credit, while at most 8,388,607 bytes wait unsent
// in the connection. The caller's completion runs at `awaitingAcceptance`
// (or an earlier end); the server user's decision then arrives on the
// client's `transferUpdates`.
//
// Everything but the preparation of an upload runs on the client's executor
// (ClientLink); each completion is called there exactly once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/core/uuid.hpp"
#include "pollwick/remote_client/client_link.hpp"
#include "pollwick/remote_client/client_requests.hpp"
#include "pollwick/remote_client/remote_lab_client_error.hpp"
#include "pollwick/remote_client/transfer_progress.hpp"
#include "pollwick/remote_exchange/incoming_transfer.hpp"
#include "pollwick/remote_exchange/outgoing_transfer.hpp"
#include "pollwick/remote_wire/transfer_chunk.hpp"
#include "pollwick/remote_wire/transfer_manifest.hpp"
#include "pollwick/remote_wire/transfer_messages.hpp"

namespace pollwick {

// A finished download: what was received, and the folder holding it.
struct DownloadedFile {
  TransferManifest manifest;
  std::filesystem::path directory;

  // Where a manifest path lies inside `directory`. Throws TransferFailure
  // (unsafePath) for a path that is not safe.
  std::filesystem::path url(const std::string& path) const;

  friend bool operator==(const DownloadedFile&, const DownloadedFile&) = default;
};

class ClientTransfers {
 public:
  // The credit granted after a manifest, and after each chunk written.
  static constexpr std::uint32_t manifestCredit = 8;
  static constexpr std::uint32_t chunkCredit = 1;
  // The largest download and the largest upload.
  static constexpr std::int64_t maxDownloadBytes = 1'073'741'824;
  static constexpr std::int64_t maxUploadBytes = 67'108'864;
  // The chunk size of an upload.
  static constexpr std::int64_t uploadChunkSize = 262'144;
  // The most bytes that may wait unsent in the connection before the upload
  // pump stops reading chunks.
  static constexpr std::size_t maxUnsentBytes = 8'388'607;
  // Progress after a chunk or a pump pass is published at most this often.
  static constexpr std::chrono::milliseconds progressInterval{250};

  // Becomes the refusal observer of `requests`, which must outlive it.
  // Destroying the table ends every transfer still in it, as
  // `failAllTransfers` with "Disconnected on the iPad; the transfer
  // stopped.".
  ClientTransfers(ClientLink& link, ClientRequests& requests);
  ~ClientTransfers();
  ClientTransfers(const ClientTransfers&) = delete;
  ClientTransfers& operator=(const ClientTransfers&) = delete;

  // --- From any thread; completions run on the client's executor ---

  // Downloads the server's file `fileID` into `into/<transferID>`. Fails with
  // featureUnavailable(fileExchange) without file exchange (nothing sent),
  // disconnected("Not connected.") without a session, transferFailed("That
  // transfer ID is in use.") when a transfer of that ID is in progress.
  void download(std::string fileID, std::filesystem::path into, UUID transferID,
                ClientCompletion<DownloadedFile> done);

  // Builds and checks the upload's manifest on the calling thread (reading
  // and hashing every file once): throws TransferFailure (an unsafe path, an
  // unreadable size, the manifest check with 64 MiB as the total) and the
  // hashing's FileSystemFailure, with nothing sent. Then announces it on the
  // client's executor; `done` gets the phase that ended the wait
  // (awaitingAcceptance, accepted or declined) or the error (as `download`,
  // and transferFailed for failed or cancelled phases).
  void upload(RemoteFileKind kind, std::string name, std::string note,
              const std::vector<OutgoingTransfer::LocalFile>& files, UUID transferID,
              ClientCompletion<TransferPhase> done);

  // Ends a transfer on both sides: tells the server (with a session) and
  // ends it here with transferFailed(reason).
  void cancelTransfer(UUID transferID, std::string reason);
  // Asks the server for an upload's phase (with a session and file
  // exchange); the answer arrives as a status.
  void askUploadStatus(UUID transferID);

  // --- On the client's executor: what the client hands on ---

  // Every `transferStatus` from the server: to the download or upload of its
  // transfer ID, or unchanged to `transferUpdates`.
  void handleTransferStatus(const TransferStatus& status);
  // Every `chunk` from the server: written by its download, if it has one.
  void handleIncomingChunk(const TransferChunk& chunk);
  // A refusal: the transfer whose request it names ends with `refused`.
  // ClientRequests calls it once this table is its refusal observer.
  void handleRefusal(const Refusal& refusal);
  // The connection ended and the client will reconnect to the same server:
  // files closed, uploads paused, progress published as suspended.
  void suspendTransfers();
  // A session became active: each transfer continues where the receiving
  // side says (or ends without file exchange).
  void resumeTransfers();
  // Ends every transfer with transferFailed(message).
  void failAllTransfers(const std::string& message);
  // The connection ended: request IDs no longer name transfers.
  void connectionEnded() { transferRequests_.clear(); }

  std::size_t downloadCount() const { return downloads_.size(); }
  std::size_t uploadCount() const { return uploads_.size(); }
  std::size_t boundRequestCount() const { return transferRequests_.size(); }

 private:
  struct Download {
    UUID id;
    std::string fileID;
    std::filesystem::path directory;
    std::unique_ptr<IncomingTransfer> incoming;
    ClientCompletion<DownloadedFile> done;
    std::optional<std::chrono::nanoseconds> lastProgress;
  };
  struct Upload {
    UUID id;
    std::unique_ptr<OutgoingTransfer> outgoing;
    bool ready = false;
    ClientCompletion<TransferPhase> done;
    bool awaitingDecision = false;
    std::optional<std::chrono::nanoseconds> lastProgress;
  };

  void post(std::function<void()> task);
  std::chrono::nanoseconds now() const;
  bool inUse(const UUID& id) const;
  // Why a transfer of that ID cannot start now: no file exchange, no
  // session, or the ID in use.
  std::optional<RemoteLabClientError> cannotStart(const UUID& id) const;
  void sendAction(TransferAction action, bool bind);

  void beginDownload(std::string fileID, const std::filesystem::path& into, UUID transferID,
                     ClientCompletion<DownloadedFile> done);
  void handleDownloadPhase(Download& download, const TransferPhase& phase);
  void completeDownload(Download& download);
  void rejectDownload(Download& download, const std::string& message);

  void beginUpload(std::unique_ptr<OutgoingTransfer> outgoing, ClientCompletion<TransferPhase> done);
  void handleUploadPhase(Upload& upload, const TransferPhase& phase);
  void pumpUploads();
  void finishUpload(Upload& upload, const TransferPhase& phase);

  void publishDownloadProgress(Download& download, bool force, bool suspended);
  void publishUploadProgress(Upload& upload, bool force, bool suspended);
  // `id` is taken by value: callers pass the ID of the record this removes.
  void failTransfer(UUID id, const RemoteLabClientError& error);

  ClientLink& link_;
  ClientRequests& requests_;
  std::map<UUID, std::unique_ptr<Download>> downloads_;
  std::map<UUID, std::unique_ptr<Upload>> uploads_;
  std::map<std::uint32_t, UUID> transferRequests_;
  // Tasks posted to the executor hold this weakly (see ClientRequests).
  std::shared_ptr<ClientTransfers*> self_;
};

}  // namespace pollwick
