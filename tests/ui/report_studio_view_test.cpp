// The Report Studio page offscreen: "No Report" and an inert page size
// before a build; the build's busy bar, preview and "<n> pages · <size>"
// header, the page size rendering again, a kind change clearing the
// preview and the export slot; a PDF that can't be made; the source
// pickers' headings, every choice clearing the report, "Open Snapshot…";
// the experiment's fields edited after a build; a pending request applied
// once; and how the main window reaches it.

#include <fstream>
#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

#include "app_model_world.hpp"
#include "pollwick/app_reports/report_studio.hpp"
#include "pollwick/app_shell/project_open_router.hpp"
#include "pollwick/reporting/device_export.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/reason_text.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_shell/app_actions.hpp"
#include "pollwick/ui_shell/main_window.hpp"
#include "pollwick/ui_shell/navigator.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "pollwick/ui_shell/window_registry.hpp"
#include "pollwick/ui_reports/panes.hpp"
#include "pollwick/ui_reports/report_studio_view.hpp"
#include "scoped_environment.hpp"
#include "ui_test_support.hpp"

namespace pollwick::report_studio_view_test {

class ReportStudioViewTest : public ::testing::Test {
 protected:
  AppModel& model() { return *world_.model; }
  ReportStudioState& state() { return world_.model->lab().reports; }

  // Runs the build's and the render's deliveries and the page's refreshes.
  void finish() {
    for (int i = 0; i < 4; ++i) {
      state().assembly.wait();
      state().render.wait();
      world_.world->runReady();
      ui_test::settle();
    }
  }
  std::unique_ptr<ui::ReportStudioView> page() {
    auto view = std::make_unique<ui::ReportStudioView>(model(), dialogs_);
    view->resize(1000, 640);
    view->show();
    ui_test::settle();
    return view;
  }
  static QString shownPreview(ui::ReportStudioView& view) {
    auto* stack = view.findChild<QStackedWidget*>(QStringLiteral("reportPreview"));
    return stack->currentIndex() == 0 ? QStringLiteral("No Report") : view.findChild<QLabel*>(QStringLiteral("pageCount"))->text();
  }
  static QString buildError(ui::ReportStudioView& view) {
    auto* reason = view.findChild<ui::ReasonText*>(QStringLiteral("buildError"));
    return reason ? reason->text() : QString();
  }

  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld world_;
  ui_test::FakeDialogs dialogs_;
};

TEST_F(ReportStudioViewTest, ABuildShowsItsPDFUnderItsPageCountAndTheKindClearsIt) {
  auto view = page();
  auto* build = view->findChild<QPushButton*>(QStringLiteral("buildReport"));
  auto* busy = view->findChild<QProgressBar*>(QStringLiteral("building"));
  auto* pageSize = view->findChild<ui::SegmentedControl*>(QStringLiteral("pageSize"));
  EXPECT_EQ(shownPreview(*view), "No Report");
  EXPECT_FALSE(view->exportSlot()->isVisible());
  EXPECT_FALSE(build->isEnabled());  // no device, no snapshot
  // The page size before a build renders nothing.
  pageSize->segment(1)->click();
  finish();
  EXPECT_EQ(shownPreview(*view), "No Report");
  pageSize->segment(0)->click();

  model().upsertDevice(testing::listedDevice(7, "Seven", 7));
  ui_test::settle();
  ASSERT_TRUE(build->isEnabled());
  QApplication::setActiveWindow(view.get());
  QTest::keyClick(view.get(), Qt::Key_B, Qt::ControlModifier);
  EXPECT_TRUE(state().building());
  ui_test::settle();
  EXPECT_FALSE(build->isEnabled());
  EXPECT_TRUE(busy->isVisible());
  finish();
  EXPECT_FALSE(busy->isVisible());
  ASSERT_TRUE(state().report().has_value());
  const int a4 = ReportPDFRenderer::pageCount(*state().report(), ReportPageSize::a4);
  EXPECT_EQ(shownPreview(*view), QStringLiteral("%1 pages \u00B7 A4").arg(a4));
  EXPECT_TRUE(view->exportSlot()->isVisible());
  EXPECT_EQ(model().console.entries().back().message,
            ReportStudio::builtLine(state().report()->title, a4));

  pageSize->segment(1)->click();
  finish();
  const int letter = ReportPDFRenderer::pageCount(*state().report(), ReportPageSize::usLetter);
  EXPECT_EQ(shownPreview(*view), QStringLiteral("%1 pages \u00B7 US Letter").arg(letter));

  auto* kind = view->findChild<QComboBox*>(QStringLiteral("reportType"));
  kind->setCurrentIndex(1);
  Q_EMIT kind->activated(1);
  ui_test::settle();
  EXPECT_EQ(state().choice(), ReportChoice::descriptor);
  EXPECT_EQ(shownPreview(*view), "No Report");
  EXPECT_FALSE(view->exportSlot()->isVisible());
  EXPECT_TRUE(ui_test::inaccessibleControls(view.get()).isEmpty())
      << ui_test::inaccessibleControls(view.get()).join(", ").toStdString();
}

TEST_F(ReportStudioViewTest, AReportWithoutItsPDFKeepsTheExportSlotAndSaysSo) {
  auto view = page();
  state().report.set(ReportDocument{});  // the renderer refuses it
  ReportStudio::renderPDF(model(), state());
  finish();
  EXPECT_EQ(shownPreview(*view), "No Report");
  EXPECT_EQ(buildError(*view), "The PDF couldn't be made.");
  EXPECT_TRUE(view->exportSlot()->isVisible());
}

TEST_F(ReportStudioViewTest, PickersShowHeadingsAndEveryChoiceClearsTheBuiltReport) {
  model().upsertDevice(testing::listedDevice(7, "Seven", 7));
  testing::TemporaryFolder folder;
  const auto file = folder.path() / "nine.json";
  std::ofstream(file) << Exporters::deviceSnapshotJSON("Pollwick 1.0", testing::listedDevice(9, "Nine", 9));
  auto view = page();

  // A cancelled panel changes nothing.
  state().report.set(ReportDocument{});
  view->findChild<QPushButton*>(QStringLiteral("openSnapshot"))->click();
  ASSERT_EQ(dialogs_.openFilesRequests.size(), 1u);
  EXPECT_EQ(dialogs_.openFilesRequests[0], "Open Snapshot\nJSON document (*.json)");
  EXPECT_TRUE(state().report().has_value());
  dialogs_.openFilesAnswer = {file};
  view->findChild<QPushButton*>(QStringLiteral("openSnapshot"))->click();
  ui_test::settle();
  EXPECT_FALSE(state().report().has_value());
  EXPECT_EQ(model().console.entries().back().message, "Opened nine.json: 1 device.");

  auto* picker = view->findChild<QComboBox*>(QStringLiteral("sourcePicker"));
  ASSERT_NE(picker, nullptr);
  auto* rows = qobject_cast<QStandardItemModel*>(picker->model());
  ASSERT_EQ(rows->rowCount(), 4);
  EXPECT_EQ(rows->item(0)->text(), "Connected");
  EXPECT_TRUE(rows->item(0)->font().bold());
  EXPECT_FALSE(rows->item(0)->isEnabled());
  EXPECT_EQ(rows->item(2)->text(), "Snapshots");
  EXPECT_FALSE(rows->item(2)->isEnabled());
  EXPECT_EQ(picker->currentIndex(), 3);  // the opened snapshot

  // Choosing the row already chosen discards the report all the same.
  state().report.set(ReportDocument{});
  state().buildError.set("shown");
  Q_EMIT picker->activated(3);
  ui_test::settle();
  EXPECT_FALSE(state().report().has_value());
  EXPECT_FALSE(state().buildError().has_value());
  EXPECT_TRUE(buildError(*view).isEmpty());
}

TEST_F(ReportStudioViewTest, TheAdditionsGrowFromTwoToFiveLinesAndEditingThemKeepsTheReport) {
  auto view = page();
  auto* conditions = view->findChild<QPlainTextEdit*>(QStringLiteral("extraConditions"));
  ASSERT_NE(conditions, nullptr);
  const int two = conditions->height();
  state().report.set(ReportDocument{});
  conditions->setPlainText(QStringLiteral("A: 1\nB: 2\nC: 3"));
  ui_test::settle();
  const int three = conditions->height();
  conditions->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"));
  ui_test::settle();
  const int five = conditions->height();
  conditions->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10"));
  ui_test::settle();
  EXPECT_LT(two, three);
  EXPECT_LT(three, five);
  EXPECT_EQ(conditions->height(), five);  // no taller than five lines
  EXPECT_EQ(state().extraConditions(), "1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
  EXPECT_TRUE(state().report().has_value());
}

// The experiment's hypothesis and conclusion belong to the next build: typing
// in them keeps the built report, its PDF and its preview, and a build takes
// the texts as they stood when it started.
TEST_F(ReportStudioViewTest, EditingTheExperimentsFieldsKeepsTheBuiltReportUntilTheNextBuild) {
  DiscoverySession session;
  session.id = UUID::random();
  session.name = "LED";
  session.captures = {SessionCapture{.id = UUID::random(), .label = "Capture A", .sourceFileName = "a.pcapng",
                                     .sourceFormat = "PCAP/PCAPNG"}};
  model().lab().discoverySessions.set({session});
  state().choice.set(ReportChoice::experiment);
  auto view = page();
  QPointer<QPlainTextEdit> hypothesis = view->findChild<QPlainTextEdit*>(QStringLiteral("hypothesis"));
  QPointer<QPlainTextEdit> conclusion = view->findChild<QPlainTextEdit*>(QStringLiteral("conclusion"));
  ASSERT_TRUE(hypothesis && conclusion);
  auto* build = view->findChild<QPushButton*>(QStringLiteral("buildReport"));
  const auto paragraph = [this](std::size_t section) {
    return std::get<ReportBlock::Paragraph>(state().report()->sections.at(section).blocks.at(0).value).text;
  };

  QTest::keyClicks(hypothesis, QStringLiteral("The LED follows report 2."));
  ASSERT_TRUE(build->isEnabled());
  build->click();
  finish();
  ASSERT_TRUE(state().report().has_value());
  ASSERT_TRUE(state().pdf().has_value());
  EXPECT_EQ(paragraph(0), "The LED follows report 2.");
  EXPECT_EQ(paragraph(3), "No conclusion recorded.");
  const UUID built = state().report()->id;
  const Bytes pdf = *state().pdf();
  const QString shown = shownPreview(*view);

  QTest::keyClicks(hypothesis, QStringLiteral(" Or not."));
  QTest::keyClicks(conclusion, QStringLiteral("It does."));
  finish();
  ASSERT_TRUE(hypothesis && conclusion);  // the fields outlive the typing
  EXPECT_EQ(state().hypothesis(), "The LED follows report 2. Or not.");
  EXPECT_EQ(state().conclusion(), "It does.");
  ASSERT_TRUE(state().report().has_value());
  EXPECT_EQ(state().report()->id, built);
  EXPECT_EQ(paragraph(0), "The LED follows report 2.");
  EXPECT_EQ(state().pdf(), std::optional<Bytes>(pdf));
  EXPECT_EQ(shownPreview(*view), shown);
  EXPECT_TRUE(view->exportSlot()->isVisible());
  EXPECT_TRUE(buildError(*view).isEmpty());

  // What is typed while a build runs waits for the next one.
  build->click();
  hypothesis->setPlainText(QStringLiteral("Typed during the build."));
  finish();
  ASSERT_TRUE(state().report().has_value());
  EXPECT_NE(state().report()->id, built);
  EXPECT_EQ(paragraph(0), "The LED follows report 2. Or not.");
  EXPECT_EQ(paragraph(3), "It does.");
  EXPECT_EQ(hypothesis->toPlainText(), "Typed during the build.");
  build->click();
  finish();
  EXPECT_EQ(paragraph(0), "Typed during the build.");
}

TEST_F(ReportStudioViewTest, APendingRequestIsAppliedWhenThePageComesOnScreenOnce) {
  const UUID run = UUID::random();
  state().pending.set(ReportSourceRequest::testRun(run));
  auto view = page();
  EXPECT_EQ(state().choice(), ReportChoice::testExecution);
  EXPECT_EQ(state().runID(), run);
  EXPECT_FALSE(state().pending().has_value());
  ui_test::settle();
  EXPECT_EQ(view->findChild<QComboBox*>(QStringLiteral("reportType"))->currentText(), "Test Execution");
  auto* note = view->findChild<ui::ReasonText*>(QStringLiteral("sourceNote"));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text(), "No test runs yet. Run a sequence in Test Sequences.");
}

TEST_F(ReportStudioViewTest, TheMainWindowReachesThePage) {
  ProjectOpenRouter router;
  ui::PaneRegistry panes;
  ui::reports::registerPanes(panes);
  auto windows = std::make_unique<ui::WindowRegistry>(model(), router, std::move(panes));
  auto* window = static_cast<ui::MainWindow*>(windows->open("main"));
  ui_test::settle();
  windows->actions().action("Report Studio")->trigger();
  ui_test::settle();
  EXPECT_NE(dynamic_cast<ui::ReportStudioView*>(window->pane()), nullptr);
  model().setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::devices));
  ui_test::settle();
  EXPECT_EQ(dynamic_cast<ui::ReportStudioView*>(window->pane()), nullptr);
  QListWidgetItem* item = window->navigator()->item(ui::Navigator::Row::pane, QStringLiteral("Report Studio"));
  ASSERT_NE(item, nullptr);
  window->navigator()->list()->setCurrentItem(item);
  ui_test::settle();
  EXPECT_NE(dynamic_cast<ui::ReportStudioView*>(window->pane()), nullptr);
}

}  // namespace pollwick::report_studio_view_test
