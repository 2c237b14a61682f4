// The Protocol Inspector pane over an application model in virtual time (the
// Lab's worker is the test's executor, so a write happens only when the test
// runs it): the capture change that empties the filter, the empty states and
// the counts, the columns, the filter bar's three arrangements, the row menu,
// the importer (and its failure, said in the pane) and the exports, and the
// recorded capture read back by Wireshark's tools.

#include <fstream>
#include <tuple>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "app_model_world.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "external_tools.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/capture/transfer_csv.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/ui_inspector/panes.hpp"
#include "pollwick/ui_inspector/protocol_inspector_view.hpp"
#include "pollwick/ui_inspector/transfer_detail_pane.hpp"
#include "pollwick/ui_inspector/transfer_grid.hpp"
#include "pollwick/ui_inspector/transfer_lanes.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/failure_banner.hpp"
#include "pollwick/ui_kit/file_folders.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/yielding_splitter.hpp"
#include "pollwick/ui_projects/panes.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "test_paths.hpp"
#include "text_files.hpp"
#include "transfer_builders.hpp"
#include "ui_test_support.hpp"

namespace pollwick::protocol_inspector_test {

namespace fs = std::filesystem;
using ui::ProtocolInspectorView;
using Arrangement = ui::InspectorFilterBar::Arrangement;

TransferEvent transfer(double t, std::optional<std::uint8_t> endpoint, TransferDirection direction,
                       std::optional<TransferType> type = TransferType::bulk, std::string device = "1209:0001@1-2") {
  TransferEvent e = testing::transferAt(t, std::move(device), "Pad");
  if (endpoint) e.endpointAddress = *endpoint;
  e.direction = direction;
  if (type) e.transferType = *type;
  e.status = CompletionStatus::success;
  e.duration = 0.0001;
  e.payload = PayloadState::captured({0x01, 0x02, 0x03}, 3);
  e.actualLength = std::int64_t{3};
  return e;
}

class ProtocolInspectorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    view_.reset();
    runWorker();
    // The Lab going waits for its file work: a stopped worker takes none.
    worker_->stop();
  }

  // The file work queued so far, then what it posted back.
  void runWorker() {
    worker_->runReady();
    world_.world->runReady();
  }

  Lab& lab() { return world_.model->lab(); }
  ProtocolInspectorView& view() {
    return ui_test::shownView(view_, *world_.model, dialogs_, 1360, 860);
  }
  void appendLive(std::vector<TransferEvent> events) {
    lab().live().append(std::move(events));
    lab().liveRevision.set(lab().live().revision());
  }
  UUID saved(std::string name, std::vector<TransferEvent> events) {
    return testing::storeSavedCapture(lab(), std::move(name), std::move(events));
  }
  std::string count() { return view().countLabel()->text().toStdString(); }
  std::vector<std::string> consoleMessages() {
    std::vector<std::string> out;
    for (const auto& entry : world_.model->console.entries()) out.push_back(entry.message);
    return out;
  }
  // The row menu of the grid's row.
  std::unique_ptr<QMenu> rowMenu(int row) {
    ui::TransferGrid* grid = view().grid();
    return std::unique_ptr<QMenu>(grid->makeContextMenu(grid->visualRect(grid->model()->index(row, 1)).center()));
  }
  static QAction* item(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions()) {
      if (action->text() == title) return action;
    }
    ADD_FAILURE() << "no item " << title.toStdString();
    return nullptr;
  }

  std::shared_ptr<ManualExecutor> worker_ = std::make_shared<ManualExecutor>();
  testing::AppModelWorld world_{[this](LabEnvironment& lab) { lab.worker = worker_; }};
  ui_test::FakeDialogs dialogs_;
  testing::TemporaryFolder folder_{"pollwick-inspector-pane-"};
  std::unique_ptr<ProtocolInspectorView> view_;
};

// A range and a device chosen in the same turn as another capture are
// emptied at the end of that turn; a filter chosen while the capture the
// pane was built on shows stays.
TEST_F(ProtocolInspectorTest, ACaptureChangeEmptiesTheFilterButNotTheFirstShow) {
  const UUID first = saved("First", {transfer(1, 0x81, testing::IN), transfer(2, 0x02, testing::OUT)});
  const UUID second = saved("Second", {transfer(1, 0x81, testing::IN)});
  lab().inspectorCaptureID.set(first);
  view();
  TransferFilter chosen;
  chosen.range = std::pair{0.5, 1.5};
  chosen.device = SharedText("1209:0001@1-2");
  view().pane().filter.set(chosen);
  ui_test::settle();
  EXPECT_EQ(view().pane().filter(), chosen);
  EXPECT_EQ(count(), "1 of 2 transfers");
  EXPECT_FALSE(view().rangeItems()->isHidden());
  EXPECT_EQ(view().rangeLabel()->text(), QString::fromUtf8("0.500000 \u2013 1.500000 s"));
  EXPECT_FALSE(view().showAllDevicesButton()->isHidden());

  lab().inspectorCaptureID.set(second);
  view().pane().filter.update([](TransferFilter& f) { f.device = SharedText("046D:C31C@1-1"); });
  ui_test::settle();
  EXPECT_TRUE(view().pane().filter().isEmpty());
  EXPECT_EQ(count(), "1 of 1 transfer");
  EXPECT_TRUE(view().rangeItems()->isHidden());
  EXPECT_TRUE(view().showAllDevicesButton()->isHidden());

  // The status bar's links take away their own field only.
  TransferFilter all = chosen;
  all.endpoint = 0x81;
  all.search = "01";
  view().pane().filter.set(all);
  ui_test::settle();
  view().findChild<QPushButton*>(QStringLiteral("clearRange"))->click();
  TransferFilter noRange;
  noRange.device = chosen.device;
  noRange.endpoint = 0x81;
  noRange.search = "01";
  EXPECT_EQ(view().pane().filter(), noRange);
  ui_test::settle();
  view().showAllDevicesButton()->click();
  TransferFilter neither;
  neither.endpoint = 0x81;
  neither.search = "01";
  EXPECT_EQ(view().pane().filter(), neither);
}

// Ctrl+O opens Import Capture… wherever the focus is in the pane, as
// desktop programs open files; the button's tooltip names it.
TEST_F(ProtocolInspectorTest, CtrlOOpensImportCapture) {
  ProtocolInspectorView& v = view();
  EXPECT_TRUE(v.importButton()->toolTip().contains("(Ctrl+O)")) << v.importButton()->toolTip().toStdString();
  QApplication::setActiveWindow(&v);
  v.filterBar()->searchField()->setFocus();
  QTest::keyClick(v.filterBar()->searchField(), Qt::Key_O, Qt::ControlModifier);
  ui_test::settle();
  ASSERT_EQ(dialogs_.openFilters.size(), 1u);
  EXPECT_EQ(dialogs_.openFilters[0], "Captures (*.pcapng *.pcap *.cap *.pollwickcapture);;All files (*)");
  // Where the last capture came from (ui::FileFolders).
  EXPECT_EQ(dialogs_.openKinds, (std::vector<ui::FileKind>{ui::FileKind::captures}));
  EXPECT_FALSE(v.importerOpen());
}

// An import that fails says why in the pane that asked for it, not only in
// the console; an import asked elsewhere clears it and shows its own
// failure there.
TEST_F(ProtocolInspectorTest, AFailedImportSaysWhyInThePane) {
  ProtocolInspectorView& v = view();
  const fs::path broken = folder_.path() / "broken.pcapng";
  std::ofstream(broken) << "not a capture";
  dialogs_.openAnswer = broken;
  v.importButton()->click();
  lab().waitForImport();
  runWorker();
  ui_test::settle();
  EXPECT_FALSE(v.importFailure()->isHidden());
  EXPECT_TRUE(v.importFailure()->text().startsWith("Couldn't import broken.pcapng: "))
      << v.importFailure()->text().toStdString();
  EXPECT_EQ(consoleMessages().back(), v.importFailure()->text().toStdString());

  lab().importCaptureFile(broken, std::nullopt, SessionCaptureRole::experiment);
  ui_test::settle();
  EXPECT_TRUE(v.importFailure()->isHidden());
  lab().waitForImport();
  runWorker();
  ui_test::settle();
  EXPECT_TRUE(lab().importFailure().has_value());
  EXPECT_TRUE(v.importFailure()->isHidden());
}

TEST_F(ProtocolInspectorTest, EmptyStatesCountsAndTheExportSwitch) {
  // The live capture, empty.
  EXPECT_EQ(view().listArea()->currentWidget(), view().noLiveTransfers());
  EXPECT_EQ(view().noLiveTransfers()->title(), "No Live Transfers");
  EXPECT_TRUE(view().noLiveTransfers()->message().startsWith("Pollwick doesn't show other programs' USB traffic live."));
  EXPECT_EQ(count(), "0 of 0 transfers");
  EXPECT_FALSE(view().exportButton()->isEnabled());
  auto* importHere = view().noLiveTransfers()->findChild<QPushButton*>(QStringLiteral("emptyImportCapture"));
  auto* openStatus = view().noLiveTransfers()->findChild<QPushButton*>(QStringLiteral("openCaptureStatus"));
  ASSERT_NE(importHere, nullptr);
  ASSERT_NE(openStatus, nullptr);
  EXPECT_EQ(importHere->text(), QString::fromUtf8("Import Capture\u2026"));
  EXPECT_EQ(openStatus->text(), "Open Capture Status");
  openStatus->click();
  EXPECT_EQ(world_.model->selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::captureStatus));
  EXPECT_EQ(view().timelineHint()->fullText(),
            QString::fromUtf8("Drag in the timeline to select a range \u00B7 Ctrl-scroll to zoom \u00B7 double-click to fit"));

  // The importer, cancelled: nothing is imported and nothing said.
  world_.model->clearConsole();
  importHere->click();
  ASSERT_EQ(dialogs_.openFilters.size(), 1u);
  EXPECT_EQ(dialogs_.openFilters[0], "Captures (*.pcapng *.pcap *.cap *.pollwickcapture);;All files (*)");
  EXPECT_FALSE(view().importerOpen());
  EXPECT_FALSE(lab().importRunning());
  EXPECT_TRUE(consoleMessages().empty());
  ui_test::settle();
  EXPECT_TRUE(lab().sessions().empty());

  // A filter that hides every transfer: the list, counting none.
  appendLive({transfer(1, 0x81, testing::IN), transfer(2, 0x81, testing::IN)});
  TransferFilter errors;
  errors.errorsOnly = true;
  view().pane().filter.set(errors);
  ui_test::settle();
  EXPECT_EQ(view().listArea()->currentWidget(), view().grid());
  EXPECT_EQ(count(), "0 of 2 transfers");
  EXPECT_FALSE(view().exportButton()->isEnabled());
  view().pane().filter.set({});
  ui_test::settle();
  EXPECT_EQ(count(), "2 of 2 transfers");
  EXPECT_TRUE(view().exportButton()->isEnabled());

  // A saved capture without transfers.
  lab().inspectorCaptureID.set(saved("Nothing", {}));
  ui_test::settle();
  EXPECT_EQ(view().listArea()->currentWidget(), view().emptyCapture());
  EXPECT_EQ(view().emptyCapture()->title(), "Empty Capture");
  EXPECT_EQ(view().emptyCapture()->message(), "This capture holds no transfers.");
  EXPECT_TRUE(ui_test::inaccessibleControls(&view()).isEmpty()) << ui_test::inaccessibleControls(&view()).join(", ").toStdString();
}

TEST_F(ProtocolInspectorTest, TheDetailColumnFollowsTheInspectorSwitchAndTheLanesTheirCount) {
  world_.model->showInspector.set(false);
  EXPECT_EQ(view().columns()->count(), 3);
  EXPECT_TRUE(view().detailColumn()->isHidden());
  EXPECT_EQ(view().lanes()->height(), 42);
  world_.model->showInspector.set(true);
  std::vector<TransferEvent> events;
  for (std::uint8_t ep = 1; ep <= 13; ++ep) events.push_back(transfer(ep, ep, testing::OUT));
  appendLive(std::move(events));
  ui_test::settle();
  EXPECT_FALSE(view().detailColumn()->isHidden());
  EXPECT_EQ(view().lanes()->height(), 262);
}

// The lanes draw the shown list: a click on a mark selects its transfer, a
// drag chooses the filter's range, the bookmarks come from the markers.
TEST_F(ProtocolInspectorTest, TheLanesSelectAndChooseTheRange) {
  appendLive({transfer(1, 0x81, testing::IN), transfer(2, 0x02, testing::OUT), transfer(3, 0x81, testing::IN)});
  ui_test::settle();
  ui::LaneCanvas* canvas = view().lanes()->canvas();
  EXPECT_EQ(canvas->model().count(), 3U);
  EXPECT_EQ(canvas->accessibleName(), "Transfer timeline, 3 transfers in 2 lanes");
  const auto& live = lab().live();
  const std::uint64_t second = live[1].id;
  const QPointF at(canvas->model().xOf(2, canvas->width()), 18 + 20 + 10);
  QTest::mouseClick(canvas, Qt::LeftButton, {}, at.toPoint());
  ui_test::settle();
  EXPECT_EQ(lab().selectedEventID(), std::optional<std::uint64_t>(second));
  lab().toggleBookmark(live[2], std::nullopt);
  ui_test::settle();
  EXPECT_EQ(canvas->bookmarks, (std::vector<double>{3}));

  const QPoint from(static_cast<int>(canvas->model().xOf(1.5, canvas->width())), 30);
  const QPoint to(static_cast<int>(canvas->model().xOf(2.5, canvas->width())), 30);
  ui_test::drag(canvas, from, to);
  ui_test::settle();
  ASSERT_TRUE(view().pane().filter().range);
  EXPECT_NEAR(view().pane().filter().range->first, 1.5, 0.05);
  EXPECT_NEAR(view().pane().filter().range->second, 2.5, 0.05);
  EXPECT_EQ(count(), "1 of 3 transfers");
  EXPECT_TRUE(canvas->range.has_value());
}

// Another capture in the view starts fitted to its own transfers, whatever
// window the user left on the one before (zoomed in, or wide).
TEST_F(ProtocolInspectorTest, AnotherCaptureStartsFittedToItsTransfers) {
  const UUID brief = saved("Brief", {transfer(27.142, 0x81, testing::IN), transfer(27.144, 0x81, testing::IN)});
  const UUID longer = saved("Longer", {transfer(0.5, 0x81, testing::IN), transfer(6.5, 0x02, testing::OUT)});
  lab().inspectorCaptureID.set(brief);
  ui_test::settle();
  ui::LaneCanvas* canvas = view().lanes()->canvas();
  EXPECT_NEAR(canvas->model().viewStart, 27.14198, 1e-9);
  canvas->setFocus();
  QTest::keyClick(canvas, Qt::Key_Plus);

  for (const auto& [shown, first, span] : {std::tuple{longer, 0.44, 6.12}, std::tuple{brief, 27.14198, 0.00204}}) {
    lab().inspectorCaptureID.set(shown);
    ui_test::settle();
    EXPECT_EQ(canvas->model().count(), 2U);
    EXPECT_NEAR(canvas->model().viewStart, first, 1e-9);
    EXPECT_NEAR(canvas->model().viewSpan, span, 1e-9);
    for (int i = 0; i < 3; ++i) QTest::keyClick(canvas, Qt::Key_Minus);
  }
}

TEST_F(ProtocolInspectorTest, TheFilterBarTakesOneRowTwoRowsOrScrolls) {
  Property<TransferFilter> filter;
  ui::InspectorFilterBar bar(filter);
  bar.show();
  std::vector<std::pair<int, Arrangement>> seen;
  int oneRowHeight = 0;
  for (int width : {1200, 500, 200}) {
    bar.resize(width, bar.height());
    ui_test::settle();
    seen.emplace_back(width, bar.arrangement());
    if (width == 1200) oneRowHeight = bar.height();
    if (width == 500) {
      EXPECT_GT(bar.height(), oneRowHeight + 15);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, Arrangement>>{
                      {1200, Arrangement::oneRow}, {500, Arrangement::twoRows}, {200, Arrangement::scrolling}}));
  // The controls write the filter.
  bar.searchField()->setText("A5 ?? 01");
  bar.errorsToggle()->click();
  bar.directionPicker()->segment(2)->click();
  EXPECT_EQ(filter().search, "A5 ?? 01");
  EXPECT_TRUE(filter().errorsOnly);
  EXPECT_EQ(filter().direction, TransferFilter::Direction::in);
}

// "Show Only This Endpoint" on a transfer older than the newest 50,000
// filters by its endpoint, which the picker did not offer.
TEST_F(ProtocolInspectorTest, ShowOnlyThisEndpointOnAnEndpointThePickerDoesNotOffer) {
  std::vector<TransferEvent> events{transfer(0, 0x05, testing::OUT)};
  for (int i = 1; i <= 50000; ++i) events.push_back(transfer(i * 0.001, 0x81, testing::IN));
  appendLive(std::move(events));
  QComboBox* picker = view().filterBar()->endpointPicker();
  ASSERT_EQ(picker->count(), 2);
  EXPECT_EQ(picker->itemText(1), "EP 0x81");

  auto menu = rowMenu(0);
  ASSERT_NE(menu, nullptr);
  QStringList titles;
  for (QAction* action : menu->actions()) titles << action->text();
  EXPECT_EQ(titles, (QStringList{"Add to Command Discovery", "Toggle Bookmark", "Copy Payload as Hex",
                                 "Show Only This Endpoint", "Annotate\u2026"}));
  item(*menu, "Show Only This Endpoint")->trigger();
  ui_test::settle();
  EXPECT_EQ(view().pane().filter().endpoint, 0x05);
  EXPECT_EQ(count(), "1 of 50001 transfers");
  EXPECT_EQ(picker->currentText(), "EP 0x05");
  EXPECT_EQ(view().pane().endpointChoices(), std::vector<std::uint16_t>{0x81});
}

// The row menu acts on the capture shown when the item is chosen.
TEST_F(ProtocolInspectorTest, TheRowMenuReadsTheCaptureWhenItRuns) {
  TransferEvent withheld = transfer(2, 0x81, testing::IN);
  withheld.payload = PayloadState::withheld("biometric device");
  appendLive({transfer(1, 0x02, testing::OUT), withheld});
  view();
  QApplication::clipboard()->setText("before");
  item(*rowMenu(0), "Copy Payload as Hex")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "01 02 03");
  item(*rowMenu(1), "Copy Payload as Hex")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "");

  item(*rowMenu(0), "Toggle Bookmark")->trigger();
  ui_test::settle();
  EXPECT_EQ(view().pane().bookmarks().ids(), std::vector<std::uint64_t>{1});
  world_.model->clearConsole();
  item(*rowMenu(0), "Add to Command Discovery")->trigger();
  EXPECT_EQ(consoleMessages(), std::vector<std::string>{"Create or select a Command Discovery session first."});

  // A menu opened over the live capture, chosen after a saved one is shown.
  const UUID id = saved("Saved", {transfer(1, 0x02, testing::OUT)});
  auto menu = rowMenu(0);
  lab().inspectorCaptureID.set(id);
  item(*menu, "Toggle Bookmark")->trigger();
  ASSERT_FALSE(lab().sessions().empty());
  EXPECT_EQ(lab().sessions()[0]->markers.size(), 1u);
  EXPECT_EQ(lab().sessions()[0]->markers[0].label, "Bookmark #1");
  EXPECT_EQ(lab().live().markers().size(), 1u);

  // "Annotate…" asks the research controller for the capture shown: the
  // saved one's transfer, or the warning for the live capture.
  ResearchProjects& research = world_.model->research();
  item(*rowMenu(0), "Annotate\u2026")->trigger();
  ASSERT_TRUE(research.annotationRequest().has_value());
  EXPECT_EQ(research.annotationRequest()->captureID, id);
  EXPECT_EQ(research.annotationRequest()->target, AnnotationTarget::transfer(id, 1));
  // The range's link asks for a time range of the same capture.
  ui_test::settle();
  view().pane().filter.update([](TransferFilter& f) { f.range = std::pair<double, double>{0.5, 1.5}; });
  ui_test::settle();
  auto* annotateRange = view().findChild<QPushButton*>(QStringLiteral("annotateRange"));
  ASSERT_NE(annotateRange, nullptr);
  EXPECT_FALSE(annotateRange->parentWidget()->isHidden());  // shown with the range
  annotateRange->click();
  EXPECT_EQ(research.annotationRequest()->target, AnnotationTarget::timeRange(id, 0.5, 1.5));
  research.annotationRequest.set(std::nullopt);
  lab().inspectorCaptureID.set(std::nullopt);
  ui_test::settle();
  world_.model->clearConsole();
  item(*rowMenu(0), "Annotate\u2026")->trigger();
  EXPECT_FALSE(research.annotationRequest().has_value());
  EXPECT_EQ(consoleMessages().size(), 1u);
}

// Exports ask for the file first; the worker builds and writes it from the
// list as it was shown, also once the pane has gone; a refusal of the pcapng
// writer alerts and writes nothing.
TEST_F(ProtocolInspectorTest, TheRegisteredPaneListsTheProjectsAnnotationRowsInItsTransferDetail) {
  // The pane as a window gets it, with the projects area registered too.
  ui::PaneRegistry registry;
  ui::inspector::registerPanes(registry);
  ui::projects::registerPanes(registry);
  const shell::Route route{shell::Pane::protocolInspector, "Protocol Inspector", 0};
  const std::string window = "main";
  std::unique_ptr<QWidget> pane(registry.makePane({*world_.model, route, window, dialogs_}));
  auto* inspector = dynamic_cast<ProtocolInspectorView*>(pane.get());
  ASSERT_NE(inspector, nullptr);
  pane->resize(1360, 860);
  pane->show();
  const UUID id = saved("Saved", {transfer(1, 0x81, testing::IN)});
  ResearchProjects& research = world_.model->research();
  const auto url = folder_.path() / "Bench.pollwick";
  ResearchProject::create(url, "Bench", {}, "test")->close();
  auto run = [this] {
    for (int i = 0; i < 6; ++i) {
      ui_test::settle();
      runWorker();
    }
  };
  research.open(url, false, false);
  run();
  ASSERT_NE(research.current(), nullptr);
  research.saveAnnotation(Annotation(UUID::random(), Date::fromUnixSeconds(1'797'000'000), std::nullopt,
                                     AnnotationTarget::transfer(id, 1), {"Wakes the LED", std::nullopt}, {}));
  run();
  ASSERT_EQ(research.allAnnotations().size(), 1u);
  lab().inspectorCaptureID.set(id);
  lab().selectedEventID.set(1);
  run();
  EXPECT_EQ(inspector->detailPane()->researchCount()->text(), "Research project: 1 annotation");
  const auto rows = inspector->detailPane()->annotationRows()->findChildren<QWidget*>(QStringLiteral("annotationRow"));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("annotationText"))->text(), "Wakes the LED");
}

TEST_F(ProtocolInspectorTest, ExportsWriteTheShownTransfersOnTheWorker) {
  appendLive({transfer(1, 0x81, testing::IN), transfer(2, 0x02, testing::OUT), transfer(3, 0x81, testing::IN)});
  TransferFilter onIN;
  onIN.endpoint = 0x81;
  view().pane().filter.set(onIN);
  ui_test::settle();
  const fs::path csv = folder_.path() / "shown.csv";
  dialogs_.saveAnswer = csv;
  view().exportShown(ProtocolInspectorView::ExportFormat::csv);
  ASSERT_EQ(dialogs_.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs_.saveRequests[0].suggestedName, "pollwick-transfers.csv");
  EXPECT_FALSE(fs::exists(csv));
  // More transfers and the pane closed before the worker runs.
  appendLive({transfer(4, 0x81, testing::IN)});
  view_.reset();
  runWorker();
  const std::vector<TransferPointer> shown{lab().live().pointer(0), lab().live().pointer(2)};
  EXPECT_EQ(testing::fileText(csv), TransferCSV::make(std::span<const TransferPointer>(shown)));

  // A comment longer than pcapng holds: the capture's name is in it.
  lab().inspectorCaptureID.set(saved(std::string(70000, 'n'), {transfer(1, 0x81, testing::IN)}));
  const fs::path pcapng = folder_.path() / "refused.pcapng";
  dialogs_.saveAnswer = pcapng;
  view().exportShown(ProtocolInspectorView::ExportFormat::pcapng);
  EXPECT_EQ(dialogs_.saveRequests.back().suggestedName, "pollwick-transfers.pcapng");
  runWorker();
  ASSERT_EQ(dialogs_.alerts.size(), 1u);
  const std::string comment = "Exported by Pollwick " + std::string(appVersionText()) + " from " +
                              std::string(70000, 'n') + ". Payloads that weren't captured are empty.";
  EXPECT_EQ(dialogs_.alerts[0].toStdString(),
            "Couldn't save refused.pcapng: The file comment is " + std::to_string(comment.size()) +
                " bytes long; a pcapng comment can hold at most 65535 bytes.");
  EXPECT_FALSE(fs::exists(pcapng));

  // A cancelled panel builds and writes nothing.
  dialogs_.saveAnswer.reset();
  const auto pending = worker_->pendingCount();
  view().exportShown(ProtocolInspectorView::ExportFormat::pcapng);
  EXPECT_EQ(worker_->pendingCount(), pending);
}

// Tools of Wireshark read what the pane exports of the recorded capture.
class ProtocolInspectorWireshark : public ProtocolInspectorTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"tshark", "capinfos", "python3"}) {
      if (!testing::findProgram(tool)) POLLWICK_SKIP_FOR_WANT(tool << " is not installed; the check needs it.");
    }
  }
  std::string tool(const std::string& arguments) {
    const std::string home = testing::shellQuoted(folder_.path().string());
    const auto [output, status] =
        testing::runCommand("HOME=" + home + " XDG_CONFIG_HOME=" + home + " " + arguments + " 2>/dev/null");
    EXPECT_EQ(status, 0) << arguments;
    return output;
  }
  // The lines tshark prints for the packets the display filter passes.
  std::size_t packets(const fs::path& file, const std::string& filter) {
    const auto lines = testing::splitText(
        tool("tshark -n -r " + testing::shellQuoted(file.string()) + " -Y " + testing::shellQuoted(filter)), '\n');
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return !l.empty(); }));
  }
  std::string capinfo(const fs::path& file, const std::string& field) {
    for (const std::string& line : testing::splitText(tool("capinfos " + testing::shellQuoted(file.string())), '\n')) {
      if (line.starts_with(field + ":")) {
        const auto value = line.find_first_not_of(' ', field.size() + 1);
        return value == std::string::npos ? "" : line.substr(value);
      }
    }
    return "";
  }
  fs::path exported(ProtocolInspectorView::ExportFormat format, const std::string& name) {
    dialogs_.saveAnswer = folder_.path() / name;
    view().exportShown(format);
    runWorker();
    EXPECT_TRUE(dialogs_.alerts.empty());
    return *dialogs_.saveAnswer;
  }
};

TEST_F(ProtocolInspectorWireshark, TheRecordingImportedFilteredAndExported) {
  POLLWICK_REQUIRE_FIXTURES();
  const fs::path recording = testing::fixturesDir() / "captures/usbpcap-vendor-bulk.pcapng";
  dialogs_.openAnswer = recording;
  view().importButton()->click();
  EXPECT_TRUE(lab().importRunning());
  lab().waitForImport();
  runWorker();
  ui_test::settle();
  ASSERT_FALSE(lab().sessions().empty());
  EXPECT_EQ(lab().inspectorCaptureID(), lab().sessions()[0]->id);
  EXPECT_EQ(count(), "2240 of 2240 transfers");

  QComboBox* picker = view().filterBar()->endpointPicker();
  const int in = picker->findText("EP 0x81");
  ASSERT_GE(in, 0);
  picker->setCurrentIndex(in);
  Q_EMIT picker->activated(in);
  ui_test::settle();
  // Each transfer of the recording on 0x81 ends with one completion.
  const std::size_t completions = packets(recording, "usb.endpoint_address == 0x81 && usb.irp_info.direction == 1");
  EXPECT_EQ(count(), std::to_string(completions) + " of 2240 transfers");

  const fs::path pcapng = exported(ProtocolInspectorView::ExportFormat::pcapng, "in.pcapng");
  EXPECT_EQ(capinfo(pcapng, "File encapsulation"), "USB packets with USBPcap header");
  // Bulk IN: the submit and the completion of each transfer.
  EXPECT_EQ(capinfo(pcapng, "Number of packets"), std::to_string(2 * completions));
  EXPECT_EQ(packets(pcapng, "usb.endpoint_address == 0x81 && usb.irp_info.direction == 1"), completions);
  const std::string comment = "Exported by Pollwick " + std::string(appVersionText()) +
                              " from usbpcap-vendor-bulk. Payloads that weren't captured are empty.";
  // The section's comment (tshark 4.0 prints no file comments; capinfos does).
  EXPECT_EQ(capinfo(pcapng, "Capture comment"), comment);
}

// A transfer of unknown type is a row of the CSV but no packet of the pcapng.
TEST_F(ProtocolInspectorWireshark, ATypelessTransferIsInTheCSVOnly) {
  appendLive({transfer(1, 0x81, testing::IN), transfer(2, 0x81, testing::IN, std::nullopt),
              transfer(3, 0x02, testing::OUT)});
  const fs::path csv = exported(ProtocolInspectorView::ExportFormat::csv, "all.csv");
  const std::string rows = tool("python3 -c " + testing::shellQuoted(
                                                    "import csv, sys\n"
                                                    "for r in csv.DictReader(open(sys.argv[1], newline='')):\n"
                                                    "    print(r['event_id'], r['type'] or '-')\n") +
                                " " + testing::shellQuoted(csv.string()));
  EXPECT_EQ(rows, "1 bulk\n2 unavailable\n3 bulk\n");
  const fs::path pcapng = exported(ProtocolInspectorView::ExportFormat::pcapng, "all.pcapng");
  EXPECT_EQ(packets(pcapng, "usb.irp_info.direction == 1"), 2u);
}

}  // namespace pollwick::protocol_inspector_test
