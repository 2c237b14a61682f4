#include <gtest/gtest.h>

#include <QClipboard>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include "pollwick/ui_kit/hex_view.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "ui_test_support.hpp"

namespace pollwick::hex_view_test {

using ui::HexView;

std::shared_ptr<const Bytes> bytesOf(std::size_t count, std::uint8_t start = 0) {
  auto bytes = std::make_shared<Bytes>(count);
  for (std::size_t i = 0; i < count; ++i) (*bytes)[i] = static_cast<std::uint8_t>(start + i);
  return bytes;
}

// The view's point over byte `offset`'s hex digits (first digit) on screen.
QPoint hexPoint(const HexView& view, std::int64_t offset, double dx = 0.5) {
  const HexLayout& l = view.layout();
  const QPointF origin = view.scrollOffset();
  const double x = l.hexCellX(static_cast<int>(offset % 16)) + dx * l.charWidth - origin.x();
  const double y = l.rowTop(offset / 16) + l.lineHeight / 2 - origin.y();
  return QPoint(static_cast<int>(x), static_cast<int>(y));
}

struct Picks {
  std::vector<HexRange> ranges;
  std::vector<std::int64_t> offsets;
};

// A view that hands its picks back as its highlight, as an owner does.
std::unique_ptr<HexView> ownedView(std::shared_ptr<const Bytes> bytes, Picks& picks, bool ranges = true) {
  auto view = std::make_unique<HexView>();
  view->resize(720, 200);
  view->setInput({bytes, {}, {}, {}, {}});
  HexView* raw = view.get();
  view->setOnSelectOffset([&picks](std::int64_t o) { picks.offsets.push_back(o); });
  if (ranges) {
    view->setOnSelectRange([&picks, raw](HexRange r) {
      picks.ranges.push_back(r);
      auto input = raw->input();
      input.highlight = r;
      raw->setInput(input);
    });
  }
  view->show();
  return view;
}

TEST(HexView, DrawsTheFourMarkingsWithTheirColours) {
  HexView view;
  view.resize(720, 120);
  const auto bytes = bytesOf(48, 0x41);
  // Byte 1 selected, 2 a match, 3 secondary, 4 differs, 5 and 6 matches;
  // then byte 5 selected (the selection wins over the match).
  HexView::Input input{bytes, HexRange{1, 2}, HexRange{3, 4}, {{2, 3}, {5, 7}}, {4}};
  view.setInput(input);
  view.show();
  ui_test::settle();
  const QImage image = view.viewport()->grab().toImage();
  const QColor background = ui::colour(ui::Colour::textBackground, view.palette());
  const QColor accent = ui::colour(ui::Colour::accent, view.palette());
  const QColor yellow = ui::colour(ui::Colour::yellow, view.palette());
  const QColor orange = ui::colour(ui::Colour::orange, view.palette());
  const HexLayout& l = view.layout();
  // A probe in a cell's fill left of its digits, and in the ASCII cell's top row.
  auto fillProbe = [&](int column) {
    return QRect(static_cast<int>(l.hexCellX(column) - 1.5), static_cast<int>(l.rowTop(0)) + 1, 1, 1);
  };
  EXPECT_TRUE(ui_test::hasColourNear(image, fillProbe(1), ui_test::blended(accent, 0.3, background), 6));
  EXPECT_TRUE(ui_test::hasColourNear(image, fillProbe(2), ui_test::blended(yellow, 0.35, background), 6));
  EXPECT_TRUE(ui_test::hasColourNear(image, fillProbe(3), ui_test::blended(accent, 0.09, background), 6));
  EXPECT_TRUE(ui_test::hasColourNear(image, fillProbe(0), background, 0));
  EXPECT_TRUE(ui_test::hasColourNear(image, fillProbe(6), ui_test::blended(yellow, 0.35, background), 6));
  const QRect bar(static_cast<int>(l.hexCellX(4) + l.charWidth), static_cast<int>(l.rowTop(0) + l.lineHeight - 3),
                  1, 2);
  EXPECT_TRUE(ui_test::hasColourNear(image, bar, ui_test::blended(orange, 0.8, background), 10));
  // Bold orange digits in both columns of the differing byte, none elsewhere.
  const QRect digits4(static_cast<int>(l.hexCellX(4)), static_cast<int>(l.rowTop(0)), static_cast<int>(2 * l.charWidth),
                      static_cast<int>(l.lineHeight - 4));
  const QRect ascii4(static_cast<int>(l.asciiCellX(4)), static_cast<int>(l.rowTop(0)), static_cast<int>(l.charWidth),
                     static_cast<int>(l.lineHeight - 4));
  EXPECT_TRUE(ui_test::hasColourNear(image, digits4, orange, 40));
  EXPECT_TRUE(ui_test::hasColourNear(image, ascii4, orange, 40));
  const QRect digits0(static_cast<int>(l.hexCellX(0)), static_cast<int>(l.rowTop(0)), static_cast<int>(2 * l.charWidth),
                      static_cast<int>(l.lineHeight - 4));
  EXPECT_FALSE(ui_test::hasColourNear(image, digits0, orange, 40));

  // A selected byte that is also a match is drawn as selected.
  input.highlight = HexRange{5, 6};
  view.setInput(input);
  ui_test::settle();
  const QImage second = view.viewport()->grab().toImage();
  EXPECT_TRUE(ui_test::hasColourNear(second, fillProbe(5), ui_test::blended(accent, 0.3, background), 6));
}

TEST(HexView, EmptyAndShortCanvases) {
  HexView view;
  view.resize(720, 120);
  view.setInput({});
  EXPECT_EQ(view.accessibleName(), QStringLiteral("Hex view, 0 bytes"));
  EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
  view.setInput({bytesOf(17)});
  EXPECT_EQ(view.accessibleName(), QStringLiteral("Hex view, 17 bytes"));
  EXPECT_EQ(HexLayout::rows(view.byteCount()), 2);
  view.show();
  const QImage image = view.viewport()->grab().toImage();
  // The second row holds one byte: its second cell stays background.
  const HexLayout& l = view.layout();
  const QRect secondCell(static_cast<int>(l.hexCellX(1)), static_cast<int>(l.rowTop(1)) + 2,
                         static_cast<int>(2 * l.charWidth), static_cast<int>(l.lineHeight) - 4);
  const QColor label = ui::colour(ui::Colour::label, view.palette());
  EXPECT_FALSE(ui_test::hasColourNear(image, secondCell, label, 60));
  const QRect firstCell = secondCell.translated(-static_cast<int>(3 * l.charWidth), 0);
  EXPECT_TRUE(ui_test::hasColourNear(image, firstCell, label, 60));
  EXPECT_TRUE(ui_test::inaccessibleControls(&view).isEmpty());
}

TEST(HexView, MouseClicksShiftClicksAndDrags) {
  Picks picks;
  auto view = ownedView(bytesOf(64), picks);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, hexPoint(*view, 5));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, hexPoint(*view, 20));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(10, 10));  // the offset column: nothing
  EXPECT_EQ(view->window()->focusWidget(), view.get());
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, hexPoint(*view, 40));
  QTest::mouseMove(view->viewport(), hexPoint(*view, 35));
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, hexPoint(*view, 35));
  EXPECT_EQ(picks.ranges,
            (std::vector<HexRange>{{5, 6}, {5, 21}, {40, 41}, {35, 41}}));
  EXPECT_TRUE(picks.offsets.empty());
  EXPECT_EQ(view->anchor(), 40);

  Picks single;
  auto plain = ownedView(bytesOf(64), single, false);
  QTest::mouseClick(plain->viewport(), Qt::LeftButton, Qt::ShiftModifier, hexPoint(*plain, 7));
  plain->selectAll();  // nothing without a range callback
  EXPECT_EQ(single.offsets, std::vector<std::int64_t>{7});
  EXPECT_TRUE(single.ranges.empty());
  QMenu* menu = plain->contextMenu();
  EXPECT_EQ(menu->actions().size(), 4);
  delete menu;
}

TEST(HexView, KeysMoveCopyAndSelectAll) {
  Picks picks;
  auto bytes = std::make_shared<Bytes>(Bytes{0xA5, 0x00, 0xFF, 0x41});
  auto view = ownedView(bytes, picks);
  view->setFocus();
  QTest::keyClick(view.get(), Qt::Key_Right);  // no highlight: the view's own scrolling
  EXPECT_TRUE(picks.ranges.empty());
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);  // nothing selected: every byte
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("A5 00 FF 41"));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, hexPoint(*view, 0));
  QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(view->input().highlight, (HexRange{0, 3}));
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("A5 00 FF"));
  view->copyCArray();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("0xA5, 0x00, 0xFF"));
  view->copyBase64();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("pQD/"));
  view->copyASCII();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("..."));
  QTest::keyClick(view.get(), Qt::Key_Right);  // collapses next to the range's end
  EXPECT_EQ(view->input().highlight, (HexRange{3, 4}));
  QTest::keyClick(view.get(), Qt::Key_Right);  // the last byte: nothing
  QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(view->input().highlight, (HexRange{0, 4}));
  EXPECT_EQ(picks.ranges.size(), 5u);
  QMenu* menu = view->contextMenu();
  QStringList texts;
  for (QAction* action : menu->actions()) texts << action->text();
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Copy as Hex"), QStringLiteral("Copy as ASCII"),
                                QStringLiteral("Copy as C Array"), QStringLiteral("Copy as Base64"), QString(),
                                QStringLiteral("Select All")}));
  delete menu;
}

TEST(HexView, ScrollsToANewHighlightOnlyOverUnchangedBytes) {
  HexView view;
  view.resize(720, 200);
  view.show();
  const auto bytes = bytesOf(4096);
  view.setInput({bytes});
  ASSERT_EQ(view.verticalScrollBar()->value(), 0);
  view.setInput({std::make_shared<Bytes>(*bytes), HexRange{4000, 4001}});  // equal contents count as unchanged
  const int scrolled = view.verticalScrollBar()->value();
  EXPECT_GT(scrolled, 0);
  const HexLayout& l = view.layout();
  EXPECT_GE(l.rowTop(250), scrolled);
  EXPECT_LE(l.rowTop(251), scrolled + view.viewport()->height());
  view.setInput({bytes, HexRange{4000, 4001}});  // the same highlight again: no scroll
  view.verticalScrollBar()->setValue(0);
  view.setInput({bytes, HexRange{4000, 4001}});
  EXPECT_EQ(view.verticalScrollBar()->value(), 0);
  view.setInput({bytesOf(4096, 1), HexRange{2000, 2001}});  // new bytes: no scroll
  EXPECT_EQ(view.verticalScrollBar()->value(), 0);
}

TEST(HexView, SixteenMebibytesScrollToTheirLastRow) {
  HexView view;
  view.resize(1360, 860);
  view.show();
  const std::size_t size = 16u << 20;
  auto bytes = std::make_shared<Bytes>(size, 0x33);
  (*bytes)[size - 1] = 0x7A;
  view.setInput({bytes});
  const HexLayout& l = view.layout();
  EXPECT_EQ(view.verticalScrollBar()->maximum(),
            static_cast<int>(std::ceil(l.contentHeight(static_cast<std::int64_t>(size)))) - view.viewport()->height());
  EXPECT_GT(l.contentHeight(static_cast<std::int64_t>(size)), 16777215.0);
  view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
  Picks picks;
  view.setOnSelectOffset([&](std::int64_t o) { picks.offsets.push_back(o); });
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, hexPoint(view, static_cast<std::int64_t>(size - 1)));
  EXPECT_EQ(picks.offsets, std::vector<std::int64_t>{static_cast<std::int64_t>(size - 1)});
}

}  // namespace pollwick::hex_view_test
