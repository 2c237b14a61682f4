// The Command Discovery workspace: one more line in an analysis console of
// 10,000 (target: under 0.5 ms, the list inserting one row and bringing it
// into view), and switching between two sessions of 50 captures and 2,000
// observations each (target: under 30 ms, the pane redrawn), the sidebar of
// a session with 200 captures and 5,000 observations built (target: under
// 20 ms), and a report export of one baseline and two experiments of
// 1,000,000 transfers each: what it holds the main thread for (target: under
// 50 ms) and, apart, the worker's comparisons and rendering; the timeline's
// device filter over 2,000,000 transfers (under 100 ms) and a range change
// (under 10 ms); both comparison sides of 1,000,000 transfers built (on the
// comparison's thread). Runs offscreen with temporary XDG folders.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>

#include "app_model_world.hpp"
#include "pollwick/app_discovery/capture_comparison.hpp"
#include "pollwick/app_discovery/discovery_timeline.hpp"
#include "pollwick/app_discovery/report_export.hpp"
#include "pollwick/ui_discovery/command_discovery_view.hpp"
#include "pollwick/ui_discovery/discovery_sidebar.hpp"
#include "transfer_builders.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_discovery {

DiscoverySession bigSession(const std::string& name, int captures = 50, int observations = 2000) {
  DiscoverySession s = DiscoverySession::make(UUID::random(), name, "Keyboard", "Maker", 0x1209, 0x0001, "2.00",
                                              "High Speed", {}, "", "", false, Date::fromUnixSeconds(1'797'460'000));
  for (int i = 0; i < captures; ++i) {
    SessionCapture c;
    c.id = UUID::random();
    c.label = "Capture " + std::to_string(i);
    c.role = i == 0 ? SessionCaptureRole::baseline : SessionCaptureRole::experiment;
    s.captures.push_back(c);
  }
  for (int i = 0; i < observations; ++i) {
    ObservationEvent e;
    e.id = UUID::random();
    e.captureID = s.captures[static_cast<std::size_t>(1 + i % (captures - 1))].id;
    e.timestamp = i * 0.25;
    e.label = "LED " + std::to_string(i % 2 == 0 ? 1 : 0);
    s.events.push_back(std::move(e));
  }
  return s;
}

struct World {
  testing::AppModelWorld world;
  ui::QtDialogs dialogs;
  std::unique_ptr<ui::CommandDiscoveryView> view;

  World() {
    view = std::make_unique<ui::CommandDiscoveryView>(*world.model, dialogs);
    view->resize(1360, 860);
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    QApplication::processEvents();
  }
  Lab& lab() { return world.model->lab(); }
};

void BM_ConsoleAppendTo10000(benchmark::State& state) {
  World w;
  w.lab().createDiscoverySession("LED", std::nullopt, "");
  std::vector<AnalysisLogLine> lines;
  for (int i = 0; i < 10'000; ++i) lines.push_back(AnalysisLogLine::make(AnalysisLogLine::Level::info, "Line " + std::to_string(i)));
  w.lab().discoveryLog.set(std::move(lines));
  QApplication::processEvents();
  for (auto _ : state) {
    w.lab().discoveryLog.modify([](std::vector<AnalysisLogLine>& l) {
      l.push_back(AnalysisLogLine::make(AnalysisLogLine::Level::done, "One more."));
    });
    QCoreApplication::sendPostedEvents();
  }
}
BENCHMARK(BM_ConsoleAppendTo10000)->Unit(benchmark::kMicrosecond);

void BM_SwitchBetweenLargeSessions(benchmark::State& state) {
  World w;
  const DiscoverySession a = bigSession("A");
  const DiscoverySession b = bigSession("B");
  w.lab().discoverySessions.set({a, b});
  w.lab().currentDiscoveryID.set(a.id);
  QApplication::processEvents();
  bool odd = false;
  for (auto _ : state) {
    w.lab().currentDiscoveryID.set((odd = !odd) ? b.id : a.id);
    QCoreApplication::sendPostedEvents();
    w.view->repaint();
  }
}
BENCHMARK(BM_SwitchBetweenLargeSessions)->Unit(benchmark::kMillisecond);

void BM_SidebarOf200CapturesAnd5000Observations(benchmark::State& state) {
  World w;
  const DiscoverySession a = bigSession("A", 200, 5000);
  w.lab().discoverySessions.set({a});
  w.lab().currentDiscoveryID.set(a.id);
  QApplication::processEvents();
  DiscoverySession b = a;
  b.purpose = "Saved again";
  ui::DiscoverySidebar* sidebar = w.view->sidebar();
  bool odd = false;
  for (auto _ : state) {
    // A save hands in a new copy: the list is built again.
    w.lab().discoverySessions.set({(odd = !odd) ? b : a});
    QCoreApplication::sendPostedEvents();
    sidebar->repaint();
  }
}
BENCHMARK(BM_SidebarOf200CapturesAnd5000Observations)->Unit(benchmark::kMillisecond);

// One baseline and two experiments of a million transfers each (the three
// documents share their transfers), with a report.
struct ExportWorld : World {
  ExportWorld() {
    std::vector<TransferPointer> events;
    events.reserve(1'000'000);
    for (std::uint64_t i = 0; i < 1'000'000; ++i) {
      TransferEvent e = testing::transferAt(static_cast<double>(i) * 0.001, "1209:0001@1", "Pad");
      e.id = i + 1;
      events.push_back(std::make_shared<const TransferEvent>(std::move(e)));
    }
    lab().createDiscoverySession("LED", std::nullopt, "");
    const UUID session = *lab().currentDiscoveryID();
    for (SessionCaptureRole role : {SessionCaptureRole::baseline, SessionCaptureRole::experiment,
                                    SessionCaptureRole::experiment}) {
      const UUID id = UUID::random();
      lab().storeCapture(std::make_shared<const CaptureDocument>(CaptureDocument::make(
                             id, "Capture", CaptureDocument::Role::live, Date::fromUnixSeconds(1'797'460'000), "bench",
                             {}, {}, events, {}, 0, {})),
                         false);
      lab().addCaptureToDiscoverySession(id, session, role);
    }
    lab().discoveryReports.update([&](std::map<UUID, DiscoveryReport>& m) { m[session] = DiscoveryReport{}; });
  }
};

// What the export does on the main thread before the worker takes over.
void BM_ReportExportMainThread(benchmark::State& state) {
  ExportWorld w;
  for (auto _ : state) {
    auto job = discovery_pane::gatherReportExport(w.lab(), PayloadExportPolicy::none);
    benchmark::DoNotOptimize(job);
  }
}
BENCHMARK(BM_ReportExportMainThread)->Unit(benchmark::kMillisecond);

// The worker's part: two comparisons of a million transfers and the JSON.
void BM_ReportExportWorker(benchmark::State& state) {
  ExportWorld w;
  const auto job = discovery_pane::gatherReportExport(w.lab(), PayloadExportPolicy::none);
  for (auto _ : state) {
    Bytes bytes = discovery_pane::renderReport(*job, discovery_pane::ReportFormat::json);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ReportExportWorker)->Unit(benchmark::kMillisecond)->Iterations(1);

// A store of 2,000,000 transfers of two devices, alternating.
struct TimelineStore {
  CaptureStore store{2'000'000};
  TimelineStore() {
    std::vector<TransferEvent> events;
    events.reserve(2'000'000);
    for (std::uint64_t i = 0; i < 2'000'000; ++i) {
      TransferEvent e = testing::transferAt(static_cast<double>(i) * 0.0005, i % 2 == 0 ? "A" : "B", "Pad");
      e.id = i + 1;
      events.push_back(std::move(e));
    }
    store.append(std::move(events));
  }
};

// The timeline's lane transfers of one device of a 2,000,000-transfer
// capture, worked out once for a new device-key set (target: under 100 ms).
void BM_TimelineDeviceFilterOver2000000(benchmark::State& state) {
  TimelineStore t;
  const std::vector<std::string> keysA = {"A"};
  const std::vector<std::string> keysB = {"B"};
  discovery_pane::TimelineTransfers transfers;
  bool odd = false;
  for (auto _ : state) {
    transfers.update(t.store, (odd = !odd) ? keysA : keysB, std::nullopt);
    benchmark::DoNotOptimize(transfers.lanes().data());
  }
}
BENCHMARK(BM_TimelineDeviceFilterOver2000000)->Unit(benchmark::kMillisecond);

// A change of the selected range over those lane transfers (target: under
// 10 ms).
void BM_TimelineRangeChangeOver2000000(benchmark::State& state) {
  TimelineStore t;
  const std::vector<std::string> keysA = {"A"};
  discovery_pane::TimelineTransfers transfers;
  transfers.update(t.store, keysA, std::nullopt);
  bool odd = false;
  for (auto _ : state) {
    transfers.update(t.store, keysA, DiffSide::TimeRange{100, (odd = !odd) ? 400.0 : 401.0});
    benchmark::DoNotOptimize(transfers.listed().data());
  }
}
BENCHMARK(BM_TimelineRangeChangeOver2000000)->Unit(benchmark::kMillisecond);

// Both comparison sides of a million transfers, as the comparison's thread
// builds them ("Compare" itself only takes the two documents on the main
// thread; the target of 20 ms was set for building them there).
void BM_ComparisonSidesOf1000000(benchmark::State& state) {
  ExportWorld w;
  const DiscoverySession session = *w.lab().currentDiscoverySession();
  const auto& loaded = w.lab().sessions();
  for (auto _ : state) {
    DiffSide a = discovery_pane::comparisonSide(session.captures[0], loaded, "");
    DiffSide b = discovery_pane::comparisonSide(session.captures[1], loaded, "");
    benchmark::DoNotOptimize(a.events.data());
    benchmark::DoNotOptimize(b.events.data());
  }
}
BENCHMARK(BM_ComparisonSidesOf1000000)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_discovery

POLLWICK_WIDGET_BENCHMARK_MAIN()
