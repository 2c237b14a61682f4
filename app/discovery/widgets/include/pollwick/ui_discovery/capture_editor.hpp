#pragma once

// The capture editor: a popup anchored to its capture row, editing a working
// copy of the capture (label, condition, role, origin, the event time offset
// in the current locale with its 0.05 s stepper, and the target devices of a
// file that holds several); Save puts it into the Lab's current copy of the
// session, Cancel drops it.

#include <memory>

#include <QFrame>

#include "pollwick/app_discovery/capture_editor.hpp"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace pollwick::ui {

class DecimalField;
class Stepper;

class CaptureEditor : public QFrame {
  Q_OBJECT
 public:
  CaptureEditor(Lab& lab, const UUID& sessionID, SessionCapture capture, QWidget* parent = nullptr);
  ~CaptureEditor() override;

  discovery_pane::CaptureEditorForm& form() { return *form_; }
  QLineEdit* labelField() const { return label_; }
  QLineEdit* conditionField() const { return condition_; }
  DecimalField* offsetField() const { return offset_; }
  Stepper* offsetStepper() const { return stepper_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }
  QList<QCheckBox*> targetSwitches() const { return switches_; }

 private:
  void refreshSwitches();

  std::unique_ptr<discovery_pane::CaptureEditorForm> form_;
  QLineEdit* label_ = nullptr;
  QLineEdit* condition_ = nullptr;
  QComboBox* role_ = nullptr;
  QComboBox* origin_ = nullptr;
  DecimalField* offset_ = nullptr;
  Stepper* stepper_ = nullptr;
  QList<QCheckBox*> switches_;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace pollwick::ui
