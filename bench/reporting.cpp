// The report renderers on a document of one 500-row table and 10 charts of
// 121 points (BM_MarkdownAndHTML: both texts, one after the other), and the
// PNG of one 121-point chart at 640 × 320 points, scale 2 (BM_ChartPNG),
// beside cairo's own PNG writer on a white 1280 × 640 image of the same kind
// (BM_CairoPNGWriterBlank): the encoding is most of the chart's time.
// BM_CaptureReports builds the Communication and the Performance report of
// one capture of 250,000 transfers (four endpoints, some statuses and
// durations missing), reporting ns per event and the process's peak memory
// before and after (getrusage's maxrss; the capture itself is most of it).
// BM_WriteFolder writes the report folder of a document shaped like the
// Communication report of a 250,000-event capture (a 500-row table of nine
// columns, a 121-point chart), with the PDF, PNG, HTML and CSV stages also
// timed apart (ms counters); BM_PDFTableLayout lays out a 500 × 9 table,
// reporting rows per second.
// POLLWICK_BENCH_SMOKE=1 shrinks the table to 50 rows and the capture to
// 5,000 transfers.

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/reporting/chart_renderer.hpp"
#include "pollwick/reporting/report_folder.hpp"
#include "pollwick/reporting/report_pdf.hpp"
#include "pollwick/reporting/report_builder.hpp"
#include "pollwick/reporting/report_renderer.hpp"

namespace pollwick {
namespace {

ReportChart chart(int index) {
  ReportSeries series{fmt::format("IN 0x8{} interrupt", index % 8), {}, {}};
  for (int i = 0; i <= 120; ++i) {
    series.x.push_back(i * 0.25);
    series.y.push_back(10 + 5 * std::sin(i * 0.1 + index));
  }
  return {fmt::format("latency_{}", index), "Latency <ms> & jitter", "time (s)", "delay (ms)", {series}};
}

ReportDocument document() {
  ReportTable table{"transfers", "Transfers", {"#", "Time", "Endpoint", "Length", "Data"}, {}, "All of them."};
  const int rows = bench::sized(500, 50);
  for (int i = 0; i < rows; ++i) {
    table.rows.push_back({std::to_string(i), fmt::format("{:.6f}", i * 0.001), "0x81 IN", "8",
                          "01 02 03 04 05 06 07 08 | <b>"});
  }
  std::vector<ReportBlock> blocks{ReportBlock::paragraph("Traffic of one device."), ReportBlock::table(table)};
  for (int i = 0; i < 10; ++i) blocks.push_back(ReportBlock::chart(chart(i)));
  return ReportDocument::make(UUID{}, ReportKind::communication, std::nullopt, Date{}, "1.0",
                              {{"capture", "session.pollwickcapture", std::nullopt, ""}}, {{"Host", "Linux"}},
                              ReportDeviceInfo{"Keyboard", 0x046D, 0xC52B, std::nullopt, std::nullopt, {}},
                              {"Only HID traffic."}, "A summary.", {{"Traffic", blocks}});
}

void BM_MarkdownAndHTML(benchmark::State& state) {
  const ReportDocument d = document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string markdown = ReportRenderer::markdown(d);
    const std::string html = ReportRenderer::html(d);
    bytes = markdown.size() + html.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MarkdownAndHTML)->Unit(benchmark::kMillisecond);

void BM_ChartPNG(benchmark::State& state) {
  const ReportChart c = chart(0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto png = ReportChartRenderer::pngData(c, 640, 320, 2);
    if (!png) {
      state.SkipWithError("no PNG");
      return;
    }
    bytes = png->size();
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ChartPNG)->Unit(benchmark::kMillisecond);

long maxResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

CaptureDocument benchCapture(int count) {
  CaptureDocument c;
  c.name = "bench";
  c.role = CaptureDocument::Role::live;
  c.generator = "Pollwick bench";
  c.sources = {CaptureSourceKind::interfaceMonitor};
  c.events.reserve(static_cast<std::size_t>(count));
  const SharedText key("usb:1-2:1234:5678");
  const SharedText label("Bench device");
  for (int i = 0; i < count; ++i) {
    auto e = std::make_shared<TransferEvent>();
    e->id = static_cast<std::uint64_t>(i + 1);
    // Mostly in order, with every 16th transfer a little late, as pipes deliver.
    e->timestamp = i * 0.0004 - (i % 16 == 0 ? 0.003 : 0.0);
    e->deviceKey = key;
    e->deviceLabel = label;
    e->direction = i % 2 ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;
    e->transferType = i % 4 < 2 ? TransferType::interrupt : TransferType::bulk;
    e->endpointAddress = static_cast<std::uint8_t>((i % 2 ? 0x80 : 0x00) | (1 + i % 4));
    e->actualLength = std::int64_t{64};
    e->payload = PayloadState::captured(Bytes(16, static_cast<std::uint8_t>(i)), 64);
    e->status = i % 97 ? CompletionStatus::success : CompletionStatus::stall;
    if (i % 5) e->duration = 0.0001 + (i % 13) * 0.00001;
    c.events.push_back(std::move(e));
  }
  return c;
}

void BM_CaptureReports(benchmark::State& state) {
  const int count = bench::sized(250000, 5000);
  const CaptureDocument capture = benchCapture(count);
  const ReportDeviceInfo device{"Bench device", 0x1234, 0x5678, std::nullopt, std::nullopt, {}};
  const long before = maxResidentKiB();
  for (auto _ : state) {
    ReportFrame frame{{{"Host", "Linux"}}, "1.0", {}, Date{}};
    auto communication = ReportBuilder::communicationReport(capture, std::nullopt, device,
                                                            ReportBuilder::studioTransferLimit, frame);
    auto performance = ReportBuilder::performanceReport(capture, std::nullopt, device, std::move(frame));
    benchmark::DoNotOptimize(communication);
    benchmark::DoNotOptimize(performance);
  }
  state.counters["events"] = count;
  state.counters["ns_per_event"] =
      benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_MiB_before"] = static_cast<double>(before) / 1024;
  state.counters["peak_MiB_after"] = static_cast<double>(maxResidentKiB()) / 1024;
}
BENCHMARK(BM_CaptureReports)->Unit(benchmark::kMillisecond);

cairo_status_t count(void* closure, const unsigned char*, unsigned int length) {
  *static_cast<std::size_t*>(closure) += length;
  return CAIRO_STATUS_SUCCESS;
}

void BM_CairoPNGWriterBlank(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 640);
    cairo_t* context = cairo_create(surface);
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_paint(context);
    cairo_destroy(context);
    bytes = 0;
    cairo_surface_write_to_png_stream(surface, count, &bytes);
    cairo_surface_destroy(surface);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CairoPNGWriterBlank)->Unit(benchmark::kMillisecond);

ReportDocument communicationShaped() {
  ReportTable table{"transfers", "Transfers",
                    {"#", "Time (s)", "Endpoint", "Type", "Direction", "Length", "Status", "Duration (ms)", "Data"},
                    {}, "The first 500 transfers."};
  const int rows = bench::sized(500, 50);
  for (int i = 0; i < rows; ++i) {
    table.rows.push_back({std::to_string(i + 1), fmt::format("{:.6f}", i * 0.0004), "0x81", "interrupt", "IN", "64",
                          "success", "0.120", "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"});
  }
  return ReportDocument::make(UUID{}, ReportKind::communication, std::nullopt, Date{}, "1.0",
                              {{"capture", "session.pollwickcapture", std::nullopt, ""}}, {{"Host", "Linux"}},
                              ReportDeviceInfo{"Keyboard", 0x046D, 0xC52B, std::nullopt, std::nullopt, {}},
                              {"Only HID traffic."}, "A summary.",
                              {{"Traffic", {ReportBlock::paragraph("Traffic of one device."),
                                            ReportBlock::chart(chart(0)), ReportBlock::table(table)}}});
}

double millisecondsOf(const auto& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_WriteFolder(benchmark::State& state) {
  const ReportDocument d = communicationShaped();
  const std::filesystem::path folder = makePrivateTemporaryFolder("pollwick-bench-report");
  for (auto _ : state) benchmark::DoNotOptimize(ReportRenderer::writeFolder(d, folder / "out", ReportPageSize::a4));
  std::filesystem::remove_all(folder);
  const ReportChart c = d.charts().front();
  state.counters["pdf_ms"] = millisecondsOf([&] { benchmark::DoNotOptimize(ReportPDFRenderer::render(d, ReportPageSize::a4)); });
  state.counters["png_ms"] = millisecondsOf([&] { benchmark::DoNotOptimize(ReportChartRenderer::pngData(c, 640, 320, 2)); });
  state.counters["html_ms"] = millisecondsOf([&] { benchmark::DoNotOptimize(ReportRenderer::html(d)); });
  state.counters["csv_ms"] = millisecondsOf([&] { benchmark::DoNotOptimize(ReportRenderer::csvTables(d)); });
}
BENCHMARK(BM_WriteFolder)->Unit(benchmark::kMillisecond);

void BM_PDFTableLayout(benchmark::State& state) {
  const ReportTable table = *communicationShaped().sections.front().blocks.back().tableValue();
  for (auto _ : state) {
    ReportPDFRenderer::TextMeasurer measurer;
    ReportPDFRenderer::Cursor cursor;
    cursor.size = ReportPageSizes::size(ReportPageSize::a4);
    ReportPDFRenderer::addTable(cursor, measurer, &table.columns, table.rows, false, 7.5);
    benchmark::DoNotOptimize(cursor.pages.size());
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(table.rows.size()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PDFTableLayout)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pollwick
