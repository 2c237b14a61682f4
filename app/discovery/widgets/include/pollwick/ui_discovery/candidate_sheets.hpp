#pragma once

// The candidate inspector's window-modal sheets: the decision sheet (Mark
// Manually Verified or Reject, with basis, reference and note) and the
// register-as-command sheet (profile, name, category, safety class, notes,
// expected response and time-out; a refusal is a sentence in red, the
// profile unchanged). Both work on copies of the session and candidate
// taken when they open.

#include <memory>

#include <QCoreApplication>
#include <QDialog>

#include "pollwick/app_discovery/candidate_sheets.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class PlainLabel;
class Stepper;

class DecisionSheet final : public QDialog {
  Q_DECLARE_TR_FUNCTIONS(DecisionSheet)
 public:
  DecisionSheet(AppModel& model, DiscoverySession session, CommandCandidate candidate, CandidateStatus status,
                QWidget* parent = nullptr);
  CandidateStatus status() const { return status_; }
  QComboBox* basisPicker() const { return basis_; }
  QLineEdit* referenceField() const { return reference_; }
  QPlainTextEdit* noteField() const { return note_; }
  PlainLabel* errorLabel() const { return error_; }
  QPushButton* commitButton() const { return commit_; }
  void save();

 private:
  AppModel& model_;
  DiscoverySession session_;
  CommandCandidate candidate_;
  CandidateStatus status_;
  QComboBox* basis_ = nullptr;
  QLineEdit* reference_ = nullptr;
  QPlainTextEdit* note_ = nullptr;
  PlainLabel* error_ = nullptr;
  QPushButton* commit_ = nullptr;
};

class RegisterCommandSheet final : public QDialog {
  Q_DECLARE_TR_FUNCTIONS(RegisterCommandSheet)
 public:
  RegisterCommandSheet(AppModel& model, DiscoverySession session, CommandCandidate candidate,
                       QWidget* parent = nullptr);
  ~RegisterCommandSheet() override;

  const discovery_pane::RegisterForm& form() const { return form_; }
  QComboBox* profilePicker() const { return profile_; }
  QPushButton* copyButton() const { return copy_; }
  QLineEdit* nameField() const { return name_; }
  QComboBox* categoryPicker() const { return category_; }
  QComboBox* safetyPicker() const { return safety_; }
  QCheckBox* responseToggle() const { return response_; }
  Stepper* timeoutStepper() const { return timeout_; }
  PlainLabel* errorLabel() const { return error_; }
  QPushButton* commitButton() const { return commit_; }
  void save();

 private:
  void refreshProfiles();
  void refreshState();

  AppModel& model_;
  DiscoverySession session_;
  CommandCandidate candidate_;
  discovery_pane::RegisterForm form_;
  QComboBox* profile_ = nullptr;
  QPushButton* copy_ = nullptr;
  QLineEdit* name_ = nullptr;
  QComboBox* category_ = nullptr;
  QWidget* illumination_ = nullptr;
  QComboBox* safety_ = nullptr;
  QPlainTextEdit* notes_ = nullptr;
  QCheckBox* response_ = nullptr;
  Stepper* timeout_ = nullptr;
  PlainLabel* error_ = nullptr;
  QPushButton* commit_ = nullptr;
  bool filling_ = false;
};

}  // namespace pollwick::ui
