#include "pollwick/app_inspector/timeline_exports.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include <fmt/format.h>

#include "pollwick/app_inspector/timeline_model.hpp"
#include "pollwick/core/markup_escaping.hpp"

namespace pollwick {

namespace timeline_exports_detail {

std::string shortestNumber(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
  return text;
}

std::string escapeText(std::string_view text) {
  const std::string kept = Markup::xmlCharacters(text, "");
  std::string out;
  out.reserve(kept.size());
  for (const char c : kept) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace timeline_exports_detail

namespace {

const std::vector<std::optional<double>>* seriesOf(const MetricSeries& series, SignalMetric metric) {
  const auto it = series.find(metric);
  return it == series.end() ? nullptr : &it->second;
}

}  // namespace

std::string metricColumnName(SignalMetric metric) {
  std::string out(rawValue(metric));
  out += '_';
  const std::string_view u = unit(metric);
  if (u.empty()) {
    out += "count";
    return out;
  }
  for (const char c : u) {
    if (c == '/') {
      out += "per_";
    } else {
      out += c;
    }
  }
  return out;
}

std::string timelineMetricsCSV(std::int64_t bucketCount, const MetricSeries& series,
                               const std::vector<SignalMetric>& metrics, double start, double bucketWidth) {
  std::vector<const std::vector<std::optional<double>>*> columns;
  columns.reserve(metrics.size());
  std::string out = "bucket_start_s,";
  for (std::size_t k = 0; k < metrics.size(); ++k) {
    if (k > 0) out += ',';
    out += metricColumnName(metrics[k]);
    columns.push_back(seriesOf(series, metrics[k]));
  }
  out += '\n';
  auto sink = std::back_inserter(out);
  for (std::int64_t i = 0; i < bucketCount; ++i) {
    fmt::format_to(sink, "{:.6f},", start + static_cast<double>(i) * bucketWidth);
    for (std::size_t k = 0; k < columns.size(); ++k) {
      if (k > 0) out += ',';
      const auto* values = columns[k];
      if (values == nullptr || static_cast<std::size_t>(i) >= values->size()) continue;
      if (const auto& v = (*values)[static_cast<std::size_t>(i)]) fmt::format_to(sink, "{:.6g}", *v);
    }
    out += '\n';
  }
  return out;
}

std::string timelineMetricsSVG(std::int64_t bucketCount, const MetricSeries& series,
                               const std::vector<SignalMetric>& metrics, const std::vector<CaptureMarker>& markers,
                               double start, double bucketWidth, double width) {
  using timeline_exports_detail::escapeText;
  using timeline_exports_detail::shortestNumber;
  const double height = 60.0 * static_cast<double>(metrics.size()) + 30;
  const double plotWidth = width - 170;
  const double duration = bucketWidth * static_cast<double>(bucketCount);
  const double end = start + duration;
  std::string out;
  auto sink = std::back_inserter(out);
  fmt::format_to(sink,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{:.0f}\" height=\"{:.0f}\" "
                 "font-family=\"-apple-system, Helvetica\" font-size=\"11\">\n",
                 width, height);
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  fmt::format_to(sink, "<text x=\"4\" y=\"16\" fill=\"#555\">{:.3f} s \u2013 {:.3f} s</text>\n", start, end);
  for (std::size_t k = 0; k < metrics.size(); ++k) {
    const SignalMetric metric = metrics[k];
    const double y0 = 60.0 * static_cast<double>(k) + 30;
    const auto* values = seriesOf(series, metric);
    static const std::vector<std::optional<double>> none;
    const auto& list = values != nullptr ? *values : none;
    const double mx = trackDisplayMax(list, metric);
    fmt::format_to(sink, "<text x=\"4\" y=\"{}\" fill=\"#222\">{}</text>\n", shortestNumber(y0 + 18),
                   escapeText(title(metric)));
    fmt::format_to(sink,
                   "<text x=\"4\" y=\"{}\" fill=\"#777\" font-family=\"Menlo, monospace\" font-size=\"10\">max "
                   "{}</text>\n",
                   shortestNumber(y0 + 34), metricValueText(mx > 0 ? std::optional<double>(mx) : std::nullopt, metric));
    const std::string bottom = shortestNumber(y0 + 60);
    fmt::format_to(sink, "<line x1=\"0\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#ddd\"/>\n", bottom,
                   shortestNumber(width), bottom);
    if (mx > 0) {
      const std::size_t n = list.size();
      const double step = n > 1 ? plotWidth / static_cast<double>(n) : plotWidth;
      const double baseline = y0 + 56;
      out += "<path d=\"";
      for (std::size_t i = 0; i < n; ++i) {
        if (!list[i]) continue;
        fmt::format_to(sink, "M{:.1f} {:.1f} H{:.1f} ", 170 + static_cast<double>(i) * step,
                       baseline - *list[i] / mx * 50, 170 + static_cast<double>(i + 1) * step);
      }
      out += "\" stroke=\"#1f6feb\" fill=\"none\" stroke-width=\"1.2\"/>\n";
    }
  }
  for (const CaptureMarker& marker : markers) {
    const double t = marker.timestamp;
    if (!(t >= start && t <= end)) continue;
    const double x = (t - start) / duration * plotWidth + 170;
    fmt::format_to(sink,
                   "<line x1=\"{:.1f}\" y1=\"22\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#8e44ad\" "
                   "stroke-dasharray=\"3 2\"/>\n",
                   x, x, height);
    fmt::format_to(sink, "<text x=\"{:.1f}\" y=\"18\" fill=\"#8e44ad\">{}</text>\n", x + 3, escapeText(marker.label));
  }
  out += "</svg>\n";
  return out;
}

}  // namespace pollwick
