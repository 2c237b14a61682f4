#pragma once

// The sheet in which the user renames, annotates or deletes one marker of
// the live capture: window-modal, 360 wide, "Label" and "Note" fields over a
// working copy, the read-only "Time", and Delete (no confirmation), Cancel
// and Save. Nothing reaches the store before Save or Delete, which act on
// the live capture's marker with the copy's id (monitor_exports.hpp).

#include <QCoreApplication>
#include <QDialog>

#include "pollwick/capture/transfer_event.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace pollwick {
class Lab;
}

namespace pollwick::ui {

class MarkerEditor final : public QDialog {
  Q_DECLARE_TR_FUNCTIONS(MarkerEditor)
 public:
  MarkerEditor(Lab& lab, CaptureMarker marker, QWidget* parent);

  const CaptureMarker& marker() const { return marker_; }
  QLineEdit* labelField() const { return label_; }
  QLineEdit* noteField() const { return note_; }
  QLabel* timeText() const { return time_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* deleteButton() const { return delete_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  Lab& lab_;
  CaptureMarker marker_;
  QLineEdit* label_;
  QLineEdit* note_;
  QLabel* time_;
  QPushButton* delete_;
  QPushButton* cancel_;
  QPushButton* save_;
};

}  // namespace pollwick::ui
