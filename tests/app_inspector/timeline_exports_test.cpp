#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "comma_locale.hpp"
#include "external_tools.hpp"
#include "test_paths.hpp"
#include "pollwick/app_inspector/timeline_exports.hpp"

namespace pollwick::timeline_exports_test {

using Values = std::vector<std::optional<double>>;

CaptureMarker marker(double t, std::string label) {
  CaptureMarker m;
  m.id = UUID::random();
  m.timestamp = t;
  m.label = std::move(label);
  return m;
}

// Every metric's column, three buckets from 12.34 s: an empty column (no
// series for `errors`), empty cells and "%.6g" values, whatever the locale.
TEST(TimelineExports, MetricsCSVGolden) {
  const MetricSeries series{
      {SignalMetric::txThroughput, {1234567.0, std::nullopt, 0.5}},
      {SignalMetric::rxThroughput, {0.0, 2048.0, 1e-7}},
      {SignalMetric::totalThroughput, {1.0, 2.0, 3.0}},
      {SignalMetric::transfersPerSecond, {12.5, std::nullopt, std::nullopt}},
      {SignalMetric::latency, {0.125, 1.5, 100.25}},
      {SignalMetric::transferSize, {64.0, 512.0, 1024.0}},
      {SignalMetric::timeouts, {0.0, 1.0, 0.0}},
      {SignalMetric::successRate, {100.0, 99.5, std::nullopt}},
      {SignalMetric::dropped, {std::nullopt, std::nullopt, 3.0}},
  };
  const std::vector<SignalMetric> metrics(allSignalMetrics.begin(), allSignalMetrics.end());
  const std::string expected =
      "bucket_start_s,txThroughput_Bper_s,rxThroughput_Bper_s,totalThroughput_Bper_s,transfersPerSecond_per_s,"
      "latency_ms,transferSize_B,timeouts_count,errors_count,successRate_%,dropped_count\n"
      "12.340000,1.23457e+06,0,1,12.5,0.125,64,0,,100,\n"
      "12.350000,,2048,2,,1.5,512,1,,99.5,\n"
      "12.360000,0.5,1e-07,3,,100.25,1024,0,,,3\n";
  EXPECT_EQ(timelineMetricsCSV(3, series, metrics, 12.34, 0.01), expected);
  testing::CommaLocale comma;
  EXPECT_EQ(timelineMetricsCSV(3, series, metrics, 12.34, 0.01), expected);

  // No metrics: the time and a comma on every row.
  EXPECT_EQ(timelineMetricsCSV(2, series, {}, 0, 0.5), "bucket_start_s,\n0.000000,\n0.500000,\n");
}

TEST(TimelineExports, NumbersAndEscaping) {
  using timeline_exports_detail::escapeText;
  using timeline_exports_detail::shortestNumber;
  EXPECT_EQ(shortestNumber(48), "48.0");
  EXPECT_EQ(shortestNumber(1200), "1200.0");
  EXPECT_EQ(shortestNumber(0.1), "0.1");
  EXPECT_EQ(shortestNumber(-90.5), "-90.5");
  EXPECT_EQ(shortestNumber(1e300), "1e+300");
  // Markup escaped; controls (not tab, LF, CR), U+FFFE, U+FFFF and bytes that
  // are not UTF-8 never reach the file.
  EXPECT_EQ(escapeText("<&>"), "&lt;&amp;&gt;");
  EXPECT_EQ(escapeText("a\x01\x1B" "b\tc\nd\re"), "ab\tc\nd\re");
  EXPECT_EQ(escapeText("x\xEF\xBF\xBE\xEF\xBF\xBFy\xEF\xBF\xBDz"), "xy\xEF\xBF\xBDz");
  EXPECT_EQ(escapeText("\xFF"), "\xEF\xBF\xBD");
  EXPECT_EQ(escapeText("\"quoted\" 'text'"), "\"quoted\" 'text'");
}

// The chart's templates: two metrics (one without a series), 4 buckets of
// 0.5 s from 10 s, markers at the start, at the end and just outside.
TEST(TimelineExports, MetricsSVGGolden) {
  const MetricSeries series{{SignalMetric::txThroughput, {2048.0, std::nullopt, 1024.0, 0.0}}};
  const std::vector<CaptureMarker> markers{marker(10, "start"), marker(12, "<&>\x01"), marker(12.000001, "outside"),
                                           marker(9.999999, "before")};
  const std::string svg = timelineMetricsSVG(4, series, {SignalMetric::txThroughput, SignalMetric::successRate},
                                             markers, 10, 0.5, 370);
  const std::string expected =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"370\" height=\"150\" font-family=\"-apple-system, "
      "Helvetica\" font-size=\"11\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
      "<text x=\"4\" y=\"16\" fill=\"#555\">10.000 s \u2013 12.000 s</text>\n"
      "<text x=\"4\" y=\"48.0\" fill=\"#222\">TX Throughput</text>\n"
      "<text x=\"4\" y=\"64.0\" fill=\"#777\" font-family=\"Menlo, monospace\" font-size=\"10\">max 2.0 KB/s</text>\n"
      "<line x1=\"0\" y1=\"90.0\" x2=\"370.0\" y2=\"90.0\" stroke=\"#ddd\"/>\n"
      "<path d=\"M170.0 36.0 H220.0 M270.0 61.0 H320.0 M320.0 86.0 H370.0 \" stroke=\"#1f6feb\" fill=\"none\" "
      "stroke-width=\"1.2\"/>\n"
      "<text x=\"4\" y=\"108.0\" fill=\"#222\">Success Rate</text>\n"
      "<text x=\"4\" y=\"124.0\" fill=\"#777\" font-family=\"Menlo, monospace\" font-size=\"10\">max 100.0 %</text>\n"
      "<line x1=\"0\" y1=\"150.0\" x2=\"370.0\" y2=\"150.0\" stroke=\"#ddd\"/>\n"
      "<path d=\"\" stroke=\"#1f6feb\" fill=\"none\" stroke-width=\"1.2\"/>\n"
      "<line x1=\"170.0\" y1=\"22\" x2=\"170.0\" y2=\"150.0\" stroke=\"#8e44ad\" stroke-dasharray=\"3 2\"/>\n"
      "<text x=\"173.0\" y=\"18\" fill=\"#8e44ad\">start</text>\n"
      "<line x1=\"370.0\" y1=\"22\" x2=\"370.0\" y2=\"150.0\" stroke=\"#8e44ad\" stroke-dasharray=\"3 2\"/>\n"
      "<text x=\"373.0\" y=\"18\" fill=\"#8e44ad\">&lt;&amp;&gt;</text>\n"
      "</svg>\n";
  EXPECT_EQ(svg, expected);
  testing::CommaLocale comma;
  EXPECT_EQ(timelineMetricsSVG(4, series, {SignalMetric::txThroughput, SignalMetric::successRate}, markers, 10, 0.5,
                               370),
            expected);
}

TEST(TimelineExports, SVGScalesAndEdgeCases) {
  // No metrics: 30 high, the background, the range and the markers only.
  const std::string bare = timelineMetricsSVG(1, {}, {}, {marker(0.5, "m")}, 0, 1, 1200);
  EXPECT_NE(bare.find("width=\"1200\" height=\"30\""), std::string::npos);
  EXPECT_EQ(bare.find("<path"), std::string::npos);
  EXPECT_NE(bare.find(">m</text>"), std::string::npos);
  // Success rate 40 is drawn against 100: 20 points above the baseline
  // (band top 30, baseline 86).
  const std::string rate = timelineMetricsSVG(1, {{SignalMetric::successRate, {40.0}}}, {SignalMetric::successRate},
                                              {}, 0, 1, 1200);
  EXPECT_NE(rate.find("d=\"M170.0 66.0 H1200.0 \""), std::string::npos) << rate;
  // Throughput maxima as the canvas reads them.
  const std::string mega = timelineMetricsSVG(1, {{SignalMetric::rxThroughput, {3145728.0}}},
                                              {SignalMetric::rxThroughput}, {}, 0, 1, 1200);
  EXPECT_NE(mega.find(">max 3.00 MB/s<"), std::string::npos);
  // A metric without a series (not success rate): max — and no path.
  const std::string empty = timelineMetricsSVG(1, {}, {SignalMetric::latency}, {}, 0, 1, 1200);
  EXPECT_NE(empty.find(">max \u2014<"), std::string::npos);
  EXPECT_EQ(empty.find("<path"), std::string::npos);
}

// Whatever the labels hold, the file is well-formed XML that an SVG
// renderer draws.
TEST(TimelineExports, SVGReadByXMLAndSVGReaders) {
  const auto xmllint = testing::findProgram("xmllint");
  const auto rsvg = testing::findProgram("rsvg-convert");
  if (!xmllint || !rsvg) {
    POLLWICK_SKIP_FOR_WANT("xmllint or rsvg-convert is not installed");
  }
  const std::string hostile = "<![CDATA[ ]]> & '\" </svg> <!-- \x01\x1B\t\xEF\xBF\xBF \xFF\xC3";
  const MetricSeries series{{SignalMetric::latency, {1.0, 2.0, std::nullopt}}, {SignalMetric::errors, {0.0, 3.0, 1.0}}};
  const std::vector<SignalMetric> metrics(allSignalMetrics.begin(), allSignalMetrics.end());
  const std::string svg = timelineMetricsSVG(3, series, metrics, {marker(1, "<&>\x02"), marker(2, hostile)}, 0, 1, 1200);
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const auto path = folder.path() / "timeline.svg";
  std::ofstream(path, std::ios::binary) << svg;
  const auto [lint, lintStatus] =
      testing::runCommand(xmllint->string() + " --noout " + testing::shellQuoted(path.string()) + " 2>&1");
  EXPECT_EQ(lintStatus, 0) << lint;
  const auto png = folder.path() / "timeline.png";
  const auto [drawn, drawStatus] = testing::runCommand(rsvg->string() + " -o " + testing::shellQuoted(png.string()) +
                                                       " " + testing::shellQuoted(path.string()) + " 2>&1");
  EXPECT_EQ(drawStatus, 0) << drawn;
  EXPECT_TRUE(std::filesystem::exists(png));
}

}  // namespace pollwick::timeline_exports_test
