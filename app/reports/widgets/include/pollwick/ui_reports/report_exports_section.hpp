#pragma once

// The "Export" section of the report studio's form: the built report as a
// single file (PDF, HTML, Markdown, JSON) through a save panel, its CSV
// tables (one through a save panel, several into a chosen folder), its chart
// images (always into a folder), the whole report folder, or its JSON and
// PDF added to a research project. It shows while the studio state holds a
// built report and reads that report and the page size again on every
// change, so an export uses the report as last built and the page size the
// preview shows. Group exports, the report folder and the project's answer
// leave one console line; single files and cancelled panels leave none.
//
// Main-thread only; every export runs at once, its panels through `dialogs`.

#include <string_view>
#include <vector>

#include <QWidget>

#include "pollwick/app_reports/report_exports.hpp"

class QLabel;
class QPushButton;
class QToolButton;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class Dialogs;

class ReportExportsSection final : public QWidget {
 public:
  ReportExportsSection(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);

  void exportSingleFile(ReportExports::SingleFile file);
  void exportCSVTables();
  void exportChartPNGs();
  void exportChartSVGs();
  // The files into a folder the user chooses ("Choose a folder for the
  // <label>."); nothing when there are none.
  void saveFilesToFolder(std::vector<GeneratedFile> files, std::string_view label);
  void exportAllToFolder();
  void addToProject(bool newProject);

  QPushButton* button(ReportExports::SingleFile file) const;
  QPushButton* csvButton() const { return csv_; }
  QPushButton* chartPNGsButton() const { return pngs_; }
  QPushButton* chartSVGsButton() const { return svgs_; }
  QPushButton* exportAllButton() const { return all_; }
  QToolButton* projectMenuButton() const { return project_; }
  QLabel* noChartsNote() const { return noCharts_; }

 private:
  void refresh();

  AppModel& model_;
  Dialogs& dialogs_;
  std::vector<QPushButton*> singles_;
  QPushButton* csv_;
  QPushButton* pngs_;
  QPushButton* svgs_;
  QLabel* noCharts_;
  QPushButton* all_;
  QToolButton* project_;
};

}  // namespace pollwick::ui
