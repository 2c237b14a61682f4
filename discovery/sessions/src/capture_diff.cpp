#include "pollwick/discovery_sessions/capture_diff.hpp"

#include <utility>

#include <fmt/format.h>

#include "pollwick/core/hasher.hpp"
#include "records_json.hpp"
#include "session_enum_tables.hpp"

namespace pollwick {

namespace detail = discovery_sessions_detail;

namespace discovery_sessions_detail {
constexpr auto diffChangeCases = diffChanges.cases();
}  // namespace discovery_sessions_detail

DiffSide::DiffSide(std::string sideLabel, std::span<const TransferPointer> sideEvents,
                   std::optional<TimeRange> timeRange)
    : label(std::move(sideLabel)) {
  events.reserve(sideEvents.size());
  for (const TransferPointer& event : sideEvents) {
    if (!event) continue;
    // A timestamp that is not a number fails both comparisons.
    if (timeRange && !(timeRange->lower <= event->timestamp && event->timestamp <= timeRange->upper)) continue;
    events.push_back(event);
  }
}

std::string_view rawValue(DiffChange v) { return detail::diffChanges.rawValue(v); }
std::span<const DiffChange> allDiffChanges() { return detail::diffChangeCases; }
std::optional<DiffChange> diffChangeFromRaw(std::string_view raw) { return detail::diffChanges.fromRaw(raw); }

std::string EndpointDiff::id() const {
  return fmt::format("{}-{}-{}", endpoint, rawValue(direction),
                     transferType ? rawValue(*transferType) : std::string_view("?"));
}

namespace discovery_sessions_detail {

std::vector<DiffRow> rowsWithChange(const std::vector<DiffRow>& rows, DiffChange change) {
  std::vector<DiffRow> out;
  for (const DiffRow& row : rows) {
    if (row.change == change) out.push_back(row);
  }
  return out;
}

}  // namespace discovery_sessions_detail

std::vector<DiffRow> CaptureDiff::appearedRows() const { return detail::rowsWithChange(rows, DiffChange::appeared); }
std::vector<DiffRow> CaptureDiff::disappearedRows() const { return detail::rowsWithChange(rows, DiffChange::disappeared); }

std::string transferShapeText(std::uint16_t endpoint, TransferDirection direction,
                              std::optional<TransferType> transferType, std::int64_t length) {
  std::string out = "EP ";
  out += endpoint < 256 ? fmt::format("0x{:02X}", endpoint) : std::string("?");
  out += ' ';
  out += transferType ? title(*transferType) : std::string_view("?");
  out += ' ';
  out += label(direction);
  out += " · ";
  out += fmt::format("{} B", length);
  return out;
}

std::size_t hashValue(const DiffRow& v) {
  Hasher h;
  h.add(hashValue(v.key));
  h.add(static_cast<std::uint64_t>(v.change));
  h.addSigned(v.countA);
  h.addSigned(v.countB);
  h.add(v.payload.has_value());
  if (v.payload) detail::addBytes(h, *v.payload);
  for (const std::optional<double>& interval : {v.meanIntervalA, v.meanIntervalB}) {
    h.add(interval.has_value());
    if (interval) h.addDouble(*interval);
  }
  for (const std::optional<std::uint64_t>& first : {v.firstA, v.firstB}) {
    h.add(first.has_value());
    if (first) h.add(*first);
  }
  return h.value();
}

std::size_t hashValue(const PayloadDiff& v) {
  Hasher h;
  h.addText(v.shape);
  h.add(v.endpoint);
  h.add(static_cast<std::uint64_t>(v.direction));
  h.addSigned(v.length);
  detail::addBytes(h, v.a);
  detail::addBytes(h, v.b);
  h.addSigned(v.distinctA);
  h.addSigned(v.distinctB);
  for (const std::vector<std::int64_t>* offsets : {&v.changedOffsets, &v.commonOffsets}) {
    h.add(offsets->size());
    for (std::int64_t offset : *offsets) h.addSigned(offset);
  }
  return h.value();
}

std::size_t hashValue(const EndpointDiff& v) {
  Hasher h;
  h.add(v.endpoint);
  h.add(static_cast<std::uint64_t>(v.direction));
  h.add(v.transferType.has_value());
  if (v.transferType) h.add(static_cast<std::uint64_t>(*v.transferType));
  h.addSigned(v.countA);
  h.addSigned(v.countB);
  h.addSigned(v.bytesA);
  h.addSigned(v.bytesB);
  for (const std::set<std::int64_t>* sizes : {&v.sizesA, &v.sizesB}) {
    h.add(sizes->size());
    for (std::int64_t size : *sizes) h.addSigned(size);
  }
  return h.value();
}

}  // namespace pollwick
