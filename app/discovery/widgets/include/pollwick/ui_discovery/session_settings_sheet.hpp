#pragma once

// The sheet that creates a discovery session or edits the current one's
// name, purpose, notes and biometric flag: a window-modal dialog of fixed
// width over the Qt-free form (session_settings.hpp). A new session picks
// what it describes in a device picker ("Not specified", the connected
// devices but hubs, the reference profiles). Create closes the sheet at
// once; the Lab makes the session on the main executor afterwards.

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QDialog>

#include "pollwick/app_discovery/session_settings.hpp"
#include "pollwick/ui_kit/plain_text.hpp"

class QCheckBox;
class QComboBox;
class QDialog;
class QHBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace pollwick::ui {

// A text field that grows with its lines from `minLines` to `maxLines` (the
// sheets' notes); Tab moves on to the next field. One that starts as one
// line holds one line: Return presses the sheet's default button.
QPlainTextEdit* growingField(int minLines, int maxLines, QWidget* parent);
// Makes `field` grow with its text from `minLines` to `maxLines` lines.
void growWithText(QPlainTextEdit* field, int minLines, int maxLines);

// The sheets' bottom row: "Cancel" (never the default; it rejects `sheet`)
// and the confirming button (the default), right-aligned.
struct SheetButtons {
  QHBoxLayout* row;
  QPushButton* cancel;
  QPushButton* commit;
};
SheetButtons sheetButtons(QDialog* sheet, const QString& cancelTitle, const char* cancelName,
                          const QString& commitTitle, const char* commitName);

// A plain-text label that says when it was clicked (the text of a toggle
// that wraps).
class ClickableLabel : public PlainLabel {
  Q_OBJECT
 public:
  using PlainLabel::PlainLabel;

 Q_SIGNALS:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class SessionSettingsSheet : public QDialog {
  Q_DECLARE_TR_FUNCTIONS(SessionSettingsSheet)
 public:
  // No session: create one; otherwise edit that session.
  SessionSettingsSheet(AppModel& model, std::optional<DiscoverySession> session, QWidget* parent = nullptr);
  ~SessionSettingsSheet() override;

  discovery_pane::SessionSettingsForm& form() { return *form_; }
  QLineEdit* nameField() const { return name_; }
  QComboBox* devicePicker() const { return picker_; }  // null when editing
  QCheckBox* biometricToggle() const { return biometric_; }
  QPushButton* commitButton() const { return commit_; }

 private:
  void refreshCommit();
  void commit();

  std::unique_ptr<discovery_pane::SessionSettingsForm> form_;
  QLineEdit* name_;
  QComboBox* picker_ = nullptr;
  QPlainTextEdit* purpose_;
  QPlainTextEdit* notes_;
  QCheckBox* biometric_;
  QPushButton* commit_;
};

}  // namespace pollwick::ui
