#pragma once

// The toolkit pages. Each keeps only its view-local state, reads the
// application model and the Lab, and rebuilds what it shows when that state
// or what it reads changes (never on paint):
//  - SDKGeneratorView: profile, target and platform pickers, the generated
//    source (read-only, monospaced, unwrapped) or "Not Generated" with its
//    reasons, Copy and Save… only on success, and the settings form;
//  - ExtensionsView: the Installed, Available and Updates segments, the
//    safe-mode banner, the module and package list with its switches and
//    the detail of the selected one, Reload, Import and Uninstall;
//  - BiometricToolkitView: the device picker and the checklist of one
//    device with its five sections.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "pollwick/app_toolkit/sdk_page.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

class QComboBox;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class Dialogs;
class SegmentedControl;

class SDKGeneratorView final : public QWidget {
 public:
  SDKGeneratorView(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);

  const ::pollwick::toolkit::SDKPageState& state() const { return state_; }
  // The outcome shown now (none without a profile).
  const std::optional<::pollwick::toolkit::SDKOutcome>& outcome() const { return outcome_; }
  // Where the listed profiles come from (::pollwick::toolkit::sdkProfiles of the Lab
  // unless replaced); the page is drawn again.
  void setProfileSource(std::function<std::vector<DeviceProfile>()> source);

 private:
  void refresh();
  void fillHeader(const std::vector<DeviceProfile>& profiles, const DeviceProfile* current);
  QWidget* makeOutput();
  QWidget* makeSettings(const DeviceProfile& profile);
  void copySource();
  void saveSource();

  AppModel& model_;
  Dialogs& dialogs_;
  ::pollwick::toolkit::SDKPageState state_;
  std::function<std::vector<DeviceProfile>()> profileSource_;
  std::optional<::pollwick::toolkit::SDKOutcome> outcome_;
  std::optional<DeviceProfile> profile_;
  QComboBox* profilePicker_;
  QComboBox* targetPicker_;
  QComboBox* platformPicker_;
  QLabel* iPadOSLabel_;
  QPushButton* copy_;
  QPushButton* save_;
  QVBoxLayout* body_;
  QWidget* content_ = nullptr;
};

class ExtensionsView final : public QWidget {
 public:
  ExtensionsView(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);

  int tab() const { return tab_; }
  void setTab(int tab);
  const std::optional<std::string>& selected() const { return selected_; }
  void select(std::optional<std::string> key);
  // The detail's "Uninstall…": asks, then moves the package to the Trash.
  void uninstall(const std::string& id);

 private:
  void refresh();
  QWidget* makeInstalled();
  QWidget* makeAvailable();
  QWidget* makeDetail();
  // What the Installed list shows, as one text: the list is made again
  // only when it changes (a reload that changes no row keeps it).
  std::string installedListKey() const;
  void importPackage();

  AppModel& model_;
  Dialogs& dialogs_;
  int tab_ = 0;
  std::optional<std::string> selected_;
  SegmentedControl* segments_;
  QLabel* banner_;
  QVBoxLayout* body_;
  QWidget* content_ = nullptr;
  std::string shownListKey_;
  bool detailEmpty_ = false;  // the detail shows "Select an Extension"
};

class BiometricToolkitView final : public QWidget {
 public:
  BiometricToolkitView(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);

  const std::optional<std::uint64_t>& deviceID() const { return deviceID_; }
  void pickDevice(std::optional<std::uint64_t> id);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void loadCachedDescriptorsWhenShown();
  QWidget* makeChecklist(const USBDevice& device);
  void exportReport(const USBDevice& device);
  void confirmDelete(const USBDevice& device);

  AppModel& model_;
  Dialogs& dialogs_;
  std::optional<std::uint64_t> deviceID_;
  QComboBox* picker_;
  QCheckBox* biometric_;
  QVBoxLayout* body_;
  QWidget* content_ = nullptr;
  bool cachedPending_ = true;  // the shown device's cached descriptors wait for the page to show
};

}  // namespace pollwick::ui
