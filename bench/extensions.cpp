// Loading an extension package of 64 listed files of 16 MiB each (1 GiB,
// every file at the largest size the loader reads): each file opened beneath
// the package, read once and hashed with SHA-256 into the signed payload, and
// the payload's signature checked. Compared in the same run with `sha256sum`
// over the same 64 files (both with the files in the page cache: the package
// is loaded once before timing).
//
//   BM_LoadPackage  ExtensionLoader::load of the package
//
// Counters: `MB_per_s` this run's rate (10^6 bytes per second of the listed
// files' bytes), `sha256sum_MB_per_s` the rate of `sha256sum` over the same
// files, `ratio` the first over the second (the target is at least 0.8).
// POLLWICK_BENCH_SMOKE=1 makes the files small and skips `sha256sum`.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/extensions/extension_loader.hpp"

namespace pollwick {
namespace {

constexpr int fileCount = 64;
const std::uint64_t fileSize = bench::sized(std::uint64_t{16} << 20, std::uint64_t{16} << 10);

struct BenchPackage {
  std::filesystem::path root;
  std::filesystem::path package;

  BenchPackage() : root(makePrivateTemporaryFolder("pollwick-bench-extensions-")), package(root / "bench.pollwickext") {
    ExtensionManifest manifest;
    manifest.identifier = "org.example.bench";
    manifest.name = "Bench";
    manifest.kinds = {ExtensionKind::exportProvider};
    manifest.api = {1, 1};
    std::filesystem::create_directories(package / "templates");
    std::uint32_t random = 12345;
    Bytes bytes(fileSize);
    for (int i = 0; i < fileCount; ++i) {
      for (auto& b : bytes) {
        random = random * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(random >> 16);
      }
      const std::string path = fmt::format("templates/{:02}-template.bin", i);
      writeFileAtomically(package / path, ByteSpan(bytes));
      manifest.contents.exportTemplates.push_back(path);
    }
    writeFileAtomically(package / "extension.json", manifest.encoded());
    // Signed, so the load also checks a signature; loaded once to bring the
    // files into the page cache.
    ExtensionLoader::sign(package, Ed25519::PrivateKey::generate());
    (void)ExtensionLoader::load(package, {});
  }
  ~BenchPackage() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

const BenchPackage& benchPackage() {
  static const BenchPackage package;
  return package;
}

void BM_LoadPackage(benchmark::State& state) {
  const BenchPackage& package = benchPackage();
  const double totalBytes = static_cast<double>(fileSize) * fileCount;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const LoadedExtension loaded = ExtensionLoader::load(package.package, {});
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (loaded.signature.kind != SignatureState::Case::untrustedKey) state.SkipWithError("the package did not verify");
    benchmark::DoNotOptimize(loaded);
  }
  bench::reportRateBesideSha256sum(state, totalBytes * static_cast<double>(state.iterations()), seconds,
                                   package.package, "templates/*-template.bin", totalBytes);
}
BENCHMARK(BM_LoadPackage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pollwick
