#include "pollwick/ui_monitor/signal_analyzer_view.hpp"

#include <algorithm>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "pollwick/analysis/signal_analyzer.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_monitor/monitor_texts.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_kit/badge.hpp"
#include "pollwick/ui_kit/column_fitter.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_cell_delegate.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/status_tag.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace az = analyzer;

namespace {

QString text(std::string_view english) {
  return QCoreApplication::translate("SignalAnalyzer", std::string(english).c_str());
}

// The window steppers keep hundredths of a second.
constexpr qint64 hundredths(double seconds) { return static_cast<qint64>(seconds * 100 + 0.5); }

QColor cellColour(az::CellTone tone) {
  switch (tone) {
    case az::CellTone::secondary: return colour(Colour::secondaryLabel);
    case az::CellTone::orange: return colour(Colour::orange);
    case az::CellTone::blue: return colour(Colour::blue);
    case az::CellTone::red: return colour(Colour::red);
    case az::CellTone::primary: break;
  }
  return colour(Colour::label);
}

PlainLabel* styledLabel(const QString& content, TextStyle style, Colour tint, QWidget* parent,
                        bool monospaced = false) {
  auto* label = new PlainLabel(content, parent);
  label->setFont(monospaced ? monospacedFont(style) : font(style));
  setTextColour(label, tint);
  return label;
}

QTableView* makeTable(AnalyzerTableModel* model, bool candidates, QWidget* parent) {
  auto* view = new QTableView(parent);
  view->setModel(model);
  view->setSortingEnabled(false);
  view->verticalHeader()->hide();
  view->verticalHeader()->setAccessibleName(text("Rows"));
  view->horizontalHeader()->setAccessibleName(text("Columns"));
  view->setCornerButtonEnabled(false);
  // The table's own corner button, for assistive tools.
  for (auto* corner : view->findChildren<QAbstractButton*>()) corner->setAccessibleName(text("Corner"));
  // Rows of one height: a report of thousands fills without measuring each.
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->setWordWrap(false);
  view->setItemDelegate(new PlainCellDelegate(view));
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(candidates ? QAbstractItemView::SingleSelection : QAbstractItemView::NoSelection);
  view->setAlternatingRowColors(candidates);
  view->horizontalHeader()->setStretchLastSection(false);
  view->horizontalHeader()->setHighlightSections(false);
  if (candidates) {
    view->setItemDelegateForColumn(0, new StatusTagDelegate(view));
    view->setMinimumHeight(160);
  }
  const auto columns = az::columns(model->table());
  std::vector<ColumnFit> limits;
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    const az::Column& c = columns[static_cast<std::size_t>(i)];
    if (c.ideal > 0) view->horizontalHeader()->resizeSection(i, c.ideal);
    if (c.minimum > 0 && c.minimum == c.maximum) view->horizontalHeader()->setSectionResizeMode(i, QHeaderView::Fixed);
    limits.push_back({0, c.minimum, c.maximum});
  }
  // Each report's columns as wide as what they hold, while the table has room.
  new ColumnFitter(view, std::move(limits));
  // A column's limits hold whatever resized it.
  QObject::connect(view->horizontalHeader(), &QHeaderView::sectionResized, view,
                   [view, table = model->table()](int section, int, int size) {
                     const auto limits = az::columns(table);
                     if (section < 0 || section >= static_cast<int>(limits.size())) return;
                     const az::Column& c = limits[static_cast<std::size_t>(section)];
                     int bounded = size;
                     if (c.maximum > 0) bounded = std::min(bounded, c.maximum);
                     if (c.minimum > 0) bounded = std::max(bounded, c.minimum);
                     if (bounded != size) view->horizontalHeader()->resizeSection(section, bounded);
                   });
  return view;
}

}  // namespace

// ---- Result tables ----

AnalyzerTableModel::AnalyzerTableModel(az::ResultTab table, QObject* parent)
    : QAbstractTableModel(parent), table_(table) {}

void AnalyzerTableModel::setReport(const AnalysisReport* report, const std::set<std::string>* rejected) {
  beginResetModel();
  report_ = report;
  rejected_ = rejected;
  endResetModel();
}

void AnalyzerTableModel::refreshStatus() {
  if (rowCount() > 0) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0));
}

int AnalyzerTableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || report_ == nullptr) return 0;
  switch (table_) {
    case az::ResultTab::candidates: return static_cast<int>(report_->correlations.size());
    case az::ResultTab::endpoints: return static_cast<int>(report_->endpoints.size());
    case az::ResultTab::pairs: return static_cast<int>(report_->pairs.size());
    case az::ResultTab::patterns: return static_cast<int>(report_->patterns.size());
    case az::ResultTab::clusters: break;
  }
  return static_cast<int>(report_->clusters.size());
}

int AnalyzerTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(az::columns(table_).size());
}

QVariant AnalyzerTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || report_ == nullptr || index.row() >= rowCount()) return {};
  const auto row = static_cast<std::size_t>(index.row());
  const int column = index.column();
  const az::Column& info = az::columns(table_)[static_cast<std::size_t>(column)];
  if (role == Qt::FontRole) {
    return info.monospaced ? monospacedFont(TextStyle::small) : QVariant();
  }
  if (role == Qt::ForegroundRole && table_ == az::ResultTab::endpoints) {
    return cellColour(az::endpointTone(report_->endpoints[row], column));
  }
  if (role == Qt::UserRole && table_ == az::ResultTab::candidates && column == 0) {
    const CorrelationResult& c = report_->correlations[row];
    return static_cast<int>(az::shownStatus(c, rejected_ != nullptr && rejected_->contains(c.id())));
  }
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  std::string cell;
  switch (table_) {
    case az::ResultTab::candidates: {
      const CorrelationResult& c = report_->correlations[row];
      cell = az::candidateCell(c, rejected_ != nullptr && rejected_->contains(c.id()), column);
      // The status title and "not recorded" are the application's texts.
      if (column == 0 || (column == 3 && !c.cluster.payloadKnown)) return text(cell);
      break;
    }
    case az::ResultTab::endpoints: {
      cell = az::endpointCell(report_->endpoints[row], column);
      if (column == 5 && cell == "new") return text(cell);
      break;
    }
    case az::ResultTab::pairs: cell = az::pairCell(report_->pairs[row], column); break;
    case az::ResultTab::patterns: {
      cell = az::patternCell(report_->patterns[row], column);
      if (column == 4) return text(cell);
      break;
    }
    case az::ResultTab::clusters: cell = az::clusterCell(report_->clusters[row], column); break;
  }
  return qstr(cell);
}

QVariant AnalyzerTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  const auto columns = az::columns(table_);
  if (section < 0 || section >= static_cast<int>(columns.size())) return {};
  return text(columns[static_cast<std::size_t>(section)].title);
}

// ---- Byte grid ----

ByteGridView::ByteGridView(az::ByteGridLayout grid, QWidget* parent) : QWidget(parent), grid_(std::move(grid)) {
  setObjectName(QStringLiteral("byteGrid"));
  setFont(monospacedFont(TextStyle::caption));
  setAccessibleName(text(az::byteComparisonTitle));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

int ByteGridView::labelWidth() const {
  return fontMetrics().horizontalAdvance(QString::number(std::max<std::size_t>(grid_.rows.size(), 1)));
}
int ByteGridView::cellWidth() const { return fontMetrics().horizontalAdvance(QStringLiteral("00")); }
int ByteGridView::rowHeight() const { return fontMetrics().height(); }

QSize ByteGridView::sizeHint() const {
  const int columns = static_cast<int>(grid_.columnCount);
  const int width = labelWidth() + columns * (cellWidth() + 4);
  const int rows = static_cast<int>(grid_.rows.size()) + 2;
  return {width, rows * rowHeight() + (rows - 1)};
}

void ByteGridView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  const int cell = cellWidth();
  const int height = rowHeight();
  const int first = labelWidth() + 4;
  auto cellRect = [&](int column, int row) { return QRect(first + column * (cell + 4), row * (height + 1), cell, height); };
  painter.setPen(colour(Colour::tertiaryLabel));
  for (int i = 0; i < static_cast<int>(grid_.header.size()); ++i) {
    painter.drawText(cellRect(i, 0), Qt::AlignCenter, qstr(grid_.header[static_cast<std::size_t>(i)]));
  }
  const QColor primary = colour(Colour::label);
  const QColor orange = colour(Colour::orange);
  const QColor secondary = colour(Colour::secondaryLabel);
  for (int r = 0; r < static_cast<int>(grid_.rows.size()); ++r) {
    painter.setPen(secondary);
    painter.drawText(QRect(0, (r + 1) * (height + 1), labelWidth(), height), Qt::AlignCenter, QString::number(r + 1));
    const auto& cells = grid_.rows[static_cast<std::size_t>(r)];
    for (int i = 0; i < static_cast<int>(cells.size()); ++i) {
      const az::ByteGridCell& c = cells[static_cast<std::size_t>(i)];
      painter.setPen(c.orange ? orange : primary);
      painter.drawText(cellRect(i, r + 1), Qt::AlignCenter, qstr(c.text));
    }
  }
  painter.setPen(secondary);
  const int behaviourRow = static_cast<int>(grid_.rows.size()) + 1;
  for (int i = 0; i < static_cast<int>(grid_.behavior.size()); ++i) {
    painter.drawText(cellRect(i, behaviourRow), Qt::AlignCenter, qstr(grid_.behavior[static_cast<std::size_t>(i)]));
  }
}

// ---- Add-candidate sheet ----

AddCandidateSheet::AddCandidateSheet(AppModel& model, CorrelationResult candidate, const std::string& deviceKey,
                                     QWidget* parent)
    : QDialog(parent), model_(model), candidate_(std::move(candidate)) {
  setObjectName(QStringLiteral("addCandidateSheet"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(460);
  setWindowTitle(text(az::addToProfileTitle));
  const auto& profiles = model_.lab().profiles();
  const az::AddSheetState start = az::openAddSheet(profiles, candidate_, deviceKey);
  refusal_ = az::addRefusal(candidate_, false);

  auto* fields = new QFormLayout;
  fields->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  profile_ = new QComboBox(this);
  profile_->setObjectName(QStringLiteral("profilePicker"));
  profile_->setAccessibleName(text(az::profileTitle));
  profile_->addItem(text(az::chooseProfileEntry));
  for (const az::ProfileChoice& choice : az::profileChoices(profiles)) {
    profile_->addItem(menuText(qstr(choice.title)), qstr(choice.id.text()));
  }
  if (start.profileID) profile_->setCurrentIndex(std::max(0, profile_->findData(qstr(start.profileID->text()))));
  fields->addRow(text(az::profileTitle), profile_);
  name_ = new QLineEdit(qstr(start.name), this);
  name_->setObjectName(QStringLiteral("commandName"));
  name_->setAccessibleName(text(az::commandNameTitle));
  fields->addRow(text(az::commandNameTitle), name_);
  category_ = new QComboBox(this);
  category_->setObjectName(QStringLiteral("categoryPicker"));
  category_->setAccessibleName(text(az::categoryTitle));
  for (CommandCategory c : allCommandCategories()) category_->addItem(text(sectionTitle(c)));
  fields->addRow(text(az::categoryTitle), category_);
  interface_ = new QLineEdit(this);
  interface_->setObjectName(QStringLiteral("interfaceNumber"));
  interface_->setAccessibleName(text(az::interfaceTitle));
  fields->addRow(text(az::interfaceTitle), interface_);
  if (candidate_.isStrongCandidate()) {
    evidence_ = new QCheckBox(qstr(az::recordEvidenceText(candidate_)), this);
    evidence_->setObjectName(QStringLiteral("recordEvidence"));
    evidence_->setChecked(start.recordEvidence);
    fields->addRow(QString(), evidence_);
  }
  auto* note = styledLabel(text(az::addSheetNote), TextStyle::caption, Colour::secondaryLabel, this);
  note->setWordWrap(true);
  fields->addRow(QString(), note);
  if (refusal_ && !refusal_->empty()) {
    auto* refused = styledLabel(qstr(*refusal_), TextStyle::caption, Colour::red, this);
    refused->setObjectName(QStringLiteral("addRefusal"));
    refused->setWordWrap(true);
    fields->addRow(QString(), refused);
  }

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* cancel = buttons->addButton(text(az::cancelTitle), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelAdd"));
  add_ = buttons->addButton(text(az::addTitle), QDialogButtonBox::AcceptRole);
  add_->setObjectName(QStringLiteral("addCandidate"));
  add_->setDefault(true);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Add closes the sheet only once the profile is saved.
  connect(add_, &QPushButton::clicked, this, [this] { add(); });
  connect(profile_, &QComboBox::currentIndexChanged, this, [this] { refreshButton(); });
  connect(name_, &QLineEdit::textChanged, this, [this] { refreshButton(); });

  auto* column = new QVBoxLayout(this);
  column->addLayout(fields);
  column->addStretch(1);
  column->addWidget(buttons);
  refreshButton();
}

az::AddSheetState AddCandidateSheet::form() const {
  az::AddSheetState sheet;
  if (profile_->currentIndex() > 0) sheet.profileID = UUID::parse(profile_->currentData().toString().toStdString());
  sheet.name = name_->text().toStdString();
  const auto categories = allCommandCategories();
  const int category = category_->currentIndex();
  if (category >= 0 && category < static_cast<int>(categories.size())) {
    sheet.category = categories[static_cast<std::size_t>(category)];
  }
  sheet.interface = interface_->text().toStdString();
  sheet.recordEvidence = evidence_ == nullptr || evidence_->isChecked();
  return sheet;
}

void AddCandidateSheet::refreshButton() { add_->setEnabled(az::canAdd(form()) && !refusal_); }

void AddCandidateSheet::add() {
  if (refusal_ || !az::canAdd(form())) return;
  if (az::addCandidate(model_.lab(), candidate_, form())) accept();
}

// ---- The pane ----

SignalAnalyzerView::SignalAnalyzerView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("signalAnalyzer"));
  runner_ = std::make_unique<az::AnalyzerRunner>(model_.lab(), model_.mainExecutor(), [this] {
    analyze_->setEnabled(!runner_->state().running);
    if (!runner_->state().running) refresh();
  });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  buildForm(column);
  column->addWidget(horizontalDivider(this));

  body_ = new QStackedWidget(this);
  empty_ = new EmptyState("square.split.bottomrightquarter", text(az::emptyTitle), text(az::emptyMessage), body_);
  empty_->setObjectName(QStringLiteral("analyzerEmptyState"));
  body_->addWidget(empty_);

  auto* result = new QWidget(body_);
  result->setObjectName(QStringLiteral("analyzerResult"));
  auto* resultColumn = new QVBoxLayout(result);
  resultColumn->setContentsMargins(0, 0, 0, 0);
  resultColumn->setSpacing(0);
  notes_ = new QWidget(result);
  notes_->setObjectName(QStringLiteral("analyzerNotes"));
  auto* notesFrame = new QVBoxLayout(notes_);
  notesFrame->setContentsMargins(0, 0, 0, 0);
  notesFrame->setSpacing(0);
  notesColumn_ = new QVBoxLayout;
  notesColumn_->setContentsMargins(10, 4, 10, 4);
  notesColumn_->setSpacing(2);
  notesFrame->addLayout(notesColumn_);
  notesFrame->addWidget(horizontalDivider(notes_));
  resultColumn->addWidget(notes_);

  tabs_ = new SegmentedControl(tr("Result"), {QString(), QString(), QString(), QString(), QString()}, result,
                               SegmentedControl::Flow::wrapping);
  tabs_->setObjectName(QStringLiteral("analyzerTabs"));
  auto* tabRow = new QHBoxLayout;
  tabRow->setContentsMargins(6, 6, 6, 6);
  tabRow->addWidget(tabs_);
  resultColumn->addLayout(tabRow);

  pages_ = new QStackedWidget(result);
  for (int i = 0; i < az::resultTabCount; ++i) {
    const auto table = static_cast<az::ResultTab>(i);
    models_[static_cast<std::size_t>(i)] = new AnalyzerTableModel(table, this);
    tables_[static_cast<std::size_t>(i)] =
        makeTable(models_[static_cast<std::size_t>(i)], table == az::ResultTab::candidates, pages_);
  }
  static constexpr std::array<std::string_view, az::resultTabCount> tableTitles{
      "Candidates", "Endpoints", "Request / Response", "Repeated Patterns", "Clusters"};
  static constexpr std::array<const char*, az::resultTabCount> tableNames{
      "candidatesTable", "endpointsTable", "pairsTable", "patternsTable", "clustersTable"};
  for (int i = 0; i < az::resultTabCount; ++i) {
    tables_[static_cast<std::size_t>(i)]->setObjectName(QString::fromLatin1(tableNames[static_cast<std::size_t>(i)]));
    tables_[static_cast<std::size_t>(i)]->setAccessibleName(text(tableTitles[static_cast<std::size_t>(i)]));
  }
  auto* split = new QSplitter(Qt::Vertical, pages_);
  split->setChildrenCollapsible(false);
  split->addWidget(tables_[0]);
  detail_ = new QScrollArea(split);
  detail_->setObjectName(QStringLiteral("candidateDetail"));
  detail_->setWidgetResizable(true);
  detail_->setFrameShape(QFrame::NoFrame);
  detail_->setMinimumHeight(200);
  detail_->setAccessibleName(tr("Candidate"));
  split->addWidget(detail_);
  // The detail holds more than the table's few rows: it gets the larger share.
  split->setStretchFactor(0, 2);
  split->setStretchFactor(1, 3);
  split->setSizes({200, 300});
  pages_->addWidget(split);
  for (int i = 1; i < az::resultTabCount; ++i) pages_->addWidget(tables_[static_cast<std::size_t>(i)]);
  resultColumn->addWidget(pages_, 1);
  body_->addWidget(result);
  column->addWidget(body_, 1);

  connect(tabs_, &SegmentedControl::currentIndexChanged, this, [this](int index) {
    runner_->state().tab = index;
    pages_->setCurrentIndex(std::clamp(index, 0, az::resultTabCount - 1));
  });
  connect(tables_[0]->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    const auto rows = tables_[0]->selectionModel()->selectedRows();
    az::AnalyzerState& state = runner_->state();
    if (!state.report) return;
    std::optional<std::string> selected;
    if (!rows.isEmpty() && rows.front().row() < static_cast<int>(state.report->correlations.size())) {
      selected = state.report->correlations[static_cast<std::size_t>(rows.front().row())].id();
    }
    if (selected == state.selected) return;
    state.selected = selected;
    refreshDetail();
  });

  // Ctrl+R while the pane is shown, wherever the focus is in its window;
  // ignored while an analysis runs.
  auto* shortcut = new QAction(this);
  shortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  shortcut->setShortcutContext(Qt::WindowShortcut);
  addAction(shortcut);
  connect(shortcut, &QAction::triggered, this, [this] { analyze(); });

  watch(this, {&model_.lab().sessions}, [this] { refreshPickers(); });
  refreshPickers();
  refresh();
}

SignalAnalyzerView::~SignalAnalyzerView() {
  // The tables point into the runner's report, and the selection's handler
  // into its state: both let go before the runner goes (stopping the
  // analysis, whose outcome is then dropped).
  QObject::disconnect(tables_[0]->selectionModel(), nullptr, this, nullptr);
  for (AnalyzerTableModel* model : models_) model->setReport(nullptr, nullptr);
  runner_.reset();
}

void SignalAnalyzerView::buildForm(QVBoxLayout* column) {
  auto* form = new QWidget(this);
  form->setObjectName(QStringLiteral("analyzerForm"));
  auto* rows = new QVBoxLayout(form);
  rows->setContentsMargins(10, 6, 10, 6);
  rows->setSpacing(6);
  auto* first = new QHBoxLayout;
  first->setSpacing(10);
  auto* second = new QHBoxLayout;
  second->setSpacing(10);

  auto picker = [form](std::string_view label, const char* name) {
    auto* box = new QComboBox(form);
    box->setObjectName(QString::fromLatin1(name));
    box->setAccessibleName(text(label));
    box->setFixedWidth(240);
    return box;
  };
  auto labelled = [form](std::string_view label, QWidget* field) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(new PlainLabel(text(label), form));
    row->addWidget(field);
    return row;
  };
  baseline_ = picker(az::baselineLabel, "baselinePicker");
  action_ = picker(az::actionLabel, "actionPicker");
  first->addLayout(labelled(az::baselineLabel, baseline_));
  first->addLayout(labelled(az::actionLabel, action_));

  before_ = new Stepper(text("Before marker"), 0, hundredths(az::windowLimit), hundredths(az::windowStep), form);
  before_->setObjectName(QStringLiteral("beforeStepper"));
  after_ = new Stepper(text("After"), 0, hundredths(az::windowLimit), hundredths(az::windowStep), form);
  after_->setObjectName(QStringLiteral("afterStepper"));
  tolerance_ = new Stepper(text("Cluster tolerance"), 0, az::toleranceLimit, 1, form);
  tolerance_->setObjectName(QStringLiteral("toleranceStepper"));
  plainToolTip(tolerance_, text(az::toleranceHelp));
  const AnalysisParameters& params = runner_->state().params;
  before_->setValue(hundredths(params.windowBefore));
  after_->setValue(hundredths(params.windowAfter));
  tolerance_->setValue(params.maxByteDifference);
  // The steppers' own value texts are locale-bound; the labels beside them
  // read "%.2f" with a point.
  auto* beforeText = new PlainLabel(qstr(az::beforeMarkerText(params.windowBefore)), form);
  auto* afterText = new PlainLabel(qstr(az::afterText(params.windowAfter)), form);
  auto* toleranceText = new PlainLabel(qstr(az::toleranceText(params.maxByteDifference)), form);
  for (Stepper* s : {before_, after_, tolerance_}) s->setShowsValue(false);
  connect(before_, &Stepper::valueChanged, this, [this, beforeText](qint64 value) {
    runner_->state().params.windowBefore = static_cast<double>(value) / 100;
    beforeText->setText(qstr(az::beforeMarkerText(runner_->state().params.windowBefore)));
  });
  connect(after_, &Stepper::valueChanged, this, [this, afterText](qint64 value) {
    runner_->state().params.windowAfter = static_cast<double>(value) / 100;
    afterText->setText(qstr(az::afterText(runner_->state().params.windowAfter)));
  });
  connect(tolerance_, &Stepper::valueChanged, this, [this, toleranceText](qint64 value) {
    runner_->state().params.maxByteDifference = value;
    toleranceText->setText(qstr(az::toleranceText(value)));
  });
  steppers_ = new QWidget(form);
  steppers_->setObjectName(QStringLiteral("analyzerSteppers"));
  auto* stepperRow = new QHBoxLayout(steppers_);
  stepperRow->setContentsMargins(0, 0, 0, 0);
  stepperRow->setSpacing(10);
  for (auto [label, stepper] : {std::pair{beforeText, before_}, std::pair{afterText, after_},
                                std::pair{toleranceText, tolerance_}}) {
    auto* pair = new QHBoxLayout;
    pair->setSpacing(4);
    pair->addWidget(label);
    pair->addWidget(stepper);
    stepperRow->addLayout(pair);
  }
  divider_ = verticalDivider(16, form);
  divider_->hide();
  first->addWidget(divider_);
  second->addWidget(steppers_);
  second->addStretch(1);
  firstRow_ = first;
  secondRow_ = second;

  analyze_ = new QPushButton(symbolIcon("play.fill"), text(az::analyzeTitle), form);
  analyze_->setObjectName(QStringLiteral("analyzeButton"));
  analyze_->setToolTip(tr("Analyze (Ctrl+R)"));
  connect(analyze_, &QPushButton::clicked, this, [this] { analyze(); });
  first->addStretch(1);
  first->addWidget(analyze_);
  rows->addLayout(first);
  rows->addLayout(second);
  column->addWidget(form);
  arrangeForm();

  connect(baseline_, &QComboBox::activated, this, [this](int index) {
    const QString id = baseline_->itemData(index).toString();
    runner_->state().baselineID = id.isEmpty() ? std::nullopt : UUID::parse(id.toStdString());
  });
  connect(action_, &QComboBox::activated, this, [this](int index) {
    const QString id = action_->itemData(index).toString();
    az::chooseAction(runner_->state(), id.isEmpty() ? std::nullopt : UUID::parse(id.toStdString()));
  });
}

void SignalAnalyzerView::arrangeForm() {
  // One row (pickers, divider, steppers, Analyze) when it fits the width.
  const bool inFirst = firstRow_->indexOf(steppers_) >= 0;
  // The first row's own width (pickers, divider, Analyze, their spacing),
  // the steppers, the flexible space's 8 and the form's margins.
  const int rowWithoutSteppers = firstRow_->sizeHint().width() - (inFirst ? steppers_->sizeHint().width() + 10 : 0) +
                                 (divider_->isVisible() ? 0 : divider_->sizeHint().width() + 10);
  const int oneRow = rowWithoutSteppers + steppers_->sizeHint().width() + 10 + 8 + 20;
  const bool fits = width() >= oneRow;
  if (fits == inFirst) return;
  if (fits) {
    secondRow_->removeWidget(steppers_);
    firstRow_->insertWidget(firstRow_->indexOf(divider_) + 1, steppers_, 0, Qt::AlignVCenter);
  } else {
    firstRow_->removeWidget(steppers_);
    secondRow_->insertWidget(0, steppers_);
  }
  divider_->setVisible(fits);
}

bool SignalAnalyzerView::formInOneRow() const { return firstRow_->indexOf(steppers_) >= 0; }

void SignalAnalyzerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrangeForm();
}

QTableView* SignalAnalyzerView::table(az::ResultTab table) const { return tables_[static_cast<std::size_t>(table)]; }

void SignalAnalyzerView::analyze() {
  if (runner_->state().running) return;
  runner_->analyze();
}

void SignalAnalyzerView::refreshPickers() {
  const auto entries = pollwick::monitor::sessionEntries(model_.lab().sessions());
  auto fill = [&entries](QComboBox* box, std::string_view first, const std::optional<UUID>& chosen) {
    const QSignalBlocker quiet(box);
    box->clear();
    box->addItem(text(first));
    for (const auto& entry : entries) box->addItem(menuText(qstr(entry.title)), qstr(entry.id.text()));
    const int index = chosen ? box->findData(qstr(chosen->text())) : 0;
    box->setCurrentIndex(std::max(index, 0));
  };
  const az::AnalyzerState& state = runner_->state();
  fill(baseline_, az::noBaselineEntry, state.baselineID);
  fill(action_, az::liveActionEntry, az::shownAction(state));
}

void SignalAnalyzerView::refresh() {
  az::AnalyzerState& state = runner_->state();
  analyze_->setEnabled(!state.running);
  if (!state.report) {
    body_->setCurrentWidget(empty_);
    return;
  }
  const AnalysisReport& report = *state.report;
  while (QLayoutItem* item = notesColumn_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const std::string& note : report.notes) {
    auto* line = new QWidget(notes_);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* icon = new QLabel(line);
    icon->setPixmap(symbolPixmap("info.circle", 12, colour(Colour::secondaryLabel), devicePixelRatioF()));
    row->addWidget(icon);
    auto* label = styledLabel(qstr(note), TextStyle::caption, Colour::secondaryLabel, line);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    notesColumn_->addWidget(line);
  }
  notes_->setVisible(!report.notes.empty());
  const auto titles = az::tabTitles(report);
  for (int i = 0; i < az::resultTabCount; ++i) tabs_->segment(i)->setText(qstr(titles[static_cast<std::size_t>(i)]));
  tabs_->setCurrentIndex(state.tab);
  pages_->setCurrentIndex(std::clamp(state.tab, 0, az::resultTabCount - 1));
  for (AnalyzerTableModel* model : models_) model->setReport(&report, &state.rejected);
  selectCandidateRow();
  body_->setCurrentIndex(1);
  refreshDetail();
}

void SignalAnalyzerView::selectCandidateRow() {
  const az::AnalyzerState& state = runner_->state();
  const QSignalBlocker quiet(tables_[0]->selectionModel());
  tables_[0]->clearSelection();
  if (!state.report || !state.selected) return;
  for (std::size_t i = 0; i < state.report->correlations.size(); ++i) {
    if (state.report->correlations[i].id() == *state.selected) {
      tables_[0]->selectRow(static_cast<int>(i));
      return;
    }
  }
}

void SignalAnalyzerView::refreshDetail() {
  reject_ = nullptr;
  add_ = nullptr;
  grid_ = nullptr;
  compare_ = nullptr;
  delete detail_->takeWidget();
  az::AnalyzerState& state = runner_->state();
  const CorrelationResult* candidate = az::selectedCandidate(state);
  if (candidate == nullptr || !state.report) return;
  const bool rejected = state.rejected.contains(candidate->id());

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(10);

  auto* header = new QHBoxLayout;
  header->addWidget(styledLabel(qstr(candidate->cluster.signature.description()), TextStyle::headline, Colour::label,
                                content, true));
  auto* tag = new StatusTag(az::shownStatus(*candidate, rejected), content);
  header->addWidget(tag);
  header->addStretch(1);
  reject_ = new QPushButton(text(rejected ? az::undoRejectTitle : az::rejectTitle), content);
  reject_->setObjectName(QStringLiteral("rejectCandidate"));
  connect(reject_, &QPushButton::clicked, this, [this, id = candidate->id()] {
    az::toggleRejected(runner_->state(), id);
    models_[0]->refreshStatus();
    refreshDetail();
  });
  header->addWidget(reject_);
  add_ = new QPushButton(text(az::addToProfileTitle), content);
  add_->setObjectName(QStringLiteral("addToProfile"));
  const std::optional<std::string> refusal = az::addRefusal(*candidate, rejected);
  add_->setEnabled(!refusal);
  plainToolTip(add_, refusal && !refusal->empty() ? qstr(*refusal) : text(az::addToProfileHelp));
  connect(add_, &QPushButton::clicked, this, [this] { openAddSheet(); });
  header->addWidget(add_);
  column->addLayout(header);

  auto* evidence = styledLabel(qstr(az::evidenceText(*candidate)), TextStyle::callout, Colour::secondaryLabel, content);
  evidence->setObjectName(QStringLiteral("evidenceText"));
  evidence->setWordWrap(true);
  column->addWidget(evidence);

  if (candidate->cluster.payloadKnown) {
    const std::vector<Bytes> samples =
        az::samplePayloads(candidate->cluster, az::eventLookup(model_.lab(), runner_->analysedStores()));
    if (!samples.empty()) {
      QFont semibold = ui::font(TextStyle::callout);
      semibold.setWeight(QFont::DemiBold);
      auto* title = new PlainLabel(text(az::byteComparisonTitle), content);
      title->setFont(semibold);
      column->addWidget(title);
      auto* scroll = new QScrollArea(content);
      scroll->setFrameShape(QFrame::NoFrame);
      scroll->setAccessibleName(text(az::byteComparisonTitle));
      scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      grid_ = new ByteGridView(az::byteGrid(samples, candidate->cluster.bytes));
      scroll->setWidget(grid_);
      scroll->setFixedHeight(grid_->sizeHint().height() + scroll->horizontalScrollBar()->sizeHint().height() + 2);
      column->addWidget(scroll);
    }

    auto* compareRow = new QHBoxLayout;
    QFont semibold = ui::font(TextStyle::callout);
    semibold.setWeight(QFont::DemiBold);
    auto* compareTitle = new PlainLabel(text(az::compareWithTitle), content);
    compareTitle->setFont(semibold);
    compareRow->addWidget(compareTitle);
    compare_ = new QComboBox(content);
    compare_->setObjectName(QStringLiteral("comparePicker"));
    compare_->setAccessibleName(text(az::compareWithTitle));
    compare_->setFixedWidth(320);
    // A report may offer thousands of clusters: the width is fixed, so no
    // entry's text is measured for it.
    compare_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    compare_->setMinimumContentsLength(24);
    compare_->addItem(text(az::noComparisonEntry));
    for (const PayloadCluster* other : az::comparableClusters(*state.report, *candidate)) {
      compare_->addItem(qstr(az::comparisonEntry(*other)), QVariant::fromValue<qint64>(other->id));
    }
    const PayloadCluster* compared = az::comparedCluster(*state.report, *candidate, state.compareTo);
    if (compared != nullptr) compare_->setCurrentIndex(std::max(0, compare_->findData(QVariant::fromValue<qint64>(compared->id))));
    connect(compare_, &QComboBox::activated, this, [this](int index) {
      const QVariant value = compare_->itemData(index);
      runner_->state().compareTo = value.isValid() ? std::optional<std::int64_t>(value.toLongLong()) : std::nullopt;
      refreshDetail();
    });
    compareRow->addWidget(compare_);
    compareRow->addStretch(1);
    column->addLayout(compareRow);

    if (compared != nullptr) {
      const auto differences =
          SignalAnalyzer::byteDifferences(candidate->cluster.representative, compared->representative);
      if (differences.empty()) {
        auto* same = styledLabel(text(az::identicalPayloads), TextStyle::callout, Colour::secondaryLabel, content);
        same->setObjectName(QStringLiteral("identicalPayloads"));
        column->addWidget(same);
      }
      auto* table = new QGridLayout;
      table->setHorizontalSpacing(14);
      table->setVerticalSpacing(2);
      for (int i = 0; i < static_cast<int>(az::differenceTitles.size()); ++i) {
        table->addWidget(styledLabel(text(az::differenceTitles[static_cast<std::size_t>(i)]), TextStyle::captionSemibold,
                                     Colour::secondaryLabel, content),
                         0, i);
      }
      int row = 1;
      for (const ByteDifference& d : differences) {
        const az::DifferenceRow cells = az::differenceRow(d);
        int c = 0;
        for (const std::string* cell : {&cells.offset, &cells.mine, &cells.other, &cells.xorText, &cells.bits}) {
          table->addWidget(styledLabel(qstr(*cell), TextStyle::caption, Colour::label, content, true), row, c++);
        }
        ++row;
      }
      auto* tableRow = new QHBoxLayout;
      tableRow->addLayout(table);
      tableRow->addStretch(1);
      column->addLayout(tableRow);
    }
  }
  column->addStretch(1);
  detail_->setWidget(content);
}

void SignalAnalyzerView::openAddSheet() {
  const CorrelationResult* candidate = az::selectedCandidate(runner_->state());
  if (candidate == nullptr || az::addRefusal(*candidate, runner_->state().rejected.contains(candidate->id()))) return;
  if (sheet_) sheet_->close();
  sheet_ = new AddCandidateSheet(model_, *candidate, candidate->cluster.signature.deviceKey, this);
  sheet_->setAttribute(Qt::WA_DeleteOnClose);
  sheet_->open();
}

}  // namespace pollwick::ui
