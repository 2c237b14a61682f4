#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "../support/scoped_environment.hpp"
#include "pollwick/app_reports/report_exports.hpp"
#include "pollwick/reporting/report_pdf.hpp"
#include "pollwick/reporting/report_renderer.hpp"
#include "report_export_samples.hpp"

namespace pollwick {
namespace {

namespace fs = std::filesystem;
using report_export_test::report;
using namespace ReportExports;

std::string text(const Bytes& data) { return std::string(data.begin(), data.end()); }

std::vector<std::string> names(const std::vector<GeneratedFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.fileName);
  return out;
}

std::uint32_t bigEndian(const Bytes& data, std::size_t at) {
  return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) |
         data[at + 3];
}

ReportRenderer::PDFMaker failingPDF() {
  return [](const ReportDocument&, ReportPageSize) -> std::vector<std::uint8_t> {
    throw ReportPDFFailure(ReportPDFError{});
  };
}

TEST(ReportExportsTest, EveryDefaultNameStartsFromTheSafeBaseName) {
  struct Case {
    std::string title;
    std::string base;
  };
  for (const Case& c : {Case{"A/B: test", "A-B- test"}, Case{"  Widget report  ", "Widget report"},
                        Case{"://", "---"}, Case{"   ", "report"}, Case{"v1.2_final-x", "v1-2_final-x"}}) {
    ReportDocument r = report("Report");
    r.title = c.title;  // a blank title can't be built, but its base name still has a rule
    EXPECT_EQ(baseName(r), c.base) << c.title;
  }
  EXPECT_EQ(singleFileName("A-B- test", SingleFile::pdf), "A-B- test.pdf");
  EXPECT_EQ(singleFileName("A-B- test", SingleFile::html), "A-B- test.html");
  EXPECT_EQ(singleFileName("A-B- test", SingleFile::markdown), "A-B- test.md");
  EXPECT_EQ(singleFileName("A-B- test", SingleFile::json), "A-B- test.json");
  const ReportDocument r = report("A/B: test", {"t"});
  EXPECT_EQ(names(csvFiles(r, baseName(r))),
            (std::vector<std::string>{"A-B- test-data_sources.csv", "A-B- test-t.csv"}));
  EXPECT_EQ(reportFolder(r, "/exports"), fs::path("/exports/A-B- test"));
}

TEST(ReportExportsTest, TheOfferCountsTheDataSourcesTableAndEverySectionTable) {
  struct Case {
    std::vector<std::string> tables;
    std::vector<std::string> charts;
    std::size_t tableCount;
    std::vector<std::string> files;
  };
  for (const Case& c : {Case{{}, {}, 1, {"R-data_sources.csv"}},
                        Case{{"transfers"}, {"latency"}, 2, {"R-data_sources.csv", "R-transfers.csv"}},
                        Case{{"t", "t", "t"}, {"a", "b"}, 4, {"R-data_sources.csv", "R-t.csv", "R-t_2.csv", "R-t_3.csv"}}}) {
    const ReportDocument r = report("R", c.tables, c.charts);
    const Offer o = offer(r);
    EXPECT_EQ(o, (Offer{"R", c.tableCount, c.charts.size()}));
    EXPECT_EQ(names(csvFiles(r, o.base)), c.files);
  }
  EXPECT_EQ(csvButtonTitle(1), "CSV (1 table)\u2026");
  EXPECT_EQ(folderMessage(csvTablesLabel), "Choose a folder for the CSV tables.");
  EXPECT_EQ(folderMessage(chartImagesLabel), "Choose a folder for the chart images.");
  // The CSV text is the table's, a formula-like cell defused, as UTF-8.
  const auto files = csvFiles(report("R", {"t"}), "R");
  EXPECT_EQ(text(files[1].data), "Time,Bytes\r\n0.000,'=1+0\r\n");
}

TEST(ReportExportsTest, ChartsGiveOnePNGAtTwiceTheSizeAndOneSVGEach) {
  const ReportDocument r = report("R", {}, {"latency", "rate"});
  const auto pngs = chartPNGFiles(r, "R");
  ASSERT_EQ(names(pngs), (std::vector<std::string>{"R-latency.png", "R-rate.png"}));
  for (const auto& png : pngs) {
    ASSERT_GT(png.data.size(), 24u);
    EXPECT_EQ(bigEndian(png.data, 16), 1280u);
    EXPECT_EQ(bigEndian(png.data, 20), 640u);
  }
  const auto svgs = chartSVGFiles(r, "R");
  ASSERT_EQ(names(svgs), (std::vector<std::string>{"R-latency.svg", "R-rate.svg"}));
  EXPECT_EQ(text(svgs[0].data).rfind("<svg", 0), 0u) << text(svgs[0].data).substr(0, 80);
  EXPECT_TRUE(chartPNGFiles(report("R"), "R").empty());
  EXPECT_TRUE(chartSVGFiles(report("R"), "R").empty());
}

TEST(ReportExportsTest, SingleFilesAreTheRenderersOutputAndAFailedPDFGivesNothing) {
  const ReportDocument r = report("Widget <report>");
  EXPECT_EQ(text(*singleFileData(r, SingleFile::html, ReportPageSize::a4)), ReportRenderer::html(r));
  EXPECT_EQ(text(*singleFileData(r, SingleFile::markdown, ReportPageSize::a4)), ReportRenderer::markdown(r));
  EXPECT_EQ(text(*singleFileData(r, SingleFile::json, ReportPageSize::a4)), ReportRenderer::json(r));
  const auto pdf = singleFileData(r, SingleFile::pdf, ReportPageSize::usLetter);
  ASSERT_TRUE(pdf);
  EXPECT_EQ(text(*pdf).rfind("%PDF-", 0), 0u);
  // The page size reaches the PDF maker.
  std::optional<ReportPageSize> asked;
  const ReportRenderer::PDFMaker spy = [&](const ReportDocument& d, ReportPageSize size) {
    asked = size;
    return ReportPDFRenderer::render(d, size);
  };
  EXPECT_TRUE(singleFileData(r, SingleFile::pdf, ReportPageSize::usLetter, spy));
  EXPECT_EQ(asked, ReportPageSize::usLetter);
  EXPECT_FALSE(singleFileData(r, SingleFile::pdf, ReportPageSize::a4, failingPDF()));
  ReportDocument broken = r;
  broken.limitations.clear();  // JSON refuses a report that breaks a rule
  EXPECT_FALSE(singleFileData(broken, SingleFile::json, ReportPageSize::a4));
}

TEST(ReportExportsTest, ProjectItemsAreTheJSONThenThePDFOrWhatCouldBeMade) {
  const ReportDocument r = report("A/B: test");
  const auto items = projectItems(r, ReportPageSize::a4);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, ResearchItemKind::results);
  EXPECT_EQ(items[0].fileName, "A-B- test.report.json");
  EXPECT_EQ(items[0].displayName, "A/B: test");
  EXPECT_EQ(text(items[0].data), ReportRenderer::json(r));
  EXPECT_EQ(items[1].kind, ResearchItemKind::attachments);
  EXPECT_EQ(items[1].fileName, "A-B- test.pdf");
  EXPECT_EQ(items[1].displayName, "A/B: test (PDF)");
  EXPECT_EQ(text(items[1].data).rfind("%PDF-", 0), 0u);

  std::optional<ReportPageSize> asked;
  const ReportRenderer::PDFMaker spy = [&](const ReportDocument& d, ReportPageSize size) {
    asked = size;
    return ReportPDFRenderer::render(d, size);
  };
  EXPECT_EQ(projectItems(r, ReportPageSize::usLetter, spy).size(), 2u);
  EXPECT_EQ(asked, ReportPageSize::usLetter);

  const auto jsonOnly = projectItems(r, ReportPageSize::a4, failingPDF());
  ASSERT_EQ(jsonOnly.size(), 1u);
  EXPECT_EQ(jsonOnly[0].fileName, "A-B- test.report.json");
  ReportDocument broken = r;
  broken.limitations.clear();
  EXPECT_TRUE(projectItems(broken, ReportPageSize::a4, failingPDF()).empty());
}

TEST(ReportExportsTest, ExportAllReusesItsFolderAndCountsEveryFileWritten) {
  testing::TemporaryXDGFolders home;
  const fs::path chosen = home.root() / "exports";
  fs::create_directories(chosen);
  const ReportDocument r = report("A/B: test", {"t", "t"}, {"latency"});
  // Four documents, three tables, an SVG and a PNG.
  for (int round = 0; round < 2; ++round) {
    const auto outcome = writeReportFolder(r, chosen, ReportPageSize::usLetter);
    ASSERT_TRUE(std::holds_alternative<std::size_t>(outcome)) << std::get<std::string>(outcome);
    EXPECT_EQ(std::get<std::size_t>(outcome), 9u);
    EXPECT_EQ(outcomeLine(outcome), std::make_pair(ConsoleEntry::Level::info, std::string("Saved 9 files.")));
  }
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(chosen)) listed.push_back(entry.path().filename().string());
  EXPECT_EQ(listed, std::vector<std::string>{"A-B- test"});
  for (const char* name : {"report.md", "report.html", "report.json", "report.pdf", "data_sources.csv", "t.csv",
                           "t_2.csv", "latency.svg", "latency.png"}) {
    EXPECT_TRUE(fs::is_regular_file(chosen / "A-B- test" / name)) << name;
  }

  // A failure is the line's text; the files before it stay.
  const fs::path other = home.root() / "other";
  const auto failed = writeReportFolder(r, other, ReportPageSize::a4, failingPDF());
  ASSERT_TRUE(std::holds_alternative<std::string>(failed));
  EXPECT_EQ(outcomeLine(failed), std::make_pair(ConsoleEntry::Level::error, ReportPDFError{}.message()));
  EXPECT_TRUE(fs::is_regular_file(other / "A-B- test" / "report.json"));
  EXPECT_FALSE(fs::exists(other / "A-B- test" / "report.pdf"));
  // A chosen place that is a file can't hold the folder.
  std::ofstream(home.root() / "plain") << "x";
  const auto refused = writeReportFolder(r, home.root() / "plain", ReportPageSize::a4);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(outcomeLine(refused).first, ConsoleEntry::Level::error);
  EXPECT_FALSE(std::get<std::string>(refused).empty());
}

}  // namespace
}  // namespace pollwick
