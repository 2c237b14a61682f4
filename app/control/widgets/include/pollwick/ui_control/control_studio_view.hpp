#pragma once

// The Device Control Studio pane: the Device and Profile pickers with Stop
// Test, then "No USB Devices", "Device Disconnected", "Not Configured" (with
// "Create Profile from Device"), or the gate summary, the LED test status,
// the feature and diagnostics panels beside the control log. The state and
// every send are the Qt-free ControlStudio's; the confirmation is a
// window-modal question opened once per device and launch.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <QPointer>
#include <QWidget>

#include "pollwick/core/uuid.hpp"

class QComboBox;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace pollwick {
class AppModel;
class ControlStudio;
}  // namespace pollwick

namespace pollwick::ui {

class ControlLogView;
struct BlinkValues;
class EmptyState;

class ControlStudioView final : public QWidget {
 public:
  explicit ControlStudioView(AppModel& model, QWidget* parent = nullptr);
  ~ControlStudioView() override;

  ControlStudio& studio() const { return *studio_; }
  ControlLogView* log() const { return log_; }
  // The open confirmation, if any.
  QMessageBox* confirmation() const;

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();
  void refreshPickers();
  void refreshPanels();
  void showConfirmation();

  AppModel& model_;
  std::unique_ptr<ControlStudio> studio_;
  QComboBox* devicePicker_;
  QComboBox* profilePicker_;
  QPushButton* stopButton_;
  QStackedWidget* body_;
  EmptyState* noDevice_;
  EmptyState* disconnected_;
  EmptyState* notConfigured_;
  QWidget* configured_;
  QVBoxLayout* panels_;
  ControlLogView* log_;
  QPointer<QMessageBox> confirmation_;
  bool refreshing_ = false;
  std::optional<std::pair<std::uint64_t, UUID>> shownPanels_;
  std::map<UUID, std::shared_ptr<BlinkValues>> blinkValues_;
};

}  // namespace pollwick::ui
