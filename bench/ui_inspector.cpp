// The transfer grid over a full live store of 250,000 transfers, offscreen:
// - data() of 50 rows by 12 columns, the text and colour the delegate asks
//   for (target: under 0.5 ms);
// - painting a 1360×700 grid scrolled to the middle of the 250,000 rows
//   (under 16 ms), beside the same grid over 1,000 rows (within 1.5 times).

#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>

#include "bench_support.hpp"
#include "inspector_transfers.hpp"
#include "pollwick/app_inspector/inspector_cache.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/ui_inspector/transfer_grid.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_inspector {

struct Shown {
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  Settings settings{std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "settings.json", executor};
  std::unique_ptr<CaptureStore> store;
  InspectorCache cache;
  ui::TransferGrid grid{settings};

  explicit Shown(std::int64_t count) : store(bench::InspectorTransfers().store(count)) {
    cache.refresh(std::nullopt, *store, {}, {});
    grid.setInput({cache.events(), cache.stamp(), std::nullopt, std::nullopt, std::nullopt});
    grid.resize(1360, 700);
    // Laid out but never exposed: the only paints are the ones measured.
    grid.setAttribute(Qt::WA_DontShowOnScreen);
    grid.show();
    QApplication::processEvents();
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum() / 2);
    QApplication::processEvents();
  }
};

void BM_Data50RowsBy12Columns(benchmark::State& state) {
  Shown shown(bench::sized<std::int64_t>(250000, 5000));
  QAbstractItemModel* model = shown.grid.model();
  const int first = model->rowCount() / 2;
  std::int64_t characters = 0;
  for (auto _ : state) {
    for (int row = first; row < first + 50; ++row) {
      for (int column = 0; column < 12; ++column) {
        const QModelIndex index = model->index(row, column);
        characters += model->data(index, Qt::DisplayRole).toString().size();
        benchmark::DoNotOptimize(model->data(index, Qt::ForegroundRole));
      }
    }
  }
  state.counters["chars_per_pass"] = static_cast<double>(characters) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Data50RowsBy12Columns)->Unit(benchmark::kMicrosecond);

void paint(benchmark::State& state, std::int64_t rows) {
  Shown shown(rows);
  QImage image(shown.grid.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    shown.grid.render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["top_row"] = shown.grid.rowAt(0);
}

void BM_PaintMiddleOf250000(benchmark::State& state) { paint(state, bench::sized<std::int64_t>(250000, 5000)); }
BENCHMARK(BM_PaintMiddleOf250000)->Unit(benchmark::kMillisecond);

void BM_PaintOver1000(benchmark::State& state) { paint(state, 1000); }
BENCHMARK(BM_PaintOver1000)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_inspector

POLLWICK_WIDGET_BENCHMARK_MAIN()
