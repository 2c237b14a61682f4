#pragma once

// The timeline canvas's Qt-free half: its configuration (what the host shows),
// its geometry (the label column, the time axis, one 44-point track per metric
// and 13-point endpoint rows below), the mapping between time and x, the
// axis's steps, what a wheel or a zoom asks for, and the texts of its labels.
//
// Geometry, in points of a view whose y grows downward: the label column is
// x 0–168, the header strip (the time axis) y 0–22; the plot starts at
// (168, 22) and is at least 1 × 1.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/capture/signal_frame.hpp"

namespace pollwick {

// A closed range of seconds, lower ≤ upper.
struct TimeRange {
  double lower = 0;
  double upper = 0;
  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

struct TimelineConfig {
  std::vector<SignalMetric> metrics;  // one track each, top to bottom
  bool showEndpoints = false;
  TimeRange range;
  SignalFilter filter;
  std::optional<TimeRange> selection;
  std::optional<double> cursor;
  std::int64_t revision = 0;  // the host's, e.g. the store's: a new one asks for a new frame
  std::vector<std::string> deviceLabels;
  // Every field counts: a new cursor or revision rebuilds the frame.
  friend bool operator==(const TimelineConfig&, const TimelineConfig&) = default;
};

namespace timeline_geometry {
inline constexpr double labelWidth = 168;
inline constexpr double headerHeight = 22;
inline constexpr double trackHeight = 44;
inline constexpr double endpointRowHeight = 13;
inline constexpr int maxEndpointRows = 16;
inline constexpr double markerHitDistance = 8;
inline constexpr double dragThreshold = 3;
inline constexpr double maxSpan = 604800;  // seven days
inline constexpr double minSpan = 0.02;
inline constexpr double cursorLabelRoom = 90;
}  // namespace timeline_geometry

struct TimelineRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  friend bool operator==(const TimelineRect&, const TimelineRect&) = default;
};

// One drawn row: a metric track, or an endpoint row (the index of its entry
// in the frame's endpoint activity).
struct TrackLayout {
  std::optional<SignalMetric> metric;
  TimelineRect rect;
  std::optional<std::size_t> endpoint;
  friend bool operator==(const TrackLayout&, const TrackLayout&) = default;
};

// The mapping and layout of one canvas size and configuration.
class TimelineGeometry {
 public:
  TimelineGeometry(double width, double height, const TimelineConfig* config)
      : width_(width), height_(height), config_(config) {}

  TimelineRect plotRect() const;
  // 0 without a configuration; neither clamps. A zero span is floored at 1e-9 s.
  double xPosition(double t) const;
  double timeAt(double x) const;
  // At most one bucket per two points of plot, at least 10.
  std::int64_t maxBuckets() const;
  // The rows: one per metric, then (with showEndpoints and a frame) at most
  // 16 endpoint rows in the frame's order.
  std::vector<TrackLayout> trackLayouts(const SignalFrame* frame) const;

 private:
  double width_;
  double height_;
  const TimelineConfig* config_;
};

// The axis's step for a span over an axis width: the first of 1, 2, 5, 10
// times a power of ten at least span / max(1, width / 90); 1 for an empty span.
double timelineTickStep(double span, double axisWidth);
// The ticks from ceil(lower / step) × step while ≤ upper (at most 10,000).
std::vector<double> timelineTicks(const TimeRange& range, double step);

// What a zoom by `factor` around `anchor` asks for: the span times the
// factor, kept within 0.02 s and seven days, the anchor staying in place.
TimeRange timelineZoom(const TimeRange& range, double factor, double anchor);
// What a pan by `delta` points asks for: −delta / plot width spans, eight
// times that for a wheel without precise deltas.
TimeRange timelinePan(const TimeRange& range, double delta, double plotWidth, bool precise);

// The nearest marker time to x among `markerXs` (the earlier of a tie) when
// it is less than 8 points away.
std::optional<std::size_t> timelineMarkerHit(const std::vector<double>& markerXs, double x);

// Span < 2: "0.500s"; < 120: "12.0s"; else "2:05", negative ones "-2:05"
// (the sign, then the minutes and seconds of the magnitude).
std::string timeLabelText(double t, double span);
// By metric: "2.0 KB/s", "12.5 /s", "1.25 ms", "512 B", "3", "99.5 %"; "—"
// without a value.
std::string metricValueText(std::optional<double> value, SignalMetric metric);
// The value line of a track: the hovered bucket's value, else "max " and
// the largest.
std::string trackValueLabel(std::optional<std::int64_t> hoverIndex, const std::vector<std::optional<double>>& values,
                            SignalMetric metric, double displayMax);
// The largest present value (0 when none), at least 100 for success rate.
double trackDisplayMax(const std::vector<std::optional<double>>& values, SignalMetric metric);
// "D2 EP 0x81 RX"; no "D" with one device label or fewer, "EP ?" above 255.
std::string endpointRowLabel(const StreamKey& key, std::size_t deviceLabelCount);
// Whether the metric is drawn as bars (timeouts, errors, dropped).
bool isBarMetric(SignalMetric metric);

}  // namespace pollwick
