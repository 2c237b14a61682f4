// The transfer lanes and the timeline canvas over a full live store of
// 250,000 transfers, offscreen:
// - the lane model rebuilt from the whole list (target: under 10 ms);
// - a delta of 5,000 transfers (5,000 leave the front, 5,000 arrive): under 1 ms;
// - painting all 250,000 after fit-all at 1200×262: under 16 ms;
// - the timeline, 1200 points wide, ten metrics and sixteen endpoint rows,
//   a 60 s window: the frame built and painted (under 10 ms), and a cursor
//   move, which builds the frame again (under 10 ms).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include "bench_support.hpp"
#include "inspector_transfers.hpp"
#include "pollwick/app_inspector/inspector_cache.hpp"
#include "pollwick/app_inspector/lane_model.hpp"
#include "pollwick/ui_inspector/timeline_canvas.hpp"
#include "pollwick/ui_inspector/transfer_lanes.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_time_canvases {

const bool heapKept = bench::keepFreedMemory();

std::int64_t fullCount() { return bench::sized<std::int64_t>(250000, 5000); }

// The store's transfers as a shown list.
struct Listed {
  std::unique_ptr<CaptureStore> store;
  InspectorCache cache;
  explicit Listed(std::int64_t count) : store(bench::InspectorTransfers().store(count)) {
    cache.refresh(std::nullopt, *store, {}, {});
  }
};

void BM_LaneRebuildOf250000(benchmark::State& state) {
  Listed listed(fullCount());
  LaneModel model;
  std::int64_t revision = 0;
  for (auto _ : state) {
    model.rebuild(listed.cache.events(), ++revision);
    benchmark::DoNotOptimize(model.lanes().data());
  }
}
BENCHMARK(BM_LaneRebuildOf250000)->Unit(benchmark::kMillisecond);

void BM_LaneDeltaOf5000(benchmark::State& state) {
  const std::int64_t full = fullCount();
  constexpr std::int64_t step = 5000;
  constexpr std::int64_t steps = 40;
  // One list of full + 40 deltas' worth; each pass shows a window one delta further.
  Listed listed(full + steps * step);
  const std::span<const TransferPointer> all = listed.cache.events();
  LaneModel model;
  std::int64_t k = 0;
  std::int64_t revision = 0;
  model.rebuild(all.subspan(0, static_cast<std::size_t>(full)), ++revision);
  for (auto _ : state) {
    if (k == steps) {
      state.PauseTiming();
      k = 0;
      model.rebuild(all.subspan(0, static_cast<std::size_t>(full)), ++revision);
      state.ResumeTiming();
    }
    ++k;
    const auto window = all.subspan(static_cast<std::size_t>(k * step), static_cast<std::size_t>(full));
    if (model.update(window, ++revision, ListDelta{step, step}) != LaneModel::Step::delta) {
      state.SkipWithError("not a delta");
      break;
    }
  }
}
BENCHMARK(BM_LaneDeltaOf5000)->Unit(benchmark::kMicrosecond);

void BM_LanePaintAllOf250000(benchmark::State& state) {
  Listed listed(fullCount());
  ui::TransferLanes lanes;
  lanes.resize(1200, 262);
  lanes.setAttribute(Qt::WA_DontShowOnScreen);
  lanes.show();
  lanes.setInput({listed.cache.events(), 1, std::nullopt, std::nullopt, {}, std::nullopt});
  lanes.canvas()->model().fitAll();
  QApplication::processEvents();
  QImage image(lanes.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    lanes.canvas()->render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_LanePaintAllOf250000)->Unit(benchmark::kMillisecond);

struct Timeline {
  std::unique_ptr<CaptureStore> store = bench::InspectorTransfers().store(fullCount());
  ui::TimelineCanvas canvas;
  TimelineConfig config;
  QImage image;

  Timeline() {
    config.metrics.assign(allSignalMetrics.begin(), allSignalMetrics.end());
    config.showEndpoints = true;
    const double end = store->lastTimestamp();
    config.range = {std::max(0.0, end - 60), end};
    canvas.setStore(store.get());
    canvas.resize(1200, 22 + 10 * 44 + 16 * 13);
    canvas.setAttribute(Qt::WA_DontShowOnScreen);
    canvas.show();
    canvas.setConfig(config);
    QApplication::processEvents();
    image = QImage(canvas.size(), QImage::Format_ARGB32_Premultiplied);
  }
};

void BM_TimelineFrameAndPaint(benchmark::State& state) {
  Timeline t;
  std::int64_t rows = 0;
  for (auto _ : state) {
    ++t.config.revision;
    t.canvas.setConfig(t.config);
    t.canvas.render(&t.image);
    rows = static_cast<std::int64_t>(t.canvas.frameData()->endpointActivity.size());
    benchmark::DoNotOptimize(t.image.constBits());
  }
  state.counters["endpoint_rows"] = static_cast<double>(rows);
  state.counters["buckets"] = static_cast<double>(t.canvas.frameData()->bucketCount);
}
BENCHMARK(BM_TimelineFrameAndPaint)->Unit(benchmark::kMillisecond);

// The two parts apart: the frame alone, the painting alone.
void BM_TimelineFrameOnly(benchmark::State& state) {
  Timeline t;
  for (auto _ : state) {
    ++t.config.revision;
    t.canvas.setConfig(t.config);
    benchmark::DoNotOptimize(t.canvas.frameData());
  }
}
BENCHMARK(BM_TimelineFrameOnly)->Unit(benchmark::kMillisecond);

void BM_TimelinePaintOnly(benchmark::State& state) {
  Timeline t;
  for (auto _ : state) {
    t.canvas.render(&t.image);
    benchmark::DoNotOptimize(t.image.constBits());
  }
}
BENCHMARK(BM_TimelinePaintOnly)->Unit(benchmark::kMillisecond);

void BM_TimelineCursorMove(benchmark::State& state) {
  Timeline t;
  double x = 0;
  for (auto _ : state) {
    // The host passes the cursor back: a new configuration, a new frame,
    // and the canvas painted again.
    x = x > 1000 ? 0 : x + 7;
    t.config.cursor = t.config.range.lower + (t.config.range.upper - t.config.range.lower) * x / 1032;
    t.canvas.setConfig(t.config);
    t.canvas.render(&t.image);
    benchmark::DoNotOptimize(t.image.constBits());
  }
}
BENCHMARK(BM_TimelineCursorMove)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_time_canvases

POLLWICK_WIDGET_BENCHMARK_MAIN()
