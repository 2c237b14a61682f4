#pragma once

// The window-modal sheet that adds an observation to a discovery session or
// edits one: the capture, the baseline warning, the kind, the name, the
// time and correction in the current locale, the note, and Add or Save.

#include <memory>
#include <optional>

#include <QDialog>

#include "pollwick/app_discovery/observation_form.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace pollwick::ui {

class DecimalField;
class Stepper;

class ObservationSheet : public QDialog {
  Q_OBJECT
 public:
  ObservationSheet(Lab& lab, DiscoverySession session, const discovery_pane::ObservationDraft& draft,
                   std::optional<ObservationEvent> editing, QWidget* parent = nullptr);
  ~ObservationSheet() override;

  discovery_pane::ObservationForm& form() { return *form_; }
  QComboBox* capturePicker() const { return capture_; }
  QComboBox* kindPicker() const { return kind_; }
  QLineEdit* nameField() const { return name_; }
  DecimalField* timeField() const { return time_; }
  DecimalField* correctionField() const { return correction_; }
  Stepper* correctionStepper() const { return stepper_; }
  QWidget* baselineWarning() const { return warning_; }
  QPushButton* commitButton() const { return commit_; }

 private:
  void refresh();

  std::unique_ptr<discovery_pane::ObservationForm> form_;
  QComboBox* capture_ = nullptr;
  QWidget* warning_ = nullptr;
  QComboBox* kind_ = nullptr;
  QLineEdit* name_ = nullptr;
  DecimalField* time_ = nullptr;
  DecimalField* correction_ = nullptr;
  Stepper* stepper_ = nullptr;
  QPlainTextEdit* note_ = nullptr;
  QPushButton* commit_ = nullptr;
};

}  // namespace pollwick::ui
