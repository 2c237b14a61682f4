// A whole file transfer on disk, sender and receiver in one process on
// tmpfs: `prepare` (size and SHA-256 of every source file) to the last
// verified byte (each file written chunk by chunk with a window of credit,
// then read back for its SHA-256). Two workloads: one 512 MiB file, and 4096
// files of 1 KiB. Beside each, the same work by outside programs in the same
// run: `sha256sum` of the sources, `cp -r` into a new folder and `sha256sum`
// of the copy, their times summed (`tools_MB_per_s`), and `ratio`, ours over
// theirs. Bytes are hashed twice at both, so a bare hash rate is no fair bar.
// The smoke run shrinks the files and skips the programs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "pollwick/remote_exchange/incoming_transfer.hpp"
#include "pollwick/remote_exchange/outgoing_transfer.hpp"
#include "remote_transfer_tools.hpp"

namespace pollwick::remote_exchange_bench {

namespace fs = std::filesystem;
using namespace transfer_bench_tools;

// Sender and receiver: a window of credit at the start, one chunk more for
// each chunk written.
void transfer(const std::vector<OutgoingTransfer::LocalFile>& files, const fs::path& destination) {
  OutgoingTransfer out = OutgoingTransfer::prepare(UUID::random(), RemoteFileKind::capture, "bench", "", files,
                                                   TransferLimits::standard.chunkSize);
  TransferLimits limits = TransferLimits::standard;
  IncomingTransfer in(out.manifest(), destination, std::int64_t{1} << 40, limits);
  out.grant(limits.window);
  bool complete = in.isComplete();
  while (auto chunk = out.nextChunk()) {
    complete = in.accept(*chunk);
    out.grant(1);
  }
  if (!complete) std::abort();
}

void BM_Transfer(benchmark::State& state) {
  measure(
      state,
      [](const ExportedFile& exported, const fs::path& destination, double& seconds) {
        std::vector<OutgoingTransfer::LocalFile> files;
        for (const auto& item : exported.items) files.push_back({item.path, item.url});
        const auto start = std::chrono::steady_clock::now();
        transfer(files, destination);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return true;
      },
      [](const fs::path& sources, const fs::path& scratch, std::int64_t) {
        return copyToolSeconds(sources, scratch / "copy");
      },
      512u << 20, "pollwick-bench-exchange-");
}
BENCHMARK(BM_Transfer)->Arg(0)->Arg(1)->ArgName("many_small")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace pollwick::remote_exchange_bench
