#pragma once

// The server's file exchange on fakes: sessions over a recording transport,
// a server port with a settable clock and the audit entries it was given, a
// data source whose export and hand-over answers the test gives at once or
// later, and the staging root in a temporary XDG_RUNTIME_DIR. Everything runs
// on a ManualExecutor.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "external_tools.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/remote_exchange/outgoing_transfer.hpp"
#include "pollwick/remote_server/server_transfers.hpp"
#include "scoped_environment.hpp"
#include "transfer_fakes.hpp"

namespace pollwick::transfer_world {

class RecordingTransport final : public SessionTransport {
 public:
  std::vector<ServerMessage> sent;
  std::int64_t outstanding = 0;  // grows by every chunk's data until drained
  bool closed = false;

  void start(SessionTransportHandlers) override {}
  void send(const ServerMessage& message) override {
    if (closed) return;
    if (const auto* chunk = std::get_if<TransferChunk>(&message.payload)) {
      outstanding += static_cast<std::int64_t>(chunk->data.size());
    }
    sent.push_back(message);
  }
  void close(const std::string&, std::optional<Bye>) override { closed = true; }
  bool isClosed() const override { return closed; }
  std::int64_t outstandingBytes() const override { return outstanding; }
  std::optional<Bytes> channelBinding() const override { return std::nullopt; }
  std::optional<std::string> offeredIdentity() const override { return std::nullopt; }
  void setMaxPayload(std::int64_t) override {}

  template <class T>
  std::vector<T> all() const {
    std::vector<T> found;
    for (const auto& message : sent) {
      if (const auto* record = std::get_if<T>(&message.payload)) found.push_back(*record);
    }
    return found;
  }
  std::vector<TransferStatus> statuses() const { return all<TransferStatus>(); }
  std::vector<TransferChunk> chunks() const { return all<TransferChunk>(); }
  std::vector<Refusal> refusals() const { return all<Refusal>(); }
  void clear() { sent.clear(); }
};

using transfer_fakes::FakePort;

class FakeDataSource final : public transfer_fakes::QuietDataSource {
 public:
  std::map<std::string, RemoteLabAnswer<ExportedFile>> exports;
  RemoteLabAnswer<std::string> receiveAnswer{std::string("Imported.")};
  bool holdExports = false;
  bool holdReceives = false;
  std::vector<std::function<void()>> heldExports;
  std::vector<std::function<void()>> heldReceives;
  std::vector<ReceivedUpload> received;
  // What the staging folder held when the host was called: relative paths.
  std::vector<std::vector<std::string>> receivedFiles;
  std::vector<RemoteRequester> endedSessions;

  void exportFile(const std::string& fileID, const RemoteRequester&,
                  RemoteLabCompletion<RemoteLabAnswer<ExportedFile>> done) override {
    auto found = exports.find(fileID);
    RemoteLabAnswer<ExportedFile> answer =
        found != exports.end() ? found->second : RemoteLabAnswer<ExportedFile>(RemoteLabError("No such file."));
    auto give = [done, answer] { done(answer); };
    if (holdExports) {
      heldExports.push_back(give);
    } else {
      give();
    }
  }
  void receiveUpload(const ReceivedUpload& upload, const RemoteRequester&,
                     RemoteLabCompletion<RemoteLabAnswer<std::string>> done) override {
    received.push_back(upload);
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(upload.directory, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file()) files.push_back(std::filesystem::relative(it->path(), upload.directory).string());
    }
    receivedFiles.push_back(files);
    auto give = [done, answer = receiveAnswer] { done(answer); };
    if (holdReceives) {
      heldReceives.push_back(give);
    } else {
      give();
    }
  }
  void sessionEnded(const RemoteRequester& requester, std::function<void()> done) override {
    endedSessions.push_back(requester);
    done();
  }
  // The uploads the host was told their sender cancelled.
  std::vector<std::pair<UUID, std::string>> withdrawn;
  void uploadWithdrawn(const UUID& transferID, const RemoteRequester& requester) override {
    withdrawn.emplace_back(transferID, requester.fingerprint);
  }
};

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// `count` bytes of a repeating pattern that starts at `seed`.
inline std::string pattern(std::size_t count, unsigned seed = 0) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 31 + seed) & 0xff);
  return bytes;
}

struct World {
  testing::TemporaryFolder runtime{"pollwick-transfers-"};
  testing::ScopedEnvironmentVariable xdg{"XDG_RUNTIME_DIR", runtime.path().string()};
  testing::TemporaryFolder files{"pollwick-transfer-files-"};
  std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>();
  std::shared_ptr<FakePort> port = std::make_shared<FakePort>();
  std::shared_ptr<FakeDataSource> source = std::make_shared<FakeDataSource>();
  UUID epoch = UUID::random();
  std::shared_ptr<ServerTransfers> transfers =
      std::make_shared<ServerTransfers>(ServerTransfers::Parts{queue, source, port, epoch, std::nullopt});

  World() { port->config.transferLimits.chunkSize = 4; }

  // An active session of `fingerprint` (none: no pinned peer).
  std::shared_ptr<ServerSession> connect(const std::string& name, std::optional<std::string> fingerprint,
                                         PermissionLevel permission = PermissionLevel::captureControl,
                                         std::int64_t minor = 1) {
    auto session = std::make_shared<ServerSession>(UUID::random(), std::make_shared<RecordingTransport>(),
                                                   "192.168.1.20", port->current, false);
    session->setPhase(SessionPhase::active);
    session->clientName = name;
    session->permission = permission;
    session->minor = minor;
    if (fingerprint) {
      PinnedPeer peer;
      peer.fingerprint = *fingerprint;
      peer.name = name;
      session->peer = peer;
    }
    port->table.push_back(session);
    return session;
  }
  // The session's end as the server reports it.
  void disconnect(const std::shared_ptr<ServerSession>& session) {
    session->setPhase(SessionPhase::closed);
    std::erase(port->table, session);
    transfers->parkTransfers(*session);
  }

  static RecordingTransport& wire(const std::shared_ptr<ServerSession>& session) {
    return static_cast<RecordingTransport&>(*session->transport);
  }

  void request(const std::shared_ptr<ServerSession>& session, TransferAction action, std::uint32_t requestID = 7) {
    transfers->handleTransfer(*session, TransferRequest{requestID, std::move(action)});
    queue->runReady();
  }
  void chunk(const std::shared_ptr<ServerSession>& session, TransferChunk chunk) {
    transfers->handleChunk(*session, std::move(chunk));
    queue->runReady();
  }

  // An export of the given files (relative path → bytes) in a folder made
  // for it, offered as `fileID`.
  std::filesystem::path offer(const std::string& fileID, const std::vector<std::pair<std::string, std::string>>& list,
                              RemoteFileKind kind = RemoteFileKind::capture) {
    const auto folder = files.path() / ("export-" + fileID);
    ExportedFile exported{kind, "Run " + fileID, "", {}, folder};
    for (const auto& [path, bytes] : list) {
      writeFile(folder / path, bytes);
      exported.items.push_back({path, folder / path});
    }
    source->exports[fileID] = exported;
    return folder;
  }

  // A sender over local files, for the chunks of an upload.
  OutgoingTransfer sender(const UUID& id, RemoteFileKind kind, const std::vector<std::pair<std::string, std::string>>& list,
                          std::int64_t chunkSize = 4) {
    const auto folder = files.path() / ("upload-" + id.text());
    std::vector<OutgoingTransfer::LocalFile> local;
    for (const auto& [path, bytes] : list) {
      writeFile(folder / path, bytes);
      local.push_back({path, folder / path});
    }
    return OutgoingTransfer::prepare(id, kind, "Notes", "", local, chunkSize);
  }

  // A manifest of `count` files of `bytes` each, never sent (for limits).
  static TransferManifest bigManifest(const UUID& id, RemoteFileKind kind, std::int64_t bytes, int count = 1) {
    TransferManifest manifest{id, kind, "Big", "", {}};
    for (int i = 0; i < count; ++i) {
      manifest.files.push_back(TransferFile{"part" + std::to_string(i) + ".bin", bytes, std::string(64, 'a')});
    }
    return manifest;
  }
};

}  // namespace pollwick::transfer_world
