#pragma once

// The "Capture Status" pane: every connected device with its capture
// condition and the pipeline's counters on the left, one device's capture
// detail on the right (its ladder, facts and controls, and one block per
// capture source), and the confirmation through which the user allows the
// recording of a device's payload bytes.
//
// Everything is worked out again at each refresh: once a second, and at once
// when a source starts or stops or the device list changes. The clicked row
// is the pane's only memory; an unplugged selection falls back to the Lab's
// suggested device without selecting a row.

#include <functional>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QWidget>

#include "pollwick/app_inspector/capture_views.hpp"

class QCheckBox;
class QLabel;
class QListWidget;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class Badge;
class Dialogs;
class EmptyState;
class ElidedLabel;
class PlainLabel;
class SourcesMenu;

// One device's capture detail. `allow` asks the pane for the payload
// consent of the device.
class DeviceCaptureDetail : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(DeviceCaptureDetail)
 public:
  DeviceCaptureDetail(AppModel& model, Dialogs& dialogs, std::function<void(const USBDevice&)> allow,
                      QWidget* parent = nullptr);

  // Diagnoses the device again and shows it; the blocks are built anew only
  // when what they show changed.
  void show(const USBDevice& device);
  const std::optional<USBDevice>& device() const { return device_; }

  ElidedLabel* titleLabel() const { return title_; }
  Badge* badge() const { return badge_; }
  SourcesMenu* menu() const { return menu_; }
  PlainLabel* lastEventTime() const { return lastEvent_; }
  PlainLabel* payloadText() const { return payload_; }
  QPushButton* allowButton() const { return allow_; }
  QPushButton* turnOffButton() const { return turnOff_; }
  QCheckBox* biometricToggle() const { return biometric_; }
  QWidget* listenAccessRow() const { return accessRow_; }
  PlainLabel* listenAccessText() const { return access_; }
  QWidget* ladder() const { return ladder_; }
  QWidget* sources() const { return sources_; }

 private:
  void rebuildLadder(const DeviceCaptureDiagnosis& diagnosis);
  void rebuildSources(const DeviceCaptureDiagnosis& diagnosis);
  void requestAccess();

  AppModel& model_;
  Dialogs& dialogs_;
  std::function<void(const USBDevice&)> onAllow_;
  std::optional<USBDevice> device_;
  std::optional<DeviceCaptureDiagnosis> shown_;

  ElidedLabel* title_;
  Badge* badge_;
  SourcesMenu* menu_;
  PlainLabel* summary_;
  QWidget* ladder_;
  PlainLabel* lastEvent_;
  PlainLabel* payload_;
  QPushButton* allow_;
  QPushButton* turnOff_;
  QCheckBox* biometric_;
  QWidget* accessLabel_;
  QWidget* accessRow_;
  PlainLabel* access_;
  QWidget* sources_;
  QVBoxLayout* sourcesLayout_;
};

class CaptureStatusView : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(CaptureStatusView)
 public:
  CaptureStatusView(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);

  void refresh();
  // Opens the payload consent for the device (the detail's "Allow…").
  void askToRecordPayloads(const USBDevice& device);

  std::optional<std::uint64_t> selectedDevice() const { return selected_; }
  const std::optional<USBDevice>& optInTarget() const { return optInTarget_; }
  QListWidget* deviceList() const { return list_; }
  PlainLabel* noDevicesLabel() const { return none_; }
  QWidget* pipeline() const { return pipeline_; }
  DeviceCaptureDetail* detail() const { return detail_; }
  EmptyState* emptyState() const { return empty_; }
  QStackedWidget* detailArea() const { return right_; }
  QMessageBox* consent() const { return consent_; }
  int refreshCount() const { return refreshes_; }

 private:
  AppModel& model_;
  std::optional<std::uint64_t> selected_;
  std::optional<USBDevice> optInTarget_;
  std::vector<std::uint64_t> rowIDs_;
  std::vector<Badge*> rowBadges_;
  int refreshes_ = 0;

  QListWidget* list_;
  PlainLabel* none_;
  QWidget* pipeline_;
  std::vector<PlainLabel*> pipelineValues_;
  QStackedWidget* right_;
  QScrollArea* detailScroll_;
  DeviceCaptureDetail* detail_;
  EmptyState* empty_;
  QMessageBox* consent_ = nullptr;
  QTimer* timer_;
};

}  // namespace pollwick::ui
