#pragma once

// The device browser's panes: the device list (filter bar over a table of
// the connected devices that pass the filters), and one device's detail
// pane (header, tab control, then the overview, interfaces or power tab).
// They read the application model, and change only its filters, its
// favourites and the main window's selection. Device texts are plain text
// everywhere.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QFont>
#include <QPixmap>
#include <QWidget>

#include "pollwick/app_devices/device_texts.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

class QCheckBox;
class QComboBox;
class QHeaderView;
class QLabel;
class QMenu;
class QStackedWidget;
class QTableView;
class QVBoxLayout;

namespace pollwick {
class AppModel;
class Settings;
}  // namespace pollwick

namespace pollwick::ui {

class DeviceDescriptorsView;
class Dialogs;
class ElidedLabel;
class EmptyState;
class PlainLabel;
class SegmentedControl;
namespace device_detail {
class DeviceHeader;
}  // namespace device_detail

// Names a table's headers and corner button for assistive tools.
void nameTableParts(QTableView* table);

// Sets a column to its width, widened to its header's title where the title
// needs more (a translated or larger font's title is never cut).
void resizeSectionToFit(QHeaderView* header, int section, int width);

// The filtered devices as table rows; `refresh` takes the model's list
// again (one reset per call).
class DeviceTableModel final : public QAbstractTableModel {
 public:
  explicit DeviceTableModel(const AppModel& model, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void refresh();
  const USBDevice& device(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  std::optional<int> rowOf(std::uint64_t registryID) const;
  int refreshCount() const { return refreshes_; }

 private:
  QPixmap symbol(std::string_view name, Colour role, double opacity) const;
  void fill(std::vector<USBDevice> rows);

  const AppModel& model_;
  QFont monospaced_;
  std::vector<USBDevice> rows_;
  std::vector<std::array<QString, 13>> cells_;  // per row, per column
  std::vector<bool> favorites_;
  int refreshes_ = 0;
  mutable std::map<std::string, QPixmap> symbols_;
};

// The class and speed menus, the favourites switch and the count text.
class FilterBar final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(FilterBar)
 public:
  explicit FilterBar(AppModel& model, QWidget* parent = nullptr);

  // Refills the menus from the model and shows `shown` of the devices.
  void refresh(std::int64_t shown);
  QComboBox* classMenu() const { return class_; }
  QComboBox* speedMenu() const { return speed_; }
  QCheckBox* favoritesBox() const { return favorites_; }
  QString countText() const;

 private:
  AppModel& model_;
  QComboBox* class_;
  QComboBox* speed_;
  QCheckBox* favorites_;
  QLabel* count_;
  std::vector<std::uint8_t> classes_;  // the class menu's codes
};

class DeviceTableView final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(DeviceTableView)
 public:
  explicit DeviceTableView(AppModel& model, QWidget* parent = nullptr);

  // The table and the empty state are made the first time they are shown
  // or asked for.
  QTableView* table();
  DeviceTableModel* tableModel() const { return rows_; }
  FilterBar* filterBar() const { return bar_; }
  EmptyState* emptyState();
  bool showsEmptyState() const;
  // The registry ID of the selected row.
  std::optional<std::uint64_t> selection() const;
  // The row menu for the row at `index`; nothing on empty space or for a
  // device that has gone. The caller owns the menu.
  QMenu* contextMenu(const QModelIndex& index);
  void open(std::uint64_t registryID);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  // Shows the empty state without devices, else the table.
  void showPage();

  AppModel& model_;
  FilterBar* bar_;
  QStackedWidget* stack_;
  EmptyState* empty_ = nullptr;
  QTableView* table_ = nullptr;
  DeviceTableModel* rows_;
};

// The overview, interfaces and power tabs; each shows one device value.
QWidget* makeOverview(const USBDevice& device, QWidget* parent = nullptr);
QWidget* makeInterfacesView(const USBDevice& device, QWidget* parent = nullptr);
QWidget* makePowerView(const USBDevice& device, QWidget* parent = nullptr);

// One device's detail pane. The chosen tab is the window's setting
// "<window>.deviceTab" (a value naming no tab reads as the overview), so it
// stays when another device is shown in the same window.
class DeviceDetailView final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(DeviceDetailView)
 public:
  // `dialogs` are the window's file panels and alerts, used by the registry
  // and descriptors tabs; they outlive the page.
  DeviceDetailView(AppModel& model, std::uint64_t registryID, std::string windowName, Dialogs& dialogs,
                   QWidget* parent = nullptr);

  device_texts::DeviceTab tab() const { return tab_; }
  SegmentedControl* tabControl() const { return tabs_; }
  // The header (symbol, name, VID:PID, caution, tabs); the name shortened
  // to fit, whole in its tooltip and accessible name.
  QWidget* header() const;
  ElidedLabel* nameLabel() const { return name_; }
  QWidget* content() const { return content_; }
  static std::string settingKey(const std::string& windowName) { return windowName + ".deviceTab"; }

 private:
  void refresh();
  void showTab(device_texts::DeviceTab tab);

  AppModel& model_;
  std::uint64_t registryID_;
  std::string windowName_;
  USBDevice device_;
  device_texts::DeviceTab tab_;
  QLabel* symbol_;
  ElidedLabel* name_;
  PlainLabel* vidPid_;
  QWidget* caution_;
  SegmentedControl* tabs_;
  device_detail::DeviceHeader* header_;
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
  DeviceDescriptorsView* descriptors_ = nullptr;  // the content on the descriptors tab
  Dialogs& dialogs_;
};

}  // namespace pollwick::ui
