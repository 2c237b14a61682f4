#include <array>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/json.hpp"

namespace pollwick {
namespace {

enum class Fruit { apple, pear, plum };

// Rows deliberately not in case order: lookups by case must not take a case's
// number for a row index.
constexpr auto fruits = enumTable<Fruit>({
    {Fruit::plum, "plum", "Plum"},
    {Fruit::apple, "apple", "Apple"},
    {Fruit::pear, "pearRaw", "Pear"},
});

struct SizeRow {
  Fruit value;
  std::string_view raw;
  std::string_view title;
  int grams;
};

constexpr auto sizes = enumTable<SizeRow>({
    {Fruit::apple, "a", "A", 180},
    {Fruit::pear, "p", "P", 170},
    {Fruit::plum, "u", "U", 60},
});

// Lookups are usable while compiling.
static_assert(fruits.rawValue(Fruit::pear) == "pearRaw");
static_assert(fruits.fromRaw("plum") == Fruit::plum);
static_assert(!fruits.fromRaw("Plum").has_value());
static_assert(sizes.row(Fruit::plum).grams == 60);
static_assert(fruits.size() == 3);
// Positions follow the rows, not the cases' numbers.
static_assert(fruits.position(Fruit::plum) == 0 && fruits.position(Fruit::apple) == 1);
static_assert(fruits.rows()[fruits.position(Fruit::pear)].value == Fruit::pear);

// An area's own error, as every area has one.
struct OrchardError {
  std::string text;
  std::string message() const { return "No fruit called “" + text + "”."; }
  bool operator==(const OrchardError&) const = default;
};

TEST(EnumTable, LooksUpByCaseWhateverTheRowOrder) {
  const std::pair<Fruit, const char*> expected[] = {
      {Fruit::apple, "Apple"}, {Fruit::pear, "Pear"}, {Fruit::plum, "Plum"}};
  for (const auto& [fruit, title] : expected) {
    EXPECT_EQ(fruits.title(fruit), title);
    EXPECT_EQ(fruits.row(fruit).value, fruit);
    EXPECT_EQ(fruits.fromRaw(fruits.rawValue(fruit)), fruit);
  }
  // Lists of all cases follow the table.
  const std::array<Fruit, 3> order{Fruit::plum, Fruit::apple, Fruit::pear};
  EXPECT_EQ(fruits.cases(), order);
  EXPECT_EQ(fruits.rows()[2].raw, "pearRaw");
  EXPECT_EQ(sizes.row(Fruit::pear).grams, 170);

  // One entry per case, reached through the table's positions.
  std::array<int, fruits.size()> counts{};
  for (Fruit fruit : {Fruit::pear, Fruit::pear, Fruit::apple}) ++counts[fruits.position(fruit)];
  EXPECT_EQ(counts, (std::array<int, 3>{0, 1, 2}));
}

TEST(EnumTable, RawValuesMatchExactlyOrFailWithTheAreasError) {
  for (const char* text : {"pear", "Apple", "apple ", "", "APPLE"}) {
    EXPECT_FALSE(fruits.fromRaw(text)) << text;
  }
  const auto make = [](std::string_view raw) { return OrchardError{std::string(raw)}; };
  EXPECT_EQ(fruits.fromRaw("apple", make), Fruit::apple);
  try {
    fruits.fromRaw("Apple", make);
    ADD_FAILURE() << "read succeeded";
  } catch (const Failure<OrchardError>& f) {
    EXPECT_EQ(f.error, OrchardError{"Apple"});
    EXPECT_STREQ(f.what(), "No fruit called “Apple”.");
  }
}

TEST(EnumTable, JSONFormIsTheRawValueReadStrictly) {
  EXPECT_EQ(fruits.toJSON(Fruit::pear), nlohmann::json("pearRaw"));
  for (Fruit fruit : fruits.cases()) {
    const nlohmann::json value = fruits.toJSON(fruit);
    EXPECT_EQ(fruits.read(json::In(value)), fruit);
  }

  const nlohmann::json document = json::parse(R"({"fruit":"Pear","count":3,"list":["plum"]})");
  const json::In in(document);
  try {
    fruits.read(in["fruit"]);
    ADD_FAILURE() << "read succeeded";
  } catch (const json::JSONFailure& f) {
    EXPECT_EQ(f.error.kind, json::JSONError::Kind::dataCorrupted);
    EXPECT_EQ(f.error.path, "fruit");
    EXPECT_EQ(std::string(f.what()), "The value at “fruit” is damaged: “Pear” is not one of the allowed values.");
  }
  try {
    fruits.read(in["count"]);
    ADD_FAILURE() << "read succeeded";
  } catch (const json::JSONFailure& f) {
    EXPECT_EQ(f.error.kind, json::JSONError::Kind::typeMismatch);
    EXPECT_EQ(f.error.path, "count");
  }
  EXPECT_EQ(fruits.read(in["list"].at(0)), Fruit::plum);
}

}  // namespace
}  // namespace pollwick
