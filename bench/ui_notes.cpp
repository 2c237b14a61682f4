// The note preview: parseMarkdownBlocks over 1 MiB and 16 MiB of notes in
// the same run (targets: the larger within 20 times the smaller, under
// 50 ms per MiB; the counter s_per_MiB shows it), and one keystroke's
// preview refresh in a 100 KiB note (target: under 16 ms): the preview is
// given the text with one character more, then without it, each time parsed
// whole, rebuilt where it changed and drawn. Runs offscreen.

#include <string>

#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>

#include "pollwick/app_ui_kit/markdown_blocks.hpp"
#include "pollwick/ui_kit/markdown_preview.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_notes {

// A note of about `bytes` bytes with every block kind and some inline text.
std::string note(std::size_t bytes) {
  static const std::string section =
      "## Frame 12\n"
      "\n"
      "The vendor request **0x42** answers with the *firmware* version; see `GET_STATUS` and "
      "[the log](https://example.com/log).\n"
      "Second line of the same paragraph.\n"
      "\n"
      "- 64-byte frames on EP 0x01 OUT\n"
      "- the first byte is a sequence number\n"
      "1. send the header\n"
      "2) wait for the status\n"
      "> The checksum covers the payload only.\n"
      "---\n"
      "```c\n"
      "struct frame { uint8_t seq; uint8_t payload[63]; };\n"
      "```\n"
      "\n";
  std::string out;
  out.reserve(bytes + section.size());
  while (out.size() < bytes) out += section;
  return out;
}

void BM_ParseMarkdownBlocks(benchmark::State& state) {
  const std::size_t mebibytes = static_cast<std::size_t>(state.range(0));
  const std::string text = note(mebibytes << 20);
  for (auto _ : state) {
    auto blocks = parseMarkdownBlocks(text);
    benchmark::DoNotOptimize(blocks.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  // Seconds per MiB (shown with its prefix: "9.7m" is 9.7 ms).
  state.counters["s_per_MiB"] = benchmark::Counter(static_cast<double>(mebibytes),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseMarkdownBlocks)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_KeystrokePreviewRefresh(benchmark::State& state) {
  const std::string text = note(100 << 10);
  std::string typed = text;
  typed.insert(text.size() / 2, "x");
  ui::MarkdownPreview preview;
  preview.resize(600, 800);
  preview.setAttribute(Qt::WA_DontShowOnScreen);
  preview.show();
  preview.setText(text);
  QApplication::processEvents();
  bool longer = false;
  for (auto _ : state) {
    longer = !longer;
    preview.setText(longer ? typed : text);
    preview.view()->viewport()->repaint();
  }
  state.counters["blocks"] = static_cast<double>(preview.blocks().size());
}
BENCHMARK(BM_KeystrokePreviewRefresh)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_notes

POLLWICK_WIDGET_BENCHMARK_MAIN()
