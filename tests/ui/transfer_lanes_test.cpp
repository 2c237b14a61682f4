// The transfer lanes on screen: clicks against drags, the label column, the
// range given back after the update, the wheel (zoom, pan, and the vertical
// wheel left to the scroll area around), the pinch, every key, and what is
// drawn (stripes, failures, the selection, bookmarks, "No transfers").

#include <gtest/gtest.h>

#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTest>

#include "pollwick/ui_inspector/transfer_lanes.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "transfer_builders.hpp"
#include "ui_test_support.hpp"

namespace pollwick::transfer_lanes_test {

using ui::LaneRange;
using ui::TransferLanes;

TransferPointer transfer(std::uint64_t id, double t, std::uint8_t endpoint, TransferDirection direction,
                         std::optional<CompletionStatus> status = CompletionStatus::success) {
  TransferEvent e = testing::transferAt(t);
  e.id = id;
  e.endpointAddress = endpoint;
  e.direction = direction;
  e.transferType = TransferType::bulk;
  if (status) e.status = *status;
  e.actualLength = std::int64_t{64};
  return std::make_shared<const TransferEvent>(std::move(e));
}

// 1058 points wide: a 900-point plot; the window 0 … 9 s, 100 points a second.
// Row 0: 0x81 IN, row 1: 0x02 OUT (transfer 4 failed).
struct World {
  std::vector<TransferPointer> events{transfer(1, 1, 0x81, testing::IN), transfer(2, 2, 0x81, testing::IN),
                                      transfer(3, 3, 0x02, testing::OUT),
                                      transfer(4, 6, 0x02, testing::OUT, CompletionStatus::stall)};
  TransferLanes lanes;
  std::vector<std::uint64_t> selected;
  std::vector<std::optional<LaneRange>> ranges;

  World() {
    lanes.setOnSelect([this](std::uint64_t id) { selected.push_back(id); });
    lanes.setOnRange([this](std::optional<LaneRange> r) { ranges.push_back(r); });
    lanes.resize(1058, 262);
    lanes.setInput({events, 1, std::nullopt, std::nullopt, {}, std::nullopt});
    lanes.show();
    ui_test::settle();
    model().viewStart = 0;
    model().viewSpan = 9;
  }
  LaneModel& model() { return lanes.canvas()->model(); }
  QWidget* canvas() { return lanes.canvas(); }
  static double xAt(double t) { return 150 + t * 100; }
  void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons = Qt::LeftButton,
             Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, canvas()->mapToGlobal(at), button, buttons, mods);
    QApplication::sendEvent(canvas(), &event);
  }
  // As the window system delivers it (spontaneous), so that an ignored
  // wheel goes on to the widgets around.
  void wheel(QPoint pixel, QPoint angle, Qt::KeyboardModifiers mods, QWidget* to = nullptr) {
    QWidget* target = to != nullptr ? to : canvas();
    const QPointF at(500, 30);
    QWheelEvent event(at, target->mapToGlobal(at), pixel, angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
    // notify() directly: sendEvent() would mark it as the program's own.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(target, &event);
  }
};

TEST(TransferLanes, ClickAgainstDragAndTheLabelColumn) {
  World w;
  // Released 2 points away: a click picking the transfer at 2 s in row 0.
  w.mouse(QEvent::MouseButtonPress, {World::xAt(2.01), 25});
  w.mouse(QEvent::MouseMove, {World::xAt(2.01) + 2, 25});
  w.mouse(QEvent::MouseButtonRelease, {World::xAt(2.01) + 2, 25}, Qt::NoButton);
  EXPECT_EQ(w.selected, (std::vector<std::uint64_t>{2}));
  EXPECT_TRUE(w.ranges.empty());
  // A click with nothing within six points leaves the selection as it is.
  w.mouse(QEvent::MouseButtonPress, {World::xAt(4.5), 25});
  w.mouse(QEvent::MouseButtonRelease, {World::xAt(4.5), 25}, Qt::NoButton);
  EXPECT_EQ(w.selected.size(), 1U);

  // Three points or more: a range, given back after the event, not during it.
  w.mouse(QEvent::MouseButtonPress, {World::xAt(5), 45});
  w.mouse(QEvent::MouseMove, {World::xAt(3), 45});
  EXPECT_EQ(w.lanes.canvas()->dragStart(), std::optional<double>(World::xAt(5)));
  w.mouse(QEvent::MouseButtonRelease, {World::xAt(3), 45}, Qt::NoButton);
  EXPECT_TRUE(w.ranges.empty());
  ui_test::settle();
  ASSERT_EQ(w.ranges.size(), 1U);
  ASSERT_TRUE(w.ranges[0]);
  EXPECT_NEAR(w.ranges[0]->first, 3, 1e-9);
  EXPECT_NEAR(w.ranges[0]->second, 5, 1e-9);
  EXPECT_EQ(w.selected.size(), 1U);

  // A press in the label column does nothing, nor does its release.
  w.mouse(QEvent::MouseButtonPress, {100, 25});
  EXPECT_FALSE(w.lanes.canvas()->dragStart());
  w.mouse(QEvent::MouseButtonRelease, {300, 25}, Qt::NoButton);
  ui_test::settle();
  EXPECT_EQ(w.ranges.size(), 1U);
  EXPECT_EQ(w.selected.size(), 1U);

  // A double click clears the range and fits the window to every transfer.
  w.mouse(QEvent::MouseButtonDblClick, {World::xAt(8), 25});
  ui_test::settle();
  ASSERT_EQ(w.ranges.size(), 2U);
  EXPECT_FALSE(w.ranges[1]);
  EXPECT_DOUBLE_EQ(w.model().viewStart, 1 - 0.05);
  EXPECT_DOUBLE_EQ(w.model().viewSpan, 5.1);
}

TEST(TransferLanes, WheelGestureAndKeys) {
  World w;
  // Ctrl or Alt with the wheel zooms around the pointer (x 500 = 3.5 s).
  w.wheel({}, {0, 120}, Qt::ControlModifier);
  EXPECT_NEAR(w.model().viewSpan, 9 * std::exp(-0.01), 1e-9);
  EXPECT_NEAR(w.model().timeAt(500, 1058), 3.5, 1e-9);
  w.model().viewSpan = 9;
  w.model().viewStart = 0;
  // X11 turns Alt+wheel sideways: whichever delta is not zero.
  w.wheel({}, {120, 0}, Qt::AltModifier);
  EXPECT_NEAR(w.model().viewSpan, 9 * std::exp(-0.01), 1e-9);
  w.model().viewSpan = 9;
  w.model().viewStart = 0;

  // A precise sideways delta of 100 points pans by one second, against it.
  w.wheel({100, 0}, {}, Qt::NoModifier);
  EXPECT_NEAR(w.model().viewStart, -1, 1e-9);
  // Shift turns the vertical wheel sideways: a line counts eight points.
  w.wheel({}, {0, -120}, Qt::ShiftModifier);
  EXPECT_NEAR(w.model().viewStart, -1 + 0.08, 1e-9);

  // A plain vertical wheel goes to the scroll area around.
  QScrollArea area;
  auto* lanes = new TransferLanes;
  lanes->setFixedSize(1058, 600);
  area.setWidget(lanes);
  area.resize(1100, 200);
  area.show();
  ui_test::settle();
  lanes->setInput({w.events, 1, std::nullopt, std::nullopt, {}, std::nullopt});
  const double before = lanes->canvas()->model().viewStart;
  w.wheel({}, {0, -120}, Qt::NoModifier, lanes->canvas());
  EXPECT_GT(area.verticalScrollBar()->value(), 0);
  EXPECT_EQ(lanes->canvas()->model().viewStart, before);

  // A pinch of 0.25 zooms by 1 / 1.25 around the pointer.
  w.model().viewSpan = 9;
  w.model().viewStart = 0;
  QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(150, 30),
                            QPointF(150, 30), w.canvas()->mapToGlobal(QPointF(150, 30)), 0.25, QPointF());
  QApplication::sendEvent(w.canvas(), &pinch);
  EXPECT_NEAR(w.model().viewSpan, 9 / 1.25, 1e-9);
  EXPECT_NEAR(w.model().viewStart, 0, 1e-9);

  // Keys: + and = zoom in around the middle, − out, arrows pan by a tenth.
  struct Key {
    int key;
    Qt::KeyboardModifiers mods;
    double span, start;
  };
  for (const Key& k : std::vector<Key>{{Qt::Key_Equal, Qt::NoModifier, 7.2, 0.9},
                                       {Qt::Key_Plus, Qt::KeypadModifier, 7.2, 0.9},
                                       {Qt::Key_Plus, Qt::ShiftModifier, 7.2, 0.9},
                                       {Qt::Key_Minus, Qt::NoModifier, 11.25, -1.125},
                                       {Qt::Key_Minus, Qt::KeypadModifier, 11.25, -1.125},
                                       {Qt::Key_Left, Qt::NoModifier, 9, -0.9},
                                       {Qt::Key_Right, Qt::NoModifier, 9, 0.9},
                                       {Qt::Key_A, Qt::NoModifier, 9, 0}}) {
    w.model().viewSpan = 9;
    w.model().viewStart = 0;
    QTest::keyClick(w.canvas(), static_cast<Qt::Key>(k.key), k.mods);
    EXPECT_NEAR(w.model().viewSpan, k.span, 1e-9) << k.key;
    EXPECT_NEAR(w.model().viewStart, k.start, 1e-9) << k.key;
  }
}

TEST(TransferLanes, DrawsStripesFailuresSelectionAndBookmarks) {
  World w;
  w.lanes.setInput({w.events, 1, std::nullopt, std::uint64_t{2}, {7.0}, LaneRange{4, 5}});
  ui_test::settle();
  const QImage image = w.canvas()->grab().toImage();
  // The odd row is a shade darker than the even one, in the label column too.
  EXPECT_LT(image.pixelColor(1000, 56).lightness(), image.pixelColor(1000, 36).lightness());
  EXPECT_LT(image.pixelColor(140, 56).lightness(), image.pixelColor(140, 36).lightness());
  // The failure's cross in red above its mark, at 6 s in row 1.
  const QColor red = ui::colour(ui::Colour::red);
  const int failureX = static_cast<int>(World::xAt(6));
  EXPECT_TRUE(ui_test::hasColourNear(image, QRect(failureX - 3, 38 + 3, 7, 7), red, 40));
  EXPECT_FALSE(ui_test::hasColourNear(image, QRect(static_cast<int>(World::xAt(3)) - 3, 38 + 3, 7, 7), red, 40));
  // The selection frame around transfer 2 (2 s, row 0): its left side at x − 4.
  const int selectedX = static_cast<int>(World::xAt(2));
  const QColor accent = ui::colour(ui::Colour::accent);
  const QColor frame = ui_test::blended(accent, 0.75, ui::colour(ui::Colour::textBackground));
  EXPECT_TRUE(ui_test::hasColourNear(image, QRect(selectedX - 5, 18 + 8, 2, 6), frame, 12));
  EXPECT_FALSE(ui_test::hasColourNear(image, QRect(static_cast<int>(World::xAt(1)) - 5, 18 + 8, 2, 6), frame, 12));
  // The bookmark's line and flag in purple; the range band in the accent.
  const QColor purple = ui::colour(ui::Colour::purple);
  EXPECT_TRUE(ui_test::hasColourNear(image, QRect(static_cast<int>(World::xAt(7)), 100, 1, 1), purple, 30));
  EXPECT_TRUE(ui_test::hasColourNear(image, QRect(static_cast<int>(World::xAt(7)) + 2, 20, 2, 2), purple, 30));
  const QColor band = ui_test::blended(accent, 0.12, ui::colour(ui::Colour::textBackground));
  EXPECT_TRUE(ui_test::hasColourNear(image, QRect(static_cast<int>(World::xAt(4.5)), 200, 1, 1), band, 6));
  EXPECT_EQ(w.canvas()->accessibleName(), "Transfer timeline, 4 transfers in 2 lanes");

  // No transfers: the text at (150, 20) and nothing else.
  w.lanes.setInput({{}, 2, std::nullopt, std::nullopt, {7.0}, std::nullopt});
  ui_test::settle();
  const QImage empty = w.canvas()->grab().toImage();
  const QColor text = ui::colour(ui::Colour::label);
  EXPECT_TRUE(ui_test::hasColourNear(empty, QRect(150, 20, 90, 14), text, 120));
  EXPECT_FALSE(ui_test::hasColourNear(empty, QRect(0, 0, 149, 262), text, 120));
  EXPECT_FALSE(ui_test::hasColourNear(empty, QRect(static_cast<int>(World::xAt(7)), 60, 1, 100), purple, 30));
  EXPECT_EQ(w.canvas()->accessibleName(), "Transfer timeline, 0 transfers in 0 lanes");
}

TEST(TransferLanes, TheSelectionPullsTheWindowBack) {
  World w;
  w.model().viewStart = 100;
  w.lanes.setInput({w.events, 1, std::nullopt, std::uint64_t{3}, {}, std::nullopt});
  EXPECT_DOUBLE_EQ(w.model().viewStart, 3 - 4.5);
  // A selection not among the transfers moves nothing.
  w.model().viewStart = 100;
  w.lanes.setInput({w.events, 1, std::nullopt, std::uint64_t{99}, {}, std::nullopt});
  EXPECT_DOUBLE_EQ(w.model().viewStart, 100);
}

}  // namespace pollwick::transfer_lanes_test
