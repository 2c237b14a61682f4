// Drives the server's file exchange with sequences of transfer requests and
// upload chunks chosen by the input, from sessions of two owners (two
// sessions of one, one of the other) and one session without a pinned key,
// with drops and reconnections, sweeps at chosen times, the Mac user's
// decisions and permission changes between them, and a host that answers a
// hand-over at once or later. IDs come from a pool of four, so owners
// collide on them; manifest paths from a pool where one file's name is
// another's folder.
//
// Nothing crashes; the staged bytes never pass the server's limit; nothing
// is written outside the staging root and the host's exported files never
// change; a request or chunk of one owner changes no other owner's transfer
// and sends nothing to another owner's sessions; the host is handed only
// uploads whose every listed file is on disk as listed.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_input.hpp"
#include "pollwick/core/bytes/file_hashing.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/remote_server/server_transfers.hpp"
#include "../tests/remote_server/transfer_fakes.hpp"

namespace {

using namespace pollwick;
namespace fs = std::filesystem;

using fuzzing::Input;

class Transport final : public SessionTransport {
 public:
  std::size_t messages = 0;
  std::int64_t outstanding = 0;
  void start(SessionTransportHandlers) override {}
  void send(const ServerMessage&) override { ++messages; }
  void close(const std::string&, std::optional<Bye>) override {}
  bool isClosed() const override { return false; }
  std::int64_t outstandingBytes() const override { return outstanding; }
  std::optional<Bytes> channelBinding() const override { return std::nullopt; }
  std::optional<std::string> offeredIdentity() const override { return std::nullopt; }
  void setMaxPayload(std::int64_t) override {}
};

using Port = transfer_fakes::FakePort;

class Source final : public transfer_fakes::QuietDataSource {
 public:
  ExportedFile exported;
  bool refuseNext = false;
  void exportFile(const std::string& fileID, const RemoteRequester&,
                  RemoteLabCompletion<RemoteLabAnswer<ExportedFile>> done) override {
    if (fileID == "none") return done(RemoteLabError("No such file."));
    done(exported);
  }
  bool holdNext = false;
  std::vector<std::function<void()>> held;
  void receiveUpload(const ReceivedUpload& upload, const RemoteRequester&,
                     RemoteLabCompletion<RemoteLabAnswer<std::string>> done) override {
    // The host is handed exactly the files listed: each a regular file of
    // its listed size beneath the folder.
    for (const TransferFile& file : upload.manifest.files) {
      struct stat st {};
      if (::lstat((upload.directory / file.path).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
          st.st_size != file.byteCount) {
        std::abort();
      }
    }
    RemoteLabAnswer<std::string> answer =
        refuseNext ? RemoteLabAnswer<std::string>(RemoteLabError("Not taken.")) : std::string("Imported.");
    if (holdNext) {
      held.push_back([done, answer] { done(answer); });
    } else {
      done(answer);
    }
  }
};

// Manifest paths: plain names, and names that clash with another's folder
// or differ from another only by case.
const std::vector<std::string> paths = {"p0", "p1", "p0/q", "p1/q/r", "P0", "p2", "p0/q/s"};

const std::vector<std::string> contents = {"hello world!", "", "xyz", "0123456789"};

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What another owner's request must not change.
using Snapshot = std::vector<std::tuple<std::string, std::string, std::optional<UUID>, bool, bool, std::int64_t,
                                        bool, std::int64_t, std::uint32_t, std::int64_t, std::string>>;

Snapshot snapshot(const ServerTransfers& transfers, const std::string& except) {
  Snapshot list;
  for (const auto& [id, t] : transfers.transfers()) {
    if (t->owner == except) continue;
    list.emplace_back(id.text(), t->owner, t->sessionID, t->parkedAt.has_value(), t->endedAt.has_value(),
                      t->stagedBytes, t->directory.has_value(), t->outgoing ? t->outgoing->position() : -1,
                      t->outgoing ? t->outgoing->credit() : 0, t->incoming ? t->incoming->receivedBytes() : -1,
                      t->phase ? std::string(t->phase->caseName()) : std::string());
  }
  return list;
}

struct World {
  fs::path root = makePrivateTemporaryFolder("pollwick-fuzz-transfers-");
  fs::path host = root / "host";
  fs::path staging = root / "staging";
  std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>();
  std::shared_ptr<Port> port = std::make_shared<Port>();
  std::shared_ptr<Source> source = std::make_shared<Source>();
  std::shared_ptr<ServerTransfers> transfers;
  std::vector<UUID> ids = {UUID::random(), UUID::random(), UUID::random(), UUID::random()};
  std::vector<TransferFile> palette;
  const std::vector<std::string> owners = {"FP-A", "FP-A", "FP-B", ""};
  std::vector<std::shared_ptr<ServerSession>> sessions;

  World() {
    fs::create_directories(host);
    fs::create_directories(staging);
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const fs::path file = host / ("f" + std::to_string(i));
      std::ofstream(file, std::ios::binary) << contents[i];
      source->exported.items.push_back({"f" + std::to_string(i), file});
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(contents[i].data());
      palette.push_back(TransferFile{"d/f" + std::to_string(i), static_cast<std::int64_t>(contents[i].size()),
                                     FileHashing::sha256(ByteSpan(bytes, contents[i].size()))});
    }
    source->exported.name = "Export";
    port->config.transferLimits.chunkSize = 4;
    transfers = std::make_shared<ServerTransfers>(ServerTransfers::Parts{queue, source, port, UUID::random(), staging});
    for (std::size_t i = 0; i < owners.size(); ++i) sessions.push_back(connect(i));
  }

  ~World() {
    transfers->discardAllTransfers();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  std::shared_ptr<ServerSession> connect(std::size_t index) {
    auto session = std::make_shared<ServerSession>(UUID::random(), std::make_shared<Transport>(), "10.0.0.2",
                                                   port->current, false);
    session->setPhase(SessionPhase::active);
    session->minor = 1;
    session->permission = PermissionLevel::testAutomation;
    if (!owners[index].empty()) {
      PinnedPeer peer;
      peer.fingerprint = owners[index];
      session->peer = peer;
    }
    port->table.push_back(session);
    return session;
  }

  void reconnect(std::size_t index) {
    auto old = sessions[index];
    std::erase(port->table, old);
    old->setPhase(SessionPhase::closed);
    transfers->parkTransfers(*old);
    sessions[index] = connect(index);
  }

  TransferManifest manifest(Input& in) {
    TransferManifest m{ids[in.number(4)], static_cast<RemoteFileKind>(in.number(9)), "Up", "", {}};
    const std::uint32_t count = in.number(4);
    for (std::uint32_t i = 0; i < count; ++i) {
      TransferFile file = palette[in.number(static_cast<std::uint32_t>(palette.size()))];
      const std::uint8_t how = in.byte();
      file.path = how % 4 == 0 ? paths[how / 4 % paths.size()] : "p" + std::to_string(i);
      if (in.byte() % 8 == 0) file.byteCount = 50LL * 1'048'576 + in.number(3);  // never completes
      m.files.push_back(file);
    }
    return m;
  }

  TransferChunk chunk(Input& in) {
    TransferChunk c{ids[in.number(4)], in.number(5), in.number(16), {}};
    // The right bytes are those of the file the transfer's manifest names.
    const std::string* file = &contents[c.fileIndex % contents.size()];
    if (auto found = transfers->transfers().find(c.transferID); found != transfers->transfers().end()) {
      const auto& t = *found->second;
      if (t.incoming && c.fileIndex < t.incoming->manifest().files.size()) {
        for (std::size_t i = 0; i < palette.size(); ++i) {
          if (palette[i].sha256 == t.incoming->manifest().files[c.fileIndex].sha256) file = &contents[i];
        }
      }
    }
    const std::size_t length = in.number(6);
    const bool right = in.byte() % 4 != 0;
    for (std::size_t i = 0; i < length; ++i) {
      const std::size_t at = c.offset + i;
      c.data.push_back(right && at < file->size() ? static_cast<std::uint8_t>((*file)[at]) : in.byte());
    }
    return c;
  }

  TransferAction action(Input& in) {
    const UUID id = ids[in.number(4)];
    switch (in.number(8)) {
      case 0: return {TransferAction::Download{id, in.byte() % 5 == 0 ? "none" : "files"}};
      case 1: return {TransferAction::Resume{id, static_cast<std::int64_t>(in.number(6)) - 1, in.number(14)}};
      case 2: return {TransferAction::Upload{manifest(in)}};
      case 3: return {TransferAction::ResumeUpload{id}};
      case 4: return {TransferAction::Credit{id, in.byte() % 2 ? 4'294'967'295u : in.number(10)}};
      case 5: return {TransferAction::Done{id, in.byte() % 2 == 0}};
      case 6: return {TransferAction::Cancel{id, ""}};
      default: return {TransferAction::Status{id}};
    }
  }

  void checkInvariants() const {
    if (transfers->stagedBytesInUse() > port->config.maxStagedBytes) std::abort();
    for (std::size_t i = 0; i < contents.size(); ++i) {
      if (readAll(host / ("f" + std::to_string(i))) != contents[i]) std::abort();
    }
    for (const auto& entry : fs::directory_iterator(root)) {
      if (entry.path() != host && entry.path() != staging) std::abort();
    }
    for (const auto& entry : fs::directory_iterator(staging)) {
      if (entry.path() != transfers->stagingRoot()) std::abort();
    }
    if (std::distance(fs::directory_iterator(host), fs::directory_iterator()) != static_cast<long>(contents.size())) {
      std::abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World world;
  Input in(data, size);
  for (int step = 0; step < 200 && !in.empty(); ++step) {
    const std::uint32_t op = in.number(16);
    const std::size_t who = in.number(4);
    auto session = world.sessions[who];
    const std::string owner = world.owners[who];
    if (op < 11) {
      // A request or chunk of one owner: nobody else's transfers or sessions change.
      const Snapshot before = snapshot(*world.transfers, owner);
      std::vector<std::size_t> heard;
      for (const auto& other : world.sessions) heard.push_back(static_cast<Transport&>(*other->transport).messages);
      if (op < 7) {
        world.transfers->handleTransfer(*session, TransferRequest{in.number(100), world.action(in)});
      } else if (op < 10) {
        world.transfers->handleChunk(*session, world.chunk(in));
      } else {
        static_cast<Transport&>(*session->transport).outstanding = in.byte() % 2 ? ServerTransfers::pumpMark : 0;
        world.transfers->pumpTransfers(*session);
      }
      world.queue->runReady();
      if (snapshot(*world.transfers, owner) != before) std::abort();
      for (std::size_t i = 0; i < world.sessions.size(); ++i) {
        if (world.owners[i] != owner && static_cast<Transport&>(*world.sessions[i]->transport).messages != heard[i]) {
          std::abort();
        }
      }
    } else if (op == 11) {
      world.reconnect(who);
    } else if (op == 12) {
      world.port->current.sinceReferenceDate += in.number(2000);
      world.transfers->sweepTransfers(world.port->current);
    } else if (op == 13) {
      world.transfers->resolveUpload(world.ids[in.number(4)], in.byte() % 2 == 0, "Decided.");
      world.queue->runReady();
    } else if (op == 14) {
      session->permission = static_cast<PermissionLevel>(in.number(5));
    } else {
      // The host: refuses or takes the next hand-over, holds its answer, or
      // gives the oldest answer it held.
      const std::uint8_t how = in.byte() % 4;
      if (how < 2) {
        world.source->refuseNext = how == 0;
      } else if (how == 2) {
        world.source->holdNext = !world.source->holdNext;
      } else if (!world.source->held.empty()) {
        auto answer = std::move(world.source->held.front());
        world.source->held.erase(world.source->held.begin());
        answer();
        world.queue->runReady();
      }
    }
    world.checkInvariants();
  }
  return 0;
}
