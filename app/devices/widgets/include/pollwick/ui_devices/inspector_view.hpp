#pragma once

// The main window's inspector pane over the shared application model: the
// descriptor field last chosen in a descriptor view (with its bit fields and
// the USB document that defines the field), else the facts of the selected
// device (or of the device table's chosen row while the table is the pane)
// with its favourite button, else a placeholder. It redraws whenever the selection,
// the inspected field or descriptor, the device list or the favourites
// change, and changes nothing but the favourites.

#include <QCoreApplication>
#include <QScrollArea>

#include "pollwick/app_devices/inspector_column.hpp"

class QPushButton;
class QVBoxLayout;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class InspectorView final : public QScrollArea {
  Q_DECLARE_TR_FUNCTIONS(InspectorView)
 public:
  explicit InspectorView(AppModel& model, QWidget* parent = nullptr);

  ::pollwick::inspector_column::Content content() const { return content_; }
  // The texts shown, top to bottom, for tests.
  QStringList shownTexts() const;
  // "Add Favorite" / "Remove Favorite"; none unless a device is shown.
  QPushButton* favoriteButton() const { return favorite_; }
  int refreshCount() const { return refreshes_; }

 private:
  void refresh();
  void showField(const DescriptorField& field, const ParsedDescriptor* descriptor, QVBoxLayout* column);
  void showDevice(const USBDevice& device, QVBoxLayout* column);

  AppModel& model_;
  ::pollwick::inspector_column::Content content_ = ::pollwick::inspector_column::Content::placeholder;
  QPushButton* favorite_ = nullptr;
  int refreshes_ = 0;
};

}  // namespace pollwick::ui
