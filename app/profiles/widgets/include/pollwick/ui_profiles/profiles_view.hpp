#pragma once

// The Device Profiles page: the library's list in three sections (My
// Profiles; Built-in References (read-only); From Extensions (read-only),
// shown while an enabled extension has profiles), its bottom bar (new from a
// connected device or empty, import, export, delete) and the selected
// profile's editor. The page keeps no copy of a profile: every refresh reads
// the Lab's library, its built-in and extension profiles (the extension
// registry is not observable, so the page watches `extensionsRevision`).

#include <optional>
#include <string>

#include <QWidget>

#include "pollwick/core/uuid.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

class QListWidget;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class Dialogs;
class FailureBanner;
class ProfileEditor;

class ProfilesView final : public QWidget {
 public:
  ProfilesView(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);

  const std::optional<UUID>& selectedID() const { return selectedID_; }
  // Selects the profile with the id (its first row), or nothing.
  void select(const std::optional<UUID>& id);

  // The bottom bar's actions.
  void makeEmptyProfile();
  // Makes a profile from the connected device; it is saved with "Created"
  // when the Lab has drafted it, also after the page has gone, and selected
  // while the page lives.
  void makeProfileFromDevice(const USBDevice& device);
  void importProfile();
  void exportProfile();
  void deleteProfile();

  // The editor shown, or none (the empty state).
  ProfileEditor* editor() const { return editor_; }
  QListWidget* list() const { return list_; }
  QMenu* newMenu() const { return newMenu_; }
  // Why the file chosen by Import didn't read, over the list until
  // dismissed or the next import.
  FailureBanner* importFailure() const { return importFailure_; }
  // Reads the Lab again now (a change notification does so on the next turn).
  void refresh();

 private:
  void fillList();
  // The bar's buttons and the detail, for the selection as it is.
  void refreshDetail();
  void fillNewMenu();
  void showDetail();

  AppModel& model_;
  Dialogs& dialogs_;
  std::optional<UUID> selectedID_;
  std::string detailKey_ = "-";
  bool filling_ = false;
  QListWidget* list_;
  FailureBanner* importFailure_;
  QToolButton* new_;
  QMenu* newMenu_;
  QToolButton* import_;
  QToolButton* export_;
  QToolButton* delete_;
  QVBoxLayout* detailLayout_;
  QWidget* detail_ = nullptr;
  ProfileEditor* editor_ = nullptr;
};

}  // namespace pollwick::ui
