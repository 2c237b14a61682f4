#pragma once

// The timeline's two text exports, pure functions of a signal frame's data:
// the bucketed metric series as CSV and the same series as an SVG chart (one
// 60-point band per metric under a 30-point header, plus the markers). No
// number depends on the locale: a point is the decimal separator and there
// is no digit grouping. Neither touches the file system.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/capture/stream_metrics.hpp"
#include "pollwick/capture/transfer_event.hpp"

namespace pollwick {

using MetricSeries = std::map<SignalMetric, std::vector<std::optional<double>>>;

// "txThroughput_Bper_s": the raw value, "_", the unit with "/" as "per_"
// ("count" without a unit).
std::string metricColumnName(SignalMetric metric);

// A header "bucket_start_s,<columns>" and one row per bucket: its start
// ("%.6f"), then per metric "%.6g" of its value, empty without one. Every
// series holds at least `bucketCount` values.
std::string timelineMetricsCSV(std::int64_t bucketCount, const MetricSeries& series,
                               const std::vector<SignalMetric>& metrics, double start, double bucketWidth);

// The chart `width` points wide (finite) and 60 × metrics + 30 high. Marker
// labels and metric titles are escaped ("&", "<", ">"), with the characters
// XML 1.0 forbids dropped, so any label gives a well-formed file.
std::string timelineMetricsSVG(std::int64_t bucketCount, const MetricSeries& series,
                               const std::vector<SignalMetric>& metrics, const std::vector<CaptureMarker>& markers,
                               double start, double bucketWidth, double width);

namespace timeline_exports_detail {
// The shortest text that reads back as `value`, with ".0" when it has
// neither a point nor an exponent (48 → "48.0").
std::string shortestNumber(double value);
// Valid UTF-8 without the characters XML 1.0 forbids, "&", "<" and ">" as
// entities.
std::string escapeText(std::string_view text);
}  // namespace timeline_exports_detail

}  // namespace pollwick
