#pragma once

// The signal analyzer pane: the compare form (baseline and action pickers,
// the three steppers, Analyze), the empty state or the result area (notes,
// the five result tabs, the candidates table over the candidate detail with
// its byte grid and comparison) and the add-candidate sheet. The pane owns
// its analysis (analyzer_state.hpp); closing it stops the analysis.

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "pollwick/app_monitor/analyzer_state.hpp"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTableView;
class QVBoxLayout;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class EmptyState;
class PlainLabel;
class SegmentedControl;
class Stepper;

// One result table over the shown report, rows in report order.
class AnalyzerTableModel final : public QAbstractTableModel {
 public:
  AnalyzerTableModel(analyzer::ResultTab table, QObject* parent = nullptr);

  // Both stay owned by the pane; null for no report.
  void setReport(const AnalysisReport* report, const std::set<std::string>* rejected);
  // The candidates' status cells again (the rejected set changed).
  void refreshStatus();
  analyzer::ResultTab table() const { return table_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  analyzer::ResultTab table_;
  const AnalysisReport* report_ = nullptr;
  const std::set<std::string>* rejected_ = nullptr;
};

// The payload bytes of a cluster, one row per sample, under a column header
// and over the byte-behaviour row; painted in one widget.
class ByteGridView final : public QWidget {
 public:
  explicit ByteGridView(analyzer::ByteGridLayout grid, QWidget* parent = nullptr);
  const analyzer::ByteGridLayout& grid() const { return grid_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int labelWidth() const;
  int cellWidth() const;
  int rowHeight() const;

  analyzer::ByteGridLayout grid_;
};

// Adds one candidate to a saved profile as a Candidate command.
class AddCandidateSheet final : public QDialog {
  Q_DECLARE_TR_FUNCTIONS(AddCandidateSheet)
 public:
  AddCandidateSheet(AppModel& model, CorrelationResult candidate, const std::string& deviceKey,
                    QWidget* parent = nullptr);

  QComboBox* profilePicker() const { return profile_; }
  QLineEdit* nameField() const { return name_; }
  QComboBox* categoryPicker() const { return category_; }
  QLineEdit* interfaceField() const { return interface_; }
  QCheckBox* evidenceToggle() const { return evidence_; }
  QPushButton* addButton() const { return add_; }
  const CorrelationResult& candidate() const { return candidate_; }
  // The Add button: closes the sheet once the profile is saved.
  void add();

 private:
  analyzer::AddSheetState form() const;
  void refreshButton();

  AppModel& model_;
  CorrelationResult candidate_;
  std::optional<std::string> refusal_;
  QComboBox* profile_ = nullptr;
  QLineEdit* name_ = nullptr;
  QComboBox* category_ = nullptr;
  QLineEdit* interface_ = nullptr;
  QCheckBox* evidence_ = nullptr;
  QPushButton* add_ = nullptr;
};

class SignalAnalyzerView final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(SignalAnalyzerView)
 public:
  explicit SignalAnalyzerView(AppModel& model, QWidget* parent = nullptr);
  ~SignalAnalyzerView() override;

  analyzer::AnalyzerRunner& runner() { return *runner_; }
  // The Analyze action (its button and Ctrl+R): nothing while one runs.
  void analyze();

  QComboBox* baselinePicker() const { return baseline_; }
  QComboBox* actionPicker() const { return action_; }
  Stepper* beforeStepper() const { return before_; }
  Stepper* afterStepper() const { return after_; }
  Stepper* toleranceStepper() const { return tolerance_; }
  QPushButton* analyzeButton() const { return analyze_; }
  SegmentedControl* tabPicker() const { return tabs_; }
  QTableView* table(analyzer::ResultTab table) const;
  // The detail's parts (null while they are not shown).
  QPushButton* rejectButton() const { return reject_; }
  QPushButton* addButton() const { return add_; }
  ByteGridView* byteGrid() const { return grid_; }
  QComboBox* comparePicker() const { return compare_; }
  AddCandidateSheet* addSheet() const { return sheet_; }
  // Whether the steppers share the pickers' row (the form is wide enough).
  bool formInOneRow() const;
  // Opens the add sheet for the selected candidate (the detail's button).
  void openAddSheet();
  // Shows the runner's state again (the report, the selection, the detail).
  void refresh();

 private:
  void resizeEvent(QResizeEvent* event) override;
  void buildForm(QVBoxLayout* column);
  void arrangeForm();
  void refreshPickers();
  void refreshDetail();
  void selectCandidateRow();
  void stepWindow(bool before, int steps);

  AppModel& model_;
  std::unique_ptr<analyzer::AnalyzerRunner> runner_;
  QComboBox* baseline_ = nullptr;
  QComboBox* action_ = nullptr;
  Stepper* before_ = nullptr;
  Stepper* after_ = nullptr;
  Stepper* tolerance_ = nullptr;
  QPushButton* analyze_ = nullptr;
  QHBoxLayout* firstRow_ = nullptr;
  QHBoxLayout* secondRow_ = nullptr;
  QWidget* steppers_ = nullptr;
  QWidget* divider_ = nullptr;
  QStackedWidget* body_ = nullptr;
  EmptyState* empty_ = nullptr;
  QWidget* notes_ = nullptr;
  QVBoxLayout* notesColumn_ = nullptr;
  SegmentedControl* tabs_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  std::array<QTableView*, analyzer::resultTabCount> tables_{};
  std::array<AnalyzerTableModel*, analyzer::resultTabCount> models_{};
  QScrollArea* detail_ = nullptr;
  QPushButton* reject_ = nullptr;
  QPushButton* add_ = nullptr;
  ByteGridView* grid_ = nullptr;
  QComboBox* compare_ = nullptr;
  QPointer<AddCandidateSheet> sheet_;
};

}  // namespace pollwick::ui
