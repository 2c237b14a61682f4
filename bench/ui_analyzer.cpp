// The signal analyzer, offscreen:
// - Analyze's main-thread part (the stores resolved, their transfers shared
//   into the input) with a full live store of 250,000 transfers and a saved
//   baseline of 250,000 (target: within 3× of one `retainedEvents()` of the
//   live store, measured beside it);
// - the candidate detail rebuilt (the event lookup, the byte grid, the
//   comparison) with a baseline of 2,000,000 transfers (under 2 ms);
// - the tables of a report of 10,000 clusters filled and painted (under
//   20 ms).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTableView>

#include "app_model_world.hpp"
#include "bench_support.hpp"
#include "inspector_transfers.hpp"
#include "transfer_builders.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/ui_monitor/signal_analyzer_view.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_analyzer {

namespace az = analyzer;

std::int64_t fullCount() { return bench::sized<std::int64_t>(Lab::liveCapacity, 5000); }

// A saved capture of `count` small OUT and IN transfers, one a millisecond.
UUID saveBaseline(Lab& lab, std::int64_t count) {
  std::vector<TransferEvent> events;
  events.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    TransferEvent e = testing::transferAt(static_cast<double>(i) * 0.001, "1209:0001:1", "Lamp");
    const bool out = i % 2 == 0;
    e.direction = out ? TransferDirection::hostToDevice : TransferDirection::deviceToHost;
    e.endpointAddress = Observed<std::uint8_t>(out ? 0x01 : 0x81);
    e.transferType = Observed<TransferType>(TransferType::interrupt);
    e.actualLength = Observed<std::int64_t>(8);
    e.payload = PayloadState::captured({0, 1, 2, 3, 4, 5, 6, static_cast<std::uint8_t>(i % 4)}, 8);
    events.push_back(std::move(e));
  }
  return testing::storeSavedCapture(lab, "Idle", std::move(events));
}

void BM_RetainedEventsOfTheLiveStore(benchmark::State& state) {
  testing::AppModelWorld world;
  Lab& lab = world.model->lab();
  bench::InspectorTransfers transfers;
  lab.live().append(transfers.batch(static_cast<std::size_t>(fullCount())));
  for (auto _ : state) benchmark::DoNotOptimize(lab.live().retainedEvents());
  state.counters["transfers"] = static_cast<double>(lab.live().count());
}
BENCHMARK(BM_RetainedEventsOfTheLiveStore)->Unit(benchmark::kMillisecond);

void BM_AnalyzeMainThreadPart(benchmark::State& state) {
  testing::AppModelWorld world;
  Lab& lab = world.model->lab();
  bench::InspectorTransfers transfers;
  lab.live().append(transfers.batch(static_cast<std::size_t>(fullCount())));
  for (int i = 0; i < 20; ++i) lab.live().addMarker({UUID::random(), i * 10.0, "LED ON", ""});
  az::AnalyzerState analyzer;
  analyzer.baselineID = saveBaseline(lab, fullCount());
  benchmark::DoNotOptimize(az::prepareAnalysis(lab, analyzer));  // the baseline's store, built once and cached
  for (auto _ : state) benchmark::DoNotOptimize(az::prepareAnalysis(lab, analyzer));
  state.counters["transfers"] = static_cast<double>(lab.live().count() + lab.store(analyzer.baselineID).count());
}
BENCHMARK(BM_AnalyzeMainThreadPart)->Unit(benchmark::kMillisecond);

void BM_CandidateDetailWithAHugeBaseline(benchmark::State& state) {
  testing::AppModelWorld world;
  Lab& lab = world.model->lab();
  // The action: the lamp's report after each of 20 markers, polling between.
  std::vector<TransferEvent> action;
  for (int i = 0; i < 20; ++i) {
    const double t = 10.0 + i * 10.0;
    lab.live().addMarker({UUID::random(), t, "LED ON", ""});
    action.push_back(*testing::labTransfer(0, t + 0.1, "1209:0001:1", 0x01, testing::OUT,
                                           {0x01, 0xFF, 0x00, static_cast<std::uint8_t>(i)}));
    action.push_back(*testing::labTransfer(0, t + 5.0, "1209:0001:1", 0x01, testing::OUT, {0x01, 0x00, 0x7E, 0x00}));
  }
  lab.live().append(std::move(action));
  ui::SignalAnalyzerView view(*world.model);
  view.runner().state().baselineID = saveBaseline(lab, bench::sized<std::int64_t>(2'000'000, 20'000));
  view.runner().state().params.maxByteDifference = 1;
  view.resize(1200, 820);
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  view.analyze();
  view.runner().waitForThread();
  world.world->runReady();
  const AnalysisReport& report = *view.runner().state().report;
  std::vector<int> rows;
  for (std::size_t i = 0; i < report.correlations.size(); ++i) {
    if (report.correlations[i].cluster.payloadKnown) rows.push_back(static_cast<int>(i));
  }
  if (rows.empty()) {
    state.SkipWithError("no candidate with a payload");
    return;
  }
  // Each selection rebuilds the detail (the clearing in between only drops it).
  const int row = rows.front();
  QTableView* table = view.table(az::ResultTab::candidates);
  for (auto _ : state) {
    state.PauseTiming();
    table->clearSelection();
    state.ResumeTiming();
    table->selectRow(row);
    benchmark::DoNotOptimize(view.byteGrid());
  }
  state.counters["baseline"] = static_cast<double>(lab.store(view.runner().state().baselineID).count());
}
BENCHMARK(BM_CandidateDetailWithAHugeBaseline)->Unit(benchmark::kMillisecond);

// A report of 10,000 clusters, each with its correlation.
AnalysisReport bigReport() {
  AnalysisReport report;
  const int count = bench::sized(10'000, 500);
  for (int i = 0; i < count; ++i) {
    PayloadCluster c;
    c.id = i;
    c.signature.deviceKey = "1209:0001:1";
    c.signature.endpoint = static_cast<std::uint16_t>(1 + i % 8);
    c.signature.transferType = TransferType::interrupt;
    c.signature.length = 32;
    c.representative = Bytes(32, static_cast<std::uint8_t>(i));
    c.payloadKnown = true;
    c.distinctPayloads = 1;
    c.actionEvents = {static_cast<std::uint64_t>(i + 1)};
    CorrelationResult r;
    r.cluster = c;
    r.label = "LED ON";
    r.markersWithLabel = 4;
    r.markersHit = {UUID::random()};
    r.medianOffset = 0.12;
    r.score = 1.5;
    r.status = VerificationStatus::observed;
    report.clusters.push_back(std::move(c));
    report.correlations.push_back(std::move(r));
  }
  return report;
}

void BM_TablesOfTenThousandClusters(benchmark::State& state) {
  testing::AppModelWorld world;
  ui::SignalAnalyzerView view(*world.model);
  view.resize(1200, 820);
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  QApplication::processEvents();
  const AnalysisReport report = bigReport();
  QTableView* candidates = view.table(az::ResultTab::candidates);
  QTableView* clusters = view.table(az::ResultTab::clusters);
  clusters->resize(candidates->size());
  QImage image(candidates->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    // A finished analysis's report is moved in, not copied.
    state.PauseTiming();
    AnalysisReport next = report;
    state.ResumeTiming();
    az::applyReport(view.runner().state(), std::move(next));
    view.refresh();
    candidates->viewport()->render(&image);
    clusters->viewport()->render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["rows"] = static_cast<double>(candidates->model()->rowCount());
}
BENCHMARK(BM_TablesOfTenThousandClusters)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_analyzer

POLLWICK_WIDGET_BENCHMARK_MAIN()
