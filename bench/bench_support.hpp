#pragma once

// Shared by the benchmarks. CI runs every benchmark binary once, briefly, with
// POLLWICK_BENCH_SMOKE=1 so that benchmarks keep building and running; sizes
// then shrink and comparisons with outside programs are skipped.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "pollwick/core/files.hpp"

namespace pollwick::bench {

// True in CI's smoke run (POLLWICK_BENCH_SMOKE set to anything but "" or "0").
inline bool smokeRun() {
  const char* value = std::getenv("POLLWICK_BENCH_SMOKE");
  return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

// Stops a benchmark that cannot run here for want of a tool, a recording or a
// fixture. The smoke run (bench/smoke_run.py) tells it apart from a failure by
// the marker that leads its message; any other SkipWithError fails that run.
inline constexpr std::string_view skipMarker = "skipped: ";
inline void skipForWant(benchmark::State& state, std::string_view reason) {
  std::string message(skipMarker);
  message += reason;
  state.SkipWithError(message.c_str());
}

// `full` for a real measurement, `small` in the smoke run.
template <class T>
T sized(T full, T small) {
  return smokeRun() ? small : full;
}

// Makes the process keep the memory it frees, as a long-lived application
// does: this machine maps fresh memory slowly (a first touch of a page costs
// 10 to 30 µs), so without it repeated runs measure the kernel. Call it once,
// before measuring (e.g. `const bool heapKept = bench::keepFreedMemory();`).
inline bool keepFreedMemory() {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  return true;
}

// A file of the shared fixtures: POLLWICK_FIXTURES_DIR, or shared/fixtures
// in a folder above this source or the running binary (beside the checkout,
// which usually holds the build folder too). The relative fallback when
// neither has it.
inline std::filesystem::path sharedFixture(const std::filesystem::path& relative) {
  namespace fs = std::filesystem;
  if (const char* dir = std::getenv("POLLWICK_FIXTURES_DIR"); dir != nullptr && *dir != '\0') return dir / relative;
  std::error_code error;
  for (fs::path start : {fs::path(__FILE__), fs::read_symlink("/proc/self/exe", error)}) {
    for (fs::path folder = start.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
      const fs::path candidate = folder / "shared/fixtures" / relative;
      if (fs::is_regular_file(candidate, error)) return candidate;
    }
  }
  return fs::path("../shared/fixtures") / relative;
}

// A private folder on tmpfs (in /dev/shm where there is one), removed with
// everything in it at the end: file work measured without the disk.
struct MemoryScratch {
  std::filesystem::path root;
  explicit MemoryScratch(const std::string& prefix) {
    const char* previous = std::getenv("TMPDIR");
    const std::string kept = previous != nullptr ? previous : "";
    if (std::filesystem::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
    root = makePrivateTemporaryFolder(prefix);
    if (previous != nullptr) {
      ::setenv("TMPDIR", kept.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ~MemoryScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  MemoryScratch(const MemoryScratch&) = delete;
  MemoryScratch& operator=(const MemoryScratch&) = delete;
};

// The standard output of a shell command; empty when it could not run.
inline std::string runCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Seconds `sha256sum` takes over the files `pattern` (a shell glob relative
// to `folder`) names; negative when it could not run.
inline double sha256sumSeconds(const std::filesystem::path& folder, std::string_view pattern) {
  const std::string command = fmt::format("cd '{}' && sha256sum -- {} > /dev/null", folder.string(), pattern);
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const auto stop = std::chrono::steady_clock::now();
  if (status != 0) return -1;
  return std::chrono::duration<double>(stop - start).count();
}

// A hashing rate beside `sha256sum`'s: `MB_per_s`, the `bytes` of all
// iterations over their `seconds` (10^6 bytes per second), and, but in the
// smoke run, `sha256sum_MB_per_s`, the mean of three runs of `sha256sum`
// over the same files (`passBytes` each run), and `ratio`, the first over
// the second.
inline void reportRateBesideSha256sum(benchmark::State& state, double bytes, double seconds,
                                      const std::filesystem::path& folder, std::string_view pattern,
                                      double passBytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  const double ours = bytes / seconds / 1e6;
  state.counters["MB_per_s"] = ours;
  if (smokeRun()) return;
  double taken = 0;
  for (int run = 0; run < 3; ++run) {
    const double once = sha256sumSeconds(folder, pattern);
    if (once <= 0) return;
    taken += once;
  }
  const double theirs = 3 * passBytes / taken / 1e6;
  state.counters["sha256sum_MB_per_s"] = theirs;
  state.counters["ratio"] = ours / theirs;
}

}  // namespace pollwick::bench
