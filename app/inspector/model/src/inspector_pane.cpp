#include "pollwick/app_inspector/inspector_pane.hpp"

namespace pollwick {

InspectorPane::InspectorPane(Lab& lab) : lab_(lab), captureID_(lab.inspectorCaptureID()) {}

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
