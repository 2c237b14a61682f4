#pragma once

// What the transfer benchmarks share: a private scratch folder on tmpfs,
// source files of pseudo-random bytes, and the outside programs' baseline
// for a transfer on disk (`sha256sum` of the sources, `cp -r` and `sha256sum`
// of the copy) and over loopback TLS (`sha256sum` of the sources, `openssl
// s_client -nocommands` carrying them to `openssl s_server`, which writes
// them to a file, and `sha256sum` of that file), their times summed, with
// `measure`, which runs a transfer beside that baseline and reports
// `MB_per_s`, `tools_MB_per_s` and `ratio`.

#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/remote_server/remote_lab_data_source.hpp"
#include "pollwick/remote_wire/handshake_crypto.hpp"

namespace pollwick::transfer_bench_tools {

namespace fs = std::filesystem;

inline const char* const pairingCode = "123456";

struct Scratch : bench::MemoryScratch {
  explicit Scratch(const std::string& prefix = "pollwick-bench-server-transfers-") : MemoryScratch(prefix) {}
};

inline ExportedFile makeSources(const fs::path& folder, std::size_t count, std::size_t size, std::int64_t& bytes) {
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

inline int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(s);
  return port;
}

// sha256sum of the sources, `cp -r` into `copy` (a new folder) and sha256sum
// of the copy, their times summed; negative when a program failed.
inline double copyToolSeconds(const fs::path& sources, const fs::path& copy) {
  const auto start = std::chrono::steady_clock::now();
  const std::string command = fmt::format(
      "cd '{0}' && find . -type f -print0 | xargs -0 sha256sum > /dev/null && cp -r '{0}' '{1}' && "
      "cd '{1}' && find . -type f -print0 | xargs -0 sha256sum > /dev/null",
      sources.string(), copy.string());
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// sha256sum of the sources, s_client to s_server into one file, sha256sum of
// that file; negative when a program failed or the file came out short. The
// server's standard input stays open a while (it quits at its end); the
// client reads no command letters from the data and closes at its end.
inline double opensslToolSeconds(const fs::path& sources, const fs::path& received, std::int64_t bytes) {
  const int port = freePort();
  if (port < 0) return -1;
  const std::string key = Hex::string(HandshakeCrypto::pairingPSK(pairingCode).reveal(), "");
  const std::string tls = fmt::format("-tls1_2 -cipher ECDHE-PSK-CHACHA20-POLY1305 -psk {} -psk_identity {}", key,
                                      HandshakeCrypto::pairingPSKIdentity);
  const std::string server = fmt::format(
      "(sleep 30 | timeout 300 openssl s_server -accept 127.0.0.1:{} -nocert {} -naccept 1 -quiet > '{}' 2>/dev/null &)",
      port, tls, received.string());
  if (std::system(server.c_str()) != 0) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto start = std::chrono::steady_clock::now();
  const std::string command = fmt::format(
      "cd '{0}' && find . -type f -print0 | xargs -0 sha256sum > /dev/null && "
      "find . -type f -print0 | xargs -0 cat | timeout 300 openssl s_client -nocommands -connect 127.0.0.1:{1} {2} "
      "> /dev/null 2>&1",
      sources.string(), port, tls);
  if (std::system(command.c_str()) != 0) return -1;
  // s_server writes what arrives as it arrives: wait for the last byte.
  std::error_code error;
  for (int i = 0; i < 30000 && static_cast<std::int64_t>(fs::file_size(received, error)) < bytes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (static_cast<std::int64_t>(fs::file_size(received, error)) != bytes) return -1;
  if (std::system(fmt::format("sha256sum -- '{}' > /dev/null", received.string()).c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `download` (request to last verified byte, adding its seconds; false
// when it failed) over the workload the argument names, and, but in the
// smoke run, `tools` three times (its seconds, negative when it failed;
// what it makes under the scratch folder is removed after each run).
template <class Download, class Tools>
void measure(benchmark::State& state, Download download, Tools tools, std::size_t largeSize = 512u << 20,
             const std::string& scratchPrefix = "pollwick-bench-server-transfers-") {
  const bool oneLarge = state.range(0) == 0;
  Scratch scratch(scratchPrefix);
  const std::size_t count = oneLarge ? 1 : bench::sized<std::size_t>(4096, 64);
  const std::size_t size = oneLarge ? bench::sized<std::size_t>(largeSize, 4u << 20) : 1024;
  std::int64_t bytes = 0;
  const ExportedFile exported = makeSources(scratch.root / "sources", count, size, bytes);
  double seconds = 0;
  int runs = 0;
  for (auto _ : state) {
    const fs::path destination = scratch.root / "received" / ("in" + std::to_string(runs));
    if (!download(exported, destination, seconds)) {
      state.SkipWithError("the connection failed");
      return;
    }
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
    const fs::path work = scratch.root / ("tools" + std::to_string(run));
    fs::create_directories(work);
    const double taken = tools(scratch.root / "sources", work, bytes);
    fs::remove_all(work);
    if (taken <= 0) return;
    theirs += static_cast<double>(bytes) / taken / 1e6 / 3;
  }
  state.counters["tools_MB_per_s"] = theirs;
  state.counters["ratio"] = ours / theirs;
}

}  // namespace pollwick::transfer_bench_tools
