// The client's downloads and uploads against the assembled server over
// loopback TLS (the end-to-end tests' lab: the real server on 127.0.0.1 and
// the real client, pinned to each other), files on tmpfs, beside the outside
// programs' baseline of the server's transfer benchmark in the same run
// (`sha256sum`, `openssl s_client -nocommands` into `s_server`,
// `sha256sum`, times summed; `ratio` is ours over theirs).
//
// BM_ClientDownload: one 512 MiB file, or 4096 files of 1 KiB, from the
// `download` call to the client's completion (every file written and its
// SHA-256 checked). BM_ClientUpload: from the `upload` call (the manifest
// built and hashed on the calling thread) to `awaitingAcceptance` (the
// server received and verified every file, the host answered without
// copying): one file of 64 MiB, the largest upload allowed, or 4096 files
// of 1 KiB. Files waiting for the host's user hold the server's staging
// room (32 files and 128 MiB for one client), so the 4096 files go as
// uploads of as many files as that room holds, one after the other, and
// the host's user accepts each upload once it waits, outside the timing, as
// the host's user would before the next. The connection is made once,
// outside the timing.
//
// The smoke run shrinks the files and skips the programs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "remote_transfer_tools.hpp"
#include "../tests/remote_end_to_end/transfers_lab.hpp"

namespace pollwick::client_transfers_bench {

using namespace transfer_bench_tools;
namespace fs = std::filesystem;

// The server and the connected client, made once per benchmark.
struct Connected {
  std::shared_ptr<SocketLoop> loop = std::make_shared<SocketLoop>();
  std::unique_ptr<transfers_e2e::ServerSide> lab;
  std::unique_ptr<transfers_e2e::ClientSide> pad;
  bool ok = false;

  explicit Connected(const fs::path& root) {
    lab = std::make_unique<transfers_e2e::ServerSide>(loop, root, 3, PermissionLevel::testAutomation);
    lab->source->copyUploads = false;
    pad = std::make_unique<transfers_e2e::ClientSide>(loop, 3);
    ok = pad->connect(*lab, lab->port);
  }
  ~Connected() {
    pad.reset();
    lab.reset();
    loop->stop();
  }
};

// Connects on the first run, in the scratch folder above `destination`'s.
bool connectOnce(std::unique_ptr<Connected>& link, const fs::path& destination) {
  if (!link) {
    fs::create_directories(destination.parent_path());
    link = std::make_unique<Connected>(destination.parent_path().parent_path());
  }
  return link->ok;
}

double toolsFor(const fs::path& sources, const fs::path& scratch, std::int64_t bytes) {
  return opensslToolSeconds(sources, scratch / "tls-received", bytes);
}

void BM_ClientDownload(benchmark::State& state) {
  std::unique_ptr<Connected> link;
  measure(
      state,
      [&link](const ExportedFile& exported, const fs::path& destination, double& seconds) {
        if (!connectOnce(link, destination)) return false;
        link->lab->source->exports["bench"] = exported;
        const auto start = std::chrono::steady_clock::now();
        transfers_e2e::Outcome<DownloadedFile> done;
        const UUID id = UUID::random();
        link->pad->client->transfers().download("bench", destination, id, done.completion());
        const auto got = done.wait(std::chrono::seconds(300));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return got && std::holds_alternative<DownloadedFile>(*got);
      },
      toolsFor);
}
BENCHMARK(BM_ClientDownload)->Arg(0)->Arg(1)->ArgName("many_small")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The host's user accepts the waiting upload `id`; false unless the client
// hears of it within 30 s.
bool acceptUpload(Connected& link, const UUID& id) {
  link.lab->transfers->resolveUpload(id, true, "Added to the project.");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    while (const auto update = link.pad->client->transferUpdates()->pop()) {
      if (update->transferID == id && update->phase.isTerminal()) {
        return update->phase.kind() == TransferPhase::Kind::accepted;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The files in uploads of at most what the staging room keeps for one client.
std::vector<std::vector<OutgoingTransfer::LocalFile>> uploadsOf(const ExportedFile& exported) {
  const StagingQuota room = RemoteLabServerConfiguration{}.stagingQuota().perClient();
  std::vector<std::vector<OutgoingTransfer::LocalFile>> uploads;
  std::int64_t bytes = 0;
  for (const auto& item : exported.items) {
    const auto size = static_cast<std::int64_t>(fs::file_size(item.url));
    if (uploads.empty() || static_cast<std::int64_t>(uploads.back().size()) >= room.files || bytes + size > room.bytes) {
      uploads.emplace_back();
      bytes = 0;
    }
    uploads.back().push_back({item.path, item.url});
    bytes += size;
  }
  return uploads;
}

// Says why an upload failed (the benchmark itself reports a failed transfer).
bool failed(const std::string& why) {
  fmt::print(stderr, "An upload failed: {}\n", why);
  return false;
}

// One upload, from the call to the host's answer, timed into `seconds`; true
// once it waits for the host's user. Its answer is waited for without polling
// (a poll's sleep would add to each of the many small uploads).
bool uploadOnce(Connected& link, const std::vector<OutgoingTransfer::LocalFile>& files, const UUID& id,
                double& seconds) {
  const auto answer = std::make_shared<std::promise<ClientOutcome<TransferPhase>>>();
  auto answered = answer->get_future();
  const auto start = std::chrono::steady_clock::now();
  link.pad->client->transfers().upload(RemoteFileKind::annotations, "bench", "", files, id,
                                       [answer](ClientOutcome<TransferPhase> got) { answer->set_value(std::move(got)); });
  const bool ready = answered.wait_for(std::chrono::seconds(300)) == std::future_status::ready;
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ready) return failed("no answer in 300 s");
  const ClientOutcome<TransferPhase> got = answered.get();
  if (const auto* error = std::get_if<RemoteLabClientError>(&got)) return failed(error->message());
  if (const auto& phase = std::get<TransferPhase>(got); phase.kind() != TransferPhase::Kind::awaitingAcceptance) {
    return failed(std::string(phase.caseName()));
  }
  return true;
}

void BM_ClientUpload(benchmark::State& state) {
  std::unique_ptr<Connected> link;
  std::vector<std::vector<OutgoingTransfer::LocalFile>> uploads;
  measure(
      state,
      [&](const ExportedFile& exported, const fs::path& destination, double& seconds) {
        if (!connectOnce(link, destination)) return false;
        if (uploads.empty()) uploads = uploadsOf(exported);
        for (const auto& files : uploads) {
          const UUID id = UUID::random();
          if (!uploadOnce(*link, files, id, seconds)) return false;
          state.PauseTiming();
          const bool accepted = acceptUpload(*link, id);
          state.ResumeTiming();
          if (!accepted) return failed("the host's acceptance never reached the client");
        }
        return true;
      },
      toolsFor, static_cast<std::size_t>(ClientTransfers::maxUploadBytes));
}
BENCHMARK(BM_ClientUpload)->Arg(0)->Arg(1)->ArgName("many_small")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace pollwick::client_transfers_bench
