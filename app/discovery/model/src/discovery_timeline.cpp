#include "pollwick/app_discovery/discovery_timeline.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace pollwick::discovery_pane {

std::optional<UUID> shownCaptureID(const DiscoverySession& session, const std::optional<UUID>& captureID) {
  if (captureID) return captureID;
  if (session.captures.empty()) return std::nullopt;
  return session.captures.front().id;
}

std::optional<SessionCapture> timelineCapture(const DiscoverySession& session, const std::optional<UUID>& captureID,
                                              std::span<const Lab::SavedCapture> loaded) {
  const auto id = shownCaptureID(session, captureID);
  if (!id) return std::nullopt;
  const bool isLoaded = std::any_of(loaded.begin(), loaded.end(), [&](const auto& d) { return d && d->id == *id; });
  if (!isLoaded) return std::nullopt;
  return session.capture(*id);
}

std::string timelinePickerText(const SessionCapture& capture) {
  return fmt::format("{} \u2014 {}", capture.label,
                     capture.condition.empty() ? capture.sourceFileName : capture.condition);
}

std::vector<TransferPointer> laneTransfers(const CaptureStore& store, std::span<const std::string> deviceKeys) {
  std::vector<TransferPointer> lanes;
  const std::int64_t count = store.count();
  if (deviceKeys.empty()) {
    lanes.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) lanes.push_back(store.pointer(i));
    return lanes;
  }
  const std::set<std::string_view> keys(deviceKeys.begin(), deviceKeys.end());
  for (std::int64_t i = 0; i < count; ++i) {
    const TransferPointer& e = store.pointer(i);
    if (e && keys.contains(e->deviceKey.view())) lanes.push_back(e);
  }
  return lanes;
}

std::vector<TransferPointer> listedTransfers(std::span<const TransferPointer> lanes,
                                             const std::optional<DiffSide::TimeRange>& range) {
  if (!range) return {lanes.begin(), lanes.end()};
  std::vector<TransferPointer> listed;
  for (const TransferPointer& e : lanes) {
    if (e && e->timestamp >= range->lower && e->timestamp <= range->upper) listed.push_back(e);
  }
  return listed;
}

std::vector<double> observationFlags(const DiscoverySession& session, const UUID& shownID) {
  std::vector<double> flags;
  for (const ObservationEvent& event : session.events) {
    if (event.captureID != shownID) continue;
    const auto capture = session.capture(event.captureID);
    flags.push_back(event.timestamp + event.correction + (capture ? capture->eventTimeOffset : 0.0));
  }
  return flags;
}

std::size_t laneCount(const CaptureStore& store) {
  std::set<std::pair<std::uint16_t, TransferDirection>> lanes;
  for (std::int64_t i = 0; i < store.count(); ++i) {
    const TransferEvent& e = store[i];
    lanes.emplace(e.streamEndpoint(), e.direction);
  }
  return lanes.size();
}

int lanesHeight(std::size_t lanes) { return 20 * static_cast<int>(std::clamp<std::size_t>(lanes, 1, 12)) + 22; }

bool TimelineTransfers::update(const CaptureStore& store, std::span<const std::string> deviceKeys,
                               const std::optional<DiffSide::TimeRange>& range) {
  std::set<std::string> keys(deviceKeys.begin(), deviceKeys.end());
  const bool lanesChanged = store_ != &store || stamp_ != store.stamp() || keys_ != keys;
  const auto sameRange = [](const std::optional<DiffSide::TimeRange>& x, const std::optional<DiffSide::TimeRange>& y) {
    if (x.has_value() != y.has_value()) return false;
    return !x || (x->lower == y->lower && x->upper == y->upper);
  };
  const bool rangeChanged = !sameRange(range_, range);
  if (!lanesChanged && !rangeChanged) return false;
  if (lanesChanged) {
    store_ = &store;
    stamp_ = store.stamp();
    keys_ = std::move(keys);
    lanes_ = laneTransfers(store, deviceKeys);
    ++lanesRevision_;
  }
  range_ = range;
  if (range_) {
    listed_ = listedTransfers(lanes_, range_);
  } else {
    listed_.clear();
  }
  ++gridRevision_;
  return true;
}

double selectedTransferTime(const CaptureStore& store, const std::optional<std::uint64_t>& selected) {
  if (!selected) return 0;
  const TransferPointer e = store.event(*selected);
  return e ? e->timestamp : 0;
}

EvidenceReference inspectorReference(const SessionCapture& capture, const TransferEvent& transfer) {
  EvidenceReference r;
  r.id = UUID::random();
  r.captureID = capture.id;
  r.captureLabel = capture.label;
  r.sourceFileName = capture.sourceFileName;
  r.sourceSHA256 = capture.sourceSHA256;
  r.transferID = transfer.id;
  r.timestamp = transfer.timestamp;
  return r;
}

}  // namespace pollwick::discovery_pane
