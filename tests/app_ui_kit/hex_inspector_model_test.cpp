#include <gtest/gtest.h>

#include <utility>

#include "pollwick/app_ui_kit/hex_inspector_model.hpp"
#include "pollwick/app_ui_kit/menu_text.hpp"
#include "pollwick/app_ui_kit/save_texts.hpp"

namespace pollwick::hex_inspector_model_test {

namespace M = HexInspectorModel;
using Kind = M::SearchResult::Kind;

// Made from its bytes by a constructor: g++ 12 at -O2 warns that the
// state's query may be destroyed uninitialized when the two are
// aggregate-initialised.
struct Search {
  explicit Search(Bytes searched) : bytes(std::move(searched)) {}

  HexInspectorState state;
  Bytes bytes;

  std::vector<HexRange> matches() const { return M::matchRanges(bytes, M::pattern(state.query, state.textSearch)); }
  M::SearchResult result() const {
    return M::searchResult(state, M::pattern(state.query, state.textSearch), matches().size());
  }
  void step(int by) { M::stepMatch(state, matches(), by); }
};

TEST(HexInspectorModel, SteppingThroughWildcardMatchesWraps) {
  Search s(Bytes{0xA5, 0x00, 0x01, 0xA5, 0xFF, 0x01});
  s.state.query = "A5 ?? 01";
  EXPECT_EQ(s.matches(), (std::vector<HexRange>{{0, 3}, {3, 6}}));
  EXPECT_EQ(s.result(), (M::SearchResult{Kind::counted, "1/2", true}));
  EXPECT_FALSE(s.state.selection);  // matches are only marked until the user steps
  s.step(+1);
  EXPECT_EQ(s.state.selection, (HexRange{3, 6}));
  EXPECT_EQ(s.result().text, "2/2");
  s.step(+1);
  EXPECT_EQ(s.state.selection, (HexRange{0, 3}));
  s.step(-1);
  EXPECT_EQ(s.state.selection, (HexRange{3, 6}));
  // A newer query with fewer matches than the index shows N/N and wraps inside them.
  s.state.query = "FF";
  EXPECT_EQ(s.result().text, "1/1");
  s.state.query = "A5";
  s.state.matchIndex = 7;
  EXPECT_EQ(s.result().text, "2/2");
  s.step(+1);
  EXPECT_EQ(s.state.selection, (HexRange{0, 1}));  // (7 + 1) mod 2
}

TEST(HexInspectorModel, QueriesThatDoNotParseOrFindNothing) {
  Search s(Bytes{0x61, 0x62, 0x41, 0x42, 0xA5});
  // Texts only as pointers: g++ 12 at -O2 warns that strings of a table of
  // cases may be destroyed uninitialized.
  struct Case {
    const char* query;
    bool text;
    Kind kind;
    const char* shown;
    bool canStep;
    std::vector<HexRange> matches;
  };
  const Case cases[] = {
      {"", false, Kind::hidden, "", false, {}},
      {"A", false, Kind::invalid, "Invalid pattern", false, {}},
      {" \t ", false, Kind::invalid, "Invalid pattern", false, {}},
      {"A5 ", false, Kind::counted, "1/1", true, {{4, 5}}},
      {"A5\n", false, Kind::counted, "1/1", true, {{4, 5}}},  // a line break parses as a separator
      {"ab", true, Kind::counted, "1/1", true, {{0, 2}}},
      {"  ab\t", true, Kind::counted, "1/1", true, {{0, 2}}},
      {"AB", true, Kind::counted, "1/1", true, {{2, 4}}},
      {"zz", true, Kind::counted, "No matches", false, {}},
      {"00", false, Kind::counted, "No matches", false, {}},
  };
  for (const auto& c : cases) {
    s.state.query = c.query;
    s.state.textSearch = c.text;
    EXPECT_EQ(s.result(), (M::SearchResult{c.kind, c.shown, c.canStep})) << c.query;
    EXPECT_EQ(s.matches(), c.matches) << c.query;
  }
  s.state.query = "A";
  s.state.selection = HexRange{1, 2};
  s.step(+1);  // no pattern: the selection stays
  EXPECT_EQ(s.state.selection, (HexRange{1, 2}));
}

TEST(HexInspectorModel, MatchesStopAtTheLimit) {
  Search s(Bytes(6000, 0x11));
  s.state.query = "11";
  const auto matches = s.matches();
  ASSERT_EQ(matches.size(), 5000u);
  EXPECT_EQ(s.result().text, "1/5000");
  s.step(-1);
  EXPECT_EQ(s.state.selection, (HexRange{4999, 5000}));
}

TEST(HexInspectorModel, DifferingBytesAgainstShorterLongerAndEqualComparisons) {
  const Bytes bytes = {1, 2, 3, 4};
  EXPECT_EQ(M::differingOffsets(bytes, std::nullopt), std::vector<std::int64_t>{});
  const Bytes shorter = {1, 9};
  EXPECT_EQ(M::differingOffsets(bytes, ByteSpan(shorter)), (std::vector<std::int64_t>{1, 2, 3}));
  const Bytes longer = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(M::differingOffsets(bytes, ByteSpan(longer)), std::vector<std::int64_t>{});
  const Bytes empty;
  EXPECT_EQ(M::differingOffsets(empty, ByteSpan(longer)), std::vector<std::int64_t>{});
  EXPECT_EQ(M::comparisonNote("the previous transfer", 6),
            "Bold orange bytes differ from the previous transfer (6 bytes).");
}

TEST(HexInspectorModel, RowTexts) {
  EXPECT_EQ(M::rangeText({0x10, 0x20}), "0x0010–0x001F (16)");
  EXPECT_EQ(M::rangeText({0x10, 0x11}), "0x0010 (1)");
  EXPECT_EQ(M::rangeText({0x12345, 0x12347}), "0x12345–0x12346 (2)");
  EXPECT_EQ(M::lengthText(0), "0 B");
  EXPECT_EQ(M::lengthText(16777216), "16777216 B");
}

TEST(SaveTexts, ExtensionsFailureTextAndAmpersands) {
  for (const auto& [name, extension] : std::vector<std::pair<std::string, std::string>>{
           {"report.json", "json"}, {"capture.tar.gz", "gz"}, {"notes", ""}, {"a.b/notes", ""},
           {".hidden", "hidden"}, {"trailing.", ""}}) {
    EXPECT_EQ(fileNameExtension(name), extension) << name;
  }
  EXPECT_EQ(saveFailureText("usb-topology.json", "Permission denied"),
            "Couldn't save usb-topology.json: Permission denied.");
  EXPECT_EQ(saveFailureText("a.txt", "No space left on device."), "Couldn't save a.txt: No space left on device.");
  EXPECT_EQ(doubledAmpersands("Black & Decker && co"), "Black && Decker &&&& co");
}

}  // namespace pollwick::hex_inspector_model_test
