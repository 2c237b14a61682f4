// The timeline canvas on screen: when its frame is built, what the pointer,
// the wheel and a pinch ask of the host, and what is drawn (a marker's dashed
// line, the cursor label near the right edge, the empty endpoint line); the
// graph hands its canvas over once.

#include <gtest/gtest.h>

#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTest>

#include "pollwick/ui_inspector/timeline_canvas.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "transfer_builders.hpp"
#include "ui_test_support.hpp"

namespace pollwick::timeline_canvas_test {

using ui::TimelineCanvas;

CaptureStore storeWithTransfers() {
  CaptureStore store(1000);
  std::vector<TransferEvent> events;
  for (int i = 0; i < 50; ++i) {
    TransferEvent e = testing::transferAt(i * 0.2);
    e.endpointAddress = std::uint8_t{0x81};
    e.direction = testing::IN;
    e.transferType = TransferType::interrupt;
    e.status = CompletionStatus::success;
    e.actualLength = std::int64_t{64};
    events.push_back(std::move(e));
  }
  store.append(std::move(events));
  store.addMarker(CaptureMarker{UUID::random(), 5, "Reset", ""});
  store.addMarker(CaptureMarker{UUID::random(), 5.05, "Second", ""});
  return store;
}

// 1168 × 300: a 1000-point plot over 0 … 10 s, 100 points a second.
struct World {
  CaptureStore store = storeWithTransfers();
  TimelineCanvas canvas;
  TimelineConfig config;
  std::vector<TimeRange> ranges;
  std::vector<std::optional<TimeRange>> selections;
  std::vector<std::optional<double>> cursors;
  std::vector<double> picks;
  std::vector<std::string> markers;
  std::vector<std::string> calls;

  World() {
    config.metrics = {SignalMetric::rxThroughput, SignalMetric::errors};
    config.range = {0, 10};
    canvas.setStore(&store);
    canvas.onRangeChange = [this](TimeRange r) { ranges.push_back(r); };
    canvas.onSelect = [this](std::optional<TimeRange> r) {
      selections.push_back(r);
      calls.push_back("select");
    };
    canvas.onCursor = [this](std::optional<double> t) { cursors.push_back(t); };
    canvas.onPickTime = [this](double t) {
      picks.push_back(t);
      calls.push_back("pick");
    };
    canvas.onMarker = [this](const CaptureMarker& m) { markers.push_back(m.label); };
    canvas.resize(1168, 300);
    canvas.setConfig(config);
    canvas.show();
    ui_test::settle();
  }
  static double xAt(double t) { return 168 + t * 100; }
  void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, canvas.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &event);
  }
  // As the window system delivers it, so that an ignored wheel goes on.
  static void wheel(QWidget* target, QPoint pixel, QPoint angle, Qt::KeyboardModifiers mods) {
    const QPointF at(668, 100);
    QWheelEvent event(at, target->mapToGlobal(at), pixel, angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(target, &event);
  }
};

TEST(TimelineCanvas, TheFrameFollowsTheConfigurationAndTheSize) {
  World w;
  ASSERT_TRUE(w.canvas.frameData());
  EXPECT_EQ(w.canvas.geometry().maxBuckets(), 500);
  const std::int64_t built = w.canvas.frameBuilds();
  // An equal configuration builds nothing; a cursor or a revision does.
  w.canvas.setConfig(w.config);
  EXPECT_EQ(w.canvas.frameBuilds(), built);
  TimelineConfig moved = w.config;
  moved.cursor = 3;
  w.canvas.setConfig(moved);
  EXPECT_EQ(w.canvas.frameBuilds(), built + 1);
  moved.revision = 7;
  w.canvas.setConfig(moved);
  EXPECT_EQ(w.canvas.frameBuilds(), built + 2);
  // Another store keeps the frame until the configuration or the size changes.
  CaptureStore other(10);
  const SignalFrame before = *w.canvas.frameData();
  w.canvas.setStore(&other);
  w.canvas.setConfig(moved);
  EXPECT_EQ(*w.canvas.frameData(), before);
  w.canvas.resize(468, 300);
  EXPECT_EQ(w.canvas.geometry().maxBuckets(), 150);
  EXPECT_EQ(w.canvas.frameBuilds(), built + 3);
  // A range that is not finite, or no store, gets no frame.
  moved.range = {0, std::numeric_limits<double>::infinity()};
  w.canvas.setConfig(moved);
  EXPECT_FALSE(w.canvas.frameData());
  w.canvas.setStore(nullptr);
  w.canvas.setConfig(w.config);
  EXPECT_FALSE(w.canvas.frameData());
  w.canvas.setConfig(std::nullopt);
  EXPECT_FALSE(w.canvas.frameData());
  EXPECT_EQ(w.canvas.geometry().xPosition(5), 0);
}

TEST(TimelineCanvas, ClicksDragsMarkersAndTheLabelColumn) {
  World w;
  // Within 3 points: the selection cleared, then the time picked.
  w.mouse(QEvent::MouseButtonPress, {World::xAt(2), 100}, Qt::LeftButton);
  w.mouse(QEvent::MouseMove, {World::xAt(2) + 3, 100}, Qt::LeftButton);
  w.mouse(QEvent::MouseButtonRelease, {World::xAt(2) + 3, 100}, Qt::NoButton);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"select", "pick"}));
  EXPECT_FALSE(w.selections[0]);
  ASSERT_EQ(w.picks.size(), 1U);
  EXPECT_NEAR(w.picks[0], 2.03, 1e-9);
  EXPECT_NEAR(*w.cursors.back(), 2.03, 1e-9);

  // Four points: a selection on every drag event, none at the release.
  w.calls.clear();
  w.selections.clear();
  w.mouse(QEvent::MouseButtonPress, {World::xAt(4), 100}, Qt::LeftButton);
  w.mouse(QEvent::MouseMove, {World::xAt(4) + 4, 100}, Qt::LeftButton);
  w.mouse(QEvent::MouseMove, {World::xAt(4) - 100, 100}, Qt::LeftButton);
  w.mouse(QEvent::MouseButtonRelease, {World::xAt(4) - 100, 100}, Qt::NoButton);
  ASSERT_EQ(w.selections.size(), 2U);
  EXPECT_NEAR(w.selections[0]->lower, 4, 1e-9);
  EXPECT_NEAR(w.selections[0]->upper, 4.04, 1e-9);
  EXPECT_NEAR(w.selections[1]->lower, 3, 1e-9);
  EXPECT_TRUE(w.picks.size() == 1U);

  // In the header within 8 points of a marker: the nearest one, nothing else.
  w.calls.clear();
  w.mouse(QEvent::MouseButtonPress, {World::xAt(5.05) + 7, 12}, Qt::LeftButton);
  w.mouse(QEvent::MouseButtonRelease, {World::xAt(5.05) + 7, 12}, Qt::NoButton);
  EXPECT_EQ(w.markers, (std::vector<std::string>{"Second"}));
  w.mouse(QEvent::MouseButtonPress, {World::xAt(5.025), 12}, Qt::LeftButton);  // a tie: the earlier
  w.mouse(QEvent::MouseButtonRelease, {World::xAt(5.025), 12}, Qt::NoButton);
  EXPECT_EQ(w.markers, (std::vector<std::string>{"Second", "Reset"}));
  EXPECT_TRUE(w.calls.empty());
  // Eight points away it is a click on the plot.
  w.mouse(QEvent::MouseButtonPress, {World::xAt(5.05) + 8, 12}, Qt::LeftButton);
  w.mouse(QEvent::MouseButtonRelease, {World::xAt(5.05) + 8, 12}, Qt::NoButton);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"select", "pick"}));

  // The label column: no press, and the cursor leaves.
  w.calls.clear();
  w.mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton);
  EXPECT_FALSE(w.canvas.dragStart());
  w.mouse(QEvent::MouseMove, {100, 100}, Qt::LeftButton);
  w.mouse(QEvent::MouseButtonRelease, {100, 100}, Qt::NoButton);
  EXPECT_TRUE(w.calls.empty());
  EXPECT_FALSE(w.cursors.back());
  EXPECT_FALSE(w.canvas.hoverX());
}

TEST(TimelineCanvas, WheelAndPinchAskForRanges) {
  World w;
  // Ctrl + wheel up narrows by 0.85 around the time under the pointer (5 s).
  World::wheel(&w.canvas, {}, {0, 120}, Qt::ControlModifier);
  ASSERT_EQ(w.ranges.size(), 1U);
  EXPECT_NEAR(w.ranges[0].upper - w.ranges[0].lower, 8.5, 1e-9);
  EXPECT_NEAR(w.ranges[0].lower, 0.75, 1e-9);
  World::wheel(&w.canvas, {}, {-120, 0}, Qt::AltModifier);  // sideways under Alt: down, wider
  EXPECT_NEAR(w.ranges[1].upper - w.ranges[1].lower, 10 / 0.85, 1e-9);
  // A precise sideways scroll of one plot width moves one span back; Shift + wheel line eight times 1/1000.
  World::wheel(&w.canvas, {1000, 0}, {}, Qt::NoModifier);
  EXPECT_EQ(w.ranges[2], (TimeRange{-10, 0}));
  World::wheel(&w.canvas, {}, {0, -120}, Qt::ShiftModifier);
  EXPECT_NEAR(w.ranges[3].lower, 0.08, 1e-9);
  // A pinch of 0.25 zooms by 1 / 1.25 around the pointer.
  QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(168, 30),
                            QPointF(168, 30), w.canvas.mapToGlobal(QPointF(168, 30)), 0.25, QPointF());
  QApplication::sendEvent(&w.canvas, &pinch);
  ASSERT_EQ(w.ranges.size(), 5U);
  EXPECT_NEAR(w.ranges[4].lower, 0, 1e-9);
  EXPECT_NEAR(w.ranges[4].upper, 8, 1e-9);

  // A plain vertical wheel scrolls the scroll area around.
  QScrollArea area;
  auto* canvas = new TimelineCanvas;
  canvas->setFixedSize(1168, 800);
  canvas->setStore(&w.store);
  canvas->setConfig(w.config);
  std::vector<TimeRange> asked;
  canvas->onRangeChange = [&](TimeRange r) { asked.push_back(r); };
  area.setWidget(canvas);
  area.resize(1200, 300);
  area.show();
  ui_test::settle();
  World::wheel(canvas, {}, {0, -120}, Qt::NoModifier);
  EXPECT_GT(area.verticalScrollBar()->value(), 0);
  EXPECT_TRUE(asked.empty());
}

TEST(TimelineCanvas, DrawsMarkersTheCursorLabelAndTheEmptyEndpointLine) {
  World w;
  TimelineConfig config = w.config;
  config.cursor = 9.5;  // 50 points from the right edge
  config.showEndpoints = true;
  config.range = {0, 10};
  w.canvas.setConfig(config);
  ui_test::settle();
  QImage image = w.canvas.grab().toImage();
  const QColor purple = ui::colour(ui::Colour::purple);
  // The marker's dashed line at its x: purple along it, with gaps.
  const int markerX = static_cast<int>(World::xAt(5));
  int on = 0;
  int off = 0;
  for (int y = 200; y < 290; ++y) {
    (ui_test::hasColourNear(image, QRect(markerX, y, 1, 1), purple, 40) ? on : off)++;
  }
  EXPECT_GT(on, 20);
  EXPECT_GT(off, 10);
  EXPECT_TRUE(ui_test::hasColourNear(image, QRect(markerX + 1, 12, 3, 4), purple, 40));  // the flag
  // The cursor label starts 90 points from the right edge: its background
  // begins there, over the plot.
  const QColor controlBackground = ui::colour(ui::Colour::controlBackground);
  EXPECT_TRUE(ui_test::hasColourNear(image, QRect(1168 - 90, 26, 2, 6), controlBackground, 2));
  EXPECT_FALSE(ui_test::hasColourNear(image, QRect(1168 - 93, 26, 2, 6), controlBackground, 2));
  // Transfers but no endpoint activity in range: none here.
  TimelineConfig empty = config;
  empty.range = {100, 110};
  empty.cursor.reset();
  w.canvas.setConfig(empty);
  ui_test::settle();
  image = w.canvas.grab().toImage();
  const QColor text = ui::colour(ui::Colour::label);
  const int lineTop = 22 + 44 * 2 + 1;
  EXPECT_TRUE(ui_test::hasColourNear(image, QRect(8, lineTop, 160, 13), text, 180));
  EXPECT_FALSE(ui_test::hasColourNear(image, QRect(8, lineTop + 20, 150, 13), text, 180));
}

// The stepped area's outline and the hairlines are filled pixel rows and
// columns: the outline has no gap along a run of values, the grid and the
// row separators are there.
TEST(TimelineCanvas, TheOutlineRunsUnbrokenAndTheHairlinesAreDrawn) {
  World w;
  const QImage image = w.canvas.grab().toImage();
  const QColor blue = ui::colour(ui::Colour::blue);
  // The receive track is the first: its plot from y 26 to 62 (the markers'
  // labels at 5 s lie over it).
  int gaps = 0;
  for (const auto& [from, to] : {std::pair{0.5, 4.9}, std::pair{6.0, 9.5}}) {
    for (int x = static_cast<int>(World::xAt(from)); x < static_cast<int>(World::xAt(to)); ++x) {
      if (!ui_test::hasColourNear(image, QRect(x, 26, 1, 37), blue, 40)) ++gaps;
    }
  }
  EXPECT_EQ(gaps, 0);
  // The separator under the header and under the first track, across the width.
  for (const int y : {21, 22 + 44 - 1}) {
    EXPECT_NE(image.pixelColor(600, y), image.pixelColor(600, y - 1)) << y;
    EXPECT_EQ(image.pixelColor(300, y), image.pixelColor(900, y)) << y;
  }
  // The label column's edge from top to bottom.
  EXPECT_EQ(image.pixelColor(167, 5), image.pixelColor(167, 290));
  EXPECT_NE(image.pixelColor(167, 290), image.pixelColor(100, 290));
}

TEST(TimelineGraph, HandsItsCanvasOverOnceAndSetsTheConfigurationLast) {
  CaptureStore store = storeWithTransfers();
  ui::TimelineGraph graph;
  int views = 0;
  graph.onView = [&](TimelineCanvas* canvas) {
    ++views;
    EXPECT_EQ(canvas, graph.canvas());
  };
  std::vector<TimeRange> ranges;
  graph.onRangeChange = [&](TimeRange r) { ranges.push_back(r); };
  graph.resize(1168, 200);
  TimelineConfig config;
  config.metrics = {SignalMetric::latency};
  config.range = {0, 10};
  graph.setInput(&store, config);
  const std::int64_t built = graph.canvas()->frameBuilds();
  graph.setInput(&store, config);
  EXPECT_EQ(views, 1);
  EXPECT_EQ(graph.canvas()->frameBuilds(), built);
  EXPECT_TRUE(graph.canvas()->frameData());
  EXPECT_EQ(graph.canvas()->accessibleName(), "Signal timeline");
  ASSERT_TRUE(graph.canvas()->onRangeChange);
  graph.canvas()->onRangeChange({1, 2});
  EXPECT_EQ(ranges.size(), 1U);
}

}  // namespace pollwick::timeline_canvas_test
