// The live signal monitor over an application model in virtual time: its
// first state, what a saved capture disables, pause and its shortcut, the
// toolbar's two arrangements, the Save Capture prompt, the no-capture
// banner, the transfer table while a simulated source feeds the live store
// (checked by QAbstractItemModelTester) and its selection, the inspector.

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include <QAbstractItemModelTester>
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QFontMetricsF>
#include <QImage>
#include <QMenu>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "app_model_world.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/ui_inspector/sources_menu.hpp"
#include "pollwick/ui_inspector/timeline_canvas.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/failure_banner.hpp"
#include "pollwick/ui_kit/file_folders.hpp"
#include "pollwick/ui_kit/hex_view.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_monitor/marker_editor.hpp"
#include "pollwick/ui_monitor/monitor_view.hpp"
#include "test_paths.hpp"
#include "external_tools.hpp"
#include "text_files.hpp"
#include "scoped_environment.hpp"
#include "transfer_builders.hpp"
#include "ui_test_support.hpp"

namespace pollwick::monitor_view_test {

using ui::LiveSignalMonitorView;
using ui::MonitorToolbar;

class MonitorViewTest : public ::testing::Test {
 protected:
  AppModel& model() { return *world_.model; }
  Lab& lab() { return model().lab(); }
  LiveSignalMonitorView& view(int width = 1400) {
    return ui_test::shownView(view_, model(), dialogs_, width, 860);
  }
  MonitorToolbar& toolbar() { return *view().toolbar(); }
  // Appends transfers to the live store as a drain does.
  void feed(int count, double start, double step = 0.01) {
    std::vector<TransferEvent> events;
    for (int i = 0; i < count; ++i) {
      TransferEvent e = testing::transferAt(start + i * step, "K", "Keys");
      e.direction = i % 2 == 0 ? TransferDirection::hostToDevice : TransferDirection::deviceToHost;
      e.endpointAddress = Observed<std::uint8_t>(e.direction == TransferDirection::deviceToHost ? 0x81 : 0x01);
      e.actualLength = Observed<std::int64_t>(8);
      e.payload = PayloadState::captured({1, 2, 3, 4, 5, 6, 7, 8}, 8);
      events.push_back(std::move(e));
    }
    lab().live().append(std::move(events));
    lab().liveRevision.set(lab().live().revision());
  }

  // A capture source counted as running (none listens), as its start
  // announces it.
  void pretendASourceRuns() {
    lab().hid.set({{1, nullptr}});
    lab().sourceTick.set(lab().sourceTick() + 1);
  }

  // A saved capture goes into the data folder: each test has its own.
  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld world_;
  ui_test::FakeDialogs dialogs_;
  std::unique_ptr<LiveSignalMonitorView> view_;
};

TEST_F(MonitorViewTest, StartsFollowingTheLiveCaptureWithEveryControlOn) {
  auto& v = view();
  auto& t = toolbar();
  EXPECT_EQ(t.sessionPicker()->count(), 1);  // "Live" alone, without a divider
  EXPECT_EQ(t.sessionPicker()->currentText(), "Live");
  EXPECT_EQ(t.rangePicker()->currentText(), "10 s");
  EXPECT_TRUE(t.followButton()->isChecked());
  // Pause and follow show their symbols; the statistics' digits are all of
  // one width.
  EXPECT_FALSE(t.pauseButton()->icon().isNull());
  EXPECT_FALSE(t.followButton()->icon().isNull());
  EXPECT_FALSE(t.captureButton()->icon().isNull());
  EXPECT_FALSE(t.graphsButton()->icon().isNull());
  const QFontMetricsF digits(t.statsLine()->font());
  for (char d = '1'; d <= '9'; ++d) {
    EXPECT_DOUBLE_EQ(digits.horizontalAdvance(QLatin1Char(d)), digits.horizontalAdvance(QLatin1Char('0'))) << d;
  }
  EXPECT_FALSE(t.pauseAction()->isChecked());
  EXPECT_TRUE(t.pauseAction()->isEnabled());
  EXPECT_TRUE(t.txButton()->isChecked() && t.rxButton()->isChecked());
  EXPECT_EQ(t.markerButton()->popupMode(), QToolButton::MenuButtonPopup);
  EXPECT_EQ(t.markerButton()->toolTip(), "Add an event marker now (Ctrl+M). Mark what the device did.");
  EXPECT_EQ(t.statsLine()->fullText(), QString::fromUtf8("0 transfers · TX 0 B · RX 0 B · 0 dropped"));
  // No source runs: nothing new can come, so the graph does not tick.
  EXPECT_FALSE(v.refreshTimer()->isActive());
  EXPECT_TRUE(v.banner()->isVisible());
  EXPECT_EQ(v.tableModel()->rowCount(), 0);
  EXPECT_EQ(v.caption()->text(), "Latest 0 of 0 stored transfers");
  EXPECT_EQ(v.inspector()->currentWidget()->objectName(), "noTransferSelected");
  // The canvas arrives on the turn after the graph's first update.
  EXPECT_EQ(v.canvas(), v.graph()->canvas());
  ASSERT_TRUE(v.graph()->canvas()->config());
  EXPECT_EQ(v.graph()->canvas()->config()->metrics.size(), 10u);
  EXPECT_EQ(v.graph()->height(), 492);
  EXPECT_EQ(ui_test::inaccessibleControls(&v), QStringList());
}

TEST_F(MonitorViewTest, ASavedCaptureDisablesPauseItsShortcutTheMarkerAndClearOnly) {
  std::vector<TransferEvent> events{testing::transferAt(2.0), testing::transferAt(7.5)};
  const UUID id = testing::storeSavedCapture(lab(), "Press & hold", std::move(events));
  auto& v = view();
  auto& t = toolbar();
  ui_test::settle();
  ASSERT_EQ(t.sessionPicker()->count(), 3);  // "Live", the divider, the capture
  EXPECT_EQ(t.sessionPicker()->itemText(2), "Live: Press & hold");
  t.sessionPicker()->setCurrentIndex(2);
  Q_EMIT t.sessionPicker()->activated(2);
  ui_test::settle();
  EXPECT_EQ(lab().monitorSessionID(), std::optional<UUID>(id));

  EXPECT_FALSE(t.pauseAction()->isEnabled());
  EXPECT_FALSE(t.pauseButton()->isEnabled());
  EXPECT_FALSE(t.markerButton()->isEnabled());
  EXPECT_FALSE(t.clearAction()->isEnabled());
  for (QWidget* w : std::initializer_list<QWidget*>{t.sessionPicker(), t.followButton(), t.rangePicker(), t.txButton(),
                                                    t.rxButton(), t.endpointsButton(), t.graphsButton(),
                                                    t.captureButton()}) {
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  }
  QApplication::setActiveWindow(&v);
  QTest::keyClick(v.table(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(v.state().paused);
  EXPECT_FALSE(v.refreshTimer()->isActive());
  // A saved capture is shown from its start; its statistics are its own.
  const auto& config = v.graph()->canvas()->config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->range, (TimeRange{2, 12}));
  EXPECT_TRUE(t.statsLine()->fullText().startsWith("2 transfers"));
  EXPECT_FALSE(v.banner()->isVisible());

  // The capture dropped from the Lab: what is drawn before the next
  // refresh still reads a living store, and then the live one shows.
  lab().deleteCapture(id);
  v.table()->viewport()->repaint();
  v.graph()->canvas()->repaint();
  ui_test::settle();
  EXPECT_FALSE(lab().monitorSessionID());
  EXPECT_EQ(v.tableModel()->rowCount(), 0);
  EXPECT_TRUE(t.pauseAction()->isEnabled());
  testing::storeSavedCapture(lab(), "Again", {testing::transferAt(1.0)});
  ui_test::settle();

  // Back to "Live": enabled again.
  Q_EMIT t.sessionPicker()->activated(0);
  ui_test::settle();
  EXPECT_FALSE(lab().monitorSessionID());
  EXPECT_TRUE(t.pauseAction()->isEnabled() && t.markerButton()->isEnabled() && t.clearAction()->isEnabled());
}

TEST_F(MonitorViewTest, PauseWritesTheStateThenKeepsTheMomentAndTheShortcutTogglesIt) {
  auto& v = view();
  pretendASourceRuns();
  ui_test::settle();
  EXPECT_TRUE(v.refreshTimer()->isActive());
  toolbar().pauseAction()->trigger();
  ui_test::settle();
  EXPECT_TRUE(v.state().paused);
  ASSERT_TRUE(v.state().pausedAt);
  EXPECT_FALSE(v.refreshTimer()->isActive());
  EXPECT_EQ(toolbar().pauseAction()->text(), "Resume");
  QApplication::setActiveWindow(&v);
  v.table()->setFocus();
  QTest::keyClick(v.table(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  ui_test::settle();
  EXPECT_FALSE(v.state().paused);
  EXPECT_FALSE(v.state().pausedAt);
  EXPECT_TRUE(v.refreshTimer()->isActive());
}

// Ctrl+O opens Import Capture File… wherever the focus is in the view, as
// desktop programs open files; the menu item shows it.
TEST_F(MonitorViewTest, CtrlOOpensImportCaptureFile) {
  auto& v = view();
  EXPECT_EQ(toolbar().importAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
  QApplication::setActiveWindow(&v);
  v.table()->setFocus();
  QTest::keyClick(v.table(), Qt::Key_O, Qt::ControlModifier);
  ui_test::settle();
  ASSERT_EQ(dialogs_.openFilesRequests.size(), 1u);
  EXPECT_TRUE(dialogs_.openFilesRequests[0].startsWith("Import Capture File\n"));
}

TEST_F(MonitorViewTest, ANarrowToolbarTakesTwoRowsWithoutTheGroupDivider) {
  auto& v = view(1900);
  EXPECT_FALSE(toolbar().twoRows());
  EXPECT_TRUE(toolbar().groupDivider()->isVisible());
  v.resize(760, 700);
  ui_test::settle();
  EXPECT_TRUE(toolbar().twoRows());
  // Nothing holds the monitor wider than that (the table's 440 and the
  // inspector's 260 beside each other), not the one row's width.
  EXPECT_LE(v.minimumSizeHint().width(), 800);
  EXPECT_FALSE(toolbar().groupDivider()->isVisible());
  // The Capture menu ends the first row, the statistics the second.
  EXPECT_LT(toolbar().captureButton()->mapTo(&v, QPoint()).y(), toolbar().statsLine()->mapTo(&v, QPoint()).y());
  EXPECT_GT(toolbar().captureButton()->mapTo(&v, QPoint()).x(), v.width() / 2);
}

TEST_F(MonitorViewTest, TheSaveCapturePromptProposesTheRoleAndDateAndEscapeSavesNothing) {
  feed(3, 1.0);
  auto& v = view();
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  v.setClock([] { return QDateTime(QDate(2026, 12, 17), QTime(21, 41, 0)); });
  v.onSave(CaptureDocument::Role::baseline);
  QLocale::setDefault(QLocale::c());
  ui_test::settle();
  ASSERT_NE(v.prompt(), nullptr);
  EXPECT_EQ(v.state().savingRole, CaptureDocument::Role::baseline);
  EXPECT_EQ(v.prompt()->textValue(), "Baseline Dec 17, 2026 9:41:00 PM");
  QTest::keyClick(v.prompt(), Qt::Key_Escape);
  ui_test::settle();
  EXPECT_FALSE(v.state().savingRole);
  EXPECT_TRUE(lab().sessions().empty());

  // "Save" with a name typed saves under the role.
  v.onSave(CaptureDocument::Role::action);
  ui_test::settle();
  ASSERT_NE(v.prompt(), nullptr);
  v.prompt()->setTextValue("Button");
  v.prompt()->accept();
  ui_test::settle();
  ASSERT_EQ(lab().sessions().size(), 1u);
  EXPECT_EQ(lab().sessions()[0]->name, "Button");
  EXPECT_EQ(lab().sessions()[0]->role, CaptureDocument::Role::action);
}

// Paints received by `root` and the widgets under it.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QWidget* root) : root_(root) { QApplication::instance()->installEventFilter(this); }
  ~PaintCounter() override { QApplication::instance()->removeEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (widget == root_ || root_->isAncestorOf(widget)) ++paints;
    }
    return false;
  }

 private:
  QWidget* root_;
};

// The wake-ups of `root` over `seconds` of simulated time: every timer held
// by an object under it fires as often as its interval allows (the events
// that sets off run after each 10 ms step), and each paint of its widgets
// counts as one more.
int wakeUpsOver(QWidget* root, int seconds) {
  PaintCounter counter(root);
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  int fired = 0;
  for (int ms = 10; ms <= seconds * 1000; ms += 10) {
    QList<QObject*> objects = root->findChildren<QObject*>();
    objects.prepend(root);
    for (QObject* object : objects) {
      for (const auto& timer : dispatcher->registeredTimers(object)) {
        if (ms % std::max(10, timer.interval) >= 10) continue;
        QTimerEvent tick(timer.timerId);
        QCoreApplication::sendEvent(object, &tick);
        ++fired;
      }
    }
    ui_test::settle();
  }
  return fired + counter.paints;
}

// Live, following, no source running and nothing new: the monitor sleeps
// (at most one wake-up a second); with a source running it ticks.
TEST_F(MonitorViewTest, WithNoSourceRunningAndNothingNewTheMonitorWakesAtMostOnceASecond) {
  auto& v = view();
  ui_test::settle();
  EXPECT_LE(wakeUpsOver(&v, 10), 10);

  // Devices in the banner change nothing as long as their facts stay.
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Connected{testing::listedDevice(4, "Pad", 4, USBSpeed::full)}});
  ui_test::settle();
  EXPECT_LE(wakeUpsOver(&v, 10), 10);

  pretendASourceRuns();
  ui_test::settle();
  EXPECT_GE(wakeUpsOver(&v, 2), 20);
}

TEST_F(MonitorViewTest, TheBannerShowsOnlyWithoutTransfersAndDrops) {
  auto& v = view();
  EXPECT_TRUE(v.banner()->isVisible());
  EXPECT_EQ(v.banner()->geometry().topLeft(), QPoint(180, 60));
  lab().live().recordDrops({DropRecord{1.0, 3}});
  lab().liveRevision.set(lab().live().revision());
  ui_test::settle();
  EXPECT_FALSE(v.banner()->isVisible());
  toolbar().clearAction()->trigger();
  ui_test::settle();
  EXPECT_TRUE(v.banner()->isVisible());
  feed(1, 1.0);
  ui_test::settle();
  EXPECT_FALSE(v.banner()->isVisible());
}

TEST_F(MonitorViewTest, TheTableGrowsByRowsWhileTheLiveStoreIsFedAndFollowsTheSelection) {
  auto& v = view();
  QAbstractItemModelTester tester(v.tableModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  int resets = 0;
  QObject::connect(v.tableModel(), &QAbstractItemModel::modelReset, [&resets] { ++resets; });
  feed(1000, 0.0);
  ui_test::settle();
  EXPECT_EQ(v.tableModel()->rowCount(), 1000);
  feed(2500, 10.0);
  ui_test::settle();
  EXPECT_EQ(v.tableModel()->rowCount(), 3000);
  EXPECT_EQ(v.tableModel()->transferAt(0)->id, 501u);
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(v.caption()->text(), "Latest 3000 of 3500 stored transfers");
  EXPECT_EQ(v.tableModel()->data(v.tableModel()->index(0, 5), Qt::DisplayRole).toString(), "OUT");

  // A row chosen in the table is the Lab's selection, and the inspector shows it.
  v.table()->selectRow(2);
  ui_test::settle();
  EXPECT_EQ(lab().selectedEventID(), std::optional<std::uint64_t>(503));
  EXPECT_EQ(v.inspector()->currentIndex(), 1);
  ASSERT_NE(v.detailRows(), nullptr);
  EXPECT_EQ(v.detailRows()->values().front()->text(), "503");
  EXPECT_EQ(v.hexView()->byteCount(), 8);
  // A selection made elsewhere highlights its row.
  lab().selectedEventID.set(3400);
  ui_test::settle();
  const auto rows = v.table()->selectionModel()->selectedRows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.first().row(), 2899);
  EXPECT_EQ(v.detailRows()->values().front()->text(), "3400");

  // A click on the graph anchors the table there.
  v.mutableState().tableStart = 10.0;
  v.refresh();
  EXPECT_EQ(v.tableModel()->transferAt(0)->id, 1001u);
  EXPECT_EQ(v.caption()->text(), "2500 transfers from the selected time");
}


// ---- Exports and the marker editor ----

class MonitorExportTest : public MonitorViewTest {
 protected:
  // Runs one export to `file` and waits for the worker's write.
  void exportTo(monitor::MonitorExport kind, const std::filesystem::path& file) {
    dialogs_.saveAnswer = file;
    view().onExport(kind);
    lab().waitForWrites();
    world_.world->runReady();
    ui_test::settle();
  }
  testing::TemporaryFolder folder_;
};

TEST_F(MonitorExportTest, TheExportMenuWritesEveryFormWithTheProposedNames) {
  ASSERT_FALSE(folder_.path().empty());
  // The PNG and PDF files are checked by the tools that read them.
  const auto pngcheck = testing::findProgram("pngcheck");
  if (!pngcheck) POLLWICK_SKIP_FOR_WANT("pngcheck is not installed");
  const auto pdfinfo = testing::findProgram("pdfinfo");
  if (!pdfinfo) POLLWICK_SKIP_FOR_WANT("pdfinfo (poppler-utils) is not installed");
  feed(400, 0.0);
  auto& v = view();
  v.setClock([] { return QDateTime::fromMSecsSinceEpoch(1'797'460'000'900); });
  // Every direction is exported whatever the monitor hides.
  v.mutableState().showRX = false;
  v.mutableState().follow = false;
  v.mutableState().manualRange = TimeRange{0, 4};
  v.refresh();
  ui_test::settle();
  ASSERT_NE(v.canvas(), nullptr);

  QStringList entries;
  for (QAction* action : toolbar().exportButton()->menu()->actions()) {
    entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
  }
  EXPECT_EQ(entries.join(QLatin1Char('|')), QStringLiteral("Graph Data (CSV)\u2026|Transfers (CSV)\u2026|Graph (SVG)\u2026|"
                                                          "Graph (PNG)\u2026|Graph (PDF)\u2026|-|Capture (Pollwick)\u2026"));

  const auto at = [this](const char* name) { return folder_.path() / name; };
  exportTo(monitor::MonitorExport::seriesCSV, at("series.csv"));
  EXPECT_EQ(dialogs_.saveRequests.back().suggestedName, QStringLiteral("pollwick-signal-1797460000.csv"));
  const std::string series = testing::fileText(at("series.csv"));
  EXPECT_TRUE(series.starts_with("bucket_start_s,txThroughput_Bper_s,rxThroughput_Bper_s,")) << series.substr(0, 80);
  EXPECT_NE(series.find("\n0.000000,"), std::string::npos);

  v.mutableState().selection = TimeRange{1.0, 1.05};
  exportTo(monitor::MonitorExport::eventsCSV, at("transfers.csv"));
  EXPECT_EQ(dialogs_.saveRequests.back().suggestedName, QStringLiteral("pollwick-signal-1797460000-transfers.csv"));
  const std::string transfers = testing::fileText(at("transfers.csv"));
  EXPECT_EQ(std::count(transfers.begin(), transfers.end(), '\n'), 1 + 6);  // 1.00 ... 1.05
  v.mutableState().selection.reset();
  exportTo(monitor::MonitorExport::eventsCSV, at("all.csv"));
  const std::string all = testing::fileText(at("all.csv"));
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1 + 400);

  exportTo(monitor::MonitorExport::svg, at("graph.svg"));
  EXPECT_TRUE(testing::fileText(at("graph.svg")).starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1200\""));

  // The picture at the canvas's pixel size; the page at its size in points.
  exportTo(monitor::MonitorExport::png, at("graph.png"));
  EXPECT_EQ(dialogs_.saveRequests.back().suggestedName, QStringLiteral("pollwick-signal-1797460000.png"));
  const QImage png(QString::fromStdString(at("graph.png").string()));
  const qreal ratio = v.canvas()->devicePixelRatioF();
  EXPECT_EQ(png.size(), (QSize(qRound(v.canvas()->width() * ratio), qRound(v.canvas()->height() * ratio))));
  exportTo(monitor::MonitorExport::pdf, at("graph.pdf"));
  EXPECT_TRUE(testing::fileText(at("graph.pdf")).starts_with("%PDF-"));
  {
    const auto [out, status] = testing::runCommand(pngcheck->string() + " " + testing::shellQuoted(at("graph.png").string()));
    EXPECT_EQ(status, 0) << out;
  }
  {
    const auto [out, status] = testing::runCommand(pdfinfo->string() + " " + testing::shellQuoted(at("graph.pdf").string()));
    EXPECT_EQ(status, 0) << out;
    const std::string size = "       " + std::to_string(v.canvas()->width()) + " x " +
                             std::to_string(v.canvas()->height()) + " pts";
    EXPECT_NE(out.find(size), std::string::npos) << out;
  }

  lab().addMarker("Reset <1> & \x01", "");
  exportTo(monitor::MonitorExport::capture, at("shown.pollwickcapture"));
  EXPECT_EQ(dialogs_.saveRequests.back().suggestedName, QStringLiteral("pollwick-signal-1797460000.pollwickcapture"));
  const CaptureDocument back = CaptureDocument::load(at("shown.pollwickcapture"));
  EXPECT_EQ(back.role, CaptureDocument::Role::live);
  EXPECT_EQ(back.name, "pollwick-signal-1797460000");
  EXPECT_EQ(back.generator, "Pollwick " + std::string(appVersionText()));
  EXPECT_EQ(back.events.size(), 400u);
  EXPECT_TRUE(dialogs_.alerts.empty());

  // Cancelled: nothing written.
  dialogs_.saveAnswer.reset();
  v.onExport(monitor::MonitorExport::capture);
  lab().waitForWrites();
  EXPECT_TRUE(dialogs_.alerts.empty());
}

// A document the writer refuses (a time that is not finite) alerts and
// leaves the old file whole.
TEST_F(MonitorExportTest, ARefusedDocumentAlertsAndKeepsTheOldFile) {
  ASSERT_FALSE(folder_.path().empty());
  feed(3, 0.0);
  lab().live().addMarker(CaptureMarker{UUID::random(), std::numeric_limits<double>::quiet_NaN(), "bad", ""});
  const auto file = folder_.path() / "old.pollwickcapture";
  { std::ofstream(file) << "old"; }
  exportTo(monitor::MonitorExport::capture, file);
  ASSERT_EQ(dialogs_.alerts.size(), 1u);
  EXPECT_TRUE(dialogs_.alerts[0].startsWith(QStringLiteral("Couldn't save old.pollwickcapture: "))) <<
      dialogs_.alerts[0].toStdString();
  EXPECT_EQ(testing::fileText(file), "old");
}

TEST_F(MonitorViewTest, AClickOnALiveMarkerOpensTheEditorWhoseSaveAndDeleteActOnTheLiveCapture) {
  feed(10, 0.0, 0.5);
  const UUID id = UUID::random();
  lab().live().addMarker(CaptureMarker{id, 2.0, "Reset", ""});
  lab().liveRevision.set(lab().live().revision());
  auto& v = view();
  v.mutableState().follow = false;
  v.mutableState().manualRange = TimeRange{0, 10};
  v.refresh();
  ui_test::settle();
  ui::TimelineCanvas* canvas = v.graph()->canvas();
  const TimelineGeometry geo = canvas->geometry();
  QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(qRound(geo.xPosition(2.0)), 10));
  ui_test::settle();
  ui::MarkerEditor* editor = v.markerEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->windowModality(), Qt::WindowModal);
  EXPECT_EQ(editor->width(), 360);
  EXPECT_EQ(editor->labelField()->text(), "Reset");
  EXPECT_EQ(editor->timeText()->text(), "2.000 s");

  // Cancel drops the edits.
  editor->labelField()->setText("Changed");
  editor->cancelButton()->click();
  ui_test::settle();
  EXPECT_EQ(lab().live().markers().at(0).label, "Reset");
  EXPECT_EQ(v.markerEditor(), nullptr);

  // Save stores the copy and raises the live revision (a paused monitor redraws).
  v.onMarkerClicked(lab().live().markers().at(0));
  editor = v.markerEditor();
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor->noteField(), "blinked");
  const std::int64_t before = lab().liveRevision();
  editor->saveButton()->click();
  ui_test::settle();
  EXPECT_EQ(lab().live().markers().at(0).note, "blinked");
  EXPECT_EQ(lab().live().markers().at(0).label, "Reset");
  EXPECT_GT(lab().liveRevision(), before);

  // Delete: no confirmation, gone at once.
  v.onMarkerClicked(lab().live().markers().at(0));
  v.markerEditor()->deleteButton()->click();
  ui_test::settle();
  EXPECT_TRUE(lab().live().markers().empty());
  EXPECT_TRUE(dialogs_.questions.empty());
  EXPECT_EQ(lab().liveRevision(), lab().live().revision());
}

TEST_F(MonitorViewTest, AMarkerOfASavedCaptureOpensNothing) {
  const UUID id = testing::storeSavedCapture(lab(), "Saved", {testing::transferAt(1.0)},
                                             {CaptureMarker{UUID::random(), 1.0, "Old", ""}});
  auto& v = view();
  lab().monitorSessionID.set(id);
  ui_test::settle();
  v.onMarkerClicked(lab().monitorStore().markers().at(0));
  ui_test::settle();
  EXPECT_EQ(v.markerEditor(), nullptr);
}

}  // namespace pollwick::monitor_view_test

namespace pollwick::monitor_view_test {

// "Import Capture File…" offers several files: each next one goes to the
// Lab when the import before it has ended; a cancel drops the rest.
TEST_F(MonitorExportTest, SeveralChosenCaptureFilesAreImportedOneAfterTheOther) {
  ASSERT_FALSE(folder_.path().empty());
  std::vector<std::filesystem::path> files;
  for (const char* name : {"one", "two", "three"}) {
    files.push_back(folder_.path() / (std::string(name) + ".pollwickcapture"));
    CaptureDocument::make(UUID::random(), name, CaptureDocument::Role::baseline, Date::fromUnixSeconds(1'797'460'000),
                          generatorText(), {}, {}, {testing::labTransfer(1, 0.5, "A", 0x81, TransferDirection::deviceToHost)},
                          {}, 0, {})
        .save(files.back());
  }
  auto& t = toolbar();
  const auto runImports = [this] {
    for (int i = 0; i < 6; ++i) {
      lab().waitForImport();
      lab().waitForWrites();  // an import ends once its copy is written
      world_.world->runReady();
      ui_test::settle();
    }
  };
  dialogs_.openFilesAnswer = files;
  t.importAction()->trigger();
  ASSERT_EQ(dialogs_.openFilesRequests.size(), 1u);
  EXPECT_EQ(dialogs_.openFilesRequests[0],
            "Import Capture File\nCaptures (*.pcapng *.pcap *.cap *.pollwickcapture);;All files (*)");
  EXPECT_EQ(t.pendingImports(), 2u);
  runImports();
  EXPECT_EQ(t.pendingImports(), 0u);
  EXPECT_EQ(lab().sessions().size(), 3u);

  // A cancelled import drops the rest of the choice.
  t.importChosenFiles(files);
  lab().cancelImport();
  runImports();
  EXPECT_EQ(t.pendingImports(), 0u);
  EXPECT_EQ(lab().sessions().size(), 3u);
  // Cancelled panel: nothing.
  dialogs_.openFilesAnswer.clear();
  t.importAction()->trigger();
  EXPECT_FALSE(lab().importRunning());
  EXPECT_EQ(dialogs_.openKinds.back(), ui::FileKind::captures);

  // A file that doesn't import says why under the toolbar, and the rest of
  // the choice goes.
  const auto broken = folder_.path() / "broken.pcapng";
  std::ofstream(broken) << "not a capture";
  EXPECT_TRUE(view().importFailure()->isHidden());
  t.importChosenFiles({broken, files[0]});
  runImports();
  EXPECT_EQ(t.pendingImports(), 0u);
  EXPECT_FALSE(view().importFailure()->isHidden());
  EXPECT_TRUE(view().importFailure()->text().startsWith("Couldn't import broken.pcapng: "))
      << view().importFailure()->text().toStdString();
}

}  // namespace pollwick::monitor_view_test
