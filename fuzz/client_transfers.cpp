// Drives the client's transfer table with a sequence of server statuses and
// chunks chosen by the input: manifests of small files at safe and hostile
// paths with right or wrong hashes, every upload phase, chunks at any file
// and offset, dropped and resumed connections, a server without file
// exchange, refusals, cancels and a full connection. Four downloads and up to
// two uploads are started, some under the same transfer ID.
//
// Nothing crashes; every caller's completion runs exactly once (the table
// ends with the input); nothing is made outside the downloads' own folders
// and the local files the uploads read do not change.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "pollwick/core/bytes/file_hashing.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/remote_client/client_link.hpp"
#include "pollwick/remote_client/client_requests.hpp"
#include "pollwick/remote_client/client_transfers.hpp"

namespace {

using namespace pollwick;
namespace fs = std::filesystem;

using fuzzing::Input;

class Link final : public ClientLink {
 public:
  Executor& executor() override { return manual; }
  bool sessionActive() const override { return active; }
  const Hello* serverHello() const override { return hello ? &*hello : nullptr; }
  bool send(const ClientMessage& message) override {
    if (!active) return false;
    if (const auto* request = message.get<TransferRequest>()) lastRequestID = request->requestID;
    return true;
  }
  std::size_t outstandingBytes() const override { return outstanding; }
  void publishTransferProgress(const TransferProgress&) override {}
  void publishTransferUpdate(const TransferStatus&) override {}

  ManualExecutor manual;
  bool active = true;
  std::optional<Hello> hello;
  std::size_t outstanding = 0;
  std::uint32_t lastRequestID = 0;
};

const std::vector<std::string> contents = {"0123456789", "", std::string(300'000, 'q'), "tail"};
const std::vector<std::string> paths = {"a/data", "a/empty",  "big",       "../escape",    "/etc/passwd",
                                        "a/../b", "linked/x", "A/DATA",    "a//c",         ".",
                                        "sub/dir/file", "a/data/under", "x\\..\\y", "tail"};

struct World {
  fs::path root = makePrivateTemporaryFolder("pollwick-fuzz-client-transfers-");
  fs::path downloads = root / "downloads";
  fs::path local = root / "local";
  std::vector<UUID> ids;
  std::vector<std::string> localBytes;
  std::vector<std::string> hashes;  // of `contents`

  World() {
    fs::create_directories(local);
    for (std::size_t i = 0; i < 2; ++i) {
      localBytes.push_back(contents[i * 2]);
      std::ofstream(local / ("file" + std::to_string(i)), std::ios::binary) << contents[i * 2];
    }
    for (int i = 0; i < 5; ++i) ids.push_back(UUID::random());
    for (const std::string& content : contents) {
      hashes.push_back(
          FileHashing::sha256(ByteSpan(reinterpret_cast<const std::uint8_t*>(content.data()), content.size())));
    }
  }
  ~World() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // Every item under the root is a download's folder or what it holds, or
  // one of the local files, unchanged.
  void check() const {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path relative = fs::relative(it->path(), root);
      auto part = relative.begin();
      const std::string top = part->string();
      if (top == "local") {
        if (++part == relative.end()) continue;
        const std::string name = part->string();
        if (name != "file0" && name != "file1") std::abort();
        continue;
      }
      if (top != "downloads") std::abort();
      if (++part == relative.end()) continue;
      bool known = false;
      for (const UUID& id : ids) known = known || part->string() == id.text();
      if (!known) std::abort();
    }
    for (std::size_t i = 0; i < 2; ++i) {
      std::ifstream in(local / ("file" + std::to_string(i)), std::ios::binary);
      const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (now != localBytes[i]) std::abort();
    }
  }
};

World& world() {
  static World instance;
  return instance;
}

TransferManifest manifestFrom(Input& in, const UUID& id) {
  TransferManifest manifest;
  manifest.transferID = in.small(8) == 0 ? world().ids[in.small(5)] : id;
  manifest.kind = RemoteFileKind::capture;
  manifest.name = "fuzz";
  const std::uint32_t count = 1 + in.small(4);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t which = in.small(static_cast<std::uint32_t>(contents.size()));
    const std::string& content = contents[which];
    TransferFile file;
    file.path = paths[in.small(static_cast<std::uint32_t>(paths.size()))];
    file.byteCount = in.small(16) == 0 ? static_cast<std::int64_t>(in.byte()) : static_cast<std::int64_t>(content.size());
    file.sha256 = in.small(8) == 0 ? std::string(64, 'f') : world().hashes[which];
    manifest.files.push_back(std::move(file));
  }
  return manifest;
}

TransferPhase phaseFrom(Input& in, const UUID& id) {
  switch (in.small(9)) {
    case 0:
      return {TransferPhase::Manifest{manifestFrom(in, id)}};
    case 1:
      return {TransferPhase::SendFrom{static_cast<std::int64_t>(in.small(4)) - 1,
                                      static_cast<std::int64_t>(in.byte()) * 4096 - 8}};
    case 2:
      return {TransferPhase::Credit{in.small(4) == 0 ? 5000u : in.small(12)}};
    case 3:
      return {TransferPhase::Received{}};
    case 4:
      return {TransferPhase::AwaitingAcceptance{in.text(8)}};
    case 5:
      return {TransferPhase::Accepted{in.text(8)}};
    case 6:
      return {TransferPhase::Declined{in.text(8)}};
    case 7:
      return {TransferPhase::Failed{in.text(8)}};
    default:
      return {TransferPhase::Cancelled{in.text(8)}};
  }
}

TransferChunk chunkFrom(Input& in, const UUID& id) {
  TransferChunk chunk;
  chunk.transferID = id;
  chunk.fileIndex = in.small(5);
  const std::string& content = contents[chunk.fileIndex % contents.size()];
  const std::uint32_t how = in.small(4);
  if (how == 0) {
    // Arbitrary place and bytes.
    chunk.offset = static_cast<std::uint64_t>(in.byte()) * 37;
    const std::string data = in.text(40);
    chunk.data.assign(data.begin(), data.end());
  } else {
    // A piece of the true content, at its place.
    const std::size_t start = content.empty() ? 0 : (static_cast<std::size_t>(in.byte()) * 4099) % content.size();
    const std::size_t length = std::min<std::size_t>(content.size() - start, how == 1 ? 262'144 : 7 + in.byte());
    chunk.offset = start;
    chunk.data.assign(content.begin() + static_cast<std::ptrdiff_t>(start),
                      content.begin() + static_cast<std::ptrdiff_t>(start + length));
  }
  return chunk;
}

Hello helloOf(std::int64_t minor) {
  Hello hello;
  hello.protocolMinor = minor;
  return hello;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  Input in(data, size);
  std::vector<std::shared_ptr<int>> calls;
  {
    Link link;
    link.hello = helloOf(1);
    ClientRequests requests(link, std::chrono::seconds(30));
    ClientTransfers transfers(link, requests);
    auto counted = [&calls]() {
      auto count = std::make_shared<int>(0);
      calls.push_back(count);
      return count;
    };
    for (int i = 0; i < 4; ++i) {
      auto count = counted();
      transfers.download("file-" + std::to_string(i), w.downloads, w.ids[i % 3],
                         [count](ClientOutcome<DownloadedFile>) { ++*count; });
    }
    // The first byte chooses the uploads: each reads and hashes its file.
    const std::uint8_t uploads = in.byte();
    for (std::size_t i = 0; i < 2; ++i) {
      if ((uploads >> i & 1) == 0) continue;
      auto count = counted();
      const std::vector<OutgoingTransfer::LocalFile> files = {
          {"file", w.local / ("file" + std::to_string(i))}};
      transfers.upload(RemoteFileKind::annotations, "up", "", files, w.ids[3 + i],
                       [count](ClientOutcome<TransferPhase>) { ++*count; });
    }
    link.manual.runReady();

    while (!in.empty()) {
      const std::uint8_t op = in.byte();
      const UUID& id = in.small(16) == 0 ? UUID() : w.ids[in.small(5)];
      switch (op % 10) {
        case 0:
        case 1:
        case 2:
          transfers.handleTransferStatus(TransferStatus{in.byte(), id, phaseFrom(in, id)});
          break;
        case 3:
        case 4:
          transfers.handleIncomingChunk(chunkFrom(in, id));
          break;
        case 5:
          if (link.active) {
            transfers.suspendTransfers();
            transfers.connectionEnded();
            requests.connectionLost("Network error");
            link.active = false;
          } else {
            link.active = true;
            link.hello = helloOf(in.small(3) == 0 ? 0 : 1);
            transfers.resumeTransfers();
          }
          break;
        case 6:
          transfers.cancelTransfer(id, in.text(8));
          break;
        case 7:
          link.manual.advance(std::chrono::milliseconds(in.byte()) * 10);
          break;
        case 8:
          link.outstanding = in.small(2) == 0 ? 0 : 8'388'608;
          break;
        default: {
          Refusal refusal;
          refusal.requestID = link.lastRequestID - in.small(3);
          refusal.reason = "No.";
          requests.handleRefusal(refusal);
          break;
        }
      }
      link.manual.runReady();
      w.check();
    }
  }
  for (const auto& count : calls) {
    if (*count != 1) std::abort();
  }
  w.check();
  std::error_code ignored;
  fs::remove_all(w.downloads, ignored);
  return 0;
}
