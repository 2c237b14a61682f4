// The timeline canvas's geometry, its axis, what a wheel or a zoom asks for,
// the marker hits and the texts of its labels.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../support/comma_locale.hpp"
#include "pollwick/app_inspector/timeline_model.hpp"

namespace pollwick::timeline_model_test {

TEST(TimelineGeometry, PlotBucketsAndMapping) {
  TimelineConfig config;
  config.range = {10, 20};
  // Narrower than the label column and lower than the header: a 1 × 1 plot, 10 buckets.
  EXPECT_EQ(TimelineGeometry(100, 10, &config).plotRect(), (TimelineRect{168, 22, 1, 1}));
  EXPECT_EQ(TimelineGeometry(100, 10, &config).maxBuckets(), 10);
  EXPECT_EQ(TimelineGeometry(1168, 300, &config).maxBuckets(), 500);
  EXPECT_EQ(TimelineGeometry(468, 300, &config).maxBuckets(), 150);

  const TimelineGeometry g(1168, 300, &config);
  EXPECT_DOUBLE_EQ(g.xPosition(15), 668);
  EXPECT_DOUBLE_EQ(g.timeAt(668), 15);
  EXPECT_DOUBLE_EQ(g.xPosition(30), 2168);  // no clamping
  // Without a configuration both give 0.
  const TimelineGeometry none(1168, 300, nullptr);
  EXPECT_EQ(none.xPosition(15), 0);
  EXPECT_EQ(none.timeAt(668), 0);
  EXPECT_TRUE(none.trackLayouts(nullptr).empty());
  // A zero span still maps: the span is floored at 1e-9 s.
  TimelineConfig zero;
  zero.range = {5, 5};
  EXPECT_DOUBLE_EQ(TimelineGeometry(1168, 300, &zero).xPosition(5), 168);
  EXPECT_GT(TimelineGeometry(1168, 300, &zero).xPosition(5.001), 1e6);
}

TEST(TimelineGeometry, TrackLayoutStopsAtSixteenEndpointRows) {
  TimelineConfig config;
  config.metrics = {SignalMetric::txThroughput, SignalMetric::errors};
  config.showEndpoints = true;
  SignalFrame frame;
  for (int i = 0; i < 20; ++i) frame.endpointActivity.push_back({StreamKey{0, static_cast<std::uint16_t>(i)}, {1}});
  const TimelineGeometry g(800, 600, &config);
  const auto rows = g.trackLayouts(&frame);
  ASSERT_EQ(rows.size(), 18U);
  EXPECT_EQ(rows[0], (TrackLayout{SignalMetric::txThroughput, {0, 22, 800, 44}, std::nullopt}));
  EXPECT_EQ(rows[1].rect, (TimelineRect{0, 66, 800, 44}));
  EXPECT_EQ(rows[2], (TrackLayout{std::nullopt, {0, 110, 800, 13}, 0}));
  EXPECT_EQ(rows[17].endpoint, std::optional<std::size_t>(15));
  // Without a frame there are no endpoint rows.
  EXPECT_EQ(g.trackLayouts(nullptr).size(), 2U);
}

TEST(TimelineGeometry, ConfigEqualityCoversEveryField) {
  TimelineConfig a;
  a.metrics = {SignalMetric::latency};
  a.range = {0, 1};
  TimelineConfig b = a;
  EXPECT_EQ(a, b);
  b.cursor = 0.5;
  EXPECT_NE(a, b);
  b = a;
  b.revision = 2;
  EXPECT_NE(a, b);
  b = a;
  b.deviceLabels = {"A"};
  EXPECT_NE(a, b);
  b = a;
  b.filter.endpoints = std::set<std::uint16_t>{0x81};
  EXPECT_NE(a, b);
  b = a;
  b.selection = TimeRange{0, 0.5};
  EXPECT_NE(a, b);
}

TEST(TimelineGeometry, AxisStepsAndTicks) {
  struct Case {
    double span, width, step;
  };
  for (const Case& c : std::vector<Case>{{10, 900, 1}, {25, 900, 5}, {0, 900, 1}, {1.5, 900, 0.2}, {600, 900, 100},
                                         {std::numeric_limits<double>::quiet_NaN(), 900, 1}, {10, 30, 10}}) {
    EXPECT_DOUBLE_EQ(timelineTickStep(c.span, c.width), c.step) << c.span;
  }
  EXPECT_EQ(timelineTicks({-0.5, 2.2}, 1), (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(timelineTicks({0.3, 0.9}, 0.5), (std::vector<double>{0.5}));
  EXPECT_TRUE(timelineTicks({0, std::numeric_limits<double>::infinity()}, 1).size() <= 10000);
  EXPECT_TRUE(timelineTicks({std::numeric_limits<double>::quiet_NaN(), 1}, 1).empty());
}

TEST(TimelineGeometry, ZoomPanAndMarkerHits) {
  // Zoom keeps the anchor in place, between 0.02 s and seven days.
  const TimeRange r = timelineZoom({0, 10}, 0.85, 5);
  EXPECT_DOUBLE_EQ(r.upper - r.lower, 8.5);
  EXPECT_DOUBLE_EQ((5 - r.lower) / (r.upper - r.lower), 0.5);
  const TimeRange wider = timelineZoom({0, 10}, 1 / 0.85, 0);
  EXPECT_DOUBLE_EQ(wider.lower, 0);
  EXPECT_NEAR(wider.upper, 11.764705882352942, 1e-12);
  EXPECT_DOUBLE_EQ(timelineZoom({3, 3}, 0.85, 3).lower, 3);
  EXPECT_NEAR(timelineZoom({3, 3}, 0.85, 3).upper, 3.02, 1e-12);
  EXPECT_DOUBLE_EQ(timelineZoom({0, 600000}, 2, 0).upper, 604800);
  // One plot width of precise delta moves one span against the scroll; a wheel eight.
  EXPECT_EQ(timelinePan({10, 20}, 500, 500, true), (TimeRange{0, 10}));
  EXPECT_EQ(timelinePan({10, 20}, -500, 500, false), (TimeRange{90, 100}));
  // The nearest marker below 8 points; the earlier of a tie.
  EXPECT_EQ(timelineMarkerHit({305, 315}, 310), std::optional<std::size_t>(0));
  EXPECT_EQ(timelineMarkerHit({300, 320}, 318), std::optional<std::size_t>(1));
  EXPECT_EQ(timelineMarkerHit({300}, 308), std::nullopt);
  EXPECT_EQ(timelineMarkerHit({}, 308), std::nullopt);
}

TEST(TimelineTexts, TimeByteAndMetricTexts) {
  struct Time {
    double t, span;
    const char* text;
  };
  const std::vector<Time> times{{0.5, 1.5, "0.500s"}, {12, 30, "12.0s"},  {125, 600, "2:05"},
                                {-125, 600, "-2:05"}, {-0.5, 600, "0:00"}, {59.9, 600, "0:59"},
                                {3600, 7200, "60:00"}, {-1.5, 1, "-1.500s"}};
  const std::vector<std::pair<SignalMetric, std::optional<double>>> metricCases{
      {SignalMetric::txThroughput, 2048},   {SignalMetric::rxThroughput, 3145728}, {SignalMetric::transferSize, 512},
      {SignalMetric::transfersPerSecond, 12.34}, {SignalMetric::latency, 1.25}, {SignalMetric::errors, 3},
      {SignalMetric::successRate, 99.5},    {SignalMetric::dropped, std::nullopt}};
  const std::vector<std::string> metricTexts{"2.0 KB/s", "3.00 MB/s", "512 B", "12.3 /s", "1.25 ms", "3", "99.5 %", "—"};
  const auto check = [&] {
    for (const Time& c : times) EXPECT_EQ(timeLabelText(c.t, c.span), c.text) << c.t;
    for (std::size_t i = 0; i < metricCases.size(); ++i) {
      EXPECT_EQ(metricValueText(metricCases[i].second, metricCases[i].first), metricTexts[i]);
    }
  };
  check();
  testing::CommaLocale comma;
  check();
  // Huge and non-finite times write something and never fail.
  EXPECT_FALSE(timeLabelText(1e300, 600).empty());
  EXPECT_FALSE(timeLabelText(std::numeric_limits<double>::quiet_NaN(), 600).empty());
}

TEST(TimelineTexts, ValueLinesAndEndpointLabels) {
  const std::vector<std::optional<double>> values{std::nullopt, 2048, 0};
  EXPECT_EQ(trackValueLabel(1, values, SignalMetric::txThroughput, 2048), "2.0 KB/s");
  EXPECT_EQ(trackValueLabel(0, values, SignalMetric::txThroughput, 2048), "—");
  EXPECT_EQ(trackValueLabel(std::nullopt, values, SignalMetric::txThroughput, 2048), "max 2.0 KB/s");
  EXPECT_EQ(trackValueLabel(7, values, SignalMetric::txThroughput, 2048), "max 2.0 KB/s");
  EXPECT_DOUBLE_EQ(trackDisplayMax(values, SignalMetric::txThroughput), 2048);
  const std::vector<std::optional<double>> empty{std::nullopt, std::nullopt};
  EXPECT_DOUBLE_EQ(trackDisplayMax(empty, SignalMetric::successRate), 100);
  EXPECT_EQ(trackValueLabel(std::nullopt, empty, SignalMetric::successRate, 100), "max 100.0 %");
  EXPECT_EQ(trackValueLabel(std::nullopt, {0.0}, SignalMetric::rxThroughput, 0), "max —");

  EXPECT_EQ(endpointRowLabel({1, 0x81, TransferDirection::deviceToHost}, 3), "D2 EP 0x81 RX");
  EXPECT_EQ(endpointRowLabel({0, 0x02, TransferDirection::hostToDevice}, 1), "EP 0x02 TX");
  EXPECT_EQ(endpointRowLabel({5, 0x02, TransferDirection::hostToDevice}, 3), "EP 0x02 TX");
  EXPECT_EQ(endpointRowLabel({0, 0x1FF, TransferDirection::deviceToHost}, 0), "EP ? RX");
  EXPECT_TRUE(isBarMetric(SignalMetric::dropped));
  EXPECT_FALSE(isBarMetric(SignalMetric::latency));
}

}  // namespace pollwick::timeline_model_test
