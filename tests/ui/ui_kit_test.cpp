#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest-spi.h>
#include <limits>

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTextDocument>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "external_tools.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/property.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/ui_kit/after_first_frame.hpp"
#include "pollwick/ui_kit/deferred_icon_style.hpp"
#include "pollwick/ui_kit/badge.hpp"
#include "pollwick/ui_kit/column_fitter.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/file_folders.hpp"
#include "pollwick/ui_kit/flow_layout.hpp"
#include "pollwick/ui_kit/label_height_memo.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/qt_main_executor.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_kit/yielding_splitter.hpp"
#include "ui_test_support.hpp"

namespace pollwick::ui_kit_test {

using namespace std::chrono_literals;

TEST(PlainText, DeviceTextNeverReadsAsMarkupOrMnemonic) {
  const QString hostile = QStringLiteral("<b>Keys & Co</b> <img src=x>");
  ui::PlainLabel label(hostile);
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_EQ(label.text(), hostile);
  QWidget widget;
  ui::plainToolTip(&widget, hostile);
  EXPECT_TRUE(widget.toolTip().contains(QStringLiteral("&lt;b&gt;Keys &amp; Co&lt;/b&gt;")));
  EXPECT_FALSE(widget.toolTip().contains(QStringLiteral("<b>")));
  EXPECT_EQ(ui::plainToolTipText(QString()), QString());
  QAction action(ui::menuText(QStringLiteral("Save “A&B”")));
  EXPECT_EQ(action.text(), QStringLiteral("Save “A&&B”"));
  EXPECT_EQ(ui::qstr("Gerät µ"), QStringLiteral("Gerät µ"));
}

// A label of rich text written by the program, with the memo, as the welcome
// pages' headline has.
class OwnMarkupLabel final : public QLabel {
 public:
  explicit OwnMarkupLabel(const QString& html, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::RichText);
    setText(html);
  }
  int heightForWidth(int width) const override { return heights_.heightForWidth(*this, width); }

 protected:
  bool event(QEvent* event) override {
    heights_.noteEvent(*event);
    return QLabel::event(event);
  }

 private:
  mutable ui::LabelHeightMemo heights_{ui::LabelHeightMemo::Kept::plainTextOrOwnMarkup};
};

// A wrapped label remembers its heights for widths; after any change that
// gives some width another height it answers what QLabel measures anew, for
// plain text and for the program's own markup alike.
TEST(PlainText, HeightsForWidthsAreMeasuredAnewAfterEveryChange) {
  const QString words = QStringLiteral("Connect a USB device. It appears here as soon as the kernel registers it.");
  using Change = std::function<void(QWidget& parent, QLabel& label)>;
  const std::vector<std::pair<const char*, Change>> changes = {
      {"text", [](QWidget&, QLabel& l) { l.setText(l.text() + QStringLiteral(" Then it stays.")); }},
      {"text of the same length",
       [](QWidget&, QLabel& l) { l.setText(QString(l.text()).replace(QLatin1Char('i'), QLatin1Char('W'))); }},
      {"font",
       [](QWidget&, QLabel& l) {
         QFont f = l.font();
         f.setPixelSize(22);
         l.setFont(f);
       }},
      {"the parent's font",
       [](QWidget& p, QLabel&) {
         QFont f = p.font();
         f.setPixelSize(22);
         p.setFont(f);
       }},
      {"a style sheet",
       [](QWidget& p, QLabel&) { p.setStyleSheet(QStringLiteral("QLabel { font-size: 20px; padding: 9px; }")); }},
      {"word wrap", [](QWidget&, QLabel& l) { l.setWordWrap(false); }},
      {"alignment", [](QWidget&, QLabel& l) { l.setAlignment(Qt::AlignTop | Qt::AlignHCenter); }},
      {"indent", [](QWidget&, QLabel& l) { l.setIndent(40); }},
      {"margin", [](QWidget&, QLabel& l) { l.setMargin(12); }},
      {"contents margins", [](QWidget&, QLabel& l) { l.setContentsMargins(30, 4, 30, 4); }},
      {"frame",
       [](QWidget&, QLabel& l) {
         l.setFrameStyle(QFrame::Box | QFrame::Plain);
         l.setLineWidth(6);
       }},
      {"minimum width", [](QWidget&, QLabel& l) { l.setMinimumWidth(420); }},
      {"minimum height", [](QWidget&, QLabel& l) { l.setMinimumHeight(300); }},
      {"a pixmap", [](QWidget&, QLabel& l) { l.setPixmap(QPixmap(30, 30)); }},
      {"an ampersand", [](QWidget&, QLabel& l) { l.setText(QStringLiteral("Keys & Co ") + l.text()); }},
  };
  const std::array widths{90, 160, 260};
  const auto check = [&](const char* kind, const std::function<QLabel*(QWidget&)>& make) {
    for (const auto& [name, change] : changes) {
      SCOPED_TRACE(std::string(kind) + ", " + name);
      QWidget parent;
      QFont font = parent.font();
      font.setPixelSize(13);
      parent.setFont(font);
      QLabel* label = make(parent);
      label->setWordWrap(true);
      label->setIndent(8);  // for the alignment: an indent counts on the sides it is aligned to
      parent.ensurePolished();  // as a layout has it before it asks
      std::array<int, widths.size()> before{};
      for (std::size_t i = 0; i < widths.size(); ++i) before[i] = label->heightForWidth(widths[i]);
      for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_EQ(label->heightForWidth(widths[i]), before[i]);
      change(parent, *label);
      bool changed = false;
      for (std::size_t i = 0; i < widths.size(); ++i) {
        const int asked = label->heightForWidth(widths[i]);
        const int measured = label->QLabel::heightForWidth(widths[i]);
        EXPECT_EQ(asked, measured) << widths[i];
        changed = changed || measured != before[i];
      }
      EXPECT_TRUE(changed) << "the change leaves every height as it was";
    }
  };
  check("plain", [&](QWidget& parent) { return new ui::PlainLabel(words, &parent); });
  check("own markup", [&](QWidget& parent) {
    const QString html = QStringLiteral("<p style=\"line-height:96%\">") + words + QStringLiteral("</p>");
    return new OwnMarkupLabel(html, &parent);
  });
}

// A selectable label lays out a whole text document for every height asked:
// a width asked again is answered without it.
TEST(PlainText, AWidthAskedAgainLaysNothingOut) {
  ui::PlainLabel label(QStringLiteral("Select a device or a descriptor field to see its details here."));
  label.setWordWrap(true);
  label.setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* document = label.findChild<QTextDocument*>();
  ASSERT_NE(document, nullptr);
  int layouts = 0;
  QObject::connect(document->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                   [&layouts] { ++layouts; });
  const int narrow = label.heightForWidth(80);
  const int wide = label.heightForWidth(300);
  const int afterFirstAsks = layouts;
  EXPECT_GT(afterFirstAsks, 0);
  EXPECT_GT(narrow, wide);
  EXPECT_EQ(label.heightForWidth(80), narrow);
  EXPECT_EQ(label.heightForWidth(300), wide);
  EXPECT_EQ(layouts, afterFirstAsks);
  label.setText(label.text() + QStringLiteral(" And more."));
  EXPECT_GE(label.heightForWidth(80), narrow);
  EXPECT_GT(layouts, afterFirstAsks);
}

TEST(Harness, QtWarningsFailAndTheSweepFindsUnnamedControls) {
  EXPECT_NONFATAL_FAILURE(qWarning("QWidget::something went wrong"), "Qt warning");
  qWarning("This plugin does not support propagateSizeHints()");  // the offscreen plugin's note passes
  QWidget panel;
  auto* named = new QToolButton(&panel);
  named->setAccessibleName(QStringLiteral("Clear"));
  auto* bare = new QToolButton(&panel);
  bare->setObjectName(QStringLiteral("bare"));
  bare->setIcon(ui::symbolIcon("trash"));
  EXPECT_EQ(ui_test::inaccessibleControls(&panel), QStringList{QStringLiteral("QToolButton \"bare\"")});
}

TEST(QtMainExecutor, RunsPostedAndDelayedTasksOnTheMainThread) {
  ui::QtMainExecutor executor;
  std::vector<int> order;
  const auto start = executor.clock()->now();
  ASSERT_TRUE(executor.postAfter(20ms, [&] { order.push_back(3); }));
  ASSERT_TRUE(executor.post([&] { order.push_back(1); }));
  ASSERT_TRUE(executor.postAfter(-5ms, [&] { order.push_back(2); }));  // a negative delay counts as none
  std::atomic<bool> fromThread{false};
  const auto mainThread = std::this_thread::get_id();
  std::thread other([&] {
    ASSERT_TRUE(executor.post([&] { fromThread = std::this_thread::get_id() == mainThread; }));
  });
  other.join();
  // The loop gets to the tasks only after the delayed one fell due, as on a
  // loaded machine: the tasks posted before it still run first.
  std::this_thread::sleep_for(25ms);
  EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 3; }, 2000));
  EXPECT_GE(executor.clock()->now() - start, 20ms);  // never early
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(fromThread);
}

TEST(QtMainExecutor, RefusesAfterQuitStartsAndDestroysTasksItNeverRuns) {
  bool ran = false;
  std::weak_ptr<int> neverDue;
  {
    ui::QtMainExecutor executor;
    auto held = std::make_shared<int>(0);
    neverDue = held;
    ASSERT_TRUE(executor.postAfter(std::chrono::nanoseconds::max(), [held = std::move(held), &ran] { ran = true; }));
    // aboutToQuit, as the application emits it when its loop ends.
    ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    auto refusedToken = std::make_shared<int>(0);
    std::weak_ptr<int> refused = refusedToken;
    EXPECT_FALSE(executor.post([token = std::move(refusedToken), &ran] { ran = true; }));
    EXPECT_TRUE(refused.expired());  // destroyed unrun
    EXPECT_FALSE(executor.postAfter(1ms, [&] { ran = true; }));
    EXPECT_EQ(executor.refusedCount(), 2u);
    ui_test::settle();
    EXPECT_FALSE(neverDue.expired());  // taken and still held
  }
  EXPECT_TRUE(neverDue.expired());
  EXPECT_FALSE(ran);
}

TEST(Watch, MergesATurnsChangesAndEndsWithItsOwner) {
  Property<int> a{0};
  Property<QString> b;
  int refreshes = 0;
  auto* owner = new QWidget;
  ui::watch(owner, {&a, &b}, [&] { ++refreshes; });
  a.set(1);
  a.set(2);
  b.set(QStringLiteral("x"));
  EXPECT_EQ(refreshes, 0);
  ui_test::settle();
  EXPECT_EQ(refreshes, 1);
  a.set(3);
  delete owner;  // the pending refresh and the observers go with it
  ui_test::settle();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(a.changed().observerCount(), 0u);
}

// Three columns of 200, 480 and 280 at least: the third shows only while it
// is wanted and the split has room for all three minimums; the split's own
// minimum leaves it out, so a scroll area around it never scrolls sideways
// for it. A column that grows its minimum makes it step aside at once; one
// that shrinks again brings it back at once.
TEST(YieldingSplitter, TheColumnStepsAsideWhenTheRoomIsShortAndComesBack) {
  QScrollArea area;
  area.setWidgetResizable(true);
  area.setFrameShape(QFrame::NoFrame);
  auto* split = new ui::YieldingSplitter(Qt::Horizontal);
  split->setChildrenCollapsible(false);
  const auto column = [split](int least) {
    auto* w = new QWidget;
    w->setMinimumWidth(least);
    split->addWidget(w);
    return w;
  };
  QWidget* side = column(200);
  QWidget* centre = column(480);
  QWidget* inspector = column(280);  // cleared once deleted
  split->setYieldingColumn(inspector);
  split->setColumnWanted(true);
  area.setWidget(split);
  const int handle = split->handle(1)->sizeHint().width();
  EXPECT_EQ(split->minimumSizeHint().width(), 200 + 480 + handle);
  EXPECT_EQ(split->roomWithColumn(), 200 + 480 + 280 + 2 * handle);
  area.show();

  const auto at = [&](int width) {
    SCOPED_TRACE(width);
    area.resize(width, 400);
    ui_test::settle();
    EXPECT_LE(split->width(), area.viewport()->width());
    EXPECT_FALSE(area.horizontalScrollBar()->isVisible());
    EXPECT_GE(side->width(), 200);
    EXPECT_GE(centre->width(), 480);
    const bool shown = inspector != nullptr && inspector->isVisible();
    if (shown) {
      EXPECT_GE(inspector->width(), 280);
      EXPECT_LE(inspector->geometry().right(), split->width() - 1);
    }
    return shown;
  };
  const int all = split->roomWithColumn();
  EXPECT_TRUE(at(1200));
  EXPECT_TRUE(at(all));
  EXPECT_FALSE(at(all - 1));
  EXPECT_FALSE(at(760));
  EXPECT_TRUE(at(1100));
  split->setColumnWanted(false);
  EXPECT_FALSE(at(1200));
  split->setColumnWanted(true);
  EXPECT_TRUE(at(1200));
  // The centre needs more: the room no longer holds the inspector.
  centre->setMinimumWidth(800);
  ui_test::settle();
  EXPECT_FALSE(inspector->isVisible());
  EXPECT_FALSE(at(1200));
  // Narrower again, it comes back: what shows depends on the room and the
  // columns as they are, never on what showed before.
  centre->setMinimumWidth(480);
  ui_test::settle();
  EXPECT_TRUE(inspector->isVisible());
  EXPECT_TRUE(at(1200));
  // A column that goes leaves nothing behind.
  delete std::exchange(inspector, nullptr);
  EXPECT_EQ(split->yieldingColumn(), nullptr);
  EXPECT_EQ(split->minimumSizeHint().width(), 200 + 480 + handle);
  at(700);
}

// Start-up work waits until the window has painted its first frame; a window
// that goes first takes its work with it.
// Rows of a table that tell the furthest row asked for.
class CountingRows : public QAbstractTableModel {
 public:
  int rows = 0;
  mutable int furthest = -1;
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows; }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return {};
    furthest = std::max(furthest, index.row());
    return QStringLiteral("row %1 column %2 with some text").arg(index.row()).arg(index.column());
  }
  void replace(int count) {
    beginResetModel();
    rows = count;
    furthest = -1;
    endResetModel();
  }
};

// Fitting a table of ten thousand rows measures the rows in sight, not a
// thousand beyond them; a table on a page not shown is fitted when shown.
TEST(ColumnFitter, MeasuresTheRowsInSightAndAHiddenTableWhenItIsShown) {
  QStackedWidget pages;
  std::array<CountingRows, 2> models;
  std::array<QTableView*, 2> tables{};
  for (std::size_t i = 0; i < tables.size(); ++i) {
    tables[i] = new QTableView(&pages);
    tables[i]->setModel(&models[i]);
    tables[i]->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    new ui::ColumnFitter(tables[i], {{0, 40, 0}, {0, 40, 0}, {0, 40, 0}});
    pages.addWidget(tables[i]);
  }
  pages.resize(900, 300);
  pages.show();
  ui_test::settle();
  for (CountingRows& model : models) model.replace(10'000);
  ui_test::settle();
  EXPECT_GE(models[0].furthest, 0);
  EXPECT_LT(models[0].furthest, 50) << "rows beyond the view were measured";
  EXPECT_EQ(models[1].furthest, -1) << "the hidden table was measured";
  pages.setCurrentIndex(1);
  ui_test::settle();
  EXPECT_GE(models[1].furthest, 0);
  EXPECT_LT(models[1].furthest, 50);
  const QAbstractItemView* shown = tables[1];
  EXPECT_GE(tables[1]->horizontalHeader()->sectionSize(0), shown->sizeHintForColumn(0)) << "fitted once shown";
}

TEST(AfterFirstFrame, WorkRunsOnceTheWindowHasPaintedAndNeverForAWindowGone) {
  class PaintedWindow final : public QWidget {
   public:
    int paints = 0;

   protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
  };
  PaintedWindow window;
  window.resize(120, 80);
  std::vector<int> paintsSeen;
  ui::afterFirstFrame(&window, [&] { paintsSeen.push_back(window.paints); });
  ui_test::settle();
  EXPECT_TRUE(paintsSeen.empty()) << "ran for a hidden window";
  window.show();
  EXPECT_TRUE(paintsSeen.empty()) << "ran before the window was exposed";
  for (int i = 0; i < 50 && paintsSeen.empty(); ++i) QTest::qWait(10);
  ASSERT_EQ(paintsSeen.size(), 1U);
  EXPECT_GE(paintsSeen[0], 1) << "ran before the first frame";
  // Already up: at the next turn.
  ui::afterFirstFrame(&window, [&] { paintsSeen.push_back(-1); });
  EXPECT_EQ(paintsSeen.size(), 1U);
  ui_test::settle();
  EXPECT_EQ(paintsSeen.size(), 2U);

  bool ran = false;
  auto gone = std::make_unique<QWidget>();
  ui::afterFirstFrame(gone.get(), [&] { ran = true; });
  gone->show();
  gone.reset();
  QTest::qWait(50);
  EXPECT_FALSE(ran);
}

TEST(Stepper, ShowsAStoredValueOutsideItsRangeUnclamped) {
  ui::Stepper stepper(QStringLiteral("Interval"), 0, 100, 10);
  stepper.setSuffix(QStringLiteral(" ms"));
  QSignalSpy changed(&stepper, &ui::Stepper::valueChanged);
  stepper.setValue(505);
  auto* text = stepper.findChild<QLabel*>(QStringLiteral("value"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), QStringLiteral("505 ms"));
  EXPECT_EQ(stepper.value(), 505);
  EXPECT_EQ(changed.count(), 0);
  auto* up = stepper.findChild<QToolButton*>(QStringLiteral("increment"));
  auto* down = stepper.findChild<QToolButton*>(QStringLiteral("decrement"));
  EXPECT_FALSE(up->isEnabled());
  QTest::mouseClick(down, Qt::LeftButton);  // a step lands inside the range
  EXPECT_EQ(stepper.value(), 100);
  ASSERT_EQ(changed.count(), 1);
  stepper.setValue(95);
  QTest::mouseClick(up, Qt::LeftButton);
  EXPECT_EQ(stepper.value(), 100);
  stepper.setValue(std::numeric_limits<qint64>::min());
  stepper.stepBy(-1);  // never further out, and no wrap
  EXPECT_EQ(stepper.value(), std::numeric_limits<qint64>::min());
  stepper.stepBy(+1);
  EXPECT_EQ(stepper.value(), 0);
  EXPECT_TRUE(ui_test::inaccessibleControls(&stepper).isEmpty()) << ui_test::inaccessibleControls(&stepper).join(
      QStringLiteral(", ")).toStdString();
}

TEST(Stepper, ADecimalScaleShowsTheValueInTheLocalesFormUnbounded) {
  const QLocale previous;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  ui::Stepper stepper(QStringLiteral("Correction"), std::numeric_limits<qint64>::min(),
                      std::numeric_limits<qint64>::max(), 5);
  stepper.setScale(2);
  stepper.setSuffix(QStringLiteral(" s"));
  auto* text = stepper.findChild<QLabel*>(QStringLiteral("value"));
  stepper.setValue(0);
  stepper.stepBy(-1);
  EXPECT_EQ(text->text(), QStringLiteral("-0,05 s"));
  stepper.setValue(-30);
  stepper.stepBy(-1);
  EXPECT_EQ(text->text(), QStringLiteral("-0,35 s"));
  stepper.setShowsValue(false);
  EXPECT_TRUE(text->isHidden());
  QLocale::setDefault(previous);
}

TEST(Stepper, AStoredValueOutsideTheRangeStepsInwardToTheNearestBound) {
  struct Case {
    qint64 stored;
    int steps;
    qint64 after;  // the stored value again: no step
  };
  const Case cases[] = {
      {15, +1, 20}, {15, -1, 15}, {15, +3, 20}, {10005, -1, 10000}, {10005, +1, 10005}, {20, +1, 30}, {10000, -1, 9990},
  };
  for (const Case& c : cases) {
    ui::Stepper stepper(QStringLiteral("Interval"), 20, 10000, 10);
    QSignalSpy changed(&stepper, &ui::Stepper::valueChanged);
    stepper.setValue(c.stored);
    stepper.stepBy(c.steps);
    EXPECT_EQ(stepper.value(), c.after) << c.stored << " by " << c.steps;
    EXPECT_EQ(changed.count(), c.after == c.stored ? 0 : 1) << c.stored << " by " << c.steps;
  }
  // Below the range the decrement is off and the increment lands on 20.
  ui::Stepper stepper(QStringLiteral("Interval"), 20, 10000, 10);
  stepper.setValue(15);
  auto* up = stepper.findChild<QToolButton*>(QStringLiteral("increment"));
  auto* down = stepper.findChild<QToolButton*>(QStringLiteral("decrement"));
  EXPECT_FALSE(down->isEnabled());
  QTest::mouseClick(up, Qt::LeftButton);
  EXPECT_EQ(stepper.value(), 20);
}

// A combo box and a spin box in a scrolled form, with a stepper between
// them: the wheel over one without the focus scrolls the form and changes
// nothing, nor gives it the focus; once a box has the focus, the wheel
// steps it.
TEST(WheelGuard, ABoxTakesTheWheelOnlyOnceFocused) {
  QScrollArea scroll;
  auto* form = new QWidget;
  auto* column = new QVBoxLayout(form);
  auto* combo = new QComboBox;
  combo->addItems({QStringLiteral("Read Only"), QStringLiteral("Indicator"), QStringLiteral("Power")});
  combo->setCurrentIndex(1);
  auto* spin = new QSpinBox;
  spin->setRange(0, 100);
  spin->setValue(50);
  auto* stepper = new ui::Stepper(QStringLiteral("Timeout"), 0, 100);
  stepper->setValue(50);
  for (QWidget* w : std::initializer_list<QWidget*>{combo, stepper, spin}) {
    column->addWidget(w);
    column->addSpacing(400);
  }
  scroll.setWidget(form);
  scroll.resize(300, 200);
  scroll.show();
  scroll.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&scroll));
  QScrollBar* bar = scroll.verticalScrollBar();
  const auto value = [&] { return combo->currentIndex() * 1000 + spin->value() * 10 + stepper->value(); };
  const int before = value();
  for (QWidget* w : std::initializer_list<QWidget*>{combo, spin, stepper}) {
    SCOPED_TRACE(w->metaObject()->className());
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    bar->setValue(bar->maximum() / 2);
    for (const int notches : {-1, +1}) {
      const int scrolled = bar->value();
      ui_test::wheelOver(w, notches);
      EXPECT_EQ(value(), before);
      EXPECT_FALSE(w->hasFocus());
      EXPECT_NE(bar->value(), scrolled) << notches;
    }
  }
  for (QWidget* box : std::initializer_list<QWidget*>{combo, spin}) {
    SCOPED_TRACE(box->metaObject()->className());
    EXPECT_EQ(box->focusPolicy(), Qt::StrongFocus);
    box->setFocus();
    ASSERT_TRUE(box->hasFocus());
    const int shown = value();
    const int scrolled = bar->value();
    ui_test::wheelOver(box, -1);
    EXPECT_NE(value(), shown);
    EXPECT_EQ(bar->value(), scrolled);
  }
}

TEST(SegmentedControl, ReportsOnlyTheUsersPicks) {
  ui::SegmentedControl control(QStringLiteral("Search"), {QStringLiteral("Hex"), QStringLiteral("Text")});
  QSignalSpy changed(&control, &ui::SegmentedControl::currentIndexChanged);
  EXPECT_EQ(control.currentIndex(), 0);
  control.setCurrentIndex(1);
  EXPECT_EQ(control.currentIndex(), 1);
  EXPECT_EQ(changed.count(), 0);
  QTest::mouseClick(control.segment(0), Qt::LeftButton);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.front().front().toInt(), 0);
  EXPECT_TRUE(ui_test::inaccessibleControls(&control).isEmpty());
}

TEST(Symbols, EveryNameDrawsInTheColourAsked) {
  ASSERT_FALSE(ui::symbolNames().empty());
  for (const auto name : ui::symbolNames()) {
    const QImage image = ui::symbolPixmap(name, 24, Qt::red, 2.0).toImage();
    ASSERT_EQ(image.size(), QSize(48, 48)) << name;
    int painted = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor p = image.pixelColor(x, y);
        if (p.alpha() > 200) {
          ++painted;
          EXPECT_EQ(p.rgb(), QColor(Qt::red).rgb()) << name;
        }
      }
    }
    EXPECT_GT(painted, 40) << name;
    EXPECT_FALSE(ui::symbolIcon(name).isNull()) << name;
  }
  EXPECT_FALSE(ui::hasSymbol("no.such.symbol"));
  EXPECT_TRUE(ui::symbolPixmap("no.such.symbol", 16, Qt::black).isNull());
}

// Drawings made ahead on another thread are what the symbol drawn here
// would be: the same pixels, size and ratio, in each colour asked; names the
// table lacks are passed over.
TEST(FlowLayout, WrapsItsItemsOntoLines) {
  QWidget panel;
  auto* flow = new ui::FlowLayout(&panel, 6, 4);
  std::vector<QPushButton*> buttons;
  for (int i = 0; i < 5; ++i) {
    auto* button = new QPushButton(QStringLiteral("Item %1").arg(i));
    button->setFixedSize(60, 20);
    flow->addWidget(button);
    buttons.push_back(button);
  }
  EXPECT_EQ(flow->heightForWidth(200), 20 + 4 + 20);  // three, then two
  panel.resize(200, flow->heightForWidth(200));
  flow->setGeometry(panel.rect());
  EXPECT_EQ(buttons[2]->geometry().topLeft(), QPoint(132, 0));
  EXPECT_EQ(buttons[3]->geometry().topLeft(), QPoint(0, 24));
  EXPECT_EQ(flow->heightForWidth(1000), 20);
}

TEST(KitWidgets, EmptyStateBadgeAndAlertsShowPlainText) {
  ui::EmptyState empty("trash", QStringLiteral("No Events"), QStringLiteral("<i>Nothing</i> yet."));
  EXPECT_EQ(empty.title(), QStringLiteral("No Events"));
  for (auto* label : empty.findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
  }
  ui::Badge badge(QStringLiteral("HID"), ui::colour(ui::Colour::green));
  EXPECT_GT(badge.sizeHint().width(), 12);
  EXPECT_EQ(badge.accessibleName(), QStringLiteral("HID"));

  ui::QtDialogs dialogs;
  dialogs.alert(nullptr, QStringLiteral("Couldn't save <b>a.json</b>: Permission denied."));
  QMessageBox* box = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* candidate = qobject_cast<QMessageBox*>(w)) box = candidate;
  }
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->text(), QStringLiteral("Couldn't save <b>a.json</b>: Permission denied."));
  box->close();
  ui_test::settle();
}

// Save, Discard Changes and Cancel stand in that order whatever the
// desktop's button layout (the GNOME one puts an accepting button last),
// Save is the default button, Escape cancels, and the question opens
// centred over its window.
TEST(KitWidgets, SaveChangesQuestionKeepsItsButtonOrderAndOpensOverItsWindow) {
  class GnomeButtonLayout final : public QProxyStyle {
   public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
      if (hint == SH_DialogButtonLayout) return QDialogButtonBox::GnomeLayout;
      return QProxyStyle::styleHint(hint, option, widget, returned);
    }
  };
  GnomeButtonLayout gnome;
  QWidget window;
  window.setGeometry(120, 80, 900, 640);
  window.show();
  ui_test::settle();
  ui::QtDialogs dialogs;
  const ui::SaveChangesQuestion question{QStringLiteral("Save changes to <b>A</b>?"), {}, QStringLiteral("Save"),
                                         QStringLiteral("Discard Changes"), QStringLiteral("Cancel")};
  std::vector<ui::SaveChangesAnswer> answers;
  const auto ask = [&]() -> QMessageBox* {
    dialogs.askToSaveChanges(&window, question, [&](ui::SaveChangesAnswer answer) { answers.push_back(answer); });
    ui_test::settle();
    for (auto* shown : window.findChildren<QMessageBox*>(QStringLiteral("saveChangesQuestion"))) {
      if (shown->isVisible()) return shown;
    }
    return nullptr;
  };
  QMessageBox* box = ask();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->text(), question.text);
  auto* save = box->findChild<QPushButton*>(QStringLiteral("saveChanges"));
  auto* discard = box->findChild<QPushButton*>(QStringLiteral("discardChanges"));
  auto* cancel = box->findChild<QPushButton*>(QStringLiteral("cancel"));
  ASSERT_TRUE(save && discard && cancel);
  EXPECT_EQ(save->text(), QStringLiteral("Save"));
  EXPECT_EQ(box->defaultButton(), save);
  EXPECT_EQ(box->escapeButton(), cancel);
  const QPoint centre = box->frameGeometry().center() - window.frameGeometry().center();
  EXPECT_LE(centre.manhattanLength(), 4) << centre.x() << "," << centre.y();
  // Placed by the program, so the window manager keeps it there.
  EXPECT_TRUE(box->testAttribute(Qt::WA_Moved));
  auto* row = box->findChild<QDialogButtonBox*>();
  ASSERT_NE(row, nullptr);
  for (QStyle* style : {row->style(), static_cast<QStyle*>(&gnome)}) {
    row->setStyle(style);
    ui_test::settle();
    const auto x = [&](QWidget* button) { return button->mapTo(box, QPoint()).x(); };
    EXPECT_LT(x(save), x(discard));
    EXPECT_LT(x(discard), x(cancel));
  }
  row->setStyle(nullptr);
  save->click();
  ui_test::settle();

  box = ask();
  ASSERT_NE(box, nullptr);
  box->findChild<QPushButton*>(QStringLiteral("discardChanges"))->click();
  ui_test::settle();
  box = ask();
  ASSERT_NE(box, nullptr);
  QTest::keyClick(box, Qt::Key_Escape);
  ui_test::settle();
  EXPECT_EQ(answers, (std::vector<ui::SaveChangesAnswer>{ui::SaveChangesAnswer::save, ui::SaveChangesAnswer::discard,
                                                         ui::SaveChangesAnswer::cancel}));
}

TEST(KitWidgets, FilesPanelChoosesExistingFilesAndAnswersOnce) {
  ui::QtDialogs dialogs;
  std::vector<std::vector<std::filesystem::path>> answers;
  dialogs.chooseOpenFiles(nullptr, ui::OpenFilesRequest{QStringLiteral("Choose files to copy into Notes."), {}, QStringLiteral("Add")},
                          [&](std::vector<std::filesystem::path> files) { answers.push_back(std::move(files)); });
  QFileDialog* panel = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* candidate = qobject_cast<QFileDialog*>(w)) panel = candidate;
  }
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(panel->windowTitle(), QStringLiteral("Choose files to copy into Notes."));
  EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Add"));
  panel->reject();
  ui_test::settle();
  EXPECT_EQ(answers, (std::vector<std::vector<std::filesystem::path>>{{}}));
}

// A file panel starts in the folder last chosen for its kind of file, kept
// in the settings across starts; a kind never chosen starts in Pollwick's
// folder for it (made when missing), else in the home folder. A project is
// a folder: the one it lies in is kept.
TEST(KitWidgets, FilePanelsStartInTheFolderLastUsedForTheirKind) {
  testing::TemporaryFolder folder("pollwick-file-folders-");
  const std::filesystem::path library = folder.path() / "data" / "Projects";
  const std::filesystem::path traces = folder.path() / "traces";
  const std::filesystem::path studies = folder.path() / "studies";
  std::filesystem::create_directories(traces);
  std::filesystem::create_directories(studies / "Bench.pollwick");
  { std::ofstream(traces / "a.pcapng") << "x"; }
  const auto executor = std::make_shared<ManualExecutor>();
  const std::filesystem::path file = folder.path() / "settings.json";
  auto settings = std::make_shared<Settings>(file, executor);
  ui::FileFolders::bind(settings, [&](ui::FileKind kind) {
    return kind == ui::FileKind::projects ? std::optional(library) : std::nullopt;
  });
  const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
  const auto shownPanel = [] {
    QFileDialog* panel = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* candidate = qobject_cast<QFileDialog*>(w); candidate && candidate->isVisible()) panel = candidate;
    }
    return panel;
  };
  const auto in = [](const std::filesystem::path& path) { return QString::fromStdString(path.string()); };
  std::vector<std::optional<std::filesystem::path>> answers;
  const auto record = [&](std::optional<std::filesystem::path> chosen) { answers.push_back(std::move(chosen)); };
  // The folder the panel just opened starts in; then `chosen` is chosen in
  // it, or without one the panel is cancelled.
  const auto startThenAnswer = [&](std::optional<std::filesystem::path> chosen = std::nullopt) {
    QFileDialog* panel = shownPanel();
    if (panel == nullptr) return QStringLiteral("no panel");
    const QString start = panel->directory().absolutePath();
    if (chosen) {
      panel->setDirectory(in(chosen->parent_path()));
      panel->selectFile(in(*chosen));
      static_cast<QDialog*>(panel)->accept();  // QFileDialog::accept, by its public base
    } else {
      panel->reject();
    }
    ui_test::settle();
    return start;
  };

  ui::QtDialogs dialogs;
  dialogs.chooseOpen(nullptr, ui::FileKind::captures, QStringLiteral("pcapng capture (*.pcapng)"), record);
  EXPECT_EQ(startThenAnswer(traces / "a.pcapng"), home);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], traces / "a.pcapng");

  // Saving a capture starts where the last capture came from; a report
  // still in the home folder.
  dialogs.chooseSave(nullptr, {QStringLiteral("b.pcapng"), {}, {}, ui::FileKind::captures}, record);
  EXPECT_EQ(startThenAnswer(), in(traces));
  dialogs.chooseSave(nullptr, {QStringLiteral("r.pdf"), {}, {}, ui::FileKind::reports}, record);
  EXPECT_EQ(startThenAnswer(), home);

  // Projects: Pollwick's library first, then the folder holding the
  // project chosen; the panel's title is a title.
  const ui::FolderRequest open{QStringLiteral("Choose a Pollwick research project (.pollwick)."),
                               QStringLiteral("Open"), ui::FileKind::projects, true, QStringLiteral("Open Project")};
  dialogs.chooseFolder(nullptr, open, record);
  ASSERT_NE(shownPanel(), nullptr);
  EXPECT_EQ(shownPanel()->windowTitle(), QStringLiteral("Open Project"));
  EXPECT_EQ(startThenAnswer(studies / "Bench.pollwick"), in(library));
  EXPECT_TRUE(std::filesystem::is_directory(library));
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[3], studies / "Bench.pollwick");
  dialogs.chooseSave(nullptr, {QStringLiteral("New.pollwick"), {}, {}, ui::FileKind::projects}, record);
  EXPECT_EQ(startThenAnswer(), in(studies));

  // The next start reads the same folders.
  ASSERT_TRUE(settings->flush());
  const Settings again(file, executor);
  EXPECT_EQ(again.text(ui::FileFolders::settingsKey(ui::FileKind::captures)), traces.string());
  EXPECT_EQ(again.text(ui::FileFolders::settingsKey(ui::FileKind::projects)), studies.string());
  // A kept folder that has gone gives way.
  std::filesystem::remove_all(traces);
  EXPECT_EQ(ui::FileFolders::start(ui::FileKind::captures), std::filesystem::path(home.toStdString()));
  ui::FileFolders::unbind();

  EXPECT_EQ(ui::fileKindForName(QStringLiteral("trace.PCAPNG")), ui::FileKind::captures);
  EXPECT_EQ(ui::fileKindForName(QStringLiteral("Bench.pollwickdiscovery")), ui::FileKind::sessions);
  EXPECT_EQ(ui::fileKindForName(QStringLiteral("Report.pdf")), ui::FileKind::reports);
  EXPECT_EQ(ui::fileKindForName(QStringLiteral("profile.json")), ui::FileKind::other);
}

TEST(DateTexts, ListsShowTheAbbreviatedDateWithHoursAndMinutes) {
  const QByteArray previousZone = qgetenv("TZ");
  const bool hadZone = qEnvironmentVariableIsSet("TZ");
  qputenv("TZ", "UTC");
  const QLocale previous;
  // 17 December 2026, 15:04:05 UTC, and 50 seconds later in the same minute.
  const Date date = Date::fromUnixSeconds(1'797'519'845.5);
  const Date sameMinute = Date::fromUnixSeconds(1'797'519'895);
  const struct {
    QLocale locale;
    QString shortened;
    QString standard;
    QString numeric;
  } cases[] = {
      // The C locale's short time keeps the seconds; lists drop them.
      {QLocale::c(), QStringLiteral("17 Dec 2026 15:04"), QStringLiteral("17 Dec 2026 15:04:05"),
       QStringLiteral("17 Dec 2026 15:04")},
      {QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("Dec 17, 2026 3:04 PM"),
       QStringLiteral("Dec 17, 2026 3:04:05 PM"), QStringLiteral("12/17/26 3:04 PM")},
      {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("17. Dez. 2026 15:04"),
       QStringLiteral("17. Dez. 2026 15:04:05"), QStringLiteral("17.12.26 15:04")},
      {QLocale(QLocale::French, QLocale::France), QStringLiteral("17 d\u00E9c. 2026 15:04"),
       QStringLiteral("17 d\u00E9c. 2026 15:04:05"), QStringLiteral("17/12/2026 15:04")},
      {QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("2026\u5E7412\u670817\u65E5 15:04"),
       QStringLiteral("2026\u5E7412\u670817\u65E5 15\u664204\u520605\u79D2"), QStringLiteral("2026/12/17 15:04")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    EXPECT_EQ(ui::abbreviatedDateTimeText(date, c.locale), c.shortened);
    EXPECT_EQ(ui::abbreviatedDateTimeText(date, c.locale, ui::TimeStyle::standard), c.standard);
    EXPECT_EQ(ui::dateTimeText(date, c.locale), c.numeric);
    // A list words its dates in the user's locale as one row would, each
    // minute alike.
    QLocale::setDefault(c.locale);
    const auto words = ui::listDateWords();
    EXPECT_EQ(words(date), c.shortened.toStdString());
    EXPECT_EQ(words(sameMinute), c.shortened.toStdString());
  }
  QLocale::setDefault(previous);
  if (hadZone) {
    qputenv("TZ", previousZone);
  } else {
    qunsetenv("TZ");
  }
}

// The application style's standard icons are the platform style's, asked
// for when first drawn or looked at, not when they are made (with an option
// it cannot keep, at once).
TEST(DeferredIconStyle, AsksForAStandardIconWhenItIsFirstUsed) {
  class Counting final : public QProxyStyle {
   public:
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override {
      ++asked;
      return QProxyStyle::standardIcon(which, option, widget);
    }
    mutable int asked = 0;
  };
  auto* counting = new Counting;
  ui::DeferredIconStyle style;
  style.setBaseStyle(counting);
  QStyleOption plain;
  QStyleOptionFrame frame;
  const std::pair<QStyle::StandardPixmap, const QStyleOption*> cases[] = {
      {QStyle::SP_ToolBarHorizontalExtensionButton, &plain},
      {QStyle::SP_ToolBarVerticalExtensionButton, nullptr},
      {QStyle::SP_LineEditClearButton, &frame},
      {QStyle::SP_MessageBoxWarning, nullptr}};
  for (const auto& [which, option] : cases) {
    SCOPED_TRACE(static_cast<int>(which));
    counting->asked = 0;
    const QIcon icon = style.standardIcon(which, option);
    const QIcon copy = icon;
    EXPECT_EQ(counting->asked, 0);
    const QImage drawn = copy.pixmap(QSize(16, 16)).toImage();
    EXPECT_EQ(counting->asked, 1);
    EXPECT_FALSE(drawn.isNull());
    EXPECT_EQ(drawn, counting->QProxyStyle::standardIcon(which, option).pixmap(QSize(16, 16)).toImage());
    EXPECT_EQ(icon.availableSizes(), counting->QProxyStyle::standardIcon(which, option).availableSizes());
    EXPECT_EQ(counting->asked, 1);
  }
  counting->asked = 0;
  QStyleOptionButton button;
  (void)style.standardIcon(QStyle::SP_DialogOkButton, &button);
  EXPECT_EQ(counting->asked, 1);
}

}  // namespace pollwick::ui_kit_test
