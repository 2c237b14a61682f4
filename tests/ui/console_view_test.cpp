#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QClipboard>
#include <QListView>
#include <QLocale>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "pollwick/app_shell/event_console.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_shell/console_view.hpp"
#include "ui_test_support.hpp"

namespace pollwick::console_view_test {

using Level = ConsoleEntry::Level;

// 2026-12-16 14:05:09.250 UTC.
EventConsole::WallClock fixedClock() {
  return [] { return Date::fromUnixSeconds(1797429909.25); };
}

TEST(ConsoleViewText, LevelWordsColoursAndTimes) {
  const QPalette palette;
  struct Case {
    Level level;
    const char* word;
    ui::Colour colour;
  };
  for (const Case& c : {Case{Level::info, "INFO", ui::Colour::secondaryLabel},
                        Case{Level::connect, "CONNECT", ui::Colour::green},
                        Case{Level::disconnect, "DISCONNECT", ui::Colour::orange},
                        Case{Level::request, "REQUEST", ui::Colour::accent},
                        Case{Level::warning, "WARNING", ui::Colour::orange},
                        Case{Level::error, "ERROR", ui::Colour::red}}) {
    EXPECT_EQ(ui::consoleLevelWord(c.level), QLatin1String(c.word));
    EXPECT_EQ(ui::consoleLevelColour(c.level, palette), ui::colour(c.colour, palette)) << c.word;
  }
  qputenv("TZ", "UTC");
  const QString c = ui::consoleTimeText(fixedClock()(), QLocale::c());
  EXPECT_EQ(c, QStringLiteral("14:05:09.250"));
  const QString us = ui::consoleTimeText(fixedClock()(), QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(us, QStringLiteral("2:05:09.250 PM"));
  // The environment's locale (C.UTF-8, or de_DE in the second run) writes
  // the 24-hour clock with colons.
  EXPECT_EQ(ui::consoleTimeText(fixedClock()(), QLocale::system()), QStringLiteral("14:05:09.250"));
}

TEST(ConsoleView, FollowsTheNewestLineButNotOnFirstShowOrClear) {
  EventConsole console({}, fixedClock());
  for (int i = 0; i < 100; ++i) console.append(Level::info, "line " + std::to_string(i));
  ui::ConsoleView view(console);
  QAbstractItemModelTester tester(view.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  view.resize(600, 200);
  view.show();
  ui_test::settle();
  QScrollBar* bar = view.list()->verticalScrollBar();
  EXPECT_EQ(view.model()->rowCount(), 100);
  EXPECT_EQ(bar->value(), 0);  // showing does not scroll
  ASSERT_GT(bar->maximum(), 0);
  console.append(Level::connect, "Connected: Keyboard (046D:C31C)");
  ui_test::settle();
  EXPECT_EQ(bar->value(), bar->maximum());
  bar->setValue(0);  // the user scrolls up; the next line brings the list back
  console.append(Level::warning, "w\r\nx");
  ui_test::settle();
  EXPECT_EQ(bar->value(), bar->maximum());
  const QRect last = view.list()->visualRect(view.model()->index(101));
  EXPECT_EQ(last.height(), ui::ConsoleView::rowHeight);
  EXPECT_LE(last.bottom(), view.list()->viewport()->height());

  // The selected lines' messages are copied as plain text, in order, each on
  // its line.
  view.list()->selectionModel()->select(view.model()->index(101), QItemSelectionModel::Select);
  view.list()->selectionModel()->select(view.model()->index(100), QItemSelectionModel::Select);
  ASSERT_EQ(view.list()->actions().size(), 1);
  view.list()->actions().front()->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Connected: Keyboard (046D:C31C)\nw\uFFFD\uFFFDx"));

  QTest::mouseClick(view.findChild<QToolButton*>(QStringLiteral("clearConsole")), Qt::LeftButton);
  ui_test::settle();
  EXPECT_TRUE(console.empty());
  EXPECT_EQ(view.model()->rowCount(), 0);
  QTest::mouseClick(view.findChild<QToolButton*>(QStringLiteral("clearConsole")), Qt::LeftButton);  // empty: nothing
  console.append(Level::error, "after clear");
  ui_test::settle();
  EXPECT_EQ(view.model()->rowCount(), 1);
  EXPECT_EQ(view.model()->data(view.model()->index(0), Qt::DisplayRole).toString(), QStringLiteral("after clear"));
  EXPECT_TRUE(ui_test::inaccessibleControls(&view).isEmpty())
      << ui_test::inaccessibleControls(&view).join(QStringLiteral(", ")).toStdString();
}

TEST(ConsoleView, FollowsWhenTheOldestLineIsDropped) {
  EventConsole console({}, fixedClock());
  for (std::size_t i = 0; i < EventConsole::maxEntries; ++i) console.append(Level::request, "r");
  ui::ConsoleView view(console);
  QAbstractItemModelTester tester(view.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  view.resize(600, 200);
  view.show();
  ui_test::settle();
  console.append(Level::disconnect, "Disconnected: Keyboard");
  ui_test::settle();
  EXPECT_EQ(view.model()->rowCount(), static_cast<int>(EventConsole::maxEntries));
  EXPECT_EQ(view.model()->data(view.model()->index(view.model()->rowCount() - 1), Qt::DisplayRole).toString(),
            QStringLiteral("Disconnected: Keyboard"));
  QScrollBar* bar = view.list()->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());
  // The newest row shows its level in orange.
  const QImage image = view.list()->viewport()->grab().toImage();
  const QRect row = view.list()->visualRect(view.model()->index(view.model()->rowCount() - 1));
  EXPECT_TRUE(ui_test::hasColourNear(image, row, ui::colour(ui::Colour::orange), 40));
}

}  // namespace pollwick::console_view_test
