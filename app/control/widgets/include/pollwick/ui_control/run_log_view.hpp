#pragma once

// The lines of a test run's log under the title "Run Log": time since the
// start ("%8.3f"), step ("#<n>"), level in capitals coloured by level, and
// the message as it is. Lines that extend the shown log are inserted as
// rows (no reset); the list scrolls to its last row only when the number of
// lines changes, never when it is first shown.

#include <vector>

#include <QWidget>

#include "pollwick/automation/test_run_result.hpp"

class QAbstractItemModel;
class QTableView;

namespace pollwick::ui {

class RunLogModel;

class RunLogView final : public QWidget {
 public:
  explicit RunLogView(std::vector<TestLogEntry> entries = {}, QWidget* parent = nullptr);
  ~RunLogView() override;

  // Shows `entries`: the lines past the shown ones are appended when the
  // shown lines begin them, anything else replaces the list.
  void setEntries(const std::vector<TestLogEntry>& entries);
  // Appends one line.
  void append(const TestLogEntry& entry);

  QTableView* table() const { return table_; }
  QAbstractItemModel* model() const;

 private:
  void followEnd();

  RunLogModel* model_;
  QTableView* table_;
};

}  // namespace pollwick::ui
