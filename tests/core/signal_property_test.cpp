#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pollwick/core/property.hpp"
#include "pollwick/core/signal.hpp"

namespace pollwick::signal_property_test {

TEST(Signal, CallsObserversInOrderUntilTheirConnectionEnds) {
  Signal<int, std::string> signal;
  std::vector<std::string> heard;
  Connection a = signal.connect([&](int n, const std::string& s) { heard.push_back("a" + std::to_string(n) + s); });
  {
    Connection b = signal.connect([&](int n, const std::string& s) { heard.push_back("b" + std::to_string(n) + s); });
    signal.emit(1, "x");
    EXPECT_TRUE(b.connected());
  }
  signal(2, "y");
  Connection moved = std::move(a);
  EXPECT_FALSE(a.connected());  // NOLINT(bugprone-use-after-move)
  signal.emit(3, "z");
  moved.disconnect();
  signal.emit(4, "w");
  EXPECT_EQ(heard, (std::vector<std::string>{"a1x", "b1x", "a2y", "a3z"}));
  EXPECT_EQ(signal.observerCount(), 0U);
}

TEST(Signal, ObserversMayChangeTheListWhileItIsCalled) {
  Signal<> signal;
  std::vector<std::string> heard;
  Connection second;
  Connection late;
  Connection self;
  // The first disconnects the second before its turn and connects a third,
  // which first hears the next emission.
  Connection first = signal.connect([&] {
    heard.emplace_back("first");
    second.disconnect();
    if (!late.connected()) late = signal.connect([&] { heard.emplace_back("late"); });
  });
  second = signal.connect([&] { heard.emplace_back("second"); });
  // An observer ending its own connection while it runs: what it captured
  // stays alive until its call returns, then is released.
  auto captured = std::make_shared<int>(7);
  std::weak_ptr<int> watched = captured;
  self = signal.connect([&, captured = std::move(captured)] {
    self.disconnect();
    heard.push_back("self" + std::to_string(*captured));
  });
  signal.emit();
  EXPECT_TRUE(watched.expired());
  signal.emit();
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "self7", "first", "late"}));
}

TEST(Signal, ConnectionsOutliveTheirSignalAndGroupsEndTogether) {
  Connection kept;
  Connections group;
  int calls = 0;
  {
    auto signal = std::make_unique<Signal<int>>();
    kept = signal->connect([&](int) { ++calls; });
    group += signal->connect([&](int) { ++calls; });
    group.add(signal->connectChange([&] { ++calls; }));
    signal->emit(0);
    EXPECT_EQ(calls, 3);
    group.clear();
    signal->emit(0);
    EXPECT_EQ(calls, 4);
    // The owner destroyed by its own observer, mid-emission.
    Connection killer = signal->connect([&](int) { signal.reset(); });
    signal->emit(0);
    EXPECT_EQ(calls, 5);
  }
  EXPECT_FALSE(kept.connected());
  kept.disconnect();
}

TEST(Property, SetNotifiesOnlyOnChangeAndSetAlwaysEveryTime) {
  Property<std::string> name("a");
  std::vector<std::string> heard;
  int anyChange = 0;
  Connection c = name.observe([&](const std::string& v) { heard.push_back(v); });
  Connection d = name.connectChange([&] { ++anyChange; });
  EXPECT_FALSE(name.set("a"));
  EXPECT_TRUE(name.set("b"));
  name.setAlways("b");
  EXPECT_FALSE(name.update([](std::string&) {}));
  EXPECT_TRUE(name.update([](std::string& s) { s += "c"; }));
  EXPECT_EQ(name.get(), "bc");
  EXPECT_EQ(name(), "bc");
  name.modify([](std::string& s) { s += "d"; });  // in place, and always heard
  EXPECT_EQ(heard, (std::vector<std::string>{"b", "b", "bc", "bcd"}));
  EXPECT_EQ(anyChange, 4);
}

TEST(Property, ObserverSeesTheNewValueAndMaySetAgain) {
  Property<int> count(0);
  std::vector<int> seen;
  // An observer that clamps: the nested change is heard after the outer one's
  // observers have each seen the value stored when they are called.
  Connection clamp = count.observe([&](const int& v) {
    seen.push_back(v);
    if (v > 10) count.set(10);
  });
  count.set(12);
  EXPECT_EQ(count.get(), 10);
  EXPECT_EQ(seen, (std::vector<int>{12, 10}));
}

}  // namespace pollwick::signal_property_test
