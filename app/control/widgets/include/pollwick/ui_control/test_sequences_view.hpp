#pragma once

// The Test Sequences pane: a top bar with the running sequence (and whether
// its device is still there), "Import Sequence…" and Emergency Stop
// (Ctrl+., never disabled); the sidebar with Sequences, Results and History
// and its New and delete buttons; the detail of the selection (a stored
// run, a history entry, the sequence editor, or the placeholder), the LED
// Blink example sheet (the lightbulb button); and the operator question of a
// running sequence as a window-modal sheet. Its rules are the Qt-free
// test_sequences.hpp; every change goes through the Lab.
//
// Dismissing the question (Escape, closing it) is an emergency stop: the
// run must not wait for an answer nobody can give any more. A question the
// model takes away (answered, timed out, replaced, stopped) stops nothing.

#include <optional>

#include <QPointer>
#include <QWidget>

#include "pollwick/app_control/test_sequences.hpp"
#include "pollwick/app_lab/pending_confirmation.hpp"

class QDialog;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class Dialogs;
class FailureBanner;

class TestSequencesView final : public QWidget {
 public:
  TestSequencesView(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);
  ~TestSequencesView() override;

  const std::optional<sequences::TestAutomationItem>& selection() const { return selection_; }
  void select(const std::optional<sequences::TestAutomationItem>& item);
  // The detail area's current widget.
  QWidget* detail() const;
  QListWidget* list() const { return list_; }
  // Why files chosen by "Import…" didn't read, one line each, under the
  // tool bar until dismissed or the next import.
  FailureBanner* importFailure() const { return importFailure_; }
  // The operator question on screen, if any.
  QDialog* question() const;

  // Redraws from the model now (normally once per turn of changes).
  void refresh();

 private:
  void refreshList();
  void refreshTopBar();
  void refreshDetail();
  void refreshQuestion();
  void showQuestion(const PendingConfirmation& question);
  void closeQuestion();
  void answer(bool yes);
  void importFiles();
  void fillNewMenu();
  void openLEDBlink();

  AppModel& model_;
  Dialogs& dialogs_;
  std::optional<sequences::TestAutomationItem> selection_;
  QProgressBar* spinner_;
  QLabel* status_;
  QWidget* disconnected_;
  QPushButton* emergencyStop_;
  FailureBanner* importFailure_;
  QListWidget* list_;
  QToolButton* newButton_;
  QToolButton* deleteButton_;
  QStackedWidget* details_;
  QWidget* placeholder_;
  QWidget* shownDetail_ = nullptr;
  std::optional<sequences::TestAutomationItem> shownItem_;
  sequences::Detail::Kind shownKind_ = sequences::Detail::Kind::placeholder;
  QPointer<QDialog> question_;
  std::optional<PendingConfirmation> shownQuestion_;
  bool filling_ = false;
};

}  // namespace pollwick::ui
