#pragma once

// The sequence editor, the Test Sequences pane's detail while a sequence is
// selected: the header (name, profile, Stop on Error, limit), the run row
// (device picker, "Run…" or "Running", the File menu), the reason line, the
// gate's refusals, and below them the step list column beside the step
// inspector over the run log. Its rules are sequence_editor.hpp's
// SequenceEditor, which holds the working copy: it is built once per
// selected sequence and saves every change through the Lab. "Run…" asks in
// a window-modal box; only its "Run" starts a run, through Lab::runSequence.

#include <functional>
#include <optional>
#include <string>

#include <QAbstractListModel>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "pollwick/app_control/sequence_editor.hpp"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace pollwick::ui {

class Dialogs;
class RunLogView;
class Stepper;

// The step list: one row per step of the working copy. Rows move by an
// internal drag (moveRows) and go with Delete; every change goes through
// the editor, which saves it.
class StepListModel final : public QAbstractListModel {
 public:
  StepListModel(sequences::SequenceEditor& editor, QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool moveRows(const QModelIndex& sourceParent, int sourceRow, int count, const QModelIndex& destinationParent,
                int destinationChild) override;
  Qt::DropActions supportedDropActions() const override;
  Qt::DropActions supportedDragActions() const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

  const std::vector<sequences::StepRow>& rows() const { return rows_; }
  // Reads the rows again; resets only when their number changed.
  void refresh();

 private:
  sequences::SequenceEditor& editor_;
  std::vector<sequences::StepRow> rows_;
};

// The form of one step: the controls of its kind and "Note", last. Each
// change is handed to `write` at once (millisecond fields when committed).
class StepInspector final : public QWidget {
 public:
  using Write = std::function<void(const TestStep&)>;
  StepInspector(const TestStep& step, const DeviceProfile* profile, Write write, QWidget* parent = nullptr);

 private:
  QLineEdit* millisecondField(std::int64_t value, std::function<void(std::int64_t)> commit);
  void addHelp(QFormLayout* form, std::string_view text, bool alone = false);
  void change(const std::function<void(TestStep&)>& edit);

  TestStep step_;
  Write write_;
};

class SequenceEditorView final : public QWidget {
 public:
  SequenceEditorView(AppModel& model, Dialogs& dialogs, const TestSequence& sequence, QWidget* parent = nullptr);
  ~SequenceEditorView() override;

  sequences::SequenceEditor& editor() { return editor_; }
  StepListModel* steps() const { return steps_; }
  QListView* stepList() const { return stepList_; }
  // The run confirmation on screen, if any.
  QMessageBox* confirmation() const { return confirmation_; }
  void askToRun();
  void exportSequence();
  void addToProject(bool newProject);
  // Redraws from the editor and the model now.
  void refresh();

 private:
  void refreshHeader();
  void refreshRunRow();
  void refreshNotes();
  void refreshSteps();
  void refreshInspector();
  void fillAddStepMenu();
  void selectRow(const std::optional<std::size_t>& row);
  // The Lab's name for this sequence's chosen step (Lab::shownRows).
  std::string shownStepKey() const;

  AppModel& model_;
  Dialogs& dialogs_;
  sequences::SequenceEditor editor_;
  QLineEdit* name_;
  QComboBox* profile_;
  QCheckBox* stopOnError_;
  Stepper* limit_;
  QLabel* limitTitle_;
  QComboBox* device_;
  QPushButton* run_;
  QWidget* running_;
  QWidget* reason_;
  QLabel* reasonText_;
  QWidget* refusals_;
  QLabel* refusalLines_;
  QListView* stepList_;
  StepListModel* steps_;
  std::vector<sequences::StepRow> drawnRows_;  // what each row's widget shows
  QToolButton* duplicate_;
  QToolButton* remove_;
  QWidget* problems_;
  QVBoxLayout* problemLines_;
  QWidget* inspectorHolder_;
  QVBoxLayout* inspectorLayout_;
  QWidget* inspector_ = nullptr;
  std::optional<TestStep> shownStep_;
  const DeviceProfile* shownProfile_ = nullptr;
  bool shownRunning_ = false;
  RunLogView* log_;
  QPointer<QMessageBox> confirmation_;
  bool filling_ = false;
};

// The LED Blink example sheet: a profile, two eligible commands, the wait
// and the cycles; Create builds the sequence, saves it, writes one console
// line, hands it to `created` and closes. Refusals stay in the sheet.
class LEDBlinkSheet final : public QDialog {
 public:
  LEDBlinkSheet(AppModel& model, std::optional<UUID> initialProfileID,
                std::function<void(const TestSequence&)> created, QWidget* parent = nullptr);
  void create();
  void refresh();

 private:
  AppModel& model_;
  std::optional<UUID> initialProfileID_;
  std::function<void(const TestSequence&)> created_;
  sequences::LEDBlinkState state_;
  QVBoxLayout* body_;
  QWidget* content_ = nullptr;
  QPushButton* createButton_;
};

}  // namespace pollwick::ui
