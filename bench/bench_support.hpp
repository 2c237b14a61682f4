#pragma once

// Shared by the benchmarks. CI runs every benchmark binary once, briefly, with
// POLLWICK_BENCH_SMOKE=1 so that benchmarks keep building and running; sizes
// then shrink and comparisons with outside programs are skipped.

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace pollwick::bench {

// True in CI's smoke run (POLLWICK_BENCH_SMOKE set to anything but "" or "0").
inline bool smokeRun() {
  const char* value = std::getenv("POLLWICK_BENCH_SMOKE");
  return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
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

}  // namespace pollwick::bench
