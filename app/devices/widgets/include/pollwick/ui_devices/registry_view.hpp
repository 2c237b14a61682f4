#pragma once

// The device page's registry tab: a snapshot of the device's registry
// entry, read off the main thread each time the tab is shown, on Refresh and
// when the page shows another device, as an outline of key, type and value
// whose top-level keys the filter field narrows; "Captured <time>" and
// "Export JSON…" while a snapshot is held. The newest read wins.

#include <optional>

#include <QWidget>

#include "pollwick/app_devices/latest_fetch.hpp"
#include "pollwick/usb_access/registry_snapshot.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class Dialogs;

class RegistryView final : public QWidget {
 public:
  RegistryView(AppModel& model, Dialogs& dialogs, USBDevice device, QWidget* parent = nullptr);

  // A new value of the shown device keeps the snapshot and the filter;
  // another device's is read afresh.
  void setDevice(USBDevice device);
  void refresh();
  // Saves the snapshot through a save panel; nothing without one.
  void exportJSON();

  const std::optional<RegistryEntrySnapshot>& snapshot() const { return snapshot_; }
  const USBDevice& device() const { return device_; }
  // Waits for the newest read to end (its result still has to be delivered
  // by the model's executor).
  void waitForRead() const { fetch_.wait(); }
  QLineEdit* filterField() const { return filter_; }
  QTreeWidget* tree() const { return tree_; }
  QLabel* capturedLabel() const { return captured_; }
  QPushButton* refreshButton() const { return refresh_; }
  QPushButton* exportButton() const { return export_; }

 private:
  void showSnapshot(std::optional<RegistryEntrySnapshot> snapshot);
  void fillRows();

  AppModel& model_;
  Dialogs& dialogs_;
  USBDevice device_;
  std::optional<RegistryEntrySnapshot> snapshot_;
  LatestFetch<std::optional<RegistryEntrySnapshot>> fetch_;
  QLineEdit* filter_;
  QLabel* captured_;
  QPushButton* refresh_;
  QPushButton* export_;
  QTreeWidget* tree_;
};

}  // namespace pollwick::ui
