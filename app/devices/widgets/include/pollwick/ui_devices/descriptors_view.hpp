#pragma once

// A device's descriptors tab: a toolbar (the buffer picker, a progress
// indicator while a descriptor job runs, "Read from Device…" and the export
// menu) over the chosen buffer in the descriptor workspace, or the loading
// or empty state. Every device access goes through the application model's
// two descriptor jobs: the cached read starts when the tab is built, the
// read from the device only after the user confirms it. A read from the
// device that fails says why in a banner under the toolbar, until the next
// read or a dismissal.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QWidget>

#include "pollwick/usb_devices/usb_device.hpp"

class QAction;
class QComboBox;
class QMessageBox;
class QProgressBar;
class QStackedWidget;
class QToolButton;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class DescriptorWorkspace;
class Dialogs;
class EmptyState;
class FailureBanner;

class DeviceDescriptorsView final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(DeviceDescriptorsView)
 public:
  // Without `dialogs` the real file panels and alerts are used.
  DeviceDescriptorsView(AppModel& model, USBDevice device, Dialogs* dialogs = nullptr, QWidget* parent = nullptr);

  // A new value of the same device; the tab keeps its choice.
  void setDevice(USBDevice device);
  void setDialogs(Dialogs* dialogs);

  // Shows the read confirmation (window-modal; Escape cancels).
  void askToRead();
  void exportRawBytes();
  void copyAsHex();

  QComboBox* picker() const { return picker_; }
  QToolButton* readButton() const { return read_; }
  QToolButton* exportButton() const { return export_; }
  QAction* exportRawAction() const { return exportRaw_; }
  QAction* copyHexAction() const { return copyHex_; }
  QProgressBar* progress() const { return progress_; }
  DescriptorWorkspace* workspace() const { return workspace_; }
  EmptyState* emptyState() const { return empty_; }
  QWidget* loading() const { return loading_; }
  QWidget* shownContent() const;
  QMessageBox* confirmation() const { return confirmation_; }
  FailureBanner* readFailure() const { return readFailure_; }
  const std::optional<std::string>& selectedBlobID() const { return selectedBlobID_; }

 private:
  void refresh();
  const DescriptorBlob* chosen() const;
  // The errors the read from the device added after the `before` stored.
  void showReadFailure(std::size_t before);

  AppModel& model_;
  USBDevice device_;
  Dialogs* dialogs_;
  std::optional<std::string> selectedBlobID_;
  std::vector<std::string> pickerIDs_;

  QComboBox* picker_;
  QProgressBar* progress_;
  QToolButton* read_;
  QToolButton* export_;
  QAction* exportRaw_;
  QAction* copyHex_;
  FailureBanner* readFailure_;
  QStackedWidget* stack_;
  QWidget* loading_;
  EmptyState* empty_;
  DescriptorWorkspace* workspace_ = nullptr;
  QMessageBox* confirmation_ = nullptr;
};

}  // namespace pollwick::ui
