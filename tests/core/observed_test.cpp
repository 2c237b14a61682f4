#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "pollwick/core/data_source.hpp"
#include "pollwick/core/observed.hpp"

namespace pollwick {
namespace {

TEST(Observed, EqualityDistinguishesTheThreeCases) {
  using O = Observed<int>;
  EXPECT_EQ(O(1), O(1));
  EXPECT_NE(O(1), O(2));
  EXPECT_NE(O(1), O::unavailable());
  EXPECT_NE(O(1), O::notSupported());
  EXPECT_NE(O::unavailable(), O::notSupported());
  EXPECT_EQ(O::unavailable(), O::unavailable());
  EXPECT_EQ(O::notSupported(), O::notSupported());
  EXPECT_EQ(O(), O::unavailable());
  // A carried value equal to a default T is still a value.
  EXPECT_NE(O(0), O::unavailable());
}

TEST(Observed, FromOptionalGivesValueOrUnavailable) {
  const auto present = Observed<std::string>::from(std::string("x"));
  EXPECT_TRUE(present.hasValue());
  EXPECT_EQ(present.value(), "x");
  const auto absent = Observed<std::string>::from(std::nullopt);
  EXPECT_TRUE(absent.isUnavailable());
  EXPECT_FALSE(absent.isNotSupported());
  EXPECT_EQ(absent.optionalValue(), std::nullopt);
  EXPECT_EQ(Observed<int>::notSupported().optionalValue(), std::nullopt);
  EXPECT_EQ(Observed<int>(7).optionalValue(), 7);
  EXPECT_EQ(Observed<int>::notSupported().get(), nullptr);
}

TEST(Observed, MapCallsTheFunctionOnlyForAValue) {
  int calls = 0;
  const auto twice = [&calls](const int& v) {
    ++calls;
    return std::to_string(v * 2);
  };
  EXPECT_EQ(Observed<int>(21).map(twice), Observed<std::string>("42"));
  EXPECT_EQ(calls, 1);
  const Observed<std::string> fromUnavailable = Observed<int>::unavailable().map(twice);
  const Observed<std::string> fromNotSupported = Observed<int>::notSupported().map(twice);
  EXPECT_TRUE(fromUnavailable.isUnavailable());
  EXPECT_TRUE(fromNotSupported.isNotSupported());
  EXPECT_EQ(calls, 1);
}

TEST(Observed, HashFollowsEquality) {
  using O = Observed<std::int64_t>;
  const std::hash<O> h;
  EXPECT_EQ(h(O(5)), h(O(5)));
  EXPECT_NE(h(O::unavailable()), h(O::notSupported()));
  EXPECT_NE(h(O(0)), h(O::unavailable()));
  std::unordered_set<O> set{O(1), O(1), O(2), O::unavailable(), O::unavailable(), O::notSupported()};
  EXPECT_EQ(set.size(), 4u);
  EXPECT_EQ(set.count(O::notSupported()), 1u);

  // Any hashable payload, such as an enumeration.
  std::unordered_set<Observed<DataSource>> sources{DataSource::ioRegistry, DataSource::deviceRequest,
                                                  DataSource::ioRegistry, Observed<DataSource>::notSupported()};
  EXPECT_EQ(sources.size(), 3u);
}

}  // namespace
}  // namespace pollwick
