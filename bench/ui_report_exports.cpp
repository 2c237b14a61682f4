// The report studio's "PDF…" export of the communication report of a
// capture of 4,000 transfers, which lists the studio's 500 transfers (target:
// under 200 ms; exports run on the main thread). BM_ExportPDF times the
// button's whole work with the save panel answered at once: the render at
// A4 and the atomic write; BM_RenderPDF the render alone, BM_PageCount its
// layout pass alone (the preview's page count). Runs offscreen
// with temporary XDG folders.

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QPushButton>

#include "app_model_world.hpp"
#include "pollwick/reporting/report_builder.hpp"
#include "pollwick/reporting/report_pdf.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_reports/report_exports_section.hpp"
#include "transfer_builders.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_report_exports {

ReportDocument communicationReport() {
  std::vector<TransferPointer> events;
  for (std::uint64_t i = 0; i < 4000; ++i) {
    const bool in = i % 2 == 1;
    events.push_back(testing::labTransfer(i + 1, static_cast<double>(i) * 0.001, "usb:1-2:1209:0001",
                                          in ? 0x81 : 0x01, in ? testing::IN : testing::OUT,
                                          Bytes(32, static_cast<std::uint8_t>(i))));
  }
  const CaptureDocument capture = CaptureDocument::make(UUID::random(), "bench", CaptureDocument::Role::live,
                                                        Date::fromUnixSeconds(1'800'000'000), "Pollwick bench", {}, {},
                                                        std::move(events), {}, 0, {});
  const ReportDeviceInfo device{"Bench device", 0x1209, 0x0001, std::nullopt, std::nullopt, {}};
  return ReportBuilder::communicationReport(capture, std::nullopt, device, ReportBuilder::studioTransferLimit,
                                            {{{"Host", "Linux"}}, "1.0", {"Made for the benchmark."}, Date::fromUnixSeconds(1'800'000'000)});
}

// Answers every save panel with one file.
class SaveTo final : public ui::Dialogs {
 public:
  explicit SaveTo(std::filesystem::path file) : file_(std::move(file)) {}
  void chooseSave(QWidget*, const ui::SaveRequest&, PathAnswer answer) override { answer(file_); }
  void chooseOpen(QWidget*, ui::FileKind, const QString&, PathAnswer answer) override { answer(std::nullopt); }
  void alert(QWidget*, const QString&, const QString&) override {}
  void chooseFolder(QWidget*, const ui::FolderRequest&, PathAnswer answer) override { answer(std::nullopt); }
  void ask(QWidget*, const ui::Question&, Answer answer) override { answer(false); }
  void askToSaveChanges(QWidget*, const ui::SaveChangesQuestion&, SaveChangesAnswerHandler answer) override {
    answer(ui::SaveChangesAnswer::cancel);
  }
  void showCopyableText(QWidget*, const QString&, const QString&, const QString&) override {}

 private:
  std::filesystem::path file_;
};

void BM_ExportPDF(benchmark::State& state) {
  testing::AppModelWorld world;
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "pollwick-bench-report.pdf";
  SaveTo dialogs(file);
  world.model->lab().reports.report.set(communicationReport());
  ui::ReportExportsSection section(*world.model, dialogs);
  QPushButton* pdf = section.button(ReportExports::SingleFile::pdf);
  for (auto _ : state) pdf->click();
  state.counters["pages"] = ReportPDFRenderer::pageCount(*world.model->lab().reports.report(), ReportPageSize::a4);
  state.counters["KiB"] = static_cast<double>(std::filesystem::file_size(file)) / 1024;
  std::filesystem::remove(file);
}
BENCHMARK(BM_ExportPDF)->Unit(benchmark::kMillisecond);

void BM_RenderPDF(benchmark::State& state) {
  const ReportDocument report = communicationReport();
  for (auto _ : state) benchmark::DoNotOptimize(ReportPDFRenderer::render(report, ReportPageSize::a4));
}
BENCHMARK(BM_RenderPDF)->Unit(benchmark::kMillisecond);

void BM_PageCount(benchmark::State& state) {
  const ReportDocument report = communicationReport();
  for (auto _ : state) benchmark::DoNotOptimize(ReportPDFRenderer::pageCount(report, ReportPageSize::a4));
}
BENCHMARK(BM_PageCount)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_report_exports

POLLWICK_WIDGET_BENCHMARK_MAIN()
