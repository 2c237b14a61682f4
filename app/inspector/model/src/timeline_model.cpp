#include "pollwick/app_inspector/timeline_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

namespace g = timeline_geometry;

TimelineRect TimelineGeometry::plotRect() const {
  return {g::labelWidth, g::headerHeight, std::max(1.0, width_ - g::labelWidth),
          std::max(1.0, height_ - g::headerHeight)};
}

double TimelineGeometry::xPosition(double t) const {
  if (config_ == nullptr) return 0;
  const TimelineRect plot = plotRect();
  const TimeRange& r = config_->range;
  return plot.x + plot.width * (t - r.lower) / std::max(1e-9, r.upper - r.lower);
}

double TimelineGeometry::timeAt(double x) const {
  if (config_ == nullptr) return 0;
  const TimelineRect plot = plotRect();
  const TimeRange& r = config_->range;
  return r.lower + (r.upper - r.lower) * (x - plot.x) / plot.width;
}

std::int64_t TimelineGeometry::maxBuckets() const {
  return std::max<std::int64_t>(10, static_cast<std::int64_t>(plotRect().width * 0.5));
}

std::vector<TrackLayout> TimelineGeometry::trackLayouts(const SignalFrame* frame) const {
  std::vector<TrackLayout> rows;
  if (config_ == nullptr) return rows;
  double y = g::headerHeight;
  for (const SignalMetric metric : config_->metrics) {
    rows.push_back({metric, {0, y, width_, g::trackHeight}, std::nullopt});
    y += g::trackHeight;
  }
  if (config_->showEndpoints && frame != nullptr) {
    const std::size_t n = std::min<std::size_t>(g::maxEndpointRows, frame->endpointActivity.size());
    for (std::size_t i = 0; i < n; ++i) {
      rows.push_back({std::nullopt, {0, y, width_, g::endpointRowHeight}, i});
      y += g::endpointRowHeight;
    }
  }
  return rows;
}

double timelineTickStep(double span, double axisWidth) {
  const double target = span / std::max(1.0, axisWidth / 90);
  if (!(target > 0) || !std::isfinite(target)) return 1;
  const double base = std::pow(10.0, std::floor(std::log10(target)));
  for (const double step : {base, 2 * base, 5 * base}) {
    if (step >= target) return step;
  }
  return 10 * base;
}

std::vector<double> timelineTicks(const TimeRange& range, double step) {
  std::vector<double> ticks;
  if (!(step > 0) || !std::isfinite(range.lower) || !std::isfinite(range.upper)) return ticks;
  // Each tick from its own multiple, so that no rounding accumulates.
  const double first = std::ceil(range.lower / step);
  for (double k = first; ticks.size() < 10000; k += 1) {
    const double t = k * step;
    if (t > range.upper) break;
    ticks.push_back(t);
  }
  return ticks;
}

TimeRange timelineZoom(const TimeRange& range, double factor, double anchor) {
  const double span = range.upper - range.lower;
  double newSpan = factor * span;
  if (newSpan > g::maxSpan) {
    newSpan = g::maxSpan;
  } else {
    newSpan = std::max(newSpan, g::minSpan);
  }
  const double lower = anchor - (anchor - range.lower) / std::max(1e-9, span) * newSpan;
  return {lower, lower + newSpan};
}

TimeRange timelinePan(const TimeRange& range, double delta, double plotWidth, bool precise) {
  const double shift = -delta / plotWidth * (range.upper - range.lower) * (precise ? 1 : 8);
  return {range.lower + shift, range.upper + shift};
}

std::optional<std::size_t> timelineMarkerHit(const std::vector<double>& markerXs, double x) {
  std::optional<std::size_t> best;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < markerXs.size(); ++i) {
    const double distance = std::abs(markerXs[i] - x);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  if (best && bestDistance < g::markerHitDistance) return best;
  return std::nullopt;
}

std::string timeLabelText(double t, double span) {
  if (span < 2) return fmt::format("{:.3f}s", t);
  if (span < 120) return fmt::format("{:.1f}s", t);
  if (!std::isfinite(t)) return fmt::format("{}", t);
  const double magnitude = std::trunc(std::abs(t));
  // Past the range of whole minutes a 64-bit count can hold, the seconds
  // alone are written.
  if (magnitude >= 9e18) return fmt::format("{:.0f}s", t);
  const auto seconds = static_cast<std::int64_t>(magnitude);
  return fmt::format("{}{}:{:02}", t <= -1 ? "-" : "", seconds / 60, seconds % 60);
}

std::string metricValueText(std::optional<double> value, SignalMetric metric) {
  if (!value) return "—";
  const double v = *value;
  switch (metric) {
    case SignalMetric::txThroughput:
    case SignalMetric::rxThroughput:
    case SignalMetric::totalThroughput: return byteCountText(v) + "/s";
    case SignalMetric::transfersPerSecond: return fmt::format("{:.1f} /s", v);
    case SignalMetric::latency: return fmt::format("{:.2f} ms", v);
    case SignalMetric::transferSize: return byteCountText(v);
    case SignalMetric::timeouts:
    case SignalMetric::errors:
    case SignalMetric::dropped: return fmt::format("{:.0f}", v);
    case SignalMetric::successRate: return fmt::format("{:.1f} %", v);
  }
  return "—";
}

double trackDisplayMax(const std::vector<std::optional<double>>& values, SignalMetric metric) {
  double largest = 0;
  for (const auto& v : values) {
    if (v && *v > largest) largest = *v;
  }
  if (metric == SignalMetric::successRate) largest = std::max(largest, 100.0);
  return largest;
}

std::string trackValueLabel(std::optional<std::int64_t> hoverIndex, const std::vector<std::optional<double>>& values,
                            SignalMetric metric, double displayMax) {
  if (hoverIndex && *hoverIndex >= 0 && *hoverIndex < static_cast<std::int64_t>(values.size())) {
    return metricValueText(values[static_cast<std::size_t>(*hoverIndex)], metric);
  }
  return "max " + metricValueText(displayMax > 0 ? std::optional<double>(displayMax) : std::nullopt, metric);
}

std::string endpointRowLabel(const StreamKey& key, std::size_t deviceLabelCount) {
  std::string out;
  if (deviceLabelCount > 1 && key.device >= 0 && static_cast<std::size_t>(key.device) < deviceLabelCount) {
    out = fmt::format("D{} ", key.device + 1);
  }
  out += key.endpoint <= 255 ? fmt::format("EP 0x{:02X}", key.endpoint) : std::string("EP ?");
  out += key.direction == TransferDirection::hostToDevice ? " TX" : " RX";
  return out;
}

bool isBarMetric(SignalMetric metric) {
  return metric == SignalMetric::timeouts || metric == SignalMetric::errors || metric == SignalMetric::dropped;
}

}  // namespace pollwick
