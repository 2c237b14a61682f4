#pragma once

// The Timeline tab: one capture of the current session at a time (the
// workspace's timeline capture, else the session's first), its transfers on
// the inspector's lanes with the observations as flags, and the inspector's
// transfer list below them, narrowed to the range dragged on the lanes.
// Picking a transfer on either sets the Lab's selected transfer; the list's
// rows add an observation at their time or open in the protocol inspector.
// "No Capture" while the capture is missing or its file is not loaded.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QWidget>

#include "pollwick/app_discovery/discovery_timeline.hpp"
#include "pollwick/ui_inspector/transfer_lanes.hpp"

class QComboBox;
class QPushButton;
class QStackedWidget;

namespace pollwick::discovery_pane {
class DiscoveryWorkspace;
}

namespace pollwick::ui {

class EmptyState;
class TransferGrid;

class DiscoveryTimelinePane final : public QWidget {
 public:
  explicit DiscoveryTimelinePane(discovery_pane::DiscoveryWorkspace& workspace, QWidget* parent = nullptr);

  EmptyState* noCapture() const { return empty_; }
  QComboBox* picker() const { return picker_; }
  QPushButton* addEventButton() const { return addEvent_; }
  TransferLanes* lanes() const { return lanes_; }
  TransferGrid* grid() const { return grid_; }
  // The range dragged on the lanes, none before a drag or after a double click.
  const std::optional<DiffSide::TimeRange>& range() const { return range_; }

 private:
  void refresh();
  void refreshPicker(const DiscoverySession& session);
  void setContextActions();
  // The shown capture's store (the Lab's store for its id).
  CaptureStore& store() const;

  discovery_pane::DiscoveryWorkspace& workspace_;
  QStackedWidget* stack_;
  EmptyState* empty_;
  QWidget* content_;
  QComboBox* picker_;
  QPushButton* addEvent_;
  TransferLanes* lanes_;
  TransferGrid* grid_;
  discovery_pane::TimelineTransfers transfers_;
  std::optional<DiffSide::TimeRange> range_;
  std::optional<SessionCapture> capture_;  // the one shown, none for "No Capture"
  std::vector<std::pair<UUID, QString>> entries_;  // the picker's
  // The revisions the lanes and the list were given, and the ones of
  // `transfers_` they follow (-1 while no capture is shown).
  std::int64_t lanesRevision_ = 0;
  std::int64_t gridRevision_ = 0;
  std::int64_t seenLanes_ = -1;
  std::int64_t seenGrid_ = -1;
};

}  // namespace pollwick::ui
