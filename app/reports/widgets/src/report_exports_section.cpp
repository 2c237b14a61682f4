#include "pollwick/ui_reports/report_exports_section.hpp"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/file_folders.hpp"
#include "pollwick/ui_kit/flow_layout.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/save_panel.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_shell/project_attach_panels.hpp"

namespace pollwick::ui {

namespace {

using namespace ReportExports;

QPushButton* addButton(QLayout* row, QWidget* parent, std::string_view text, const char* name) {
  auto* button = new QPushButton(qstr(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  row->addWidget(button);
  return button;
}

QLabel* note(std::string_view text, const char* name, QWidget* parent) {
  auto* label = new PlainLabel(qstr(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setWordWrap(true);
  label->setFont(ui::font(TextStyle::caption));
  setTextColour(label, Colour::secondaryLabel);
  return label;
}

// A row of buttons that wraps onto a second line in the form's narrowest
// width.
QLayout* buttonRow(QVBoxLayout* layout, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* flow = new FlowLayout(row);
  flow->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(row);
  return flow;
}

void saveSingle(Dialogs& dialogs, QWidget* parent, Bytes data, const std::string& name) {
  const QString suggested = qstr(name);
  saveDataWithPanel(dialogs, parent, std::move(data), suggested, contentTypeForName(suggested));
}

}  // namespace

ReportExportsSection::ReportExportsSection(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), model_(model), dialogs_(dialogs) {
  setObjectName(QStringLiteral("reportExports"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(sectionTitle(qstr(ReportExports::sectionTitle), this));

  QLayout* singles = buttonRow(layout, this);
  const char* names[] = {"exportPDF", "exportHTML", "exportMarkdown", "exportJSON"};
  for (const SingleFile file : allSingleFiles) {
    QPushButton* button = addButton(singles, this, buttonTitle(file), names[static_cast<int>(file)]);
    connect(button, &QPushButton::clicked, this, [this, file] { exportSingleFile(file); });
    singles_.push_back(button);
  }

  QLayout* groups = buttonRow(layout, this);
  csv_ = addButton(groups, this, csvButtonTitle(0), "exportCSV");
  pngs_ = addButton(groups, this, ReportExports::chartPNGsButton, "exportChartPNGs");
  svgs_ = addButton(groups, this, ReportExports::chartSVGsButton, "exportChartSVGs");
  connect(csv_, &QPushButton::clicked, this, [this] { exportCSVTables(); });
  connect(pngs_, &QPushButton::clicked, this, [this] { exportChartPNGs(); });
  connect(svgs_, &QPushButton::clicked, this, [this] { exportChartSVGs(); });

  noCharts_ = note(ReportExports::noChartsNote, "noChartsNote", this);
  layout->addWidget(noCharts_);

  QLayout* whole = buttonRow(layout, this);
  all_ = addButton(whole, this, ReportExports::exportAllButton, "exportAll");
  connect(all_, &QPushButton::clicked, this, [this] { exportAllToFolder(); });
  project_ = new QToolButton(whole->parentWidget());
  project_->setObjectName(QStringLiteral("addToProject"));
  project_->setText(qstr(addToProjectMenu));
  project_->setPopupMode(QToolButton::InstantPopup);
  project_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* menu = new QMenu(project_);
  connect(menu->addAction(qstr(existingProjectEntry)), &QAction::triggered, this, [this] { addToProject(false); });
  connect(menu->addAction(qstr(newProjectEntry)), &QAction::triggered, this, [this] { addToProject(true); });
  project_->setMenu(menu);
  whole->addWidget(project_);
  layout->addWidget(note(projectNote, "projectNote", this));

  ReportStudioState& state = model_.lab().reports;
  watch(this, {&state.report, &state.pageSize}, [this] { refresh(); });
  refresh();
}

QPushButton* ReportExportsSection::button(SingleFile file) const { return singles_[static_cast<std::size_t>(file)]; }

void ReportExportsSection::refresh() {
  const auto& report = model_.lab().reports.report();
  setVisible(report.has_value());
  if (!report) return;
  const Offer o = offer(*report);
  csv_->setText(qstr(csvButtonTitle(o.tables)));
  csv_->setEnabled(o.tables > 0);
  pngs_->setEnabled(o.charts > 0);
  svgs_->setEnabled(o.charts > 0);
  noCharts_->setVisible(o.charts == 0);
}

void ReportExportsSection::exportSingleFile(SingleFile file) {
  const ReportStudioState& state = model_.lab().reports;
  if (!state.report()) return;
  const ReportDocument& report = *state.report();
  // A render or encoding that fails ends the export without a word, unless
  // the report PDF module is missing.
  std::optional<Bytes> data;
  try {
    data = singleFileData(report, file, state.pageSize());
  } catch (const ReportPDFModuleFailure& failure) {
    model_.appendConsole(ConsoleEntry::Level::error, failure.what());
  }
  if (!data) return;
  saveSingle(dialogs_, this, std::move(*data), singleFileName(baseName(report), file));
}

void ReportExportsSection::exportCSVTables() {
  const auto& report = model_.lab().reports.report();
  if (!report) return;
  std::vector<GeneratedFile> files = csvFiles(*report, baseName(*report));
  if (files.size() == 1) {
    saveSingle(dialogs_, this, std::move(files.front().data), files.front().fileName);
  } else {
    saveFilesToFolder(std::move(files), csvTablesLabel);
  }
}

void ReportExportsSection::exportChartPNGs() {
  const auto& report = model_.lab().reports.report();
  if (!report) return;
  std::vector<GeneratedFile> files;
  try {
    files = chartPNGFiles(*report, baseName(*report));
  } catch (const ReportPDFModuleFailure& failure) {
    model_.appendConsole(ConsoleEntry::Level::error, failure.what());
    return;
  }
  saveFilesToFolder(std::move(files), chartImagesLabel);
}

void ReportExportsSection::exportChartSVGs() {
  const auto& report = model_.lab().reports.report();
  if (report) saveFilesToFolder(chartSVGFiles(*report, baseName(*report)), chartImagesLabel);
}

void ReportExportsSection::saveFilesToFolder(std::vector<GeneratedFile> files, std::string_view label) {
  if (files.empty()) return;
  AppModel* model = &model_;
  writeFilesToChosenFolder(dialogs_, this, std::move(files), qstr(folderMessage(label)),
                           [model](std::optional<std::variant<std::size_t, std::string>> outcome) {
                             if (!outcome) return;
                             const auto [level, line] = outcomeLine(*outcome);
                             model->appendConsole(level, line);
                           });
}

void ReportExportsSection::exportAllToFolder() {
  const ReportStudioState& state = model_.lab().reports;
  if (!state.report()) return;
  AppModel* model = &model_;
  chooseSaveFolder(dialogs_, this, qstr(exportAllMessage),
                   [model, report = *state.report(), pageSize = state.pageSize()](std::optional<std::filesystem::path> folder) {
                     if (!folder) return;
                     const auto [level, line] = outcomeLine(writeReportFolder(report, *folder, pageSize));
                     model->appendConsole(level, line);
                   },
                   FileKind::reports);
}

void ReportExportsSection::addToProject(bool newProject) {
  const ReportStudioState& state = model_.lab().reports;
  if (!state.report()) return;
  std::vector<ProjectAttach::Item> items;
  try {
    items = projectItems(*state.report(), state.pageSize());
  } catch (const ReportPDFModuleFailure& failure) {
    model_.appendConsole(ConsoleEntry::Level::error, failure.what());
    return;
  }
  if (items.empty()) return;
  AppModel* model = &model_;
  AttachDone done = [model](std::optional<ProjectAttach::Outcome> outcome) {
    if (!outcome) return;
    model->appendConsole(outcome->success ? ConsoleEntry::Level::info : ConsoleEntry::Level::error, outcome->message);
  };
  if (newProject) {
    attachToNewProject(dialogs_, this, model_.research(), std::move(items), state.report()->title, std::move(done));
  } else {
    chooseProjectAndAttach(dialogs_, this, model_.research(), std::move(items), std::move(done));
  }
}

}  // namespace pollwick::ui
