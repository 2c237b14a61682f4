// The live signal monitor over a full live store of 250,000 transfers on 16
// streams, offscreen, ten metrics, a 10 s window, a 1200×700 graph:
// - one live tick: 40 transfers drained in, then the monitor's refresh (the
//   graph's frame, the table's rows, the statistics line, the inspector)
//   and the graph painted (target: under 12 ms);
// - the statistics line of an 8-hour capture of 20 streams (under 0.1 ms),
//   with the capture's `totals` over every bucket measured beside it.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include "app_model_world.hpp"
#include "bench_support.hpp"
#include "inspector_transfers.hpp"
#include "pollwick/ui_inspector/timeline_canvas.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_monitor/monitor_view.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_monitor {

std::int64_t fullCount() { return bench::sized<std::int64_t>(Lab::liveCapacity, 5000); }

void BM_LiveTick(benchmark::State& state) {
  testing::AppModelWorld world;
  Lab& lab = world.model->lab();
  bench::InspectorTransfers transfers;
  lab.live().append(transfers.batch(static_cast<std::size_t>(fullCount())));
  lab.liveRevision.set(lab.live().revision());
  ui::QtDialogs dialogs;
  ui::LiveSignalMonitorView view(*world.model, dialogs);
  view.resize(1240, 1100);
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  QApplication::processEvents();
  view.graph()->resize(1200, 700);
  QImage image(1200, 700, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    lab.live().append(transfers.batch(40));
    lab.liveRevision.set(lab.live().revision());
    // The window ends at the newest transfer, as following does at now.
    view.mutableState().pausedAt = lab.live().lastTimestamp();
    view.refresh();
    view.graph()->canvas()->render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["streams"] = static_cast<double>(lab.live().streams().size());
  state.counters["rows"] = static_cast<double>(view.tableModel()->rowCount());
}
BENCHMARK(BM_LiveTick)->Unit(benchmark::kMillisecond);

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

}  // namespace pollwick::bench_ui_monitor

POLLWICK_WIDGET_BENCHMARK_MAIN()
