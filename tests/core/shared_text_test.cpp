#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/observed.hpp"
#include "pollwick/core/shared_text.hpp"

namespace pollwick {
namespace {

TEST(SharedText, ReadsComparesAndHashesByValue) {
  const SharedText a("@01230000");
  const SharedText b(std::string("@01230000"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, "@01230000");
  EXPECT_EQ("@01230000", a);
  EXPECT_EQ(a, std::string("@01230000"));
  EXPECT_NE(a, SharedText("@01230001"));
  EXPECT_LT(SharedText("a"), SharedText("b"));
  EXPECT_LT(SharedText("a"), SharedText("ab"));
  EXPECT_EQ(std::hash<SharedText>{}(a), std::hash<SharedText>{}(b));
  EXPECT_EQ(SharedTextHash{}(a), TextHash{}("@01230000"));
  EXPECT_EQ(a.view(), "@01230000");
  EXPECT_EQ(std::string(a), "@01230000");
  EXPECT_EQ(a.size(), 9u);
  EXPECT_EQ(a.data()[a.size()], '\0');
  EXPECT_TRUE(a.starts_with("@0123"));

  // Text with a NUL inside keeps its length.
  const SharedText nul(std::string_view("a\0b", 3));
  EXPECT_EQ(nul.size(), 3u);
  EXPECT_NE(nul, SharedText("a"));

  // Keyed containers find a shared text by its text.
  std::unordered_map<SharedText, int, SharedTextHash, std::equal_to<>> byText{{a, 1}};
  EXPECT_EQ(byText.count(std::string_view("@01230000")), 1u);
  std::map<SharedText, int, std::less<>> ordered{{SharedText("b"), 2}, {SharedText("a"), 1}};
  EXPECT_EQ(ordered.begin()->first, "a");
}

// Short texts sit inline (nothing on the heap); longer ones are held once
// and shared by every copy. Both read, compare and hash alike.
TEST(SharedText, ShortInlineLongShared) {
  const std::string longest(SharedText::inlineCapacity, 'x');
  const std::string longer = longest + "y";
  for (const std::string& text : {std::string("a"), longest, longer, std::string("Bus 1 \xC2\xB7 Device 27")}) {
    const SharedText one(text);
    const SharedText other(text);
    const bool shared = text.size() > SharedText::inlineCapacity;
    EXPECT_EQ(one.isShared(), shared) << text;
    EXPECT_EQ(one.sharesStorageWith(other), !shared) << text;  // separate heap copies
    EXPECT_TRUE(SharedText(one).sharesStorageWith(one)) << text;
    EXPECT_EQ(one, other);
    EXPECT_EQ(one.view(), text);
    EXPECT_EQ(one.data()[one.size()], '\0') << text;
    EXPECT_EQ(std::hash<SharedText>{}(one), std::hash<std::string_view>{}(text));
  }
  EXPECT_NE(SharedText(longest), SharedText(longer));
  EXPECT_LT(SharedText(longest), SharedText(longer));
}

TEST(SharedText, EmptyHoldsNothingAndCopiesShare) {
  const SharedText empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty, "");
  EXPECT_EQ(empty.data()[0], '\0');
  // An empty text made from an empty string allocates nothing either: it is
  // the same (null) storage as the default one.
  EXPECT_TRUE(SharedText(std::string()).sharesStorageWith(empty));

  SharedText original("Keyboard with a long name");
  SharedText copy = original;
  EXPECT_TRUE(copy.sharesStorageWith(original));
  SharedText moved = std::move(copy);
  EXPECT_TRUE(moved.sharesStorageWith(original));
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
  original = SharedText("Mouse");
  EXPECT_EQ(moved, "Keyboard with a long name");  // the other holder keeps its text
  const SharedText& same = moved;
  moved = same;  // assigning a text to itself keeps it
  EXPECT_EQ(moved, "Keyboard with a long name");
  moved = SharedText("short");
  EXPECT_EQ(moved, "short");
}

TEST(SharedText, CopiesOnManyThreadsReleaseOnce) {
  // Each thread copies and drops the same text; the last holder frees it
  // (the sanitizer build catches a double free or a leak).
  auto text = std::make_unique<SharedText>("a text shared by many threads, longer than a short string");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&text] {
      for (int i = 0; i < 10000; ++i) {
        SharedText copy = *text;
        EXPECT_EQ(copy.size(), 57u);
      }
    });
  }
  for (auto& t : threads) t.join();
  SharedText last = *text;
  text.reset();
  EXPECT_EQ(last, "a text shared by many threads, longer than a short string");
}

TEST(TextInterner, SameTextSameObject) {
  TextInterner interner;
  const SharedText first = interner.intern("Bus 1 · Device 27");
  const SharedText second = interner.intern(std::string("Bus 1 · Device 27"));
  EXPECT_TRUE(first.sharesStorageWith(second));
  EXPECT_FALSE(first.sharesStorageWith(interner.intern("Bus 1 · Device 28")));
  EXPECT_TRUE(interner.intern("").empty());
  // Short texts need no sharing: they sit inline.
  EXPECT_FALSE(interner.intern("Bus 1").isShared());
  EXPECT_EQ(interner.size(), 2u);

  // A text made elsewhere is replaced by the interned copy; a new one
  // becomes the copy the next ones get.
  SharedText elsewhere("Bus 1 · Device 27");
  interner.intern(elsewhere);
  EXPECT_TRUE(elsewhere.sharesStorageWith(first));
  SharedText fresh("Bus 2 · Device 3");
  const SharedText kept = fresh;
  interner.intern(fresh);
  EXPECT_TRUE(fresh.sharesStorageWith(kept));
  EXPECT_TRUE(interner.intern("Bus 2 · Device 3").sharesStorageWith(kept));
}

// Plain values sit beside a one-byte case; the three cases and equality
// behave as with any other type.
TEST(Observed, PlainValuesAreCompact) {
  static_assert(sizeof(Observed<std::int64_t>) == 16);
  static_assert(sizeof(Observed<double>) == 16);
  static_assert(sizeof(Observed<std::uint8_t>) == 2);
  const Observed<double> nan(std::numeric_limits<double>::quiet_NaN());
  EXPECT_NE(nan, nan);  // a NaN value equals nothing, as before
  EXPECT_EQ(Observed<double>(0.0), Observed<double>(-0.0));
  EXPECT_EQ(Observed<std::int64_t>::notSupported().get(), nullptr);
  EXPECT_EQ(*Observed<std::int64_t>(-5).get(), -5);
}

}  // namespace
}  // namespace pollwick
