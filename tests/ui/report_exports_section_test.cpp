// The report studio's Export section over a built report in the Lab's
// studio state, its panels answered by a fake.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPdfDocument>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "../app_lab/lab_devices.hpp"
#include "../app_reports/report_export_samples.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/reporting/report_pdf.hpp"
#include "pollwick/reporting/report_renderer.hpp"
#include "pollwick/ui_reports/report_exports_section.hpp"
#include "scoped_environment.hpp"
#include "ui_test_support.hpp"
#include "without_modules.hpp"

namespace pollwick {
namespace {

namespace fs = std::filesystem;
using report_export_test::report;
using ReportExports::SingleFile;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> listed(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ReportExportsSectionTest : public ::testing::Test {
 protected:
  AppModel& model() { return *world_.model; }
  ReportStudioState& state() { return model().lab().reports; }
  void build(ReportDocument document) {
    state().report.set(std::move(document));
    ui_test::settle();
  }
  std::size_t lines() const { return world_.model->console.entries().size(); }
  const ConsoleEntry& lastLine() const { return world_.model->console.entries().back(); }
  fs::path folder(const std::string& name) {
    const fs::path f = xdg_.root() / name;
    fs::create_directories(f);
    return f;
  }

  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld world_;
  ui_test::FakeDialogs dialogs_;
};

TEST_F(ReportExportsSectionTest, ShowsWithABuiltReportAndOffersItsTablesAndCharts) {
  QWidget page;  // the studio's form
  auto* section = new ui::ReportExportsSection(model(), dialogs_, &page);
  page.show();
  ui_test::settle();
  EXPECT_FALSE(section->isVisible());

  build(report("Plain"));
  EXPECT_TRUE(section->isVisible());
  for (const SingleFile file : ReportExports::allSingleFiles) EXPECT_TRUE(section->button(file)->isEnabled());
  EXPECT_EQ(section->csvButton()->text(), "CSV (1 table)\u2026");
  EXPECT_TRUE(section->csvButton()->isEnabled());
  EXPECT_FALSE(section->chartPNGsButton()->isEnabled());
  EXPECT_FALSE(section->chartSVGsButton()->isEnabled());
  EXPECT_TRUE(section->noChartsNote()->isVisible());
  EXPECT_EQ(section->noChartsNote()->text(), "This report has no charts, so there is no PNG or SVG.");
  QMenu* menu = section->projectMenuButton()->menu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Existing Project\u2026");
  EXPECT_EQ(menu->actions()[1]->text(), "New Project\u2026");
  EXPECT_TRUE(ui_test::inaccessibleControls(section).isEmpty())
      << ui_test::inaccessibleControls(section).join(", ").toStdString();

  build(report("Charted", {"transfers"}, {"latency"}));
  EXPECT_EQ(section->csvButton()->text(), "CSV (2 tables)\u2026");
  EXPECT_TRUE(section->chartPNGsButton()->isEnabled());
  EXPECT_TRUE(section->chartSVGsButton()->isEnabled());
  EXPECT_FALSE(section->noChartsNote()->isVisible());

  state().discardReport();  // a change of kind or source
  ui_test::settle();
  EXPECT_FALSE(section->isVisible());
}

TEST_F(ReportExportsSectionTest, SingleFilesGoThroughASavePanelNamedFromTheTitle) {
  ui::ReportExportsSection section(model(), dialogs_);
  const ReportDocument r = report("A/B: test");
  build(r);
  const std::size_t before = lines();
  struct Case {
    SingleFile file;
    const char* name;
    const char* filter;
  };
  for (const Case& c : {Case{SingleFile::pdf, "A-B- test.pdf", "pdf"}, Case{SingleFile::html, "A-B- test.html", "htm"},
                        Case{SingleFile::markdown, "A-B- test.md", "md"}, Case{SingleFile::json, "A-B- test.json", "json"}}) {
    const fs::path target = xdg_.root() / c.name;
    dialogs_.saveAnswer = target;
    section.button(c.file)->click();
    ASSERT_FALSE(dialogs_.saveRequests.empty());
    EXPECT_EQ(dialogs_.saveRequests.back().suggestedName, c.name);
    EXPECT_TRUE(dialogs_.saveRequests.back().filter.contains(QString::fromLatin1(c.filter)))
        << dialogs_.saveRequests.back().filter.toStdString();
    EXPECT_TRUE(fs::is_regular_file(target)) << c.name;
  }
  EXPECT_EQ(readText(xdg_.root() / "A-B- test.json"), ReportRenderer::json(r));
  EXPECT_EQ(readText(xdg_.root() / "A-B- test.md"), ReportRenderer::markdown(r));
  // A cancelled panel writes nothing and says nothing.
  dialogs_.saveAnswer.reset();
  section.button(SingleFile::html)->click();
  EXPECT_EQ(lines(), before);
  EXPECT_TRUE(dialogs_.alerts.empty());
  // A failed write is the save helpers' alert, never a console line.
  dialogs_.saveAnswer = xdg_.root() / "missing" / "A-B- test.pdf";
  section.button(SingleFile::pdf)->click();
  ASSERT_EQ(dialogs_.alerts.size(), 1u);
  EXPECT_TRUE(dialogs_.alerts[0].startsWith("Couldn't save A-B- test.pdf")) << dialogs_.alerts[0].toStdString();
  EXPECT_FALSE(fs::exists(*dialogs_.saveAnswer));
  EXPECT_EQ(lines(), before);
}

// Every exported PDF, single or in the folder, has the pages the preview
// counts at the page size chosen.
TEST_F(ReportExportsSectionTest, ExportedPDFsHaveThePagesCountedForTheirPageSize) {
  ui::ReportExportsSection section(model(), dialogs_);
  ReportDocument r = report("Long");
  r.sections.push_back({"Rows", {ReportBlock::table(report_export_test::table("rows", 180))}});
  build(r);
  for (const ReportPageSize size : ReportPageSizes::all) {
    state().pageSize.set(size);
    ui_test::settle();
    const int expected = ReportPDFRenderer::pageCount(r, size);
    ASSERT_GT(expected, 1);
    const fs::path file = xdg_.root() / (std::string(ReportPageSizes::rawValue(size)) + ".pdf");
    dialogs_.saveAnswer = file;
    section.button(SingleFile::pdf)->click();
    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(QString::fromStdString(file.string())), QPdfDocument::Error::None);
    EXPECT_EQ(pdf.pageCount(), expected) << ReportPageSizes::title(size);
    const QSizeF page = pdf.pagePointSize(0);
    EXPECT_NEAR(page.width(), ReportPageSizes::size(size).width, 1.0);

    dialogs_.folderAnswer = folder(std::string(ReportPageSizes::rawValue(size)));
    section.exportAllButton()->click();
    QPdfDocument inFolder;
    ASSERT_EQ(inFolder.load(QString::fromStdString((*dialogs_.folderAnswer / "Long" / "report.pdf").string())),
              QPdfDocument::Error::None);
    EXPECT_EQ(inFolder.pageCount(), expected) << ReportPageSizes::title(size);
  }
}

TEST_F(ReportExportsSectionTest, OneCSVTableIsSavedAloneAndSeveralGoIntoAFolder) {
  ui::ReportExportsSection section(model(), dialogs_);
  build(report("A/B: test"));
  const std::size_t before = lines();
  dialogs_.saveAnswer = xdg_.root() / "one.csv";
  section.csvButton()->click();
  ASSERT_EQ(dialogs_.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs_.saveRequests[0].suggestedName, "A-B- test-data_sources.csv");
  EXPECT_TRUE(dialogs_.folderRequests.empty());
  EXPECT_EQ(lines(), before);

  build(report("A/B: test", {"t", "t"}));
  EXPECT_EQ(section.csvButton()->text(), "CSV (3 tables)\u2026");
  dialogs_.folderAnswer = folder("tables");
  section.csvButton()->click();
  ASSERT_EQ(dialogs_.folderRequests.size(), 1u);
  EXPECT_EQ(dialogs_.folderRequests[0], (ui::FolderRequest{"Choose a folder for the CSV tables.", "Save Here"}));
  EXPECT_EQ(listed(*dialogs_.folderAnswer),
            (std::vector<std::string>{"A-B- test-data_sources.csv", "A-B- test-t.csv", "A-B- test-t_2.csv"}));
  ASSERT_EQ(lines(), before + 1);
  EXPECT_EQ(lastLine().level, ConsoleEntry::Level::info);
  EXPECT_EQ(lastLine().message, "Saved 3 files.");

  // A folder that can't be written: the error, at level error.
  dialogs_.folderAnswer = xdg_.root() / "missing";
  section.csvButton()->click();
  ASSERT_EQ(lines(), before + 2);
  EXPECT_EQ(lastLine().level, ConsoleEntry::Level::error);
  // A cancelled folder panel: nothing.
  dialogs_.folderAnswer.reset();
  section.csvButton()->click();
  EXPECT_EQ(lines(), before + 2);
}

TEST_F(ReportExportsSectionTest, ChartImagesAlwaysGoIntoAFolder) {
  ui::ReportExportsSection section(model(), dialogs_);
  build(report("Charts", {}, {"latency"}));
  const std::size_t before = lines();
  dialogs_.folderAnswer = folder("png");
  section.chartPNGsButton()->click();
  EXPECT_TRUE(dialogs_.saveRequests.empty());
  ASSERT_EQ(dialogs_.folderRequests.size(), 1u);
  EXPECT_EQ(dialogs_.folderRequests[0].message, "Choose a folder for the chart images.");
  EXPECT_EQ(listed(*dialogs_.folderAnswer), std::vector<std::string>{"Charts-latency.png"});
  EXPECT_EQ(lastLine().message, "Saved 1 file.");
  dialogs_.folderAnswer = folder("svg");
  section.chartSVGsButton()->click();
  EXPECT_EQ(listed(*dialogs_.folderAnswer), std::vector<std::string>{"Charts-latency.svg"});
  EXPECT_EQ(lines(), before + 2);
  // No image to save (not one PNG could be drawn): no panel, no line.
  section.saveFilesToFolder({}, ReportExports::chartImagesLabel);
  EXPECT_EQ(dialogs_.folderRequests.size(), 2u);
  EXPECT_EQ(lines(), before + 2);
}

// Without the report PDF module the exports that need it say why on the
// console, in the dynamic linker's words, and offer no panel; the others
// go on.
TEST_F(ReportExportsSectionTest, WithoutTheModuleThePDFAndPNGExportsSayWhy) {
  if (!testing::insideProcessWithoutModules()) return;
  ui::ReportExportsSection section(model(), dialogs_);
  build(report("Charts", {}, {"latency"}));
  const std::size_t before = lines();
  const std::string why = "The PDF writer could not be loaded: " + ReportPDFRenderer::moduleFile() +
                          ": cannot open shared object file: No such file or directory";
  dialogs_.saveAnswer = xdg_.root() / "Charts.pdf";
  section.button(SingleFile::pdf)->click();
  dialogs_.folderAnswer = folder("png");
  section.chartPNGsButton()->click();
  EXPECT_TRUE(dialogs_.saveRequests.empty());
  EXPECT_TRUE(dialogs_.folderRequests.empty());
  ASSERT_EQ(lines(), before + 2);
  for (std::size_t i = before; i < lines(); ++i) {
    EXPECT_EQ(model().console.entries()[i].level, ConsoleEntry::Level::error);
    EXPECT_EQ(model().console.entries()[i].message, why);
  }
  dialogs_.folderAnswer = folder("svg");
  section.chartSVGsButton()->click();
  EXPECT_EQ(listed(*dialogs_.folderAnswer), std::vector<std::string>{"Charts-latency.svg"});
}

TEST_F(ReportExportsSectionTest, ExportAllTwiceReusesTheFolderAndCountsItsFiles) {
  ui::ReportExportsSection section(model(), dialogs_);
  build(report("A/B: test", {"t"}, {"latency"}));
  const std::size_t before = lines();
  dialogs_.folderAnswer = folder("all");
  for (int round = 1; round <= 2; ++round) {
    section.exportAllButton()->click();
    ASSERT_EQ(lines(), before + static_cast<std::size_t>(round));
    EXPECT_EQ(lastLine().level, ConsoleEntry::Level::info);
    // Four documents, two tables, an SVG and a PNG.
    EXPECT_EQ(lastLine().message, "Saved 8 files.");
  }
  EXPECT_EQ(dialogs_.folderRequests.back(),
            (ui::FolderRequest{"Choose a folder. The report is written into a new folder inside it.", "Save Here",
                               ui::FileKind::reports}));
  EXPECT_EQ(listed(*dialogs_.folderAnswer), std::vector<std::string>{"A-B- test"});
  EXPECT_EQ(listed(*dialogs_.folderAnswer / "A-B- test").size(), 8u);
  dialogs_.folderAnswer.reset();
  section.exportAllButton()->click();
  EXPECT_EQ(lines(), before + 2);
}

TEST_F(ReportExportsSectionTest, AddToProjectReportsWhatTheProjectAnswered) {
  ui::ReportExportsSection section(model(), dialogs_);
  build(report("A/B: test"));
  const std::size_t before = lines();
  QMenu* menu = section.projectMenuButton()->menu();

  // Not a research project package: refused, nothing added.
  dialogs_.folderAnswer = folder("Plain folder");
  menu->actions()[0]->trigger();
  testing::awaitOnMain(world_, [&] { return lines() > before; });
  EXPECT_EQ(lastLine().level, ConsoleEntry::Level::error);
  EXPECT_EQ(lastLine().message, "Plain folder isn't a Pollwick research project (.pollwick folder).");
  EXPECT_TRUE(fs::is_empty(*dialogs_.folderAnswer));

  // A new project takes the JSON and the PDF; its completion writes the
  // line, then the project opens.
  dialogs_.saveAnswer = xdg_.root() / "Study";
  menu->actions()[1]->trigger();
  EXPECT_EQ(dialogs_.saveRequests.back().suggestedName, "A-B- test.pollwick");
  testing::awaitOnMain(world_, [&] { return model().research().current() != nullptr; });
  ASSERT_EQ(lines(), before + 3);
  const ConsoleEntry added = model().console.entries()[before + 1];
  EXPECT_EQ(added.level, ConsoleEntry::Level::info) << added.message;
  EXPECT_TRUE(added.message.find("A-B- test.report.json") != std::string::npos) << added.message;
  EXPECT_TRUE(added.message.find("A-B- test.pdf") != std::string::npos) << added.message;
  EXPECT_TRUE(lastLine().message.starts_with("Opened Study: ")) << lastLine().message;
  EXPECT_EQ(model().research().current()->url(), xdg_.root() / "Study.pollwick");

  // Cancelled panels: no line.
  dialogs_.saveAnswer.reset();
  dialogs_.folderAnswer.reset();
  menu->actions()[0]->trigger();
  menu->actions()[1]->trigger();
  world_.world->runReady();
  EXPECT_EQ(lines(), before + 3);
}

}  // namespace
}  // namespace pollwick
