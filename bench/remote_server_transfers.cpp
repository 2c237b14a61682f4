// The server's download path over an in-memory link, on tmpfs: from the
// `download` request (the host's export answered at once, the sender
// prepared: size and SHA-256 of every file) through the manifest, a window
// of credit and one credit back per chunk, every chunk encoded as its frame
// payload by the server and decoded by the receiving side, to the last
// verified byte of an `IncomingTransfer` (each file read back for its
// SHA-256 there). Two workloads: one 512 MiB file, and 4096 files of 1 KiB.
// Beside each, the same work by outside programs in the same run:
// `sha256sum` of the sources, `cp -r` into a new folder and `sha256sum` of
// the copy, their times summed (`tools_MB_per_s`), and `ratio`, ours over
// theirs. No TLS and no socket here: the link hands each payload over in
// memory.
//
// BM_ServerDownloadLoopback: the same downloads over loopback TCP between
// two framed TLS connections (the server's session through its connection
// transport; the receiving side decodes each frame, writes and checks the
// chunk and sends one credit back), both ends and the server's queue on one
// serial executor, the 50 ms pump tick running. Beside it, in the same run,
// the tools: `sha256sum` of the sources, `openssl s_client` carrying them
// (concatenated) to `openssl s_server` on 127.0.0.1, which writes them to a
// file, and `sha256sum` of that file, their times summed
// (`tools_MB_per_s`), and `ratio`, ours over theirs.
//
// The smoke run shrinks the files and skips the programs.

#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "loopback_pair.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/remote_exchange/incoming_transfer.hpp"
#include "pollwick/remote_server/server_transfers.hpp"
#include "pollwick/remote_wire/framed_connection.hpp"
#include "pollwick/remote_wire/handshake_crypto.hpp"
#include "pollwick/remote_wire/local_network.hpp"
#include "../tests/remote_server/transfer_fakes.hpp"
#include "remote_transfer_tools.hpp"

namespace pollwick::server_transfers_bench {

namespace fs = std::filesystem;
using namespace transfer_bench_tools;

// The link: statuses kept, chunk payloads queued as they would be framed.
class MemoryLink final : public SessionTransport {
 public:
  std::deque<Bytes> payloads;
  std::vector<TransferStatus> statuses;
  std::int64_t waiting = 0;

  void start(SessionTransportHandlers) override {}
  void send(const ServerMessage& message) override {
    if (const auto* chunk = std::get_if<TransferChunk>(&message.payload)) {
      payloads.push_back(chunk->encoded());
      waiting += static_cast<std::int64_t>(payloads.back().size());
    } else if (const auto* status = std::get_if<TransferStatus>(&message.payload)) {
      statuses.push_back(*status);
    }
  }
  void close(const std::string&, std::optional<Bye>) override { std::abort(); }
  bool isClosed() const override { return false; }
  std::int64_t outstandingBytes() const override { return waiting; }
  std::optional<Bytes> channelBinding() const override { return std::nullopt; }
  std::optional<std::string> offeredIdentity() const override { return std::nullopt; }
  void setMaxPayload(std::int64_t) override {}
};

using transfer_fakes::FakePort;

class Source final : public transfer_fakes::QuietDataSource {
 public:
  ExportedFile exported;
  void exportFile(const std::string&, const RemoteRequester&,
                  RemoteLabCompletion<RemoteLabAnswer<ExportedFile>> done) override {
    done(exported);
  }
};

// One download from the request to the last verified byte.
void download(const ExportedFile& exported, const fs::path& destination) {
  auto queue = std::make_shared<ManualExecutor>();
  auto port = std::make_shared<FakePort>();
  auto source = std::make_shared<Source>();
  source->exported = exported;
  auto link = std::make_shared<MemoryLink>();
  port->table.push_back(std::make_shared<ServerSession>(UUID::random(), link, "127.0.0.1", Date::now(), false));
  port->table[0]->setPhase(SessionPhase::active);
  port->table[0]->minor = 1;
  auto transfers = std::make_shared<ServerTransfers>(
      ServerTransfers::Parts{queue, source, port, UUID::random(), destination.parent_path()});
  ServerSession& session = *port->table[0];
  const UUID id = UUID::random();
  transfers->handleTransfer(session, TransferRequest{1, {TransferAction::Download{id, "bench"}}});
  queue->runReady();
  if (link->statuses.empty() || link->statuses[0].phase.kind() != TransferPhase::Kind::manifest) std::abort();
  const auto& manifest = std::get<TransferPhase::Manifest>(link->statuses[0].phase.value).manifest;
  const TransferLimits& limits = port->config.transferLimits;
  IncomingTransfer in(manifest, destination, limits.maxDownloadBytes, limits);
  bool complete = in.isComplete();
  transfers->handleTransfer(session, TransferRequest{2, {TransferAction::Credit{id, limits.window}}});
  while (!link->payloads.empty()) {
    Bytes payload = std::move(link->payloads.front());
    link->payloads.pop_front();
    link->waiting -= static_cast<std::int64_t>(payload.size());
    complete = in.accept(TransferChunk::decode(payload));
    transfers->handleTransfer(session, TransferRequest{0, {TransferAction::Credit{id, 1}}});
  }
  if (!complete) std::abort();
  transfers->handleTransfer(session, TransferRequest{3, {TransferAction::Done{id, true}}});
}

void BM_ServerDownload(benchmark::State& state) {
  measure(
      state,
      [](const ExportedFile& exported, const fs::path& destination, double& seconds) {
        const auto start = std::chrono::steady_clock::now();
        download(exported, destination);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return true;
      },
      [](const fs::path& sources, const fs::path& scratch, std::int64_t) { return copyToolSeconds(sources, scratch / "copy"); });
}
BENCHMARK(BM_ServerDownload)->Arg(0)->Arg(1)->ArgName("many_small")->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- Over loopback TLS -----------------------------------------------------

std::shared_ptr<const TLSOptions> tlsOptions(TLSSide side) {
  std::vector<PSKEntry> keys;
  keys.push_back({HandshakeCrypto::pairingPSK(pairingCode), std::string(HandshakeCrypto::pairingPSKIdentity)});
  return makeTLSOptions(side, std::move(keys));
}

// One download over a fresh connection pair; false when the connection
// failed. Counts only the request to the last verified byte.
bool downloadOverLoopback(const ExportedFile& exported, const fs::path& destination, double& seconds) {
  const auto [clientFd, serverFd] = bench::loopbackPair();
  if (clientFd < 0) return false;
  auto loop = std::make_shared<SocketLoop>();
  auto queue = SerialExecutor::create();
  auto clientEnd = FramedConnection::create(queue, loop, clientFd, tlsOptions(TLSSide::client));
  auto serverEnd = FramedConnection::create(queue, loop, serverFd, tlsOptions(TLSSide::server));
  auto port = std::make_shared<FakePort>();
  auto source = std::make_shared<Source>();
  source->exported = exported;
  auto session = std::make_shared<ServerSession>(UUID::random(), std::make_shared<ConnectionTransport>(serverEnd, false),
                                                 "127.0.0.1", Date::now(), false);
  session->setPhase(SessionPhase::active);
  session->minor = 1;
  port->table.push_back(session);
  auto transfers = std::make_shared<ServerTransfers>(
      ServerTransfers::Parts{queue, source, port, UUID::random(), destination.parent_path()});
  const TransferLimits limits = port->config.transferLimits;
  const UUID id = UUID::random();

  std::mutex mutex;
  std::condition_variable changed;
  int ready = 0;
  bool finished = false;
  bool failed = false;
  auto note = [&](auto change) {
    std::lock_guard lock(mutex);
    change();
    changed.notify_all();
  };
  auto sendRequest = [&](std::uint32_t requestID, TransferAction action) {
    clientEnd->send(ClientMessage(TransferRequest{requestID, std::move(action)}).frame());
  };
  std::unique_ptr<IncomingTransfer> receiver;  // on the queue
  auto ticking = std::make_shared<bool>(true);
  std::function<void()> tick = [&, ticking] {
    if (!*ticking) return;
    transfers->pumpTransfers(*session);
    (void)queue->postAfter(std::chrono::milliseconds(50), tick);
  };
  (void)queue->post([&] {
    serverEnd->onFrame = [&](Frame frame) {
      ClientMessage message = ClientMessage::decode(frame);
      if (auto* request = std::get_if<TransferRequest>(&message.payload)) transfers->handleTransfer(*session, *request);
    };
    clientEnd->onFrame = [&](Frame frame) {
      try {
        if (frame.type() == FrameType::chunk) {
          const bool complete = receiver->accept(TransferChunk::decode(frame.payload));
          if (complete) return note([&] { finished = true; });
          return sendRequest(0, {TransferAction::Credit{id, 1}});
        }
        ServerMessage message = ServerMessage::decode(frame);
        const auto* status = std::get_if<TransferStatus>(&message.payload);
        if (status == nullptr || status->phase.kind() != TransferPhase::Kind::manifest) {
          return note([&] { failed = true; });
        }
        const auto& manifest = std::get<TransferPhase::Manifest>(status->phase.value).manifest;
        receiver = std::make_unique<IncomingTransfer>(manifest, destination, limits.maxDownloadBytes, limits);
        sendRequest(2, {TransferAction::Credit{id, limits.window}});
      } catch (const std::exception&) {
        note([&] { failed = true; });
      }
    };
    for (const auto& end : {clientEnd, serverEnd}) {
      end->decoder().setMaxPayload(Frame::maxPayload);  // as after authentication
      end->onReady = [&] { note([&] { ++ready; }); };
      end->onClose = [&](const std::optional<std::string>&) { note([&] { failed = true; }); };
      end->start();
    }
  });
  auto waitFor = [&](auto done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(120), [&] { return done() || failed; }) && !failed;
  };
  bool ok = waitFor([&] { return ready == 2; });
  const auto start = std::chrono::steady_clock::now();
  if (ok) {
    (void)queue->post([&] {
      tick();
      sendRequest(1, {TransferAction::Download{id, "bench"}});
    });
    ok = waitFor([&] { return finished; });
  }
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  (void)queue->post([&, ticking] {
    *ticking = false;
    transfers->discardAllTransfers();
    receiver.reset();
    clientEnd->onClose = nullptr;
    serverEnd->onClose = nullptr;
    clientEnd->close(std::nullopt);
    serverEnd->close(std::nullopt);
  });
  queue->stop();
  loop->stop();
  return ok;
}

void BM_ServerDownloadLoopback(benchmark::State& state) {
  measure(state, downloadOverLoopback, [](const fs::path& sources, const fs::path& scratch, std::int64_t bytes) {
    return opensslToolSeconds(sources, scratch / "tls-received", bytes);
  });
}
BENCHMARK(BM_ServerDownloadLoopback)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("many_small")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace pollwick::server_transfers_bench
