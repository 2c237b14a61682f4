#pragma once

// The Candidates tab: the current session's latest candidates with a
// minimum-confidence picker and "Hide Rejected", the badges painted by a
// delegate; before an analysis, "Not Analyzed Yet" with "Run Analysis". The
// selected row is `Lab.discoveryCandidate`, by id: only the user's choice
// changes it, never a filter or a new report.

#include <string>
#include <vector>

#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include "pollwick/discovery_sessions/candidate_records.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class EmptyState;
class CandidateTableModel;

class CandidateTable final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(CandidateTable)
 public:
  explicit CandidateTable(AppModel& model, QWidget* parent = nullptr);
  ~CandidateTable() override;

  QTableView* table() const { return table_; }
  QComboBox* minimumPicker() const { return minimum_; }
  QCheckBox* hideRejectedBox() const { return hideRejected_; }
  QLabel* summary() const { return summary_; }
  EmptyState* notAnalyzed() const { return empty_; }
  QPushButton* runButton() const { return run_; }
  // The ids of the rows, in order.
  std::vector<std::string> shownIDs() const;

 private:
  void refresh();
  void refilter();
  void showSelection();

  AppModel& model_;
  QStackedWidget* stack_ = nullptr;
  EmptyState* empty_ = nullptr;
  QPushButton* run_ = nullptr;
  QWidget* content_ = nullptr;
  QComboBox* minimum_ = nullptr;
  QCheckBox* hideRejected_ = nullptr;
  QLabel* summary_ = nullptr;
  QTableView* table_ = nullptr;
  CandidateTableModel* rows_ = nullptr;
  QString analyzedAt_;
  bool selecting_ = false;
};

}  // namespace pollwick::ui
