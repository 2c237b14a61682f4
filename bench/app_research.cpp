// The research controller's refresh of its fields from the open project, for
// a project of 10,000 items (a package on tmpfs, opened for editing by the
// controller on manual executors):
//
//   BM_RefreshFromCurrent         nothing changed since the last refresh
//                                 (the snapshot is taken and compared)
//   BM_RefreshAfterAChange        the fields held another project's state
//                                 (the snapshot is taken and stored)
//
// The target is under 5 ms for either. POLLWICK_BENCH_SMOKE=1 makes the
// project small.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/files.hpp"

namespace pollwick {
namespace {

const int itemCount = bench::sized(10000, 50);
// As the application does, the process keeps the memory it frees.
const bool heapKept = bench::keepFreedMemory();

// A package of `itemCount` small notes written in one save, opened by a
// controller.
struct OpenProject {
  bench::MemoryScratch scratch{"pollwick-bench-research-"};
  std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
  std::shared_ptr<ManualExecutor> worker = std::make_shared<ManualExecutor>();
  std::shared_ptr<ResearchProjects> research;

  OpenProject() {
    const auto package = scratch.root / "Bench.pollwick";
    {
      const auto project = ResearchProject::create(package, "Bench", {"bench"}, "bench");
      ResearchProjectManifest next = project->manifest();
      for (int i = 0; i < itemCount; ++i) {
        const std::string text = fmt::format("Note {} on the bench device.", i);
        const Bytes bytes(text.begin(), text.end());
        ResearchProjectItem item;
        item.id = UUID::random();
        item.kind = ResearchItemKind::notes;
        item.path = fmt::format("notes/{:05}-note.md", i);
        item.displayName = fmt::format("Note {}", i);
        item.sha256 = Integrity::sha256Hex(bytes);
        item.byteCount = static_cast<std::int64_t>(bytes.size());
        item.addedAt = next.createdAt;
        item.modifiedAt = next.createdAt;
        item.originalFileName = fmt::format("note-{}.md", i);
        item.contentFormat = "markdown";
        writeFileAtomically(package / item.path, ByteSpan(bytes));
        next.items.push_back(std::move(item));
      }
      {
        const ResearchProject::ChangeLock held = project->lockForChange();
        project->commit(held, std::move(next), "add", {}, {});
      }
      project->close();
    }
    ResearchEnvironment environment;
    environment.main = main;
    environment.worker = worker;
    environment.libraryFolder = [root = scratch.root] { return root / "Projects"; };
    research = ResearchProjects::create(std::move(environment));
    research->open(package, false, false);
    while (worker->runReady() + main->runReady() > 0) {
    }
    if (!research->current() || research->items().size() != static_cast<std::size_t>(itemCount)) {
      throw std::runtime_error("the bench project did not open");
    }
  }
  ~OpenProject() {
    research->closeProject();
    while (worker->runReady() + main->runReady() > 0) {
    }
    research.reset();
  }
};

OpenProject& openProject() {
  benchmark::DoNotOptimize(heapKept);
  static OpenProject project;
  return project;
}

void BM_RefreshFromCurrent(benchmark::State& state) {
  ResearchProjects& research = *openProject().research;
  for (auto _ : state) {
    research.refreshFromCurrent();
    benchmark::DoNotOptimize(research.items().size());
  }
  state.counters["items"] = static_cast<double>(research.items().size());
}
BENCHMARK(BM_RefreshFromCurrent)->Unit(benchmark::kMillisecond);

void BM_RefreshAfterAChange(benchmark::State& state) {
  ResearchProjects& research = *openProject().research;
  for (auto _ : state) {
    state.PauseTiming();
    research.manifest.set(std::nullopt);
    research.items.set({});
    state.ResumeTiming();
    research.refreshFromCurrent();
    benchmark::DoNotOptimize(research.items().size());
  }
  state.counters["items"] = static_cast<double>(research.items().size());
}
BENCHMARK(BM_RefreshAfterAChange)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pollwick
