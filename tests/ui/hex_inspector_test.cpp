#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "external_tools.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/hex_inspector.hpp"
#include "pollwick/ui_kit/hex_view.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "ui_test_support.hpp"

namespace pollwick::hex_inspector_test {

using ui::HexInspector;

struct Fixture {
  testing::TemporaryFolder folder;
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  Settings settings{folder.path() / "settings.json", executor};
};

template <class T>
T* child(QWidget& parent, const char* name) {
  T* found = parent.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

std::shared_ptr<const Bytes> bytes(Bytes b) { return std::make_shared<const Bytes>(std::move(b)); }

TEST(HexInspector, SearchTextsStepThroughWildcardMatches) {
  Fixture f;
  HexInspector inspector(f.settings);
  inspector.resize(720, 300);
  inspector.setPayload({bytes({0xA5, 0x00, 0x01, 0xA5, 0xFF, 0x01})});
  inspector.show();
  auto* query = child<QLineEdit>(inspector, "query");
  auto* count = child<QLabel>(inspector, "matchCount");
  auto* invalid = child<QLabel>(inspector, "invalidPattern");
  EXPECT_EQ(query->placeholderText(), QStringLiteral("Find bytes, e.g. A5 ?? 01"));
  EXPECT_TRUE(count->isHidden());
  EXPECT_TRUE(invalid->isHidden());
  QTest::keyClicks(query, QStringLiteral("A5 ?? 01"));
  EXPECT_EQ(count->text(), QStringLiteral("1/2"));
  EXPECT_FALSE(inspector.state().selection);
  EXPECT_EQ(inspector.view()->input().matches, (std::vector<HexRange>{{0, 3}, {3, 6}}));
  QTest::keyClick(query, Qt::Key_Return);
  EXPECT_EQ(inspector.state().selection, (HexRange{3, 6}));
  EXPECT_EQ(inspector.view()->input().highlight, (HexRange{3, 6}));
  EXPECT_EQ(count->text(), QStringLiteral("2/2"));
  EXPECT_EQ(child<QLabel>(inspector, "selectionRange")->text(), QStringLiteral("0x0003–0x0005 (3)"));
  QTest::mouseClick(child<QToolButton>(inspector, "nextMatch"), Qt::LeftButton);
  EXPECT_EQ(inspector.state().selection, (HexRange{0, 3}));

  // A query that does not parse keeps the bytes and the selection.
  query->clear();
  QTest::keyClicks(query, QStringLiteral("A"));
  EXPECT_FALSE(invalid->isHidden());
  EXPECT_EQ(invalid->text(), QStringLiteral("Invalid pattern"));
  EXPECT_TRUE(count->isHidden());
  EXPECT_TRUE(child<QToolButton>(inspector, "nextMatch")->isHidden());
  EXPECT_TRUE(inspector.view()->input().matches.empty());
  EXPECT_EQ(inspector.state().selection, (HexRange{0, 3}));
  EXPECT_EQ(inspector.view()->byteCount(), 6);

  // Text mode.
  inspector.setPayload({bytes({'a', 'b', 'A', 'B'})});
  EXPECT_FALSE(inspector.state().selection);  // a new payload starts afresh
  QTest::mouseClick(child<ui::SegmentedControl>(inspector, "searchMode")->segment(1), Qt::LeftButton);
  EXPECT_EQ(query->placeholderText(), QStringLiteral("Find text"));
  QTest::keyClicks(query, QStringLiteral(" ab "));
  EXPECT_EQ(inspector.view()->input().matches, (std::vector<HexRange>{{0, 2}}));
  QTest::keyClick(query, Qt::Key_Return);
  EXPECT_FALSE(child<QToolButton>(inspector, "previousMatch")->isHidden());
  EXPECT_TRUE(ui_test::inaccessibleControls(&inspector).isEmpty())
      << ui_test::inaccessibleControls(&inspector).join(QStringLiteral(", ")).toStdString();
}

TEST(HexInspector, ReadingTextsFollowTheSharedSettings) {
  Fixture f;
  HexInspector first(f.settings);
  HexInspector second(f.settings);
  const auto payload = bytes({0x01, 0x02, 0x03, 0x04});
  first.setPayload({payload});
  second.setPayload({payload});
  auto* order = child<ui::SegmentedControl>(first, "byteOrder");
  auto* hint = child<ui::ElidedLabel>(first, "hint");
  EXPECT_FALSE(hint->isHidden());
  // Whole where it has the room, else ending in "…".
  EXPECT_EQ(hint->fullText(), QStringLiteral("Drag to select · Ctrl+C copies"));
  EXPECT_TRUE(hint->toolTip().contains(QStringLiteral("Shift-click extends; Ctrl+C copies;")));
  EXPECT_FALSE(order->isEnabled());  // UInt8
  first.view()->selectAll();
  EXPECT_TRUE(hint->isHidden());
  EXPECT_EQ(child<ui::ElidedLabel>(first, "value")->fullText(), QStringLiteral("1"));
  auto* combo = child<QComboBox>(first, "interpretation");
  combo->setCurrentIndex(2);
  Q_EMIT combo->activated(2);  // UInt32, as a user's pick
  EXPECT_EQ(f.settings.text(HexInspector::interpretationKey), "uint32");
  ui_test::settle();
  EXPECT_TRUE(order->isEnabled());
  EXPECT_EQ(child<ui::ElidedLabel>(first, "value")->fullText(), QStringLiteral("67305985"));  // 0x04030201
  QTest::mouseClick(order->segment(1), Qt::LeftButton);
  ui_test::settle();
  EXPECT_EQ(f.settings.text(HexInspector::byteOrderKey), "big");
  EXPECT_EQ(child<ui::ElidedLabel>(first, "value")->fullText(), QStringLiteral("16909060"));  // 0x01020304
  // The other inspector shows the same choice.
  EXPECT_EQ(child<QComboBox>(second, "interpretation")->currentIndex(), 2);
  EXPECT_EQ(child<ui::SegmentedControl>(second, "byteOrder")->currentIndex(), 1);
  // A selection too short for the type shows the interpreter's warning.
  second.view()->setInput({payload});
  QTest::mouseClick(second.view()->viewport(), Qt::LeftButton, {},
                    QPoint(static_cast<int>(second.view()->layout().hexCellX(0) + 2), 12));
  EXPECT_FALSE(child<QLabel>(second, "problem")->isHidden());
}

TEST(HexInspector, ComparisonNoteAnnotateButtonAndLengthTexts) {
  Fixture f;
  HexInspector inspector(f.settings);
  auto* note = child<QWidget>(inspector, "comparisonNote");
  auto* annotate = child<QToolButton>(inspector, "annotate");
  auto* length = child<QLabel>(inspector, "length");
  EXPECT_TRUE(note->isHidden());
  EXPECT_EQ(length->text(), QStringLiteral("0 B"));
  std::vector<HexRange> annotated;
  inspector.setPayload({bytes({1, 2, 3, 4}), bytes({1, 9}), QStringLiteral("Transfer #12"),
                        [&](HexRange r) { annotated.push_back(r); }});
  EXPECT_FALSE(note->isHidden());
  EXPECT_EQ(note->findChild<QLabel*>()->text(), QStringLiteral("Bold orange bytes differ from Transfer #12 (2 bytes)."));
  EXPECT_EQ(inspector.view()->input().differing, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(annotate->isHidden());  // no selection yet
  inspector.view()->selectAll();
  EXPECT_FALSE(annotate->isHidden());
  QTest::mouseClick(annotate, Qt::LeftButton);
  EXPECT_EQ(annotated, (std::vector<HexRange>{{0, 4}}));
  EXPECT_EQ(length->text(), QStringLiteral("4 B"));
  inspector.setPayload({bytes({1, 2})});
  inspector.view()->selectAll();
  EXPECT_TRUE(annotate->isHidden());  // no annotate action
  EXPECT_TRUE(note->isHidden());
  inspector.setPayload({bytes({})});
  inspector.view()->selectAll();  // selects 0 ..< 0: the hint stays
  EXPECT_FALSE(child<QLabel>(inspector, "hint")->isHidden());
}

}  // namespace pollwick::hex_inspector_test
