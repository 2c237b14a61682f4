#pragma once

// The Bus Topology pane: the caption, Refresh and an Export menu (Text…,
// JSON…) over an outline of the bus with the columns Node, Kind, Speed,
// Port Path and Detail. The tree is read off the main thread when the pane
// is first shown, when the list of connected devices changes and on
// Refresh; the newest read wins. Double-clicking (or Return on) a listed
// device's row, hubs included, opens its device page.

#include <cstdint>
#include <optional>
#include <vector>

#include <QWidget>

#include "pollwick/app_devices/latest_fetch.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

class QMenu;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class Dialogs;

class TopologyView final : public QWidget {
 public:
  TopologyView(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);

  void reload();
  // Opens the device page of the row's node when a listed device has its
  // registry ID; answers whether it did.
  bool activate(const QTreeWidgetItem* item);
  void exportText();
  void exportJSON();

  const std::vector<TopologyNode>& nodes() const { return nodes_; }
  std::optional<std::uint64_t> selectedID() const;
  // The row of the node with `id`, or none.
  QTreeWidgetItem* itemOf(std::uint64_t id) const;
  void waitForRead() const { fetch_.wait(); }
  QTreeWidget* tree() const { return tree_; }
  QMenu* exportMenu() const { return exportMenu_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showNodes(std::vector<TopologyNode> nodes);

  AppModel& model_;
  Dialogs& dialogs_;
  std::vector<TopologyNode> nodes_;
  std::vector<std::uint64_t> deviceIDs_;
  bool shown_ = false;
  LatestFetch<std::vector<TopologyNode>> fetch_;
  QPushButton* refresh_;
  QToolButton* export_;
  QMenu* exportMenu_;
  QTreeWidget* tree_;
};

}  // namespace pollwick::ui
