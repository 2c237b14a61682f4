#include "pollwick/app_monitor/monitor_texts.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "pollwick/app_inspector/transfer_texts.hpp"
#include "pollwick/app_shell/device_fact_texts.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/platform_texts.hpp"

namespace pollwick::monitor {

std::string_view markerHelp() { return PlatformTexts::text(PlatformTexts::Key::monitorMarkerHelp); }

std::vector<SessionEntry> sessionEntries(const std::vector<std::shared_ptr<const CaptureDocument>>& sessions) {
  std::vector<SessionEntry> out;
  out.reserve(sessions.size());
  for (const auto& document : sessions) {
    if (!document) continue;
    out.push_back({document->id, fmt::format("{}: {}", title(document->role), document->name)});
  }
  return out;
}

// ---- Endpoint menu ----

std::vector<std::uint16_t> endpointList(const std::set<StreamKey>& streams) {
  std::set<std::uint16_t> endpoints;
  for (const StreamKey& key : streams) endpoints.insert(key.endpoint);
  return {endpoints.begin(), endpoints.end()};
}

std::string endpointLabel(std::uint16_t endpoint) {
  if (endpoint < 0x100) return fmt::format("EP 0x{:02X}", endpoint);
  return endpoint == TransferEvent::unseenInEndpoint ? "EP ? (IN)" : "EP ? (OUT)";
}

bool endpointShown(const std::optional<std::set<std::uint16_t>>& filter, std::uint16_t endpoint) {
  return !filter || filter->contains(endpoint);
}

std::optional<std::set<std::uint16_t>> toggleEndpoint(const std::optional<std::set<std::uint16_t>>& filter,
                                                      const std::vector<std::uint16_t>& list,
                                                      std::uint16_t endpoint, bool on) {
  std::set<std::uint16_t> chosen = filter ? *filter : std::set<std::uint16_t>(list.begin(), list.end());
  if (on) {
    chosen.insert(endpoint);
  } else {
    chosen.erase(endpoint);
  }
  if (chosen.size() == list.size()) return std::nullopt;
  return chosen;
}

// ---- Graph menu ----

std::vector<SignalMetric> toggleMetric(const std::vector<SignalMetric>& metrics, SignalMetric metric, bool on) {
  if (on) {
    std::vector<SignalMetric> out;
    for (SignalMetric m : allSignalMetrics) {
      if (m == metric || std::ranges::find(metrics, m) != metrics.end()) out.push_back(m);
    }
    return out;
  }
  if (metrics.size() <= 1) return metrics;
  std::vector<SignalMetric> out = metrics;
  std::erase(out, metric);
  return out;
}

std::vector<SignalMetric> throughputMetrics() {
  return {SignalMetric::txThroughput, SignalMetric::rxThroughput, SignalMetric::totalThroughput};
}

std::vector<SignalMetric> healthMetrics() {
  return {SignalMetric::latency, SignalMetric::timeouts, SignalMetric::errors, SignalMetric::successRate,
          SignalMetric::dropped};
}

// ---- Statistics line ----

std::string statsLine(std::int64_t transfers, CaptureStore::ByteTotals bytes, std::int64_t dropped,
                      std::int64_t evicted) {
  std::string line = fmt::format("{} \u00b7 TX {} \u00b7 RX {} \u00b7 {} dropped", countedText(transfers, "transfer", "transfers"),
                                 byteCountText(static_cast<double>(bytes.out)),
                                 byteCountText(static_cast<double>(bytes.in)), dropped);
  if (evicted >= 1) line += fmt::format(" \u00b7 {} evicted", evicted);
  return line;
}

std::string statsLine(const CaptureStore& store) {
  return statsLine(store.totalCount(), store.byteTotals(), store.droppedCount(), store.evictedCount());
}

// ---- Transfer table ----

TableRows tableRows(const CaptureStore& store, const std::optional<TimeRange>& range, std::int64_t limit) {
  const std::int64_t held = store.count();
  limit = std::max<std::int64_t>(limit, 0);
  if (!range) {
    const std::int64_t count = std::min(held, limit);
    return {held - count, count};
  }
  const std::int64_t first = store.firstIndex(range->lower);
  std::int64_t count = 0;
  while (first + count < held && count < limit && store[first + count].timestamp <= range->upper) ++count;
  return {first, count};
}

std::string tableCaption(bool ranged, std::int64_t rowCount, std::int64_t held, std::int64_t limit) {
  if (!ranged)
    return fmt::format("Latest {} of {}", rowCount, countedText(held, "stored transfer", "stored transfers"));
  std::string caption = countedText(static_cast<std::int64_t>(rowCount), "transfer", "transfers") + " from the selected time";
  if (rowCount == limit) caption += fmt::format(" (first {})", limit);
  return caption;
}

const std::array<TableColumnInfo, 12>& tableColumns() {
  static const std::array<TableColumnInfo, 12> columns{{
      {TableColumn::id, "#", 36, 52, true},
      {TableColumn::time, "Time", 70, 90, true},
      {TableColumn::device, "Device", 60, 120, false},
      {TableColumn::interface, "If", 20, 26, true},
      {TableColumn::endpoint, "EP", 30, 40, true},
      {TableColumn::direction, "Dir", 28, 32, true},
      {TableColumn::type, "Type", 50, 64, false},
      {TableColumn::request, "Request", 60, 150, true},
      {TableColumn::length, "Length", 46, 60, true},
      {TableColumn::status, "Status", 50, 60, false},
      {TableColumn::duration, "Duration", 50, 70, true},
      {TableColumn::data, "Data", 80, 220, true},
  }};
  return columns;
}

namespace {

template <class T>
std::string decimalOrMissing(const Observed<T>& value) {
  return device_texts::observedText(value, [](const T& v) { return fmt::format("{}", v); });
}

std::string typeText(const Observed<TransferType>& type) {
  return device_texts::observedText(type, [](TransferType t) { return std::string(title(t)); });
}

std::string statusText(const Observed<CompletionStatus>& status) {
  return device_texts::observedText(status, [](CompletionStatus s) { return std::string(title(s)); });
}

std::string durationText(const Observed<double>& duration) {
  return device_texts::observedText(duration, [](double d) { return fmt::format("{:.3f} ms", d * 1000); });
}

}  // namespace

std::string requestText(const TransferEvent& event) {
  if (event.setup) {
    return fmt::format("{} {} {:04X} {:04X}", event.setup->requestTypeName(), event.setup->requestName(),
                       event.setup->wValue, event.setup->wIndex);
  }
  if (event.reportID) return fmt::format("Report {}", *event.reportID);
  if (event.source == CaptureSourceKind::pollwickRequest) return std::string(event.origin.view());
  return {};
}

std::string cellText(const TransferEvent& event, TableColumn column) {
  switch (column) {
    case TableColumn::id: return fmt::format("{}", event.id);
    case TableColumn::time: return fmt::format("{:.6f}", event.timestamp);
    case TableColumn::device: return std::string(event.deviceLabel.view());
    case TableColumn::interface: return decimalOrMissing(event.interfaceNumber);
    case TableColumn::endpoint: return event.endpointText();
    case TableColumn::direction: return std::string(label(event.direction));
    case TableColumn::type: return typeText(event.transferType);
    case TableColumn::request: return requestText(event);
    case TableColumn::length:
      return decimalOrMissing(event.actualLength) + "/" + decimalOrMissing(event.requestedLength);
    case TableColumn::status: return statusText(event.status);
    case TableColumn::duration: return durationText(event.duration);
    case TableColumn::data: return payloadPreview(event);
  }
  return {};
}

CellTone cellTone(const TransferEvent& event, TableColumn column) {
  switch (column) {
    case TableColumn::id:
    case TableColumn::data: return CellTone::secondary;
    case TableColumn::direction:
      return event.direction == TransferDirection::hostToDevice ? CellTone::orange : CellTone::blue;
    case TableColumn::status: {
      const auto* status = event.status.get();
      return status != nullptr && isFailure(*status) ? CellTone::red : CellTone::primary;
    }
    default: return CellTone::primary;
  }
}

// ---- Transfer inspector ----

std::vector<device_texts::Fact> inspectorRows(const TransferEvent& event, std::string_view timeOfDay) {
  std::vector<device_texts::Fact> rows;
  auto add = [&rows](std::string_view label, std::string value) { rows.push_back({std::string(label), std::move(value), {}}); };
  add("Event ID", fmt::format("{}", event.id));
  std::string stamp = fmt::format("{:.6f} s", event.timestamp);
  if (event.wallClock && !timeOfDay.empty()) stamp += fmt::format(" \u00b7 {}", timeOfDay);
  add("Timestamp", std::move(stamp));
  add("Device", std::string(event.deviceLabel.view()));
  add("Interface", decimalOrMissing(event.interfaceNumber));
  add("Endpoint", event.endpointText());
  add("Direction", event.direction == TransferDirection::hostToDevice ? "OUT (TX)" : "IN (RX)");
  add("Transfer Type", typeText(event.transferType));
  if (event.setup) {
    add("Request", event.setup->summary());
    const auto bytes = event.setup->bytes();
    add("SETUP", Hex::string(ByteSpan(bytes.data(), bytes.size()), " "));
  }
  if (event.reportID) add("Report ID", fmt::format("{}", *event.reportID));
  add("Requested Length", decimalOrMissing(event.requestedLength));
  add("Actual Length", decimalOrMissing(event.actualLength));
  std::string status = statusText(event.status);
  if (event.statusCode) status += fmt::format(" (0x{:08X})", static_cast<std::uint32_t>(*event.statusCode));
  add("Completion Status", std::move(status));
  if (event.statusText) add("Detail", std::string(event.statusText->view()));
  add("Duration", durationText(event.duration));
  add("Capture Source", std::string(title(event.source)));
  if (!event.origin.view().empty()) add("Origin", std::string(event.origin.view()));
  return rows;
}

std::string truncationNote(const CapturedPayload& payload) {
  const auto captured = static_cast<std::int64_t>(payload.bytes.size());
  if (captured >= payload.originalLength) return {};
  return fmt::format("Truncated by the capture: {} of {} bytes.", captured, payload.originalLength);
}

std::string withheldMessage(std::string_view reason) {
  return fmt::format(
      "Not recorded: {}. Length and timing are kept. Allow payload recording in Capture Status if you need the "
      "bytes.",
      reason);
}

bool importGoesOn(std::string_view fileName, std::string_view lastLine) {
  const auto startsWith = [&](std::string_view lead) {
    if (!lastLine.starts_with(lead)) return false;
    const std::string_view rest = lastLine.substr(lead.size());
    return rest.starts_with(fileName) && rest.substr(fileName.size()).starts_with(": ");
  };
  return startsWith("Imported ") || startsWith("Couldn't import ");
}

}  // namespace pollwick::monitor
