#pragma once

// The protocol inspector's left column: which capture the inspector shows
// (the live one or a saved or imported one), which connected device its list
// is narrowed to, which capture sources exist here, and the command discovery
// sessions (a click makes one current and opens the workspace). It keeps no state of
// its own: each action writes a shared value (the Lab's inspector capture,
// the inspector's device filter, the main window's pane) or calls the Lab.
//
// The live row's count follows the live revision; the devices' badges are
// worked out again once a second and when a source starts or stops or the
// device list changes, not at every live revision.

#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QScrollArea>

#include "pollwick/app_inspector/capture_views.hpp"
#include "pollwick/app_inspector/transfer_filter.hpp"
#include "pollwick/core/property.hpp"

class QAbstractButton;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class Badge;
class PlainLabel;

class CaptureSourcesPane : public QScrollArea {
  Q_DECLARE_TR_FUNCTIONS(CaptureSourcesPane)
 public:
  CaptureSourcesPane(AppModel& model, Property<TransferFilter>& filter, QWidget* parent = nullptr);

  // Builds every row anew from the models.
  void rebuild();
  // The live row's texts only (a live revision).
  void refreshLive();
  // The device badges only (the one-second schedule).
  void refreshBadges();

  // The rows, for tests: the live row, the device rows, the capture rows of
  // both sections, the source rows.
  QPushButton* liveRow() const { return live_; }
  const std::vector<QPushButton*>& deviceRows() const { return deviceRows_; }
  const std::vector<QPushButton*>& captureRows() const { return captureRows_; }
  const std::vector<QWidget*>& sourceRows() const { return sourceRows_; }
  const std::vector<QPushButton*>& projectRows() const { return projectRows_; }
  // A saved or imported capture's context menu, as a right click opens it
  // (owned by the pane; the caller shows or deletes it).
  QMenu* captureMenu(const UUID& captureID);
  int badgeRefreshCount() const { return badgeRefreshes_; }

 private:
  QVBoxLayout* section(std::string_view title);
  QPushButton* captureRow(const capture_views::CaptureRow& row);
  void clickDevice(const USBDevice& device);
  void clickProject(const UUID& sessionID);

  AppModel& model_;
  Property<TransferFilter>& filter_;
  QWidget* content_;
  QVBoxLayout* column_;
  QPushButton* live_ = nullptr;
  std::vector<QPushButton*> deviceRows_;
  std::vector<std::pair<std::uint64_t, Badge*>> badges_;
  std::vector<QPushButton*> captureRows_;
  std::vector<QWidget*> sourceRows_;
  std::vector<QPushButton*> projectRows_;
  QTimer* timer_;
  int badgeRefreshes_ = 0;
};

}  // namespace pollwick::ui
