// The descriptor workspace over a 64 KiB HID report descriptor (the bytes of
// bench_descriptor_parser): the parser's walk alone, the workspace taking a
// new buffer (decode, tree rows, issue rows, byte summary, field rows and
// hex input), and a choice made afterwards by clicking bytes in two items
// (the decode cache hits), with and without the repaint it causes. The
// analysis a new buffer replaces is freed on the next turn, outside the
// figure. Targets: the new buffer's rows within 2 times the walk measured
// in the same run (the "ratio" counter; "ratio_painted" adds the repaint of
// the whole pane), a choice under 4 ms.
// Runs offscreen with temporary XDG folders.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>

#include "app_model_world.hpp"
#include "descriptor_buffers.hpp"
#include "pollwick/ui_devices/descriptor_workspace_view.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_descriptors {

// Two buffers of the same size that differ in their last item, so that each
// new one is decoded afresh.
DescriptorBlob blob(int variant) {
  DescriptorBlob b;
  b.title = "HID Report (Interface 0)";
  b.kind = DescriptorBufferKind::hidReport;
  b.bytes = bench_buffers::reportDescriptor();
  b.bytes.back() = variant == 0 ? 0xC0 : 0xC1;
  return b;
}

// Seconds per walk of the bytes, the median of a few timed runs.
double walkSeconds() {
  const Bytes& bytes = bench_buffers::reportDescriptor();
  std::vector<double> runs;
  for (int i = 0; i < 7; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto analysis = DescriptorParser::parse(bytes, DescriptorBufferKind::hidReport);
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(analysis.descriptors.data());
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

void BM_ParserWalk64KiB(benchmark::State& state) {
  const Bytes& bytes = bench_buffers::reportDescriptor();
  for (auto _ : state) {
    auto analysis = DescriptorParser::parse(bytes, DescriptorBufferKind::hidReport);
    benchmark::DoNotOptimize(analysis.descriptors.data());
  }
  state.counters["items"] =
      static_cast<double>(DescriptorParser::parse(bytes, DescriptorBufferKind::hidReport).allDescriptors().size());
}
BENCHMARK(BM_ParserWalk64KiB)->Unit(benchmark::kMillisecond);

void BM_WorkspaceNewBuffer64KiB(benchmark::State& state) {
  testing::AppModelWorld world;
  ui::DescriptorWorkspace workspace(*world.model, blob(0), std::nullopt);
  workspace.resize(1200, 800);
  workspace.setAttribute(Qt::WA_DontShowOnScreen);
  workspace.show();
  QApplication::processEvents();
  const double walk = walkSeconds();
  const DescriptorBlob blobs[2] = {blob(0), blob(1)};
  int variant = 0;
  double spent = 0;
  double built = 0;
  for (auto _ : state) {
    variant = 1 - variant;
    const auto start = std::chrono::steady_clock::now();
    workspace.setBlob(blobs[variant], std::nullopt);
    built += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    QCoreApplication::sendPostedEvents();
    spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The replaced analysis is freed on the next turn, outside the figure.
    state.PauseTiming();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["walk_ms"] = walk * 1000.0;
  // Rows built (decode, tree, issues, fields, hex input), then with the
  // repaint of the whole pane as well.
  state.counters["ratio"] = built / n / walk;
  state.counters["ratio_painted"] = spent / n / walk;
  state.counters["decodes"] = static_cast<double>(workspace.choice().decodeCount());
}
BENCHMARK(BM_WorkspaceNewBuffer64KiB)->Unit(benchmark::kMillisecond);

// Alternately clicks a byte of the first keyboard collection's Report Size
// item and one of the last block's vendor feature item (different
// descriptors each time), repainting after each click when told to.
void chooseByClicks(benchmark::State& state, bool repaint) {
  testing::AppModelWorld world;
  ui::DescriptorWorkspace workspace(*world.model, blob(0), std::nullopt);
  workspace.resize(1200, 800);
  workspace.setAttribute(Qt::WA_DontShowOnScreen);
  workspace.show();
  QApplication::processEvents();
  const std::int64_t size = static_cast<std::int64_t>(workspace.blob().bytes.size());
  const std::int64_t offsets[2] = {16, size - 40};
  const std::int64_t decodes = workspace.choice().decodeCount();
  int turn = 0;
  for (auto _ : state) {
    workspace.selectAt(offsets[turn]);
    turn = 1 - turn;
    if (repaint) QCoreApplication::sendPostedEvents();
  }
  state.counters["decodes"] = static_cast<double>(workspace.choice().decodeCount() - decodes);
}

void BM_WorkspaceChoiceCached64KiB(benchmark::State& state) { chooseByClicks(state, true); }
BENCHMARK(BM_WorkspaceChoiceCached64KiB)->Unit(benchmark::kMillisecond);

// The same choice without the repaint: the model's rules and the widgets'
// new contents alone.
void BM_WorkspaceChoiceWithoutPaint64KiB(benchmark::State& state) { chooseByClicks(state, false); }
BENCHMARK(BM_WorkspaceChoiceWithoutPaint64KiB)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_descriptors

POLLWICK_WIDGET_BENCHMARK_MAIN()
