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
// of 1 KiB. The connection is made once, outside the timing.
//
// The smoke run shrinks the files and skips the programs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

void BM_ClientUpload(benchmark::State& state) {
  std::unique_ptr<Connected> link;
  measure(
      state,
      [&link](const ExportedFile& exported, const fs::path& destination, double& seconds) {
        if (!connectOnce(link, destination)) return false;
        std::vector<OutgoingTransfer::LocalFile> files;
        for (const auto& item : exported.items) files.push_back({item.path, item.url});
        const auto start = std::chrono::steady_clock::now();
        transfers_e2e::Outcome<TransferPhase> done;
        link->pad->client->transfers().upload(RemoteFileKind::annotations, "bench", "", files, UUID::random(),
                                              done.completion());
        const auto got = done.wait(std::chrono::seconds(300));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return got && std::holds_alternative<TransferPhase>(*got) &&
               std::get<TransferPhase>(*got).kind() == TransferPhase::Kind::awaitingAcceptance;
      },
      toolsFor, static_cast<std::size_t>(ClientTransfers::maxUploadBytes));
}
BENCHMARK(BM_ClientUpload)->Arg(0)->Arg(1)->ArgName("many_small")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace pollwick::client_transfers_bench
