#pragma once

// One stored test run (the "Test Run" facts, the legacy note, "Files and
// Reports" and the run's log below), and one history entry whose stored run
// is gone (its summary only). Both are drawn from the value they are given
// and keep nothing else.

#include <QWidget>

#include "pollwick/app_lab/stored_test_run.hpp"
#include "pollwick/automation/test_execution_history.hpp"

class QPushButton;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class Dialogs;
class RunLogView;

class RunDetailView final : public QWidget {
 public:
  RunDetailView(AppModel& model, Dialogs& dialogs, StoredTestRun run, QWidget* parent = nullptr);

  const StoredTestRun& run() const { return run_; }
  RunLogView* log() const { return log_; }

  // The actions of the buttons.
  void saveResultFile();
  // Leaves for the report studio with this run's test execution report
  // chosen; writes nothing.
  void openTestExecutionReport();
  void saveTextSummary();
  void addToProject(bool newProject);

 private:
  AppModel& model_;
  Dialogs& dialogs_;
  StoredTestRun run_;
  RunLogView* log_;
};

class HistoryEntryView final : public QWidget {
 public:
  explicit HistoryEntryView(TestExecutionHistory::Entry entry, QWidget* parent = nullptr);
  const TestExecutionHistory::Entry& entry() const { return entry_; }

 private:
  TestExecutionHistory::Entry entry_;
};

}  // namespace pollwick::ui
