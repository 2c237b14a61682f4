#pragma once

// The main window's sidebar: one list of every workspace pane in fixed
// sections (with the capture and open-project indicators), then the
// connected devices (or "None"), then the newest eight connection records.
// Choosing a row stores its selection in the application model; device rows
// carry the favourite star and a menu that adds or removes the favourite.
// It refreshes once per turn in which a field it shows changed.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QWidget>

#include "pollwick/app_shell/connection_history.hpp"
#include "pollwick/app_shell/workspace_selection.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

class QListWidget;
class QListWidgetItem;
class QMenu;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class Navigator final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(Navigator)
 public:
  // Item data roles: the row's selection kind and registry ID (selectable
  // rows only), and what the row is.
  static constexpr int kindRole = Qt::UserRole + 1;
  static constexpr int registryIDRole = Qt::UserRole + 2;
  static constexpr int rowRole = Qt::UserRole + 3;
  enum class Row { header, pane, device, none, history };

  explicit Navigator(AppModel& model, QWidget* parent = nullptr);

  QListWidget* list() const { return list_; }
  // The first item of that kind of row whose title is `title` (for a device
  // or history row: its first line).
  QListWidgetItem* item(Row row, const QString& title) const;
  // The selection a row stands for; nothing for headers, "None" and history.
  static std::optional<WorkspaceSelection> selectionOf(const QListWidgetItem* item);
  // The row's menu: for a device row, the favourite's item; else nothing.
  // The caller owns the menu.
  QMenu* contextMenu(QListWidgetItem* item);
  // Whether the indicator of the pane row `kind` shows.
  bool indicatorShown(WorkspaceSelection::Kind kind) const;
  int refreshCount() const { return refreshes_; }
  // How many refreshes made the device and history rows again (only those
  // in which the devices, the favourites or the newest records changed).
  int rebuildCount() const { return rebuilds_; }

 private:
  void buildFixedRows();
  void refresh();
  void rebuildDynamicRows(std::vector<ConnectionRecord> recent);
  void addHeader(const QString& text);
  void showIndicator(QListWidgetItem* row, bool shown);
  void syncSelection();
  void choose();

  AppModel& model_;
  QListWidget* list_;
  int fixedRows_ = 0;
  // The pane rows with an indicator.
  QListWidgetItem* captureRow_ = nullptr;
  QListWidgetItem* projectRow_ = nullptr;
  QListWidgetItem* remoteLabRow_ = nullptr;
  bool syncing_ = false;
  int refreshes_ = 0;
  int rebuilds_ = 0;
  // What the dynamic rows show now.
  std::optional<std::vector<USBDevice>> shownDevices_;
  std::set<std::string> shownFavorites_;
  std::vector<ConnectionRecord> shownRecent_;
};

}  // namespace pollwick::ui
