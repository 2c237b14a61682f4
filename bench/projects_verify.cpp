// Verifying a research project of 1,000 items totalling 1 GiB: every item's
// file opened beneath the package, read and hashed with SHA-256, and the
// item folders listed for untracked files. Compared in the same run with
// `sha256sum` over the same 1,000 files (both with the files in the page
// cache: the package is written and verified once before timing).
//
//   BM_VerifyProject  ResearchProject::verify of the package
//
// Counters: `MB_per_s` this run's rate (10^6 bytes per second of the items'
// bytes), `sha256sum_MB_per_s` the rate of `sha256sum` over the same files,
// `ratio` the first over the second (the target is at least 0.8).
// POLLWICK_BENCH_SMOKE=1 makes the project small and skips `sha256sum`.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/projects/research_project.hpp"

namespace pollwick {
namespace {

const int itemCount = bench::sized(1000, 20);
const std::uint64_t totalBytes = bench::sized(std::uint64_t{1} << 30, std::uint64_t{1} << 20);

// A package with `itemCount` attachments of about totalBytes / itemCount
// bytes each (their sizes differ a little), listed by its manifest.
struct BenchProject {
  std::filesystem::path root;
  std::filesystem::path package;
  ResearchProjectManifest manifest;

  BenchProject() : root(makePrivateTemporaryFolder("pollwick-bench-projects-")), package(root / "Bench.pollwick") {
    const std::shared_ptr<ResearchProject> project = ResearchProject::create(package, "Bench", {}, "bench");
    ResearchProjectManifest next = project->manifest();
    const std::uint64_t each = totalBytes / static_cast<std::uint64_t>(itemCount);
    std::uint64_t left = totalBytes;
    std::uint32_t random = 12345;
    for (int i = 0; i < itemCount; ++i) {
      const std::uint64_t size = i + 1 == itemCount ? left : each - 512 + static_cast<std::uint64_t>(i % 3) * 512;
      left -= size;
      Bytes bytes(size);
      for (auto& b : bytes) {
        random = random * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(random >> 16);
      }
      ResearchProjectItem item;
      item.id = UUID::random();
      item.kind = ResearchItemKind::attachments;
      item.path = fmt::format("attachments/{:04}-item.bin", i);
      item.displayName = item.path;
      item.sha256 = Integrity::sha256Hex(bytes);
      item.byteCount = static_cast<std::int64_t>(size);
      item.addedAt = next.createdAt;
      item.modifiedAt = next.createdAt;
      writeFileAtomically(package / item.path, ByteSpan(bytes));
      next.items.push_back(std::move(item));
    }
    // A save that lists the files written above; it verifies the package
    // once, which also brings the files into the page cache.
    {
      const ResearchProject::ChangeLock held = project->lockForChange();
      project->commit(held, std::move(next), "add", {}, {});
    }
    manifest = project->manifest();
    project->close();
  }
  ~BenchProject() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

const BenchProject& benchProject() {
  static const BenchProject project;
  return project;
}

void BM_VerifyProject(benchmark::State& state) {
  const BenchProject& project = benchProject();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const ProjectVerification verification = ResearchProject::verify(project.package, project.manifest);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!verification.issues.empty()) state.SkipWithError("the package did not verify");
    benchmark::DoNotOptimize(verification);
  }
  bench::reportRateBesideSha256sum(state, static_cast<double>(totalBytes) * static_cast<double>(state.iterations()),
                                   seconds, project.package, "attachments/*-item.bin", static_cast<double>(totalBytes));
}
BENCHMARK(BM_VerifyProject)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pollwick
