// The Report Studio page, offscreen.
//
// The preview header of a 200-page report (its title and "<n> pages ·
// A4"), drawn again, stays under 1 ms: the page count is laid out once per
// report and page size. The first count, which lays the report out, is
// reported as the counter "first_count_ms".
//
// The Source section of the test execution kind (the items the page draws
// the "Run" picker from) over 1,000 stored runs stays under 5 ms.

#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QApplication>

#include "app_model_world.hpp"
#include "pollwick/app_reports/report_sources_section.hpp"
#include "pollwick/app_reports/report_studio.hpp"
#include "pollwick/reporting/report_pdf.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_reports/report_studio_view.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_reports {

// A communication-shaped report whose table of transfers runs to about 200
// A4 pages.
ReportDocument longReport() {
  ReportTable table{"transfers", "Transfers",
                    {"#", "Time (s)", "Endpoint", "Type", "Direction", "Length", "Status", "Duration (ms)", "Data"},
                    {}, "Every transfer."};
  for (int i = 0; i < 5'600; ++i) {
    table.rows.push_back({std::to_string(i + 1), fmt::format("{:.6f}", i * 0.0004), "0x81", "interrupt", "IN", "64",
                          "success", "0.120", "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"});
  }
  return ReportDocument::make(UUID{}, ReportKind::communication, std::nullopt, Date{}, "Pollwick 1.0",
                              {{"capture", "session.pollwickcapture", std::nullopt, ""}}, {{"Host", "Linux"}},
                              ReportDeviceInfo{"Keyboard", 0x046D, 0xC52B, std::nullopt, std::nullopt, {}},
                              {"Only HID traffic."}, "A summary.",
                              {{"Traffic", {ReportBlock::paragraph("Traffic of one device."), ReportBlock::table(table)}}});
}

void BM_PreviewHeaderOfA200PageReport(benchmark::State& state) {
  testing::AppModelWorld world;
  ReportStudioState& studio = world.model->lab().reports;
  studio.report.set(longReport());
  studio.pdf.set(Bytes{});  // the header shows while a PDF is set; its bytes aren't drawn here
  ui::QtDialogs dialogs;
  ui::ReportStudioView view(*world.model, dialogs);
  view.resize(1100, 700);
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  QApplication::processEvents();
  // The count is the render's (made off the main thread with the PDF):
  // reported as the layout it takes, then kept as a render keeps it.
  studio.report.set(std::nullopt);
  studio.report.set(longReport());
  const auto start = std::chrono::steady_clock::now();
  const int pages = ReportPDFRenderer::pageCount(*studio.report(), ReportPageSize::a4);
  state.counters["first_count_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  studio.pageCounts.keep(ReportPageSize::a4, pages);
  state.counters["pages"] = static_cast<double>(studio.pageCounts.known(ReportPageSize::a4).value_or(0));
  for (auto _ : state) view.refreshHeader();
}
BENCHMARK(BM_PreviewHeaderOfA200PageReport)->Unit(benchmark::kMillisecond);

void BM_RunOptionsOver1000Runs(benchmark::State& state) {
  testing::AppModelWorld world;
  Lab& lab = world.model->lab();
  std::vector<StoredTestRun> runs(1'000);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto& r = runs[i].result;
    r.id = UUID::random();
    r.sequenceName = "Sequence " + std::to_string(i);
    r.outcome = i % 7 == 0 ? TestRunResult::Outcome::failed : TestRunResult::Outcome::passed;
    r.startedAt = Date::fromUnixSeconds(1'797'460'000.0 - static_cast<double>(i) * 60);
  }
  lab.runs.set(std::move(runs));
  ReportStudioState& studio = lab.reports;
  ReportStudio::chooseKind(studio, ReportChoice::testExecution);
  const std::string generator = generatorText();
  // With the page's wording of dates, made afresh for each drawing.
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReportSources::section(*world.model, studio, generator, ui::listDateWords()));
  }
}
BENCHMARK(BM_RunOptionsOver1000Runs)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_reports

POLLWICK_WIDGET_BENCHMARK_MAIN()
