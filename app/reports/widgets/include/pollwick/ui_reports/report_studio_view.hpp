#pragma once

// The Report Studio page: on the left a form (the report type and its
// source, the author's additions, the page size, "Build Report" with its
// busy bar and error, and the export section once a report is built); on
// the right the PDF preview under "<n> pages · <size>", or "No Report".
// The page keeps nothing of its own: it shows and edits `Lab::reports`, so
// leaving it keeps the choices, a build or render in progress and the
// built report. A request another page left is applied when the page
// comes on screen.

#include <QWidget>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace pollwick {
class AppModel;
class ReportStudioState;
}  // namespace pollwick

namespace pollwick::ui {

class Dialogs;
class ElidedLabel;
class ReportPDFPreview;
class SegmentedControl;

class ReportStudioView final : public QWidget {
 public:
  ReportStudioView(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);

  // Where the export section stands (under the build row); shown only while
  // a report is built.
  QWidget* exportSlot() const { return exportSlot_; }

  // Draws the preview's header again (its page count is cached per report
  // and page size).
  void refreshHeader();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refreshSource();
  void refreshPage();
  void openSnapshots();

  AppModel& model_;
  Dialogs& dialogs_;
  ReportStudioState& state_;
  QComboBox* kind_;
  QLabel* kindDescription_;
  QVBoxLayout* sourceColumn_;
  QWidget* source_ = nullptr;
  QPlainTextEdit* conditions_;
  QPlainTextEdit* limitations_;
  SegmentedControl* pageSize_;
  QPushButton* build_;
  QProgressBar* busy_;
  QVBoxLayout* errorRow_;
  QWidget* error_ = nullptr;
  QWidget* exportSlot_;
  QStackedWidget* preview_;
  ElidedLabel* reportTitle_;
  QLabel* pages_;
  ReportPDFPreview* pdf_;
};

}  // namespace pollwick::ui
