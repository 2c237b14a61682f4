#include "pollwick/app_inspector/inspector_pane.hpp"

namespace pollwick {

InspectorPane::InspectorPane(Lab& lab) : lab_(lab), captureID_(lab.inspectorCaptureID()) {}

namespace {
// The filter with the range, or the device, left out. Built field by field
// from an empty filter: g++ 12 takes a copy whose device was reset for one
// that may be read unset (-Wmaybe-uninitialized).
TransferFilter without(const TransferFilter& filter, bool range, bool device) {
  TransferFilter next;
  if (!device && filter.device) next.device = filter.device;
  next.endpoint = filter.endpoint;
  next.direction = filter.direction;
  next.kind = filter.kind;
  next.errorsOnly = filter.errorsOnly;
  next.bookmarksOnly = filter.bookmarksOnly;
  next.search = filter.search;
  if (!range) next.range = filter.range;
  return next;
}
}  // namespace

void InspectorPane::clearRange() {
  if (filter().range) filter.set(without(filter(), true, false));
}

void InspectorPane::showAllDevices() {
  if (filter().device) filter.set(without(filter(), false, true));
}

InspectorPane::Turn InspectorPane::refresh() {
  Turn turn;
  const std::optional<UUID> captureID = lab_.inspectorCaptureID();
  if (captureID != captureID_) {
    captureID_ = captureID;
    filter.set({});
    turn.captureChanged = true;
  }
  const CaptureStore& store = lab_.store(captureID_);
  storeCount_ = store.count();
  const auto& markers = store.markers();
  bookmarks_ = TransferBookmarks::fromMarkers(markers);
  bookmarkTimes_.clear();
  for (const CaptureMarker& marker : markers) {
    if (marker.label.starts_with(TransferBookmarks::labelPrefix)) bookmarkTimes_.push_back(marker.timestamp);
  }
  turn.list = cache_.refresh(captureID_, store, filter(), bookmarks_);
  turn.endpointsChanged = endpoints_.refresh(store);
  return turn;
}

}  // namespace pollwick
