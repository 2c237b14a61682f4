// The hex viewer's costs: painting a 1360×860 viewport of the hex view at the
// start and the end of 16 MiB and over 1 KiB (target: under 4 ms each), and
// the hex inspector's search over 1 MiB (target: under 5 ms), both the
// search alone and the whole refresh a typed query causes. Runs offscreen.

#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>

#include "bench_support.hpp"
#include "pollwick/app_ui_kit/hex_inspector_model.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/ui_kit/hex_inspector.hpp"
#include "pollwick/ui_kit/hex_view.hpp"

namespace pollwick::bench_ui_hex {

std::shared_ptr<const Bytes> payload(std::size_t size) {
  auto bytes = std::make_shared<Bytes>(size);
  std::uint32_t state = 0x12345678u;
  for (auto& b : *bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

// Paints the whole viewport into an image once per iteration: the view's
// own paint code over every visible row, with a selection, matches and
// differing bytes in view.
void paintViewport(benchmark::State& state, std::size_t size, bool atEnd) {
  ui::HexView view;
  view.resize(1360, 860);
  const auto bytes = payload(size);
  const auto n = static_cast<std::int64_t>(size);
  const std::int64_t focus = atEnd ? n - 200 : 100;
  std::vector<HexRange> matches;
  for (std::int64_t i = focus - 96; i < focus + 400 && i < n; i += 37) {
    if (i >= 0) matches.push_back({i, std::min(n, i + 3)});
  }
  std::vector<std::int64_t> differing;
  for (std::int64_t i = std::max<std::int64_t>(0, focus - 64); i < std::min(n, focus + 64); i += 5) differing.push_back(i);
  view.setInput({bytes, HexRange{focus, std::min(n, focus + 40)}, std::nullopt, matches, differing});
  if (atEnd) view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
  view.show();
  QApplication::processEvents();
  QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    view.viewport()->render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}

void BM_PaintHexViewport_Start16MiB(benchmark::State& state) {
  paintViewport(state, bench::sized<std::size_t>(16u << 20, 64u << 10), false);
}
void BM_PaintHexViewport_End16MiB(benchmark::State& state) {
  paintViewport(state, bench::sized<std::size_t>(16u << 20, 64u << 10), true);
}
void BM_PaintHexViewport_1KiB(benchmark::State& state) { paintViewport(state, 1024, false); }
BENCHMARK(BM_PaintHexViewport_Start16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintHexViewport_End16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintHexViewport_1KiB)->Unit(benchmark::kMillisecond);

// The search a query costs: parse, then every match up to the limit.
void BM_InspectorSearch1MiB(benchmark::State& state) {
  const auto bytes = payload(bench::sized<std::size_t>(1u << 20, 16u << 10));
  for (auto _ : state) {
    const auto pattern = HexInspectorModel::pattern("A5 ?? 01", false);
    const auto matches = HexInspectorModel::matchRanges(*bytes, pattern);
    benchmark::DoNotOptimize(matches.data());
  }
}
BENCHMARK(BM_InspectorSearch1MiB)->Unit(benchmark::kMillisecond);

// The whole refresh of an inspector when the query changes: search, counts,
// the view's new input and the reading row.
void BM_InspectorQuery1MiB(benchmark::State& state) {
  Settings settings(std::filesystem::path("/nonexistent-pollwick-bench/settings.json"),
                    std::make_shared<ManualExecutor>());
  ui::HexInspector inspector(settings);
  inspector.resize(1360, 860);
  inspector.setPayload({payload(bench::sized<std::size_t>(1u << 20, 16u << 10)), payload(1u << 10), "other", {}});
  inspector.show();
  QApplication::processEvents();
  auto* query = inspector.findChild<QLineEdit*>(QStringLiteral("query"));
  int flip = 0;
  for (auto _ : state) {
    const QString text = (flip++ % 2) ? QStringLiteral("A5 ?? 01") : QStringLiteral("A5 ?? 02");
    query->setText(text);
    Q_EMIT query->textEdited(text);
  }
}
BENCHMARK(BM_InspectorQuery1MiB)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_hex

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
