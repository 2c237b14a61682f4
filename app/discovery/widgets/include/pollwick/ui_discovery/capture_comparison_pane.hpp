#pragma once

// The Diff tab: two captures of the current session (or stretches of them)
// compared off the main thread. A control bar with the two pickers and
// range fields, "Compare" and "Show unchanged"; then "Choose Two Captures"
// until a result, or the summary and change table over the payload
// differences and endpoints with the two sides' bytes. The pane's state
// starts again when the current session changes; a comparison under way
// when the pane goes still logs its line (the Lab keeps it), and its result
// is dropped here.

#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/capture_diff.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class EmptyState;
class HexView;

class CaptureComparisonPane final : public QWidget {
 public:
  explicit CaptureComparisonPane(AppModel& model, QWidget* parent = nullptr);

  // Chooses the sides as showing the pane does, and compares them when both
  // are set and there is no result yet.
  void prepareOnAppear();
  // The "Compare" button's action.
  void compare();

  QComboBox* pickerA() const { return pickerA_; }
  QComboBox* pickerB() const { return pickerB_; }
  QLineEdit* rangeA() const { return rangeA_; }
  QLineEdit* rangeB() const { return rangeB_; }
  QPushButton* compareButton() const { return compare_; }
  QCheckBox* showUnchangedBox() const { return showSame_; }
  EmptyState* emptyState() const { return empty_; }
  QTableWidget* table() const { return table_; }
  QListWidget* payloadList() const { return list_; }
  QLabel* countsLabel() const { return counts_; }
  QLabel* similarityLabel() const { return similarity_; }
  HexView* hexA() const { return hexA_; }
  HexView* hexB() const { return hexB_; }
  const std::optional<CaptureDiff>& result() const { return diff_; }
  bool running() const { return running_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refreshSession();
  void refreshPickers();
  void refreshControls();
  void showResult();
  void showPayload();
  void apply(CaptureDiff diff);

  AppModel& model_;
  std::optional<UUID> sessionID_;
  std::optional<UUID> a_;
  std::optional<UUID> b_;
  std::optional<CaptureDiff> diff_;
  bool running_ = false;
  std::optional<std::string> selectedPayload_;
  bool filling_ = false;

  QComboBox* pickerA_;
  QComboBox* pickerB_;
  QLineEdit* rangeA_;
  QLineEdit* rangeB_;
  QPushButton* compare_;
  QProgressBar* busy_;
  QCheckBox* showSame_;
  QStackedWidget* stack_;
  EmptyState* empty_;
  QLabel* counts_;
  QLabel* similarity_;
  QTableWidget* table_;
  QListWidget* list_;
  QStackedWidget* detail_;
  QLabel* noPayload_;
  QLabel* headerA_;
  QLabel* headerB_;
  HexView* hexA_;
  HexView* hexB_;
};

}  // namespace pollwick::ui
