// The live signal monitor over a full live store of 250,000 transfers on 16
// streams, offscreen, ten metrics, a 10 s window, a 1200×700 graph:
// - one live tick: 40 transfers drained in, then the monitor's refresh (the
//   graph's frame, the table's rows, the statistics line, the inspector)
//   and the graph painted (target: under 12 ms);
// - the statistics line of an 8-hour capture of 20 streams (under 0.1 ms),
//   with the capture's `totals` over every bucket measured beside it;
// - the exports: the metric series as CSV and SVG of 500 buckets × ten
//   metrics (under 2 ms each), the canvas as PNG at 1600×900 and as PDF
//   (under 150 ms each), and how long the transfers CSV and the capture
//   document of the full store hold the main thread (under 50 ms each), the
//   worker's write reported beside it ("write_ms");
// - the open monitor left idle (live, following, no source running, nothing
//   new) for a fixed interval: its wake-ups a second (timer events and
//   paints in the process, "wakeups_per_s"; target: at most one) and the
//   context switches of all the process's threads, the painting pool's
//   included ("switches_per_s").

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <filesystem>
#include <random>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QImage>

#include "app_model_world.hpp"
#include "bench_support.hpp"
#include "inspector_transfers.hpp"
#include "no_dialogs.hpp"
#include "pollwick/app_inspector/timeline_exports.hpp"
#include "pollwick/ui_inspector/timeline_canvas.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_monitor/monitor_view.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_monitor {

std::int64_t fullCount() { return bench::sized<std::int64_t>(Lab::liveCapacity, 5000); }

// A monitor over the full live store, shown offscreen.
struct MonitorWorld {
  MonitorWorld(ui::Dialogs& dialogs, QSize size) : view(*world.model, dialogs) {
    Lab& lab = world.model->lab();
    lab.live().append(transfers.batch(static_cast<std::size_t>(fullCount())));
    lab.liveRevision.set(lab.live().revision());
    view.resize(size);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    QApplication::processEvents();
    QApplication::processEvents();
  }
  // 40 transfers drained in; the window ends at the newest, as following
  // does at now.
  void tick() {
    Lab& lab = world.model->lab();
    lab.live().append(transfers.batch(40));
    lab.liveRevision.set(lab.live().revision());
    view.mutableState().pausedAt = lab.live().lastTimestamp();
    view.refresh();
  }
  testing::AppModelWorld world;
  bench::InspectorTransfers transfers;
  ui::LiveSignalMonitorView view;
};

void BM_LiveTick(benchmark::State& state) {
  ui::QtDialogs dialogs;
  MonitorWorld w(dialogs, QSize(1240, 1100));
  w.view.graph()->resize(1200, 700);
  QImage image(1200, 700, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    w.tick();
    w.view.graph()->canvas()->render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["streams"] = static_cast<double>(w.world.model->lab().live().streams().size());
  state.counters["rows"] = static_cast<double>(w.view.tableModel()->rowCount());
}
BENCHMARK(BM_LiveTick)->Unit(benchmark::kMillisecond);

// The same tick without the graph's painting (the drain, the frame, the
// table, the statistics, the inspector), to tell the monitor's share from
// the canvas's.
void BM_LiveTickWithoutPaint(benchmark::State& state) {
  ui::QtDialogs dialogs;
  MonitorWorld w(dialogs, QSize(1240, 1100));
  w.view.graph()->resize(1200, 700);
  for (auto _ : state) w.tick();
}
BENCHMARK(BM_LiveTickWithoutPaint)->Unit(benchmark::kMillisecond);

// Eight hours of one transfer a second on each of 20 streams (the ring
// keeps the newest 10,000; the buckets keep every second).
const CaptureStore& eightHours() {
  static const auto store = [] {
    auto s = std::make_unique<CaptureStore>(10000);
    const int seconds = bench::sized(8 * 3600, 600);
    for (int t = 0; t < seconds; t += 60) {
      std::vector<TransferEvent> batch;
      for (int k = t; k < t + 60; ++k) {
        for (int stream = 0; stream < 20; ++stream) {
          TransferEvent e;
          e.timestamp = k + stream * 0.01;
          e.deviceKey = stream < 10 ? "a" : "b";
          e.deviceLabel = stream < 10 ? "A" : "B";
          e.direction = stream % 2 ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;
          e.endpointAddress = static_cast<std::uint8_t>((stream % 10 / 2 + 1) | (stream % 2 ? 0x80 : 0));
          e.actualLength = 64;
          batch.push_back(std::move(e));
        }
      }
      s->append(std::move(batch));
    }
    return s;
  }();
  return *store;
}

void BM_StatsLineOf8Hours20Streams(benchmark::State& state) {
  const CaptureStore& store = eightHours();
  for (auto _ : state) benchmark::DoNotOptimize(monitor::statsLine(store));
  state.counters["streams"] = static_cast<double>(store.streams().size());
}
BENCHMARK(BM_StatsLineOf8Hours20Streams)->Unit(benchmark::kMicrosecond);

void BM_TotalsOverEveryBucketOf8Hours20Streams(benchmark::State& state) {
  const CaptureStore& store = eightHours();
  for (auto _ : state) benchmark::DoNotOptimize(store.totals(std::nullopt, SignalFilter{}));
}
BENCHMARK(BM_TotalsOverEveryBucketOf8Hours20Streams)->Unit(benchmark::kMicrosecond);


// ---- Exports ----

MetricSeries fiveHundredBuckets() {
  std::mt19937 random(3);
  MetricSeries series;
  for (SignalMetric metric : allSignalMetrics) {
    auto& values = series[metric];
    for (int i = 0; i < 500; ++i) {
      if (i % 7 == 3) {
        values.emplace_back();
      } else {
        values.emplace_back(static_cast<double>(random() % 5'000'000) / 7.0);
      }
    }
  }
  return series;
}

void BM_SeriesCSV500Buckets10Metrics(benchmark::State& state) {
  const MetricSeries series = fiveHundredBuckets();
  const std::vector<SignalMetric> metrics(allSignalMetrics.begin(), allSignalMetrics.end());
  for (auto _ : state) benchmark::DoNotOptimize(timelineMetricsCSV(500, series, metrics, 1234.5, 0.02));
}
BENCHMARK(BM_SeriesCSV500Buckets10Metrics)->Unit(benchmark::kMicrosecond);

void BM_GraphSVG500Buckets10Metrics(benchmark::State& state) {
  const MetricSeries series = fiveHundredBuckets();
  const std::vector<SignalMetric> metrics(allSignalMetrics.begin(), allSignalMetrics.end());
  std::vector<CaptureMarker> markers;
  for (int i = 0; i < 5; ++i) markers.push_back({UUID::random(), 1234.5 + i, "Marker <" + std::to_string(i) + ">", ""});
  for (auto _ : state) {
    benchmark::DoNotOptimize(timelineMetricsSVG(500, series, metrics, markers, 1234.5, 0.02, 1200));
  }
}
BENCHMARK(BM_GraphSVG500Buckets10Metrics)->Unit(benchmark::kMicrosecond);

// Saves every chosen file into one temporary folder.
class SaveDialogs final : public ui::Dialogs {
 public:
  explicit SaveDialogs(std::filesystem::path file) : file_(std::move(file)) {}
  void chooseSave(QWidget*, const ui::SaveRequest&, PathAnswer answer) override { answer(file_); }
  void chooseOpen(QWidget*, ui::FileKind, const QString&, PathAnswer answer) override { answer(std::nullopt); }
  void alert(QWidget*, const QString& text, const QString&) override { failures.push_back(text); }
  void chooseFolder(QWidget*, const ui::FolderRequest&, PathAnswer answer) override { answer(std::nullopt); }
  void ask(QWidget*, const ui::Question&, Answer answer) override { answer(false); }
  void askToSaveChanges(QWidget*, const ui::SaveChangesQuestion&, SaveChangesAnswerHandler answer) override {
    answer(ui::SaveChangesAnswer::cancel);
  }
  void showCopyableText(QWidget*, const QString&, const QString&, const QString&) override {}
  std::vector<QString> failures;

 private:
  std::filesystem::path file_;
};

// The picture exports with the panel cancelled: the drawing and encoding.
void pictureExport(benchmark::State& state, monitor::MonitorExport kind) {
  testing::NoDialogs dialogs;
  MonitorWorld w(dialogs, QSize(1640, 1100));
  if (w.view.canvas() == nullptr) {
    state.SkipWithError("no canvas");
    return;
  }
  w.view.canvas()->resize(1600, 900);
  for (auto _ : state) w.view.onExport(kind);
  state.counters["width"] = w.view.canvas()->width();
}
void BM_PNGOfCanvas1600x900(benchmark::State& state) { pictureExport(state, monitor::MonitorExport::png); }
BENCHMARK(BM_PNGOfCanvas1600x900)->Unit(benchmark::kMillisecond);
void BM_PDFOfCanvas1600x900(benchmark::State& state) { pictureExport(state, monitor::MonitorExport::pdf); }
BENCHMARK(BM_PDFOfCanvas1600x900)->Unit(benchmark::kMillisecond);

// The main thread's part of an export of the full store (the file chosen,
// the transfers or the document taken, the write queued); the worker's
// write is timed apart.
void workerExport(benchmark::State& state, monitor::MonitorExport kind) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("pollwick-bench-export-" + std::to_string(std::random_device{}()) + ".out");
  SaveDialogs dialogs(file);
  MonitorWorld w(dialogs, QSize(1640, 1100));
  double writeSeconds = 0;
  for (auto _ : state) {
    w.view.onExport(kind);
    state.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    w.world.model->lab().waitForWrites();
    writeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    w.world.world->runReady();
    state.ResumeTiming();
  }
  state.counters["write_ms"] = writeSeconds * 1000 / static_cast<double>(state.iterations());
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
  if (!dialogs.failures.empty()) state.SkipWithError(dialogs.failures.front().toStdString().c_str());
  std::filesystem::remove(file);
}
void BM_TransfersCSVOfFullStoreMainThread(benchmark::State& state) {
  workerExport(state, monitor::MonitorExport::eventsCSV);
}
BENCHMARK(BM_TransfersCSVOfFullStoreMainThread)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_CaptureExportOfFullStoreMainThread(benchmark::State& state) {
  workerExport(state, monitor::MonitorExport::capture);
}
BENCHMARK(BM_CaptureExportOfFullStoreMainThread)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace pollwick::bench_ui_monitor

namespace pollwick::bench_ui_monitor {

// Every event of the kinds that wake a thread for the monitor's sake: timer
// events and paints, anywhere in the process.
class WakeUpCounter final : public QObject {
 public:
  WakeUpCounter() { QApplication::instance()->installEventFilter(this); }
  ~WakeUpCounter() override { QApplication::instance()->removeEventFilter(this); }
  std::int64_t count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Timer || event->type() == QEvent::Paint) ++count;
    return false;
  }
};

// Voluntary and involuntary context switches of every thread of the process.
std::int64_t contextSwitches() {
  std::int64_t total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::stoll(line.substr(line.find(':') + 1));
      }
    }
  }
  return total;
}

void BM_IdleMonitorWakeUps(benchmark::State& state) {
  testing::AppModelWorld world;
  ui::QtDialogs dialogs;
  ui::LiveSignalMonitorView view(*world.model, dialogs);
  view.resize(1240, 860);
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  const int window = bench::sized(5000, 1000);
  double wakeUps = 0;
  double switches = 0;
  for (auto _ : state) {
    WakeUpCounter counter;
    const std::int64_t before = contextSwitches();
    QEventLoop loop;
    QTimer::singleShot(window, &loop, &QEventLoop::quit);
    loop.exec();
    switches = static_cast<double>(contextSwitches() - before) * 1000.0 / window;
    // The interval's own timer left out.
    wakeUps = static_cast<double>(counter.count - 1) * 1000.0 / window;
  }
  state.counters["wakeups_per_s"] = wakeUps;
  state.counters["switches_per_s"] = switches;
}
BENCHMARK(BM_IdleMonitorWakeUps)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace pollwick::bench_ui_monitor

POLLWICK_WIDGET_BENCHMARK_MAIN()
