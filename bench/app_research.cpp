// The research controller's refresh of its fields from the open project, for
// a project of 10,000 items (a package on tmpfs, opened for editing by the
// controller on manual executors), and its listing of the library:
//
//   BM_RefreshFromCurrent         nothing changed since the last refresh
//                                 (the snapshot is taken and compared)
//   BM_RefreshAfterAChange        the fields held another project's state
//                                 (the snapshot is taken and stored)
//   BM_ReloadLibrary              a library of 200 packages of 100 items
//                                 each, listed anew (every manifest read and
//                                 decoded, the list sorted and stored), as
//                                 after every change
//
// The target is under 5 ms for either refresh and under 100 ms for the
// reload. POLLWICK_BENCH_SMOKE=1 makes the project and the library small.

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

// A manifest entry for `bytes` at `path`, added and modified at `date`,
// named after the path's last component.
ResearchProjectItem benchItem(ResearchItemKind kind, std::string path, std::string displayName, const Bytes& bytes,
                              Date date, std::string format) {
  ResearchProjectItem item;
  item.id = UUID::random();
  item.kind = kind;
  item.originalFileName = path.substr(path.rfind('/') + 1);
  item.path = std::move(path);
  item.displayName = std::move(displayName);
  item.sha256 = Integrity::sha256Hex(bytes);
  item.byteCount = static_cast<std::int64_t>(bytes.size());
  item.addedAt = date;
  item.modifiedAt = date;
  item.contentFormat = std::move(format);
  return item;
}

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
        ResearchProjectItem item = benchItem(ResearchItemKind::notes, fmt::format("notes/{:05}-note.md", i),
                                             fmt::format("Note {}", i), bytes, next.createdAt, "markdown");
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

const int libraryPackages = bench::sized(200, 4);
const int packageItems = bench::sized(100, 5);

// A library of `libraryPackages` packages whose manifests list
// `packageItems` items each, and a controller over it.
struct Library {
  bench::MemoryScratch scratch{"pollwick-bench-library-"};
  std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
  std::shared_ptr<ManualExecutor> worker = std::make_shared<ManualExecutor>();
  std::shared_ptr<ResearchProjects> research;

  Library() {
    const auto folder = scratch.root / "Projects";
    for (int p = 0; p < libraryPackages; ++p) {
      const auto package = folder / fmt::format("Project {:03}.pollwick", p);
      const auto project = ResearchProject::create(package, fmt::format("Project {}", p), {"bench", "led"}, "bench");
      ResearchProjectManifest manifest = project->manifest();
      project->close();
      manifest.modifiedAt = Date{manifest.modifiedAt.sinceReferenceDate + p};
      for (int i = 0; i < packageItems; ++i) {
        // Only the manifest is read: the files need not be there.
        manifest.items.push_back(benchItem(ResearchItemKind::captures,
                                           fmt::format("captures/{:08x}-capture-{}.pollwickcapture", i, i),
                                           fmt::format("Capture {} of the bench device", i), Bytes(4096, 0xA5),
                                           manifest.createdAt, "pollwick.capture"));
      }
      writeFileAtomically(package / "manifest.json", ByteSpan(manifest.encoded()));
    }
    ResearchEnvironment environment;
    environment.main = main;
    environment.worker = worker;
    environment.libraryFolder = [folder] { return folder; };
    research = ResearchProjects::create(std::move(environment));
    if (research->library().size() != static_cast<std::size_t>(libraryPackages) ||
        research->library().front().itemCount != packageItems) {
      throw std::runtime_error("the bench library did not list");
    }
  }
};

void BM_ReloadLibrary(benchmark::State& state) {
  benchmark::DoNotOptimize(heapKept);
  static Library library;
  ResearchProjects& research = *library.research;
  for (auto _ : state) {
    state.PauseTiming();
    research.library.set({});
    state.ResumeTiming();
    research.reloadLibrary();
    benchmark::DoNotOptimize(research.library().size());
  }
  state.counters["packages"] = static_cast<double>(research.library().size());
}
BENCHMARK(BM_ReloadLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pollwick
