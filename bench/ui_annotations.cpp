// The annotation browser of an open project, offscreen, shown at 1000×640
// with its detail pane:
//
//   BM_ScopeChange       5,000 annotations (transfers, time ranges, byte
//                        ranges of transfer payloads, project notes) and the
//                        scope switched between "All" and "Byte Ranges":
//                        the filter, the list's model, the rows laid out
//                        and painted as they are shown (target: under 16 ms)
//   BM_StaleScopeAgain   1,000 annotations on 16 KiB transfer payloads, one
//                        in ten stale, the "Stale" scope chosen again (the
//                        controller keeps the capture's index and the
//                        payload digests from the first pass, which is left
//                        out of the figure) (target: under 16 ms)
//
// POLLWICK_BENCH_SMOKE=1 makes 100 and 50 annotations. Runs with temporary
// XDG folders; the project is an empty package whose annotation sets are put
// in the controller's field directly.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <QListView>
#include <QApplication>

#include "app_model_world.hpp"
#include "bench_support.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/ui_projects/annotation_views.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_annotations {

using Scope = projects_view::AnnotationScope;

constexpr std::size_t payloadBytes = 16 * 1024;

// An application model with an open project and a capture of `transfers`
// transfers in the Lab, every tenth carrying a payload of `payloadBytes`.
struct AnnotatedProject {
  testing::AppModelWorld world;
  std::shared_ptr<const CaptureDocument> capture;

  explicit AnnotatedProject(int transfers) {
    const std::filesystem::path library = Lab::storageFolder("Projects");
    std::filesystem::create_directories(library);
    const std::filesystem::path package = library / "Bench.pollwick";
    ResearchProject::create(package, "Bench", {}, "bench")->close();
    research().open(package, false, false);
    settle();
    if (research().current() == nullptr) throw std::runtime_error("the bench project did not open");
    std::vector<TransferPointer> events;
    for (int i = 0; i < transfers; ++i) {
      auto e = std::make_shared<TransferEvent>();
      e->id = static_cast<std::uint64_t>(i + 1);
      e->timestamp = static_cast<double>(i) * 0.001;
      e->deviceKey = std::string("1209:0001");
      e->endpointAddress = Observed<std::uint8_t>(0x81);
      e->direction = TransferDirection::deviceToHost;
      Bytes payload(i % 10 == 0 ? payloadBytes : 8, static_cast<std::uint8_t>(i));
      const auto size = static_cast<std::int64_t>(payload.size());
      e->payload = PayloadState::captured(std::move(payload), size);
      events.push_back(std::move(e));
    }
    capture = std::make_shared<const CaptureDocument>(
        CaptureDocument::make(UUID::random(), "Keyboard run", CaptureDocument::Role::live, Date::fromUnixSeconds(0),
                              "bench", {CaptureSourceKind::interfaceMonitor}, {}, std::move(events), {}, 0, {}));
    world.model->lab().storeCapture(capture, false);
    settle();
  }
  ~AnnotatedProject() {
    research().closeProject();
    settle();
    std::filesystem::remove_all(Lab::storageFolder("Projects"));
  }
  ResearchProjects& research() { return world.model->research(); }
  void settle() {
    for (int i = 0; i < 4; ++i) {
      QApplication::processEvents();
      while (world.world->runReady() > 0) {
      }
    }
  }

  // An annotation on the payload of the `n`th payload transfer; stale (its
  // digest another one's) when `stale`.
  Annotation payloadAnnotation(int n, bool stale) const {
    const TransferPointer& e = capture->events[static_cast<std::size_t>(n) * 10];
    const TransferPointer& digestOf = capture->events[static_cast<std::size_t>(stale ? n + 1 : n) * 10];
    AnnotationByteSource source(AnnotationByteSource::Kind::transferPayload,
                                Integrity::sha256Hex(digestOf->payload.capturedPayload()->bytes), "Transfer",
                                std::nullopt, capture->id, e->id, static_cast<std::int64_t>(payloadBytes));
    return made(n, AnnotationTarget::byteRange(std::move(source), 16, 4));
  }
  static Annotation made(int n, AnnotationTarget target) {
    std::vector<std::string> tags;
    if (n % 3 == 0) tags = {"usb", "led"};
    return Annotation(UUID::random(), Date::fromUnixSeconds(1'797'000'000.0 + n), std::nullopt, std::move(target),
                      {fmt::format("Annotation {}: the report that wakes the LED,\nthen its answer.", n), std::nullopt},
                      std::move(tags));
  }
  void setAnnotations(std::vector<Annotation> annotations) {
    research().annotationSets.set({{UUID::random(), AnnotationSet(UUID::random(), "Annotations", std::move(annotations))}});
    settle();
  }
};

// The view as the user sees it: shown, with the detail pane.
std::unique_ptr<ui::AnnotationsView> shownView(AppModel& model) {
  model.showInspector.set(true);
  auto view = std::make_unique<ui::AnnotationsView>(model);
  view->resize(1000, 640);
  view->setAttribute(Qt::WA_DontShowOnScreen);
  view->show();
  QApplication::processEvents();
  return view;
}

// Chooses `scope` and lets the view finish: the rows fitted to the list's
// width, laid out, painted, and the old rows deleted.
void choose(ui::AnnotationsView& view, Scope scope) {
  view.setScope(scope);
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_ScopeChange(benchmark::State& state) {
  const int count = bench::sized(static_cast<int>(state.range(0)), 100);
  AnnotatedProject project(count * 10 / 5);
  std::vector<Annotation> annotations;
  for (int n = 0; n < count; ++n) {
    const UUID& capture = project.capture->id;
    switch (n % 5) {
      case 0: annotations.push_back(project.payloadAnnotation(n / 5, false)); break;
      case 1: annotations.push_back(AnnotatedProject::made(n, AnnotationTarget::transfer(capture, 1 + n))); break;
      case 2:
        annotations.push_back(AnnotatedProject::made(n, AnnotationTarget::timeRange(capture, n * 0.001, n * 0.001 + 0.25)));
        break;
      default: annotations.push_back(AnnotatedProject::made(n, AnnotationTarget::freeNote())); break;
    }
  }
  project.setAnnotations(std::move(annotations));
  auto view = shownView(*project.world.model);
  const Scope scopes[2] = {Scope::all, Scope::byteRanges};
  int turn = 0;
  choose(*view, scopes[0]);
  // The first screen is laid out and drawn within the change.
  if (view->list()->visualRect(view->listModel()->index(0, 0)).height() <= 0) {
    throw std::runtime_error("the list was not laid out");
  }
  choose(*view, scopes[1]);
  for (auto _ : state) choose(*view, scopes[turn ^= 1]);
  state.counters["annotations"] = count;
}
BENCHMARK(BM_ScopeChange)->Arg(5'000)->Unit(benchmark::kMillisecond);

void BM_StaleScopeAgain(benchmark::State& state) {
  const int count = bench::sized(static_cast<int>(state.range(0)), 50);
  AnnotatedProject project(count * 10 + 10);
  std::vector<Annotation> annotations;
  for (int n = 0; n < count; ++n) annotations.push_back(project.payloadAnnotation(n, n % 10 == 0));
  project.setAnnotations(std::move(annotations));
  auto view = shownView(*project.world.model);
  // The first pass checks every annotation and keeps what it learnt.
  choose(*view, Scope::stale);
  if (view->shown().size() != static_cast<std::size_t>(count / 10)) throw std::runtime_error("the stale scope is wrong");
  for (auto _ : state) choose(*view, Scope::stale);
  state.counters["annotations"] = count;
  state.counters["stale"] = static_cast<double>(view->shown().size());
}
BENCHMARK(BM_StaleScopeAgain)->Arg(1'000)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_annotations

POLLWICK_WIDGET_BENCHMARK_MAIN()
