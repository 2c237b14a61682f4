#pragma once

// The capture sources' shared controls: the condition badge, the sources
// menu (where the user starts and stops every device's HID listener and
// interface claims) and the no-capture banner. The live monitor, the
// capture status pane and its device detail each hold their own menu.

#include <memory>
#include <optional>
#include <utility>

#include <functional>

#include <QCoreApplication>
#include <QMessageBox>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include "pollwick/app_inspector/capture_views.hpp"
#include "pollwick/ui_shell/condition_badge.hpp"

class QMenu;
class QVBoxLayout;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class Badge;
class PlainLabel;


// A window-modal plain-text confirmation opened with open(): its confirming
// button, then "Cancel" (the default, and Escape). `done` hears whether it
// was confirmed.
struct Confirmation {
  const char* objectName;
  QMessageBox::Icon icon;
  QString title;  // the window's title; may be empty
  QString text;
  QString message;
  QString confirm;
  const char* confirmName;
  const char* cancelName;
};
QMessageBox* openConfirmation(QWidget* parent, const Confirmation& confirmation, std::function<void(bool)> done);

// Shows "Capture Status" in the main window (nothing when it already does).
void openCaptureStatus(AppModel& model);

class SourcesMenu : public QToolButton {
  Q_DECLARE_TR_FUNCTIONS(SourcesMenu)
 public:
  explicit SourcesMenu(AppModel& model, QWidget* parent = nullptr);

  // The menu's entries from the device list and the Lab's maps now.
  void rebuild();
  QMenu* sourcesMenu() const { return menu_; }
  // The device and interface whose claim waits for (or last had) the
  // user's confirmation; the open confirmation.
  const std::optional<std::pair<USBDevice, USBInterfaceInfo>>& claimTarget() const { return claimTarget_; }
  QMessageBox* claimConfirmation() const { return confirmation_; }

 private:
  void refreshLabel();
  void askToClaim(const USBDevice& device, const USBInterfaceInfo& interface);

  AppModel& model_;
  QMenu* menu_;
  std::optional<std::pair<USBDevice, USBInterfaceInfo>> claimTarget_;
  QMessageBox* confirmation_ = nullptr;
};

// The notice over an empty monitor: why nothing arrives, the first devices'
// capture conditions, and the ways out.
class NoCaptureBanner : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(NoCaptureBanner)
 public:
  explicit NoCaptureBanner(AppModel& model, QWidget* parent = nullptr);

  void refresh();
  PlainLabel* headline() const { return headline_; }
  PlainLabel* explanation() const { return explanation_; }
  QWidget* deviceRows() const { return rows_; }
  SourcesMenu* menu() const { return menu_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppModel& model_;
  PlainLabel* headline_;
  PlainLabel* explanation_;
  QWidget* rows_;
  QVBoxLayout* rowsLayout_;
  SourcesMenu* menu_;
  // The texts last shown, headline first.
  QStringList shown_;
};

}  // namespace pollwick::ui
