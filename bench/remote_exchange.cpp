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
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/remote_exchange/incoming_transfer.hpp"
#include "pollwick/remote_exchange/outgoing_transfer.hpp"

namespace pollwick::remote_exchange_bench {

namespace fs = std::filesystem;

// A folder on tmpfs when there is one, removed at the end.
struct Scratch {
  fs::path root;
  Scratch() {
    const char* previous = std::getenv("TMPDIR");
    const std::string kept = previous ? previous : "";
    if (fs::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
    root = makePrivateTemporaryFolder("pollwick-bench-exchange-");
    if (previous) ::setenv("TMPDIR", kept.c_str(), 1); else ::unsetenv("TMPDIR");
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

struct Workload {
  std::vector<OutgoingTransfer::LocalFile> files;
  std::int64_t bytes = 0;
};

Workload makeSources(const fs::path& folder, std::size_t count, std::size_t size) {
  Workload work;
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
    work.files.push_back({"files/f" + std::to_string(i), url});
    work.bytes += static_cast<std::int64_t>(size);
  }
  return work;
}

// Sender and receiver: a window of credit at the start, one chunk more for
// each chunk written.
void transfer(const Workload& work, const fs::path& destination) {
  OutgoingTransfer out = OutgoingTransfer::prepare(UUID::random(), RemoteFileKind::capture, "bench", "", work.files,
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

double toolSeconds(const fs::path& sources, const fs::path& copy) {
  const auto start = std::chrono::steady_clock::now();
  const std::string command = fmt::format(
      "cd '{0}' && find . -type f -print0 | xargs -0 sha256sum > /dev/null && cp -r '{0}' '{1}' && "
      "cd '{1}' && find . -type f -print0 | xargs -0 sha256sum > /dev/null",
      sources.string(), copy.string());
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Transfer(benchmark::State& state) {
  const bool oneLarge = state.range(0) == 0;
  Scratch scratch;
  const std::size_t count = oneLarge ? 1 : bench::sized<std::size_t>(4096, 64);
  const std::size_t size = oneLarge ? bench::sized<std::size_t>(512u << 20, 4u << 20) : 1024;
  const Workload work = makeSources(scratch.root / "sources", count, size);
  double seconds = 0;
  int runs = 0;
  for (auto _ : state) {
    const fs::path destination = scratch.root / ("in" + std::to_string(runs));
    const auto start = std::chrono::steady_clock::now();
    transfer(work, destination);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
    state.PauseTiming();
    fs::remove_all(destination);
    state.ResumeTiming();
  }
  const double ours = static_cast<double>(work.bytes) * runs / seconds / 1e6;
  state.SetBytesProcessed(work.bytes * runs);
  state.counters["MB_per_s"] = ours;
  if (bench::smokeRun()) return;
  double theirs = 0;
  for (int run = 0; run < 3; ++run) {
    const fs::path copy = scratch.root / ("copy" + std::to_string(run));
    const double taken = toolSeconds(scratch.root / "sources", copy);
    fs::remove_all(copy);
    if (taken <= 0) return;
    theirs += static_cast<double>(work.bytes) / taken / 1e6 / 3;
  }
  state.counters["tools_MB_per_s"] = theirs;
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_Transfer)->Arg(0)->Arg(1)->ArgName("many_small")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace pollwick::remote_exchange_bench
