#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "../support/app_model_world.hpp"
#include "../support/scoped_environment.hpp"
#include "../support/transfer_builders.hpp"
#include "../support/without_modules.hpp"
#include "pollwick/app_reports/report_sources_section.hpp"
#include "pollwick/app_reports/report_studio.hpp"
#include "pollwick/reporting/chart_renderer.hpp"
#include "pollwick/reporting/device_export.hpp"
#include "pollwick/reporting/report_pdf.hpp"

namespace pollwick {
namespace {

using testing::listedDevice;
using testing::transferAt;
using Level = ConsoleEntry::Level;
namespace Sources = ReportSources;

ReportMaking studioMaking() {
  ReportMaking m;
  m.generator = "Pollwick 9.9";
  m.now = [] { return Date::fromUnixSeconds(1'800'000'000); };
  m.machine = "Test Box 3000, Debian GNU/Linux 12 (bookworm)";
  return m;
}

std::string dateWords(const Date& date) { return iso8601(date); }

// The page size a PDF's pages have: its first MediaBox's width and height.
std::string mediaBox(const std::optional<Bytes>& pdf) {
  if (!pdf) return "<no PDF>";
  const std::string text(pdf->begin(), pdf->end());
  const auto at = text.find("/MediaBox [");
  if (at == std::string::npos) return "<no MediaBox>";
  return text.substr(at + 11, text.find(']', at) - at - 11);
}

struct ReportStudioTest : ::testing::Test {
  testing::TemporaryXDGFolders folders;
  testing::AppModelWorld world;
  AppModel& model = *world.model;
  Lab& lab = model.lab();
  ReportStudioState& state = lab.reports;

  // Runs whatever the state's tasks hand back, until both have ended.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      state.assembly.wait();
      state.render.wait();
      world.world->runReady();
    }
  }
  std::vector<std::pair<Level, std::string>> console() {
    std::vector<std::pair<Level, std::string>> out;
    for (const auto& e : model.console.entries()) out.emplace_back(e.level, e.message);
    return out;
  }
  void plugSeven() { model.upsertDevice(listedDevice(7, "Seven", 7)); }
  std::vector<Sources::Item> sourceItems() { return Sources::section(model, state, "Pollwick 9.9", &dateWords); }
};

// ---- The page ----

// Without the report PDF module the report is built all the same, and the
// preview's place says why there is no PDF, in the dynamic linker's words.
TEST_F(ReportStudioTest, WithoutThePDFModuleABuildKeepsItsReportAndSaysWhyThereIsNoPDF) {
  if (!testing::insideProcessWithoutModules()) return;
  plugSeven();
  ReportStudio::buildReport(model, state, studioMaking());
  settle();
  ASSERT_TRUE(state.report().has_value());
  EXPECT_FALSE(state.pdf().has_value());
  EXPECT_FALSE(state.building());
  const std::string file = ReportPDFRenderer::moduleFile();
  EXPECT_EQ(file, std::string(std::getenv("POLLWICK_MODULE_DIR")) + "/pollwick-report-pdf.so");
  EXPECT_EQ(state.buildError(), "The PDF writer could not be loaded: " + file +
                                    ": cannot open shared object file: No such file or directory");
  EXPECT_EQ(ReportPDFRenderer::moduleProblem(file), file + ": cannot open shared object file: No such file or directory");
  EXPECT_FALSE(state.pageCounts.count(ReportPageSize::a4).has_value());
  EXPECT_THROW(ReportChartRenderer::pngData({"c", "T", "x", "y", {}}, 100, 100, 1), ReportPDFModuleFailure);
}

TEST_F(ReportStudioTest, ABuildRendersItsPDFThenSaysSoAndThePageSizeRendersAgainWithoutABuild) {
  ReportStudio::choosePageSize(model, state, ReportPageSize::usLetter);  // no report: nothing to render
  EXPECT_FALSE(state.pdf().has_value());
  EXPECT_FALSE(state.render.finished());
  ReportStudio::choosePageSize(model, state, ReportPageSize::a4);

  plugSeven();
  ASSERT_TRUE(ReportStudio::canBuild(model, state, "Pollwick 9.9"));
  state.buildError.set("an earlier failure");
  ReportStudio::buildReport(model, state, studioMaking());
  EXPECT_TRUE(state.building());
  EXPECT_FALSE(ReportStudio::canBuild(model, state, "Pollwick 9.9"));
  EXPECT_FALSE(state.buildError().has_value());
  settle();

  ASSERT_TRUE(state.report().has_value());
  ASSERT_TRUE(state.pdf().has_value());
  EXPECT_FALSE(state.building());
  const auto a4 = state.pageCounts.count(ReportPageSize::a4);
  ASSERT_TRUE(a4.has_value());
  EXPECT_EQ(a4, ReportPDFRenderer::pageCount(*state.report(), ReportPageSize::a4));
  EXPECT_EQ(console().back(), std::make_pair(Level::info, ReportStudio::builtLine(state.report()->title, *a4)));
  EXPECT_EQ(ReportStudio::pagesText(*a4, ReportPageSize::a4), std::to_string(*a4) + " pages \u00B7 A4");

  // US Letter, then A4 again: each re-renders the shown report.
  EXPECT_EQ(mediaBox(state.pdf()), " 0 0 595.2756 841.8898 ");
  const auto lines = console().size();
  ReportStudio::choosePageSize(model, state, ReportPageSize::usLetter);
  const auto letterGeneration = state.renderGeneration;
  settle();
  EXPECT_EQ(mediaBox(state.pdf()), " 0 0 612 792 ");
  EXPECT_EQ(state.pageCounts.count(ReportPageSize::usLetter),
            ReportPDFRenderer::pageCount(*state.report(), ReportPageSize::usLetter));
  EXPECT_EQ(console().size(), lines);  // a re-render is no build

  ReportStudio::choosePageSize(model, state, ReportPageSize::a4);
  EXPECT_GT(state.renderGeneration, letterGeneration);
  settle();
  EXPECT_EQ(mediaBox(state.pdf()), " 0 0 595.2756 841.8898 ");
}

TEST_F(ReportStudioTest, ALateRenderIsDroppedAndADiscardedReportShowsNoPDF) {
  plugSeven();
  ReportStudio::buildReport(model, state, studioMaking());
  settle();
  ASSERT_TRUE(state.pdf().has_value());
  const Bytes a4 = *state.pdf();

  // A render whose generation was overtaken stores nothing.
  ReportStudio::choosePageSize(model, state, ReportPageSize::usLetter);
  ++state.renderGeneration;  // as a later render would
  settle();
  EXPECT_EQ(state.pdf(), a4);

  // The kind changes while a render runs: nothing comes back.
  ReportStudio::choosePageSize(model, state, ReportPageSize::a4);
  state.buildError.set("shown");
  ReportStudio::chooseKind(state, ReportChoice::descriptor);
  EXPECT_FALSE(state.report().has_value());
  EXPECT_FALSE(state.pdf().has_value());
  EXPECT_FALSE(state.buildError().has_value());
  settle();
  EXPECT_FALSE(state.pdf().has_value());
  EXPECT_FALSE(state.pageCounts.count(ReportPageSize::a4).has_value());
}

// The render draws a copy taken when it started, while the main thread
// changes the page size and builds the report anew: the last size asked for
// decides the PDF shown.
TEST_F(ReportStudioTest, TheMainThreadChangesTheStateWhileAPDFIsDrawn) {
  const auto tableReport = [](int rows) {
    ReportTable table{"rows", "Rows", {"#", "Value"}, {}, ""};
    for (int i = 0; i < rows; ++i) table.rows.push_back({std::to_string(i), "value " + std::to_string(i)});
    return ReportDocument::make(UUID::random(), ReportKind::communication, std::nullopt, Date{}, "Pollwick test",
                                {{"capture", "test", std::nullopt, ""}}, {{"Host", "Linux"}},
                                ReportDeviceInfo{"Device", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
                                {"None."}, "", {{"Rows", {ReportBlock::table(table)}}});
  };
  state.report.set(tableReport(400));
  ReportStudio::renderPDF(model, state);
  ReportStudio::choosePageSize(model, state, ReportPageSize::usLetter);
  state.report.set(tableReport(300));
  ReportStudio::choosePageSize(model, state, ReportPageSize::a4);
  state.extraConditions.set("Cable: 1 m");
  settle();
  EXPECT_EQ(mediaBox(state.pdf()), " 0 0 595.2756 841.8898 ");
}

TEST_F(ReportStudioTest, AFailedBuildLeavesNoReportAndWritesNoLine) {
  plugSeven();
  ReportStudio::buildReport(model, state, studioMaking());
  settle();
  ASSERT_TRUE(state.pdf().has_value());
  const auto lines = console().size();

  ReportStudio::chooseKind(state, ReportChoice::testExecution);  // no run stored
  EXPECT_FALSE(ReportStudio::canBuild(model, state, "Pollwick 9.9"));
  ReportStudio::buildReport(model, state, studioMaking());
  settle();
  EXPECT_FALSE(state.report().has_value());
  EXPECT_FALSE(state.pdf().has_value());
  EXPECT_EQ(state.buildError(), reportErrorMessage(ReportValidationError::missing("data sources")));
  EXPECT_FALSE(state.building());
  EXPECT_EQ(console().size(), lines);

  EXPECT_EQ(ReportStudio::buildErrorMessage(std::make_exception_ptr(std::runtime_error("disk full"))), "disk full");
}

TEST_F(ReportStudioTest, AReportWhosePDFCantBeMadeKeepsTheReportAndSaysSo) {
  state.report.set(ReportDocument{});  // no title, no sources: the renderer refuses it
  state.pdf.set(Bytes{1, 2, 3});
  ReportStudio::renderPDF(model, state);
  settle();
  EXPECT_TRUE(state.report().has_value());
  EXPECT_FALSE(state.pdf().has_value());
  EXPECT_EQ(state.buildError(), "The PDF couldn't be made.");
  EXPECT_FALSE(state.pageCounts.count(ReportPageSize::a4).has_value());
}

TEST_F(ReportStudioTest, APendingRequestIsAppliedOnce) {
  const UUID run = UUID::random();
  state.report.set(ReportDocument{});
  state.pending.set(ReportSourceRequest::testRun(run));
  ReportStudio::applyPendingRequest(state);
  EXPECT_EQ(state.choice(), ReportChoice::testExecution);
  EXPECT_EQ(state.runID(), run);
  EXPECT_FALSE(state.pending().has_value());
  EXPECT_FALSE(state.report().has_value());

  ReportStudio::chooseKind(state, ReportChoice::descriptor);
  ReportStudio::applyPendingRequest(state);
  EXPECT_EQ(state.choice(), ReportChoice::descriptor);
}

// ---- The source section ----

template <class T>
std::vector<const T*> all(const std::vector<Sources::Item>& items) {
  std::vector<const T*> out;
  for (const auto& item : items) {
    if (const auto* t = std::get_if<T>(&item)) out.push_back(t);
  }
  return out;
}

std::vector<std::string> rowLabels(const Sources::Picker& picker) {
  std::vector<std::string> out;
  for (const auto& row : picker.rows) out.push_back((row.heading ? "# " : "") + row.label);
  return out;
}

std::vector<std::string> noteTexts(const std::vector<Sources::Item>& items) {
  std::vector<std::string> out;
  for (const auto* n : all<Sources::Note>(items)) out.push_back(n->symbol + ": " + n->text);
  return out;
}

TEST_F(ReportStudioTest, DeviceAnalysisListsConnectedDevicesThenSnapshotsUnderHeadings) {
  auto items = sourceItems();
  EXPECT_EQ(noteTexts(items), std::vector<std::string>{"tray: No device is connected and no snapshot is open."});
  EXPECT_EQ(all<Sources::OpenSnapshots>(items).size(), 1u);
  EXPECT_TRUE(all<Sources::Picker>(items).empty());

  testing::TemporaryFolder folder;
  const auto file = folder.path() / "one.json";
  std::ofstream(file) << Exporters::deviceSnapshotJSON("Pollwick 1.0", listedDevice(9, "Nine", 9));
  Sources::openSnapshots(model, state, {file});
  plugSeven();
  items = sourceItems();
  EXPECT_TRUE(noteTexts(items).empty());
  const auto pickers = all<Sources::Picker>(items);
  ASSERT_EQ(pickers.size(), 1u);
  const USBDevice seven = model.devices()[0];
  const std::string nine = state.snapshots()[0].device.displayName();
  EXPECT_EQ(rowLabels(*pickers[0]), (std::vector<std::string>{"# Connected", seven.displayName() + " \u00B7 1209:0007",
                                                           "# Snapshots", nine + " \u00B7 one.json"}));
  // The opened snapshot became the source.
  EXPECT_EQ(pickers[0]->selected, 3u);
}

TEST_F(ReportStudioTest, DescriptorBytesNameTheAnalyzerAndEveryLoadedDevice) {
  ReportStudio::chooseKind(state, ReportChoice::descriptor);
  auto items = sourceItems();
  ASSERT_EQ(all<Sources::Picker>(items).size(), 1u);
  EXPECT_EQ(rowLabels(*all<Sources::Picker>(items)[0]), std::vector<std::string>{"Descriptor Analyzer (empty)"});
  EXPECT_EQ(noteTexts(items).size(), 1u);

  DescriptorBlob blob;
  blob.title = "Device Descriptor";
  blob.source = DataSource::deviceRequest;
  blob.bytes = Bytes(18, 0);
  model.fileBlob.set(blob);
  items = sourceItems();
  EXPECT_EQ(rowLabels(*all<Sources::Picker>(items)[0]), std::vector<std::string>{"Descriptor Analyzer \u00B7 Device Descriptor"});
  EXPECT_TRUE(noteTexts(items).empty());
  EXPECT_EQ(all<Sources::Picker>(items)[0]->selected, 0u);
}

TEST_F(ReportStudioTest, CaptureChoicesNoteAnEmptyLiveCaptureSyntheticDataAndOfferAFilterForTwoDevices) {
  ReportStudio::chooseKind(state, ReportChoice::communication);
  auto items = sourceItems();
  ASSERT_EQ(all<Sources::Picker>(items).size(), 1u);
  EXPECT_EQ(rowLabels(*all<Sources::Picker>(items)[0]), std::vector<std::string>{"Live capture (0 events)"});
  EXPECT_EQ(noteTexts(items).size(), 1u);

  // One device: no filter.
  const UUID one = testing::storeSavedCapture(lab, "One", {transferAt(1, "A", "Device A")});
  Sources::choose(state, Sources::Field::captureSource, CaptureSource::session(one));
  items = sourceItems();
  EXPECT_EQ(all<Sources::Picker>(items).size(), 1u);
  EXPECT_TRUE(noteTexts(items).empty());

  // Two devices: "All devices in the capture" stands for none.
  const UUID two = testing::storeSavedCapture(lab, "Two", {transferAt(1, "A", "Device A"), transferAt(2, "B", "Device B"),
                                                           transferAt(3, "B", "Device B")});
  Sources::choose(state, Sources::Field::captureSource, CaptureSource::session(two));
  items = sourceItems();
  auto pickers = all<Sources::Picker>(items);
  ASSERT_EQ(pickers.size(), 2u);
  EXPECT_EQ(pickers[0]->selected, 1u);  // newest first
  EXPECT_EQ(rowLabels(*pickers[1]),
            (std::vector<std::string>{"All devices in the capture", "Device B \u00B7 VID:PID not in capture \u00B7 2",
                                      "Device A \u00B7 VID:PID not in capture \u00B7 1"}));
  EXPECT_EQ(pickers[1]->selected, 0u);
  Sources::choose(state, Sources::Field::captureDevice, pickers[1]->rows[1].value);
  EXPECT_EQ(state.captureDevice(), "B");
  // Another capture clears the filter.
  Sources::choose(state, Sources::Field::captureSource, CaptureSource::session(two));
  EXPECT_FALSE(state.captureDevice().has_value());

  // A note saying SYNTHETIC, in capitals.
  auto synthetic = std::make_shared<CaptureDocument>(*lab.sessions()[0]);
  synthetic->id = UUID::random();
  synthetic->notes = {"SYNTHETIC test data"};
  lab.storeCapture(synthetic, false);
  Sources::choose(state, Sources::Field::captureSource, CaptureSource::session(synthetic->id));
  EXPECT_EQ(noteTexts(sourceItems()),
            std::vector<std::string>{"flask: This capture is marked as synthetic test data. The report will say so."});
}

TEST_F(ReportStudioTest, DiagnosticNamesTheConditionAndMissingDescriptors) {
  ReportStudio::chooseKind(state, ReportChoice::diagnostic);
  EXPECT_EQ(noteTexts(sourceItems()), std::vector<std::string>{
                                    "cable.connector.slash: No device is connected. Diagnostics run on a connected device."});
  plugSeven();
  const auto items = sourceItems();
  ASSERT_EQ(all<Sources::Picker>(items).size(), 1u);
  EXPECT_EQ(all<Sources::Picker>(items)[0]->selected, 0u);
  ASSERT_EQ(all<Sources::Fact>(items).size(), 1u);
  EXPECT_EQ(all<Sources::Fact>(items)[0]->label, "Capture condition");
  EXPECT_FALSE(all<Sources::Fact>(items)[0]->value.empty());
  EXPECT_EQ(noteTexts(items), std::vector<std::string>{"info.circle: Descriptors aren't loaded for this device, so "
                                                       "descriptor checks won't be in the report."});
}

TEST_F(ReportStudioTest, RunsAreListedNewestFirstAndAGoneRunSelectsNothing) {
  ReportStudio::chooseKind(state, ReportChoice::testExecution);
  EXPECT_EQ(noteTexts(sourceItems()), std::vector<std::string>{"tray: No test runs yet. Run a sequence in Test Sequences."});

  std::vector<StoredTestRun> runs(2);
  runs[0].result.id = UUID::random();
  runs[0].result.sequenceName = "Blink";
  runs[0].result.outcome = TestRunResult::Outcome::emergencyStopped;
  runs[0].result.startedAt = Date::fromUnixSeconds(1'800'000'000);
  runs[1].result.id = UUID::random();
  runs[1].result.sequenceName = "Older";
  lab.runs.set(runs);
  auto items = sourceItems();
  ASSERT_EQ(all<Sources::Picker>(items).size(), 1u);
  const auto& picker = *all<Sources::Picker>(items)[0];
  EXPECT_EQ(picker.rows[0].label, "Blink \u00B7 Emergency Stop \u00B7 2027-01-15T08:00:00Z");
  EXPECT_EQ(picker.selected, 0u);  // nothing chosen: the newest
  // Legacy runs (no stored sequence) say so.
  EXPECT_EQ(noteTexts(items).size(), 1u);

  state.runID.set(UUID::random());  // deleted since
  items = sourceItems();
  EXPECT_FALSE(all<Sources::Picker>(items)[0]->selected.has_value());
  EXPECT_TRUE(noteTexts(items).empty());
}

TEST_F(ReportStudioTest, EveryChoiceDiscardsTheBuiltReportEvenForTheStoredValue) {
  const UUID id = UUID::random();
  struct Case {
    Sources::Field field;
    Sources::Value value;
  };
  const Case cases[] = {
      {Sources::Field::deviceSource, DeviceAnalysisSource::connected(7)},
      {Sources::Field::descriptorSource, DescriptorSource::analyzer()},
      {Sources::Field::captureSource, CaptureSource::live()},
      {Sources::Field::captureDevice, std::optional<std::string>{}},
      {Sources::Field::diagnosticDevice, std::uint64_t{7}},
      {Sources::Field::discoveryID, id},
      {Sources::Field::profileID, id},
      {Sources::Field::runID, id},
  };
  for (const auto& c : cases) {
    for (int time = 0; time < 2; ++time) {  // the second stores the same value
      state.report.set(ReportDocument{});
      state.pdf.set(Bytes{1});
      state.buildError.set("shown");
      state.hypothesis.set("typed");
      state.captureDevice.set("A");
      Sources::choose(state, c.field, c.value);
      EXPECT_FALSE(state.report().has_value());
      EXPECT_FALSE(state.pdf().has_value());
      EXPECT_FALSE(state.buildError().has_value());
      EXPECT_EQ(state.hypothesis(), c.field == Sources::Field::discoveryID ? "" : "typed");
      EXPECT_EQ(state.captureDevice().has_value(),
                c.field != Sources::Field::captureSource && c.field != Sources::Field::captureDevice);
    }
  }
  EXPECT_EQ(state.runID(), id);
}

TEST_F(ReportStudioTest, OpeningSnapshotsWritesALinePerFileAndACancelChangesNothing) {
  state.report.set(ReportDocument{});
  Sources::openSnapshots(model, state, {});
  EXPECT_TRUE(state.report().has_value());

  testing::TemporaryFolder folder;
  const auto good = folder.path() / "good.json";
  std::ofstream(good) << Exporters::deviceSnapshotJSON("Pollwick 1.0", listedDevice(9, "Nine", 9));
  const auto bad = folder.path() / "bad.json";
  std::ofstream(bad) << "{";
  const auto lines = console().size();
  Sources::openSnapshots(model, state, {bad, good, folder.path() / "gone.json"});
  const auto all = console();
  ASSERT_EQ(all.size(), lines + 3);
  EXPECT_EQ(all[lines].first, Level::error);
  EXPECT_EQ(all[lines + 1], std::make_pair(Level::info, std::string("Opened good.json: 1 device.")));
  EXPECT_EQ(all[lines + 2].first, Level::error);
  EXPECT_EQ(state.snapshots().size(), 1u);
  EXPECT_FALSE(state.report().has_value());
}

}  // namespace
}  // namespace pollwick
