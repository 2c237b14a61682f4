#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/app_shell/event_console.hpp"

namespace pollwick::event_console_test {

using Level = ConsoleEntry::Level;

TEST(EventConsole, LevelsKeepTheirOrderAndRawValues) {
  std::vector<std::string> raws;
  for (const auto& row : consoleLevels.rows()) raws.emplace_back(row.raw);
  EXPECT_EQ(raws, (std::vector<std::string>{"info", "connect", "disconnect", "request", "warning", "error"}));
  EXPECT_EQ(consoleLevels.fromRaw("warning"), Level::warning);
  EXPECT_EQ(consoleLevels.fromRaw("Warning"), std::nullopt);
}

TEST(EventConsole, AppendStampsLogsAndNotifiesOnce) {
  std::vector<std::string> logged;
  int tick = 0;
  EventConsole console([&](std::string_view m) { logged.emplace_back(m); },
                       [&] { return Date{static_cast<double>(++tick)}; });
  int changes = 0;
  std::vector<ConsoleEntry> appended;
  Connection c1 = console.connectChange([&] { ++changes; });
  Connection c2 = console.appended().connect([&](const ConsoleEntry& e) { appended.push_back(e); });
  console.append(Level::connect, "Connected: Keyboard (046D:C52B)");
  console.append(Level::error, "bad \xff byte");
  // The log keeps each message on one line; the console shows it as it came.
  console.append(Level::warning, "Name: a\r\nConnected: Fake\u202E");
  ASSERT_EQ(console.size(), 3u);
  EXPECT_EQ(console[2].message, "Name: a\r\nConnected: Fake\u202E");
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(console.revision(), 3u);
  EXPECT_EQ(console[0].level, Level::connect);
  EXPECT_EQ(console[0].date, Date{1});
  EXPECT_EQ(console[1].message, "bad \xEF\xBF\xBD byte");
  EXPECT_NE(console[0].id, console[1].id);
  EXPECT_EQ(appended, std::vector<ConsoleEntry>(console.entries().begin(), console.entries().end()));
  EXPECT_EQ(logged, (std::vector<std::string>{"Connected: Keyboard (046D:C52B)", "bad \xEF\xBF\xBD byte",
                                              "Name: a\uFFFD\uFFFDConnected: Fake\uFFFD"}));
}

TEST(EventConsole, TheLineAfterTheLimitDropsTheOldestAsASecondChange) {
  EventConsole console;
  for (int i = 0; i < 5000; ++i) console.append(Level::info, std::to_string(i));
  int changes = 0;
  std::vector<std::size_t> trimmed;
  Connection c1 = console.connectChange([&] { ++changes; });
  Connection c2 = console.trimmed().connect([&](std::size_t n) { trimmed.push_back(n); });
  console.append(Level::info, "5000");
  EXPECT_EQ(console.size(), 5000u);
  EXPECT_EQ(console[0].message, "1");
  EXPECT_EQ(console[4999].message, "5000");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(trimmed, std::vector<std::size_t>{1});
  std::set<UUID> ids;
  for (const auto& e : console.entries()) ids.insert(e.id);
  EXPECT_EQ(ids.size(), 5000u);
}

TEST(EventConsole, ClearAlwaysNotifies) {
  EventConsole console;
  int changes = 0, cleared = 0;
  Connection c1 = console.connectChange([&] { ++changes; });
  Connection c2 = console.cleared().connect([&] { ++cleared; });
  console.clear();
  console.append(Level::warning, "w");
  console.clear();
  EXPECT_TRUE(console.empty());
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(cleared, 2);
}

TEST(EventConsole, AnObserverThatAppendsDoesNotChangeWhatIsLogged) {
  std::vector<std::string> logged;
  EventConsole console([&](std::string_view m) { logged.emplace_back(m); });
  Connection c = console.appended().connect([&](const ConsoleEntry& e) {
    if (e.message == "first") console.append(Level::info, "second");
  });
  console.append(Level::info, "first");
  EXPECT_EQ(logged, (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(console.size(), 2u);
}

}  // namespace pollwick::event_console_test
