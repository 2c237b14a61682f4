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
// memory. The smoke run shrinks the files and skips the programs.

#include <benchmark/benchmark.h>

#include <chrono>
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
#include "pollwick/core/executor.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/remote_exchange/incoming_transfer.hpp"
#include "pollwick/remote_server/server_transfers.hpp"
#include "../tests/remote_server/transfer_fakes.hpp"

namespace pollwick::server_transfers_bench {

namespace fs = std::filesystem;

struct Scratch {
  fs::path root;
  Scratch() {
    const char* previous = std::getenv("TMPDIR");
    const std::string kept = previous ? previous : "";
    if (fs::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
    root = makePrivateTemporaryFolder("pollwick-bench-server-transfers-");
    if (previous) ::setenv("TMPDIR", kept.c_str(), 1); else ::unsetenv("TMPDIR");
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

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

ExportedFile makeSources(const fs::path& folder, std::size_t count, std::size_t size, std::int64_t& bytes) {
  ExportedFile exported;
  exported.name = "bench";
  fs::create_directories(folder);
  std::string block(size, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < count; ++i) {
    for (char& c : block) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      c = static_cast<char>(state >> 56);
    }
    const fs::path url = folder / ("f" + std::to_string(i));
    std::ofstream(url, std::ios::binary).write(block.data(), static_cast<std::streamsize>(block.size()));
    exported.items.push_back({"files/f" + std::to_string(i), url});
    bytes += static_cast<std::int64_t>(size);
  }
  return exported;
}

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

double toolSeconds(const fs::path& sources, const fs::path& copy) {
  const auto start = std::chrono::steady_clock::now();
  const std::string command = fmt::format(
      "cd '{0}' && find . -type f -print0 | xargs -0 sha256sum > /dev/null && cp -r '{0}' '{1}' && "
      "cd '{1}' && find . -type f -print0 | xargs -0 sha256sum > /dev/null",
      sources.string(), copy.string());
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ServerDownload(benchmark::State& state) {
  const bool oneLarge = state.range(0) == 0;
  Scratch scratch;
  const std::size_t count = oneLarge ? 1 : bench::sized<std::size_t>(4096, 64);
  const std::size_t size = oneLarge ? bench::sized<std::size_t>(512u << 20, 4u << 20) : 1024;
  std::int64_t bytes = 0;
  const ExportedFile exported = makeSources(scratch.root / "sources", count, size, bytes);
  double seconds = 0;
  int runs = 0;
  for (auto _ : state) {
    const fs::path destination = scratch.root / "received" / ("in" + std::to_string(runs));
    const auto start = std::chrono::steady_clock::now();
    download(exported, destination);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
    state.PauseTiming();
    fs::remove_all(destination);
    state.ResumeTiming();
  }
  const double ours = static_cast<double>(bytes) * runs / seconds / 1e6;
  state.SetBytesProcessed(bytes * runs);
  state.counters["MB_per_s"] = ours;
  if (bench::smokeRun()) return;
  double theirs = 0;
  for (int run = 0; run < 3; ++run) {
    const fs::path copy = scratch.root / ("copy" + std::to_string(run));
    const double taken = toolSeconds(scratch.root / "sources", copy);
    fs::remove_all(copy);
    if (taken <= 0) return;
    theirs += static_cast<double>(bytes) / taken / 1e6 / 3;
  }
  state.counters["tools_MB_per_s"] = theirs;
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_ServerDownload)->Arg(0)->Arg(1)->ArgName("many_small")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace pollwick::server_transfers_bench
