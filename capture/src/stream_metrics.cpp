#include "pollwick/capture/stream_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/saturating.hpp"
#include "capture_enum_tables.hpp"

namespace pollwick {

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
  object["direction"] = json::toJSON(direction);
  return object;
}

StreamKey StreamKey::fromJSON(const json::In& in) {
  StreamKey key;
  key.device = in["device"].int64();
  key.endpoint = in["endpoint"].integer<std::uint16_t>();
  key.direction = json::readTransferDirection(in["direction"]);
  return key;
}

std::size_t hashValue(const StreamKey& key) noexcept {
  Hasher h;
  h.addSigned(key.device);
  h.add(key.endpoint);
  h.addText(rawValue(key.direction));
  return h.value();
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
  Hasher h;
  h.addSigned(a.count);
  h.addSigned(a.bytes);
  h.addDouble(a.latencySum);
  h.addSigned(a.latencyCount);
  h.addDouble(a.latencyMax);
  h.addSigned(a.sizeMax);
  h.addSigned(a.timeouts);
  h.addSigned(a.errors);
  h.addSigned(a.successes);
  h.addSigned(a.statusKnown);
  return h.value();
}

// --- SignalFilter ----------------------------------------------------------

std::size_t hashValue(const SignalFilter& f) {
  Hasher h;
  h.add(f.devices ? f.devices->size() + 1 : 0);
  if (f.devices) {
    for (auto d : *f.devices) h.addSigned(d);
  }
  h.add(f.endpoints ? f.endpoints->size() + 1 : 0);
  if (f.endpoints) {
    for (auto e : *f.endpoints) h.add(e);
  }
  h.add(f.directions.size());
  for (auto d : f.directions) h.addText(rawValue(d));
  return h.value();
}

// --- SignalMetric ----------------------------------------------------------

std::string_view rawValue(SignalMetric metric) { return capture_detail::signalMetrics.rawValue(metric); }
std::string_view title(SignalMetric metric) { return capture_detail::signalMetrics.title(metric); }
std::string_view unit(SignalMetric metric) { return capture_detail::signalMetrics.row(metric).unit; }
std::optional<SignalMetric> signalMetricFromRaw(std::string_view raw) {
  return capture_detail::signalMetrics.fromRaw(raw);
}

nlohmann::json toJSON(SignalMetric metric) { return capture_detail::signalMetrics.toJSON(metric); }
SignalMetric signalMetricFromJSON(const json::In& in) { return capture_detail::signalMetrics.read(in); }

}  // namespace pollwick
