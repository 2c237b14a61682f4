#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/app_ui_kit/hex_layout.hpp"
#include "test_paths.hpp"

namespace pollwick::hex_layout_test {

using HexSelection::Inputs;
using HexSelection::Report;

// A font whose "0" is 7 wide and whose rows are 16 high: 10 + 3 + 0, ceiled, + 3.
HexLayout layout() { return HexLayout::from({7.0, 10.0, 2.5, 0.0}); }

TEST(HexLayout, GeometryFollowsTheFontAndTheByteCount) {
  const HexLayout l = layout();
  EXPECT_EQ(l.lineHeight, 16.0);
  EXPECT_EQ(l.hexOrigin(), 78.0);
  EXPECT_EQ(l.hexCellX(1), 99.0);
  EXPECT_EQ(l.hexCellX(8), 78.0 + 24 * 7 + 3.5);  // half a cell between the groups
  EXPECT_EQ(l.asciiOrigin(), 8.0 + 59 * 7);
  EXPECT_EQ(l.contentWidth(), 75 * 7 + 16.0);
  for (const auto& [count, rows] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {0, 1}, {1, 1}, {16, 1}, {17, 2}, {32, 2}, {16 * 1024 * 1024, 1024 * 1024}}) {
    EXPECT_EQ(HexLayout::rows(count), rows) << count;
  }
  EXPECT_EQ(l.contentHeight(0), 16.0 + 16.0);
  EXPECT_EQ(hexOffsetText(0x10), "00000010");
  EXPECT_EQ(hexOffsetText(0xFFFFFFF0), "FFFFFFF0");
}

TEST(HexLayout, HitTestOwnsHalfCellsAndMissesTheGapsAndMargins) {
  const HexLayout l = layout();
  const double hx = l.hexOrigin(), ax = l.asciiOrigin(), cw = l.charWidth;
  struct Case {
    const char* what;
    double x, y;
    std::optional<std::int64_t> offset;
  };
  const std::vector<Case> cases = {
      {"offset column", 10, 10, std::nullopt},
      {"just left of byte 0 (gap after the offsets)", hx - 0.5, 10, std::nullopt},
      {"left edge of byte 0", hx, 10, 0},
      {"half a cell left of byte 1", hx + 2.5 * cw, 10, 1},
      {"just over half a cell left of byte 1", hx + 2.5 * cw - 0.1, 10, 0},
      {"second digit of byte 15", l.hexCellX(15) + 1.5 * cw, 10, 15},
      {"between hex and ASCII", hx + 48 * cw + 1, 10, std::nullopt},
      {"first ASCII cell", ax + 0.5, 10, 0},
      {"16th ASCII cell", ax + 15.5 * cw, 10, 15},
      {"right of the 16th ASCII cell", ax + 16 * cw + 0.1, 10, std::nullopt},
      {"top margin counts as row 0", hx + 1, 1, 0},
      {"above the canvas", hx + 1, -9, std::nullopt},
      {"second row", hx + 1, 8 + 16 + 1, 16},
      {"second row, past the last byte", hx + 3 * cw + 1, 8 + 16 + 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(l.offsetAt(c.x, c.y, 17), c.offset) << c.what;
  EXPECT_EQ(l.offsetAt(hx, 10, 0), std::nullopt);
}

TEST(HexLayout, PaintsOnlyTheRowsMeetingTheDirtyArea) {
  const HexLayout l = layout();
  EXPECT_FALSE(l.rowsToDraw(0, 100, 0));
  const auto all = l.rowsToDraw(0, 1000, 40);  // three rows
  ASSERT_TRUE(all);
  EXPECT_EQ(all->first, 0);
  EXPECT_EQ(all->last, 2);
  const std::int64_t huge = 16 * 1024 * 1024;
  const double top = l.rowTop(1000000);
  const auto span = l.rowsToDraw(top, top + 860, huge);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->first, 1000000);
  EXPECT_EQ(span->last, 1000000 + 860 / 16 + 1);
  EXPECT_FALSE(l.rowsToDraw(l.rowTop(5), l.rowTop(6), 40));  // below the last row
  const auto reveal = l.revealSpan(0x25);
  EXPECT_EQ(reveal.top, 8 + 2 * 16 - 16);
  EXPECT_EQ(reveal.height, 48);
}

Inputs inputs(std::int64_t count, std::optional<HexRange> highlight, std::optional<std::int64_t> anchor,
              bool ranges = true) {
  return Inputs{count, highlight, anchor, ranges};
}
Report range(std::int64_t lo, std::int64_t hi, std::optional<std::int64_t> anchor) {
  return Report{HexRange{lo, hi}, std::nullopt, anchor};
}

TEST(HexSelection, ClicksDragsAndSelectAll) {
  // A plain click anchors and reports one byte.
  EXPECT_EQ(HexSelection::click(inputs(64, std::nullopt, std::nullopt), 5, false), range(5, 6, 5));
  // Shift extends from the anchor, else from the highlight's start; the anchor stays.
  EXPECT_EQ(HexSelection::click(inputs(64, HexRange{2, 3}, 9), 4, true), range(4, 10, 9));
  EXPECT_EQ(HexSelection::click(inputs(64, HexRange{2, 3}, std::nullopt), 7, true), range(2, 8, std::nullopt));
  // Shift with neither anchor nor highlight is a plain click.
  EXPECT_EQ(HexSelection::click(inputs(64, std::nullopt, std::nullopt), 7, true), range(7, 8, 7));
  // Without a range callback Shift is ignored and the offset is reported.
  const Inputs single = inputs(64, HexRange{2, 3}, 2, false);
  EXPECT_EQ(HexSelection::click(single, 7, true), (Report{std::nullopt, 7, 7}));
  EXPECT_FALSE(HexSelection::drag(single, 9));
  EXPECT_FALSE(HexSelection::selectAll(single));
  EXPECT_FALSE(HexSelection::drag(inputs(64, std::nullopt, std::nullopt), 9));
  EXPECT_EQ(HexSelection::drag(inputs(64, std::nullopt, 10), 3), range(3, 11, 10));
  EXPECT_EQ(HexSelection::selectAll(inputs(64, std::nullopt, 4)), range(0, 64, 4));
}

TEST(HexSelection, ArrowsMoveCollapseExtendAndStopAtTheEdges) {
  struct Case {
    const char* what;
    Inputs in;
    int step;
    bool shift;
    bool handled;
    std::optional<Report> report;
  };
  const std::vector<Case> cases = {
      {"no highlight: not ours", inputs(64, std::nullopt, 3), 1, false, false, std::nullopt},
      {"right from the last byte", inputs(64, HexRange{63, 64}, 63), 1, false, true, std::nullopt},
      {"up from byte 3", inputs(64, HexRange{3, 4}, 3), -16, false, true, std::nullopt},
      {"down from byte 3", inputs(64, HexRange{3, 4}, 3), 16, false, true, range(19, 20, 19)},
      {"range collapses right of its end", inputs(64, HexRange{0x10, 0x20}, 0x10), 1, false, true,
       range(0x20, 0x21, 0x20)},
      {"range collapses left of its start", inputs(64, HexRange{0x10, 0x20}, 0x10), -1, false, true,
       range(0x0F, 0x10, 0x0F)},
      {"shift extends the moving end", inputs(64, HexRange{4, 6}, 4), 1, true, true, range(4, 7, 4)},
      {"shift moves the lower end when it is below the anchor", inputs(64, HexRange{2, 5}, 4), -1, true, true,
       range(1, 5, 4)},
      {"shift without anchor fixes the lower end", inputs(64, HexRange{4, 6}, std::nullopt), 16, true, true,
       range(4, 22, std::nullopt)},
      {"shift past the end", inputs(20, HexRange{4, 6}, 4), 16, true, true, std::nullopt},
      {"shift without range callback moves", inputs(64, HexRange{4, 5}, 4, false), 1, true, true,
       (Report{std::nullopt, 5, 5})},
  };
  for (const auto& c : cases) {
    const auto result = HexSelection::arrow(c.in, c.step, c.shift);
    EXPECT_EQ(result.handled, c.handled) << c.what;
    EXPECT_EQ(result.report, c.report) << c.what;
  }
}

TEST(HexCopy, TextsAndTheirRange) {
  const Bytes bytes = {0xA5, 0x00, 0xFF};
  EXPECT_EQ(HexCopy::hexText(bytes), "A5 00 FF");
  EXPECT_EQ(HexCopy::cArrayText(bytes), "0xA5, 0x00, 0xFF");
  EXPECT_EQ(HexCopy::asciiText(Bytes{'H', 'i', 0x00, 0x7F, '~', ' '}), "Hi..~ ");
  EXPECT_EQ(HexCopy::hexText({}), "");
  EXPECT_EQ(HexCopy::base64Text({}), "");
  EXPECT_EQ(HexCopy::selectedRange(3, std::nullopt), (HexRange{0, 3}));
  EXPECT_EQ(HexCopy::selectedRange(3, HexRange{1, 9}), (HexRange{1, 3}));
  EXPECT_EQ(HexCopy::selectedRange(3, HexRange{5, 9}), (HexRange{0, 3}));  // wholly past: everything
  EXPECT_EQ(HexCopy::selectedRange(0, HexRange{0, 1}), (HexRange{0, 0}));
}

TEST(HexCopy, Base64MatchesTheBase64Tool) {
  if (!testing::findProgram("base64")) POLLWICK_SKIP_FOR_WANT("base64 is not installed");
  testing::TemporaryFolder folder;
  for (const Bytes& bytes : {Bytes{0xA5, 0x00, 0xFF}, Bytes{0xA5}, Bytes{0xA5, 0x00}, Bytes(257, 0x5A)}) {
    const auto file = folder.path() / "bytes";
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    const auto [text, status] = testing::runCommand("base64 -w0 " + testing::shellQuoted(file.string()));
    ASSERT_EQ(status, 0);
    EXPECT_EQ(HexCopy::base64Text(bytes), text) << bytes.size();
  }
}

}  // namespace pollwick::hex_layout_test
