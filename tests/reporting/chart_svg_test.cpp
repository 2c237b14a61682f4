#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "comma_locale.hpp"
#include "external_tools.hpp"
#include "pollwick/reporting/chart_renderer.hpp"
#include "report_samples.hpp"
#include "test_paths.hpp"

namespace pollwick::reporting_chart_svg_test {

using namespace pollwick::reporting_test;
namespace C = ReportChartRenderer;
using Range = C::DataRange;

struct RangeCase {
  const char* name;
  std::vector<ReportSeries> series;
  std::optional<Range> range;
};

TEST(ChartData, RangeReachesZeroAndWidensFlatAxes) {
  const RangeCase cases[] = {
      {"no series", {}, std::nullopt},
      {"series without points", {{"a", {}, {}}, {"b", {}, {}}}, std::nullopt},
      {"x values but no y values at all", {{"a", {1, 2}, {}}}, std::nullopt},
      {"one point: both axes one wide", {{"a", {5}, {0}}}, Range{5, 6, 0, 1}},
      {"positive y from zero", {{"a", {0, 1}, {3, 7}}}, Range{0, 1, 0, 7}},
      {"negative y keeps its top", {{"a", {0, 1}, {-5, -2}}}, Range{0, 1, -5, -2}},
      {"all y negative and equal", {{"a", {0, 1}, {-3, -3}}}, Range{0, 1, -3, -2}},
      {"over several series", {{"a", {2, 3}, {1, 1}}, {"b", {-1}, {9}}}, Range{-1, 3, 0, 9}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(C::dataRange({"c", "T", "x", "y", c.series}), c.range) << c.name;
  }
}

TEST(ChartData, NumberTextIgnoresTheLocale) {
  const std::pair<double, std::string> cases[] = {
      {0, "0"},           {-0.0, "0"},        {0.0005, "5.00e-04"}, {2500000, "2.50e+06"}, {1000000, "1.00e+06"},
      {999999, "999999"}, {250, "250"},       {-150, "-150"},       {100, "100"},          {12.5, "12.50"},
      {1, "1.00"},        {0.25, "0.250"},    {0.001, "0.001"},     {-0.0005, "-5.00e-04"}, {99.999, "100.00"},
  };
  testing::CommaLocale comma;
  if (!comma.active() && testing::runningInCI()) FAIL() << "the de_DE.UTF-8 locale is missing";
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(C::formatNumber(value), text) << value;
  }
  // Coordinates keep the full stop as well.
  EXPECT_NE(C::svg({"c", "T", "x", "y", {{"a", {0, 1}, {0.5, 1}}}}, 640, 320).find("y1=\"268.0\""), std::string::npos);
}

TEST(ChartData, PaletteGraysAndDashes) {
  const auto& p = C::palette();
  EXPECT_EQ(p[0].svgColour, "#000000");
  EXPECT_EQ(p[1].svgColour, "#737373");
  EXPECT_EQ(p[2].svgColour, "#404040");
  EXPECT_EQ(p[3].svgColour, "#999999");
  EXPECT_EQ(p[0].dashLengths, std::vector<double>{});
  EXPECT_EQ(p[1].dashLengths, (std::vector<double>{5, 3}));
  EXPECT_EQ(p[2].dashLengths, (std::vector<double>{1.5, 2.5}));
  EXPECT_EQ(p[3].dashLengths, (std::vector<double>{8, 3, 2, 3}));
  EXPECT_EQ(p[1].gray, 0.45);
}

TEST(ChartSVG, GoldenChart) {
  const std::string expected = readText(goldenDir() / "chart.svg");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(C::svg(sampleChart(), 640, 320), expected);
}

TEST(ChartSVG, NoDataIsTitleFrameAndText) {
  const std::string expected =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"200\" viewBox=\"0 0 400 200\" "
      "font-family=\"Helvetica, Arial, sans-serif\" font-size=\"11\" role=\"img\" aria-label=\"A&amp;B\">\n"
      "<rect x=\"0\" y=\"0\" width=\"400\" height=\"200\" fill=\"#ffffff\"/>\n"
      "<text x=\"64\" y=\"18\" font-size=\"13\" font-weight=\"bold\">A&amp;B</text>\n"
      "<rect x=\"64.0\" y=\"28.0\" width=\"320.0\" height=\"120.0\" fill=\"none\" stroke=\"#000\" "
      "stroke-width=\"1\"/>\n"
      "<text x=\"224.0\" y=\"100.0\" text-anchor=\"middle\">No data</text>\n"
      "</svg>";
  for (const auto& series : {std::vector<ReportSeries>{}, std::vector<ReportSeries>{{"a", {}, {}}},
                             std::vector<ReportSeries>{{"a", {1, 2}, {}}}}) {
    EXPECT_EQ(C::svg({"c", "A&B", "x", "y", series}, 400, 200), expected);
  }
}

std::vector<std::string> linesOf(const std::string& text) { return testing::splitText(text, '\n'); }

TEST(ChartSVG, SeriesKeepTheirPaletteEntryAndLegendSlot) {
  // The first series has no x values: it is skipped but keeps slot 0. The
  // fifth takes entry 0 again. A long name shows 16 user-perceived
  // characters (a letter with an accent is one).
  const std::string longName = "Cafe\xCC\x81 endpoint 0x81 IN";  // 21 characters
  const ReportChart chart{"c", "T", "x", "y",
                          {{"skipped", {}, {}},
                           {longName, {5, 5}, {1, 3}},
                           {"b", {5}, {2}},
                           {"c", {5, 5}, {0, 0}},
                           {"e", {5, 5}, {2, 2}}}};
  const auto lines = linesOf(C::svg(chart, 640, 320));
  const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("<text x=\"64.0\" y=\"282.0\" text-anchor=\"middle\">5.00</text>"));
  EXPECT_TRUE(has("<text x=\"204.0\" y=\"282.0\" text-anchor=\"middle\">5.25</text>"));
  EXPECT_TRUE(has("<text x=\"624.0\" y=\"282.0\" text-anchor=\"middle\">6.00</text>"));
  EXPECT_TRUE(has("<polyline fill=\"none\" stroke=\"#737373\" stroke-width=\"1.5\" stroke-dasharray=\"5.0 3.0\" "
                  "points=\"64.0,188.0 64.0,28.0\"/>"));
  EXPECT_TRUE(has("<line x1=\"194.0\" y1=\"310.0\" x2=\"212.0\" y2=\"310.0\" stroke=\"#737373\" stroke-width=\"1.5\" "
                  "stroke-dasharray=\"5.0 3.0\"/>"));
  EXPECT_TRUE(has("<text x=\"216.0\" y=\"314.0\">Cafe\xCC\x81 endpoint 0x</text>"));
  EXPECT_TRUE(has("<circle cx=\"64.0\" cy=\"108.0\" r=\"2.5\" fill=\"#404040\"/>"));
  EXPECT_TRUE(has("<line x1=\"454.0\" y1=\"310.0\" x2=\"472.0\" y2=\"310.0\" stroke=\"#999999\" stroke-width=\"1.5\" "
                  "stroke-dasharray=\"8.0 3.0 2.0 3.0\"/>"));
  EXPECT_TRUE(has("<polyline fill=\"none\" stroke=\"#000000\" stroke-width=\"1.5\" points=\"64.0,108.0 64.0,108.0\"/>"));
  EXPECT_TRUE(has("<text x=\"606.0\" y=\"314.0\">e</text>"));
  EXPECT_FALSE(has("<text x=\"86.0\" y=\"314.0\">skipped</text>"));
  // No vertical grid lines: five horizontal ones.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("stroke=\"#ccc\"") != std::string::npos; }), 5);
}

// Every SVG is well-formed XML, whatever markup its texts hold.
TEST(ChartSVG, WellFormedXML) {
  const std::string replaced = C::svg({"c", "a\x01" "b\tc\xEF\xBF\xBE\xFF", "x", "y", {}}, 640, 320);
  EXPECT_NE(replaced.find("aria-label=\"a\xEF\xBF\xBD" "b\tc\xEF\xBF\xBD\xEF\xBF\xBD\">"), std::string::npos);

  const auto xmllint = testing::findProgram("xmllint");
  if (!xmllint) {
    POLLWICK_SKIP_FOR_WANT("xmllint is not installed");
  }
  // Markup, and what XML cannot hold: control characters, U+FFFF and bytes
  // that are not UTF-8.
  const std::string hostile = "<![CDATA[ ]]> & '\" </svg> <!-- \x01\x1B\t\xEF\xBF\xBF \xFF\xC3";
  const ReportChart charts[] = {
      sampleChart(),
      {"c", hostile, hostile, hostile, {}},
      {"c", hostile, hostile, hostile, {{hostile, {1e-9, 2e9}, {-1, 1}}, {hostile, {3}, {4}}}},
  };
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  int index = 0;
  for (const auto& chart : charts) {
    const auto path = folder.path() / ("chart" + std::to_string(index++) + ".svg");
    writeText(path, C::svg(chart, 640, 320));
    const auto [out, status] = testing::runCommand(xmllint->string() + " --noout " + testing::shellQuoted(path.string()) + " 2>&1");
    EXPECT_EQ(status, 0) << out;
  }
}

}  // namespace pollwick::reporting_chart_svg_test

namespace pollwick::reporting_chart_svg_test {

// Finite data of any size gives finite coordinates and tick texts: an axis
// wider than the largest double, and one that adding 1 cannot widen.
TEST(ChartSVG, ExtremeRangesStayFinite) {
  const ReportChart charts[] = {
      {"c", "T", "x", "y", {{"a", {-1e308, 1e308, 0}, {-1e308, 1e308, 5}}, {"b", {1e308}, {-1e308}}}},
      {"c", "T", "x", "y", {{"ns", {1.7e18, 1.7e18}, {-3e17, -3e17}}}},
      {"c", "T", "x", "y", {{"tiny", {5e-324, 1e-323}, {5e-324, 1e-323}}}},
  };
  for (const auto& chart : charts) {
    const std::string svg = C::svg(chart, 640, 320);
    EXPECT_EQ(svg.find("nan"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("inf"), std::string::npos) << svg;
  }
  const std::string flat = C::svg(charts[1], 640, 320);
  EXPECT_NE(flat.find("points=\"64.0,268.0 64.0,268.0\""), std::string::npos) << flat;
  EXPECT_NE(flat.find("text-anchor=\"middle\">1.70e+18</text>"), std::string::npos);
  const std::string wide = C::svg(charts[0], 640, 320);
  EXPECT_NE(wide.find("points=\"64.0,268.0 624.0,28.0 344.0,148.0\""), std::string::npos) << wide;
  EXPECT_NE(wide.find("<text x=\"624.0\" y=\"282.0\" text-anchor=\"middle\">1.00e+308</text>"), std::string::npos);
}

}  // namespace pollwick::reporting_chart_svg_test
