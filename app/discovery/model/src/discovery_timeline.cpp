#include "pollwick/app_discovery/discovery_timeline.hpp"

#include <algorithm>
#include <cmath>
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
    // A late transfer or a time that is not a number: the range filters.
    lanesInTimeOrder_ =
        std::all_of(lanes_.begin(), lanes_.end(), [](const auto& e) { return std::isfinite(e->timestamp); }) &&
        std::is_sorted(lanes_.begin(), lanes_.end(),
                       [](const auto& x, const auto& y) { return x->timestamp < y->timestamp; });
    ++lanesRevision_;
  }
  range_ = range;
  listed_.clear();
  listedBegin_ = 0;
  listedEnd_ = lanes_.size();
  if (range_ && lanesInTimeOrder_) {
    const auto lower = std::lower_bound(lanes_.begin(), lanes_.end(), range_->lower,
                                        [](const TransferPointer& e, double t) { return e->timestamp < t; });
    const auto upper = std::upper_bound(lower, lanes_.end(), range_->upper,
                                        [](double t, const TransferPointer& e) { return t < e->timestamp; });
    listedBegin_ = static_cast<std::size_t>(lower - lanes_.begin());
    listedEnd_ = static_cast<std::size_t>(upper - lanes_.begin());
  } else if (range_) {
    listed_ = listedTransfers(lanes_, range_);
  }
  ++gridRevision_;
  return true;
}

std::span<const TransferPointer> TimelineTransfers::listed() const {
  if (range_ && !lanesInTimeOrder_) return listed_;
  if (listedEnd_ < listedBegin_) return {};
  return std::span<const TransferPointer>(lanes_).subspan(listedBegin_, listedEnd_ - listedBegin_);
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
