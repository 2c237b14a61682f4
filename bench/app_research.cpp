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
//   BM_CheckPayloadAnnotations    check() of 1,000 byte-range annotations
//                                 on 64 KiB payloads of one saved capture
//                                 of 250,000 transfers held by the Lab,
//                                 repeated (the capture's index and the
//                                 payload digests are kept from the first
//                                 pass, which is left out of the figure)
//
// The target is under 5 ms for either refresh, under 100 ms for the
// reload and under 2 ms for the repeated check pass.
// POLLWICK_BENCH_SMOKE=1 makes the project, the library and the capture
// small.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/capture/capture_clock.hpp"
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

const std::int64_t captureTransfers = bench::sized<std::int64_t>(250000, 2000);
const int checkedAnnotations = bench::sized(1000, 20);
constexpr std::size_t annotatedPayloadBytes = 64 * 1024;

// The user's folders, which the Lab reads, in a private temporary folder.
struct TemporaryHome {
  TemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pollwick-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root = pattern;
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  }
  ~TemporaryHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path root;
};

// The owner the controller reaches the Lab through.
class BenchOwner final : public ResearchOwner {
 public:
  explicit BenchOwner(std::shared_ptr<Lab> lab) : lab_(std::move(lab)) {}
  void appendConsole(ConsoleEntry::Level, std::string_view) override {}
  void showProjects() override {}
  std::string_view applicationVersion() const override { return "bench"; }
  Lab& lab() const override { return *lab_; }

 private:
  std::shared_ptr<Lab> lab_;
};

void BM_CheckPayloadAnnotations(benchmark::State& state) {
  TemporaryHome home;
  auto main = std::make_shared<ManualExecutor>();
  auto pipeline = std::make_shared<CapturePipeline>(
      CaptureClock(0, std::make_shared<ClockUptimeSource>(main->clock())), 0.05, 200000, main);
  auto lab = Lab::create(pipeline, LabEnvironment{main, nullptr, &Date::now, [] { return NativeCaptureProbe::Facts{}; }});
  // Every 250th transfer carries a 64 KiB payload that an annotation is on.
  const std::int64_t step = captureTransfers / checkedAnnotations;
  std::vector<TransferPointer> events;
  events.reserve(static_cast<std::size_t>(captureTransfers));
  for (std::int64_t i = 0; i < captureTransfers; ++i) {
    auto e = std::make_shared<TransferEvent>();
    e->id = static_cast<std::uint64_t>(i + 1);
    e->timestamp = static_cast<double>(i) * 0.0001;
    e->deviceKey = std::string("1209:0001");
    e->direction = TransferDirection::deviceToHost;
    Bytes payload(i % step == 0 ? annotatedPayloadBytes : 8, static_cast<std::uint8_t>(i));
    const auto size = static_cast<std::int64_t>(payload.size());
    e->payload = PayloadState::captured(std::move(payload), size);
    events.push_back(std::move(e));
  }
  auto capture = std::make_shared<const CaptureDocument>(
      CaptureDocument::make(UUID::random(), "Bench", CaptureDocument::Role::live, Date::now(), "bench",
                            {CaptureSourceKind::interfaceMonitor}, {}, std::move(events), {}, 0, {}));
  lab->storeCapture(capture, false);
  std::vector<Annotation> annotations;
  for (std::int64_t i = 0; i < captureTransfers; i += step) {
    const TransferPointer& e = capture->events[static_cast<std::size_t>(i)];
    AnnotationByteSource source(AnnotationByteSource::Kind::transferPayload,
                                Integrity::sha256Hex(e->payload.capturedPayload()->bytes), "Transfer", std::nullopt,
                                capture->id, e->id, static_cast<std::int64_t>(annotatedPayloadBytes));
    annotations.emplace_back(UUID::random(), Date::now(), std::nullopt,
                             AnnotationTarget::byteRange(std::move(source), 16, 4),
                             AnnotationContent{"bench", std::nullopt}, std::vector<std::string>{});
  }
  ResearchEnvironment environment;
  environment.main = main;
  environment.worker = std::make_shared<ManualExecutor>();
  environment.libraryFolder = [root = home.root] { return root / "Projects"; };
  auto research = ResearchProjects::create(std::move(environment));
  auto owner = std::make_shared<BenchOwner>(lab);
  research->setApp(owner);
  // The first pass builds the index and hashes every annotated payload.
  for (const Annotation& a : annotations) {
    if (research->check(a).kind != AnnotationCheck::Kind::applies) throw std::runtime_error("a check did not apply");
  }
  for (auto _ : state) {
    std::int64_t applying = 0;
    for (const Annotation& a : annotations) applying += research->check(a).kind == AnnotationCheck::Kind::applies;
    benchmark::DoNotOptimize(applying);
  }
  state.counters["annotations"] = static_cast<double>(annotations.size());
  state.counters["transfers"] = static_cast<double>(capture->events.size());
}
BENCHMARK(BM_CheckPayloadAnnotations)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pollwick
