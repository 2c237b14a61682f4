#include "pollwick/capture/stream_metrics.hpp"
#include "pollwick/core/saturating.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace pollwick {

namespace {

// 0.0 and -0.0 hash alike.
std::size_t hashDouble(double d) { return std::hash<double>{}(d + 0.0); }

std::size_t combine(std::size_t h, std::size_t v) { return (h * 1000003u) ^ v; }

constexpr std::string_view directionText(TransferDirection d) {
  return d == TransferDirection::deviceToHost ? "in" : "out";
}

}  // namespace

std::int64_t bucketNumber(double t, double width) {
  const double q = std::floor(t / width);
  if (std::isnan(q)) return 0;
  if (q >= static_cast<double>(maxBucketNumber)) return maxBucketNumber;
  if (q <= -static_cast<double>(maxBucketNumber)) return -maxBucketNumber;
  return static_cast<std::int64_t>(q);
}

// --- StreamKey -------------------------------------------------------------

nlohmann::json StreamKey::toJSON() const {
  nlohmann::json object = nlohmann::json::object();
  object["device"] = device;
  object["endpoint"] = endpoint;
  object["direction"] = std::string(directionText(direction));
  return object;
}

StreamKey StreamKey::fromJSON(const json::In& in) {
  StreamKey key;
  key.device = in["device"].int64();
  key.endpoint = in["endpoint"].integer<std::uint16_t>();
  key.direction = in["direction"].oneOfTexts({"out", "in"}) == 0 ? TransferDirection::hostToDevice
                                                                : TransferDirection::deviceToHost;
  return key;
}

// --- MetricAggregate -------------------------------------------------------

void MetricAggregate::add(const TransferEvent& event) {
  count += 1;
  const std::int64_t size = event.byteCount();
  bytes = saturatingAdd(bytes, size);
  if (size > sizeMax) sizeMax = size;
  if (const double* d = event.duration.get()) {
    latencySum += *d;
    latencyCount += 1;
    if (latencyMax <= *d) latencyMax = *d;
  }
  const CompletionStatus* status = event.status.get();
  if (status == nullptr || *status == CompletionStatus::pending) return;
  statusKnown += 1;
  switch (*status) {
    case CompletionStatus::success: successes += 1; break;
    case CompletionStatus::timeout: timeouts += 1; break;
    case CompletionStatus::stall:
    case CompletionStatus::overrun:
    case CompletionStatus::error: errors += 1; break;
    case CompletionStatus::cancelled:
    case CompletionStatus::pending: break;
  }
}

void MetricAggregate::merge(const MetricAggregate& o) {
  count = saturatingAdd(count, o.count);
  bytes = saturatingAdd(bytes, o.bytes);
  latencySum += o.latencySum;
  latencyCount = saturatingAdd(latencyCount, o.latencyCount);
  timeouts = saturatingAdd(timeouts, o.timeouts);
  errors = saturatingAdd(errors, o.errors);
  successes = saturatingAdd(successes, o.successes);
  statusKnown = saturatingAdd(statusKnown, o.statusKnown);
  latencyMax = std::max(latencyMax, o.latencyMax);
  sizeMax = std::max(sizeMax, o.sizeMax);
}

nlohmann::json MetricAggregate::toJSON() const {
  nlohmann::json o = nlohmann::json::object();
  o["count"] = count;
  o["bytes"] = bytes;
  o["latencySum"] = latencySum;
  o["latencyCount"] = latencyCount;
  o["latencyMax"] = latencyMax;
  o["sizeMax"] = sizeMax;
  o["timeouts"] = timeouts;
  o["errors"] = errors;
  o["successes"] = successes;
  o["statusKnown"] = statusKnown;
  return o;
}

MetricAggregate MetricAggregate::fromJSON(const json::In& in) {
  MetricAggregate a;
  a.count = in["count"].int64();
  a.bytes = in["bytes"].int64();
  a.latencySum = in["latencySum"].number();
  a.latencyCount = in["latencyCount"].int64();
  a.latencyMax = in["latencyMax"].number();
  a.sizeMax = in["sizeMax"].int64();
  a.timeouts = in["timeouts"].int64();
  a.errors = in["errors"].int64();
  a.successes = in["successes"].int64();
  a.statusKnown = in["statusKnown"].int64();
  return a;
}

std::size_t hashValue(const MetricAggregate& a) {
  std::size_t h = std::hash<std::int64_t>{}(a.count);
  h = combine(h, std::hash<std::int64_t>{}(a.bytes));
  h = combine(h, hashDouble(a.latencySum));
  h = combine(h, std::hash<std::int64_t>{}(a.latencyCount));
  h = combine(h, hashDouble(a.latencyMax));
  h = combine(h, std::hash<std::int64_t>{}(a.sizeMax));
  h = combine(h, std::hash<std::int64_t>{}(a.timeouts));
  h = combine(h, std::hash<std::int64_t>{}(a.errors));
  h = combine(h, std::hash<std::int64_t>{}(a.successes));
  h = combine(h, std::hash<std::int64_t>{}(a.statusKnown));
  return h;
}

// --- SignalFilter ----------------------------------------------------------

std::size_t hashValue(const SignalFilter& f) {
  std::size_t h = f.devices ? 1 : 0;
  if (f.devices) {
    for (auto d : *f.devices) h = combine(h, std::hash<std::int64_t>{}(d));
  }
  h = combine(h, f.endpoints ? 2 : 0);
  if (f.endpoints) {
    for (auto e : *f.endpoints) h = combine(h, e);
  }
  for (auto d : f.directions) h = combine(h, static_cast<std::size_t>(d) + 7);
  return h;
}

// --- SignalMetric ----------------------------------------------------------

namespace {

struct MetricRow {
  SignalMetric metric;
  std::string_view raw;
  std::string_view title;
  std::string_view unit;
};

constexpr std::array<MetricRow, 10> metricRows{{
    {SignalMetric::txThroughput, "txThroughput", "TX Throughput", "B/s"},
    {SignalMetric::rxThroughput, "rxThroughput", "RX Throughput", "B/s"},
    {SignalMetric::totalThroughput, "totalThroughput", "Total Throughput", "B/s"},
    {SignalMetric::transfersPerSecond, "transfersPerSecond", "Transfers per Second", "/s"},
    {SignalMetric::latency, "latency", "Transfer Latency", "ms"},
    {SignalMetric::transferSize, "transferSize", "Transfer Size", "B"},
    {SignalMetric::timeouts, "timeouts", "Timeout Count", ""},
    {SignalMetric::errors, "errors", "Error Count", ""},
    {SignalMetric::successRate, "successRate", "Success Rate", "%"},
    {SignalMetric::dropped, "dropped", "Dropped Event Count", ""},
}};

const MetricRow& row(SignalMetric m) { return metricRows[static_cast<std::size_t>(m)]; }

}  // namespace

std::string_view rawValue(SignalMetric metric) { return row(metric).raw; }
std::string_view title(SignalMetric metric) { return row(metric).title; }
std::string_view unit(SignalMetric metric) { return row(metric).unit; }

std::optional<SignalMetric> signalMetricFromRaw(std::string_view raw) {
  for (const auto& r : metricRows) {
    if (r.raw == raw) return r.metric;
  }
  return std::nullopt;
}

nlohmann::json toJSON(SignalMetric metric) { return std::string(rawValue(metric)); }

SignalMetric signalMetricFromJSON(const json::In& in) {
  return metricRows[in.oneOfTexts({"txThroughput", "rxThroughput", "totalThroughput", "transfersPerSecond",
                                   "latency", "transferSize", "timeouts", "errors", "successRate",
                                   "dropped"})]
      .metric;
}

}  // namespace pollwick
