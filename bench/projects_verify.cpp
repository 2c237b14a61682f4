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
//
// Saves that add items, on tmpfs (where a flush costs nothing, as it costs
// `cp` nothing), beside the outside programs doing the same work in the same
// run:
//
//   BM_AddItemToLargeProject  `addFile` of one 16 MiB attachment to an open
//                             project of 64 items of 16 MiB (1 GiB); `cp` of
//                             the file and `sha256sum` of the copy
//   BM_BuildProject           a new project and 64 `addFile` of 16 MiB, one
//                             save each; `cp -r` of their folder and
//                             `sha256sum` of the copies
//
// Counters: `MB_per_s` the added bytes over the time taken, `tools_MB_per_s`
// the same bytes over the tools' time (mean of three runs), `ratio` the first
// over the second (the target is at least 1/3: within 3x the tools' time).
//
// POLLWICK_BENCH_SMOKE=1 makes the projects small and skips the tools.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// MARK: Saves that add items

namespace fs = std::filesystem;

const int addedItems = bench::sized(64, 4);
const std::size_t addedItemBytes = bench::sized<std::size_t>(16u << 20, 64u << 10);

// `count` files "f00", "f01", ... of `size` pseudo-random bytes in the new
// folder `folder`.
void makeSourceFiles(const fs::path& folder, int count, std::size_t size) {
  fs::create_directories(folder);
  std::string block(size, '\0');
  std::uint64_t random = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < count; ++i) {
    for (char& c : block) {
      random = random * 6364136223846793005ull + 1442695040888963407ull;
      c = static_cast<char>(random >> 56);
    }
    std::ofstream(folder / fmt::format("f{:02}", i), std::ios::binary)
        .write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// Seconds a shell command takes; negative when it failed.
double commandSeconds(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `MB_per_s` of `bytes` added in `seconds`, and, but in the smoke run, the
// tools' rate over the same bytes (`tools` gives the seconds of one run,
// negative when it failed) and the ratio.
template <class Tools>
void reportBesideTools(benchmark::State& state, double bytes, double seconds, Tools tools) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  const double ours = bytes / seconds / 1e6;
  state.counters["MB_per_s"] = ours;
  if (bench::smokeRun()) return;
  double taken = 0;
  for (int run = 0; run < 3; ++run) {
    const double once = tools(run);
    if (once <= 0) return;
    taken += once;
  }
  const double theirs = bytes / static_cast<double>(state.iterations()) / (taken / 3) / 1e6;
  state.counters["tools_MB_per_s"] = theirs;
  state.counters["ratio"] = ours / theirs;
}

void BM_AddItemToLargeProject(benchmark::State& state) {
  const bench::MemoryScratch scratch("pollwick-bench-projects-");
  makeSourceFiles(scratch.root / "sources", addedItems + 1, addedItemBytes);
  const fs::path package = scratch.root / "Large.pollwick";
  {
    // The items' files copied in and listed by one save.
    const std::shared_ptr<ResearchProject> project = ResearchProject::create(package, "Large", {}, "bench");
    ResearchProjectManifest next = project->manifest();
    for (int i = 0; i < addedItems; ++i) {
      ResearchProjectItem item;
      item.id = UUID::random();
      item.kind = ResearchItemKind::attachments;
      item.path = fmt::format("attachments/f{:02}.bin", i);
      item.displayName = item.path;
      fs::copy_file(scratch.root / "sources" / fmt::format("f{:02}", i), package / item.path);
      const FileDigest digest = ResearchProject::digestFile(package / item.path);
      item.sha256 = digest.sha256;
      item.byteCount = static_cast<std::int64_t>(digest.byteCount);
      item.addedAt = next.createdAt;
      item.modifiedAt = next.createdAt;
      next.items.push_back(std::move(item));
    }
    {
      const ResearchProject::ChangeLock held = project->lockForChange();
      project->commit(held, std::move(next), "add", {}, {});
    }
    project->close();
  }
  const std::shared_ptr<ResearchProject> project =
      ResearchProject::open(package, ResearchProject::OpenMode::readWrite, false, "bench");
  const fs::path source = scratch.root / "sources" / fmt::format("f{:02}", addedItems);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const ResearchProjectItem item = project->addFile(source, ResearchItemKind::attachments);
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(taken);
    seconds += taken;
    if (!project->verification().issues.empty()) state.SkipWithError("the package did not verify");
    project->removeItem(item.id);
  }
  project->close();
  reportBesideTools(state, static_cast<double>(addedItemBytes) * static_cast<double>(state.iterations()), seconds,
                    [&](int run) {
                      const fs::path copy = scratch.root / fmt::format("copy{}.bin", run);
                      const double taken = commandSeconds(fmt::format(
                          "cp -- '{0}' '{1}' && sha256sum -- '{1}' > /dev/null", source.string(), copy.string()));
                      fs::remove(copy);
                      return taken;
                    });
}
BENCHMARK(BM_AddItemToLargeProject)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::sized(8, 2));

void BM_BuildProject(benchmark::State& state) {
  const bench::MemoryScratch scratch("pollwick-bench-projects-");
  const fs::path sources = scratch.root / "sources";
  makeSourceFiles(sources, addedItems, addedItemBytes);
  double seconds = 0;
  int runs = 0;
  for (auto _ : state) {
    const fs::path package = scratch.root / fmt::format("Built{}.pollwick", runs++);
    const auto start = std::chrono::steady_clock::now();
    const std::shared_ptr<ResearchProject> project = ResearchProject::create(package, "Built", {}, "bench");
    for (int i = 0; i < addedItems; ++i) {
      (void)project->addFile(sources / fmt::format("f{:02}", i), ResearchItemKind::attachments);
    }
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(taken);
    seconds += taken;
    if (!project->verification().issues.empty()) state.SkipWithError("the package did not verify");
    project->close();
    fs::remove_all(package);
  }
  reportBesideTools(state, static_cast<double>(addedItemBytes) * addedItems * static_cast<double>(state.iterations()),
                    seconds, [&](int run) {
                      const fs::path copy = scratch.root / fmt::format("copy{}", run);
                      const double taken = commandSeconds(
                          fmt::format("cp -r -- '{0}' '{1}' && cd '{1}' && sha256sum -- * > /dev/null",
                                      sources.string(), copy.string()));
                      fs::remove_all(copy);
                      return taken;
                    });
}
BENCHMARK(BM_BuildProject)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::sized(2, 1));

}  // namespace
}  // namespace pollwick
