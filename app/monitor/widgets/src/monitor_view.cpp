#include "pollwick/ui_monitor/monitor_view.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageWriter>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeDatabase>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "pollwick/app_lab/capture_import_types.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_shell/app_commands.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_ui_kit/menu_text.hpp"
#include "pollwick/capture/transfer_csv.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/ui_inspector/sources_menu.hpp"
#include "pollwick/ui_inspector/timeline_canvas.hpp"
#include "pollwick/ui_monitor/marker_editor.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/failure_banner.hpp"
#include "pollwick/ui_kit/file_folders.hpp"
#include "pollwick/ui_kit/hex_view.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/save_panel.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace {

// A text shown on one line: line breaks become spaces.
QString oneLine(std::string_view text) {
  QString out = qstr(text);
  out.replace(QLatin1Char('\r'), QLatin1Char(' '));
  out.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return out;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setFixedHeight(16);
  return line;
}

QToolButton* toggleButton(const QString& text, const QString& help, const char* name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setText(text);
  button->setToolTip(help);
  button->setCheckable(true);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  return button;
}

QToolButton* menuButton(const QString& text, std::string_view symbol, const char* name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setText(text);
  if (hasSymbol(symbol)) {
    button->setIcon(symbolIcon(symbol));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  } else {
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  }
  button->setPopupMode(QToolButton::InstantPopup);
  button->setMenu(new QMenu(button));
  return button;
}

// The statistics line's face, its digits all of one width so the counts do
// not shift as they grow. Qt 6.4 cannot ask a face for tabular figures; the
// usual faces draw their digits so by default, and one that does not gives
// way to the monospaced face.
QFont statsFont() {
  const QFont caption = ui::font(TextStyle::caption);
  const QFontMetricsF metrics(caption);
  const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
  for (char digit = '1'; digit <= '9'; ++digit) {
    if (std::abs(metrics.horizontalAdvance(QLatin1Char(digit)) - zero) > 0.01) return monospacedFont(TextStyle::caption);
  }
  return caption;
}

QHBoxLayout* rowLayout(QWidget* owner) {
  auto* row = new QHBoxLayout(owner);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  return row;
}

QColor toneColour(monitor::CellTone tone) {
  switch (tone) {
    case monitor::CellTone::secondary: return colour(Colour::secondaryLabel);
    case monitor::CellTone::orange: return colour(Colour::orange);
    case monitor::CellTone::blue: return colour(Colour::blue);
    case monitor::CellTone::red: return colour(Colour::red);
    case monitor::CellTone::primary: break;
  }
  return colour(Colour::label);
}

}  // namespace

// ---- TransferTableModel ----

TransferTableModel::TransferTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void TransferTableModel::update(const CaptureStore* store, const std::optional<TimeRange>& range) {
  monitor::TableRows rows;
  std::uint64_t firstSequence = 0;
  if (store != nullptr) {
    rows = monitor::tableRows(*store, range, monitor::tableLimit);
    firstSequence = store->sequenceAt(rows.first);
  }
  const bool sameList = store == store_ && store != nullptr && store->generation() == generation_ && range == range_;
  const std::uint64_t oldEnd = firstSequence_ + static_cast<std::uint64_t>(rows_.count);
  const std::uint64_t newEnd = firstSequence + static_cast<std::uint64_t>(rows.count);
  if (!sameList || firstSequence < firstSequence_ || newEnd < oldEnd || firstSequence > oldEnd) {
    beginResetModel();
    store_ = store;
    range_ = range;
    generation_ = store != nullptr ? store->generation() : 0;
    firstSequence_ = firstSequence;
    rows_ = rows;
    endResetModel();
    return;
  }
  // The same list, grown at its end and perhaps shortened at its front.
  const auto removed = static_cast<int>(firstSequence - firstSequence_);
  if (removed > 0) {
    beginRemoveRows({}, 0, removed - 1);
    firstSequence_ = firstSequence;
    rows_.count -= removed;
    rows_.first = rows.first;
    endRemoveRows();
  }
  rows_.first = rows.first;
  const auto added = static_cast<int>(rows.count - rows_.count);
  if (added > 0) {
    beginInsertRows({}, static_cast<int>(rows_.count), static_cast<int>(rows.count) - 1);
    rows_ = rows;
    endInsertRows();
  }
  rows_ = rows;
}

const TransferEvent* TransferTableModel::transferAt(int row) const {
  if (store_ == nullptr || row < 0 || row >= rows_.count) return nullptr;
  const std::int64_t position = rows_.first + row;
  if (position >= store_->count()) return nullptr;
  return &(*store_)[position];
}

std::optional<int> TransferTableModel::rowOf(std::uint64_t id) const {
  for (int row = 0; row < static_cast<int>(rows_.count); ++row) {
    const TransferEvent* event = transferAt(row);
    if (event != nullptr && event->id == id) return row;
  }
  return std::nullopt;
}

int TransferTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.count);
}

int TransferTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(monitor::tableColumns().size());
}

QVariant TransferTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() >= columnCount()) return {};
  const TransferEvent* event = transferAt(index.row());
  if (event == nullptr) return {};
  const auto& column = monitor::tableColumns()[static_cast<std::size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole: return oneLine(monitor::cellText(*event, column.column));
    case Qt::ForegroundRole: return toneColour(monitor::cellTone(*event, column.column));
    case Qt::FontRole: return column.monospaced ? monospacedFont(TextStyle::small) : ui::font(TextStyle::small);
    case Qt::UserRole: return QVariant::fromValue<qulonglong>(event->id);
    default: return {};
  }
}

QVariant TransferTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount()) return {};
  return QCoreApplication::translate("TransferTable",
                                     std::string(monitor::tableColumns()[static_cast<std::size_t>(section)].title).c_str());
}

// ---- MonitorToolbar ----

MonitorToolbar::MonitorToolbar(AppModel& model, LiveSignalMonitorView& view, QWidget* parent)
    : QWidget(parent), model_(model), view_(view) {
  setObjectName(QStringLiteral("monitorToolbar"));
  groupA_ = new QWidget(this);
  groupB_ = new QWidget(this);
  groupC_ = new QWidget(this);
  groupDivider_ = divider(this);
  groupDivider_->setObjectName(QStringLiteral("groupDivider"));

  // Group A: session, sources, pause, follow, range.
  session_ = new QComboBox(groupA_);
  session_->setObjectName(QStringLiteral("sessionPicker"));
  session_->setFixedWidth(190);
  session_->setToolTip(tr(monitor::sessionHelp.data()));
  session_->setAccessibleName(tr("Session"));
  sources_ = new SourcesMenu(model, groupA_);
  pause_ = new QAction(tr("Pause"), &view);
  pause_->setObjectName(QStringLiteral("pauseAction"));
  pause_->setCheckable(true);
  pause_->setToolTip(tr(monitor::pauseHelp.data()));
  pause_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+P")));
  pause_->setShortcutContext(Qt::WindowShortcut);
  view.addAction(pause_);
  pauseButton_ = new QToolButton(groupA_);
  pauseButton_->setObjectName(QStringLiteral("pauseButton"));
  pauseButton_->setDefaultAction(pause_);
  pauseButton_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  pause_->setIcon(symbolIcon("pause.fill"));
  follow_ = toggleButton(tr("Follow"), tr(monitor::followHelp.data()), "followButton", groupA_);
  follow_->setIcon(symbolIcon("arrow.right.to.line"));
  follow_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  follow_->setAccessibleName(tr("Follow"));
  range_ = new QComboBox(groupA_);
  range_->setObjectName(QStringLiteral("rangePicker"));
  range_->setFixedWidth(80);
  range_->setAccessibleName(tr("Range"));
  for (monitor::TimeWindow window : monitor::timeWindows) {
    range_->addItem(window == monitor::TimeWindow::all ? tr("All") : qstr(monitor::title(window)));
  }
  auto* a = rowLayout(groupA_);
  for (QWidget* w : std::initializer_list<QWidget*>{session_, sources_, divider(groupA_), pauseButton_, follow_, range_}) {
    a->addWidget(w);
  }

  // Group B: directions, endpoints, graphs, marker.
  tx_ = toggleButton(QStringLiteral("TX"), tr(monitor::txHelp.data()), "txButton", groupB_);
  rx_ = toggleButton(QStringLiteral("RX"), tr(monitor::rxHelp.data()), "rxButton", groupB_);
  endpoints_ = menuButton(tr(monitor::endpointsTitle.data()), "point.3.filled.connected.trianglepath.dotted",
                          "endpointsButton", groupB_);
  graphs_ = menuButton(tr(monitor::graphsTitle.data()), "chart.xyaxis.line", "graphsButton", groupB_);
  marker_ = menuButton(tr(monitor::markerTitle.data()), "flag", "markerButton", groupB_);
  marker_->setPopupMode(QToolButton::MenuButtonPopup);
  marker_->setToolTip(qstr(monitor::markerHelp()));
  auto* b = rowLayout(groupB_);
  for (QWidget* w : std::initializer_list<QWidget*>{tx_, rx_, endpoints_, graphs_, divider(groupB_), marker_}) {
    b->addWidget(w);
  }

  // Group C: the Capture menu.
  capture_ = menuButton(tr(monitor::captureMenuTitle.data()), "tray.and.arrow.down", "captureButton", groupC_);
  export_ = menuButton(tr(monitor::exportMenuTitle.data()), monitor::exportSymbol, "exportButton", groupC_);
  auto* c = rowLayout(groupC_);
  c->addWidget(capture_);
  c->addWidget(export_);

  stats_ = new ElidedLabel(this, Qt::ElideLeft);
  stats_->setObjectName(QStringLiteral("statsLine"));
  stats_->setFont(statsFont());
  QPalette palette = stats_->palette();
  palette.setColor(QPalette::WindowText, colour(Colour::secondaryLabel));
  stats_->setPalette(palette);
  plainToolTip(stats_, tr(monitor::statsToolTip.data()));

  // The menus.
  QMenu* markerMenu = marker_->menu();
  for (std::string_view label : shell::markerPresetLabels()) {
    const std::string text(label);
    markerMenu->addAction(tr(text.c_str()), this, [this, text] { view_.onMarker(text); });
  }
  markerMenu->addSeparator();
  markerMenu->addAction(tr(monitor::customMarkerEntry.data()), this, [this] { view_.onCustomMarker(); });
  connect(marker_, &QToolButton::clicked, this, [this] { view_.onMarker(std::string(shell::markerNowLabel)); });

  QMenu* captureMenu = capture_->menu();
  captureMenu->addSection(tr(monitor::saveSection.data()));
  captureMenu->addAction(tr(monitor::saveAsBaseline.data()), this,
                         [this] { view_.onSave(CaptureDocument::Role::baseline); });
  captureMenu->addAction(tr(monitor::saveAsAction.data()), this,
                         [this] { view_.onSave(CaptureDocument::Role::action); });
  captureMenu->addAction(tr(monitor::saveAsCapture.data()), this, [this] { view_.onSave(CaptureDocument::Role::live); });
  import_ = captureMenu->addAction(tr(monitor::importEntry.data()), this, [this] { chooseImports(); });
  import_->setObjectName(QStringLiteral("importCaptureFile"));
  // Ctrl+O, as desktop programs open files, wherever the focus is in the view.
  import_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  import_->setShortcutContext(Qt::WindowShortcut);
  view.addAction(import_);
  captureMenu->addSeparator();
  clear_ = captureMenu->addAction(tr(monitor::clearLiveEntry.data()), this, [this] { view_.onClear(); });
  clear_->setObjectName(QStringLiteral("clearLiveCapture"));

  QMenu* exportMenu = export_->menu();
  for (monitor::MonitorExport kind : monitor::monitorExports) {
    if (kind == monitor::MonitorExport::capture) exportMenu->addSeparator();
    exportMenu->addAction(tr(monitor::exportEntry(kind).data()), this, [this, kind] { view_.onExport(kind); });
  }

  connect(endpoints_->menu(), &QMenu::aboutToShow, this, [this] { fillEndpointMenu(); });
  connect(graphs_->menu(), &QMenu::aboutToShow, this, [this] { fillGraphMenu(); });

  // What the controls change.
  connect(session_, &QComboBox::activated, this, [this](int index) {
    const QString id = session_->itemData(index).toString();
    model_.lab().monitorSessionID.set(id.isEmpty() ? std::nullopt : UUID::parse(id.toStdString()));
  });
  connect(pause_, &QAction::triggered, this, [this](bool checked) {
    view_.mutableState().paused = checked;
    view_.onPause(checked);
  });
  connect(follow_, &QToolButton::clicked, this, [this](bool checked) {
    view_.mutableState().follow = checked;
    view_.refresh();
  });
  connect(range_, &QComboBox::activated, this, [this](int index) {
    monitor::chooseWindow(view_.mutableState(), monitor::timeWindows[static_cast<std::size_t>(index)]);
    view_.refresh();
  });
  connect(tx_, &QToolButton::clicked, this, [this](bool checked) {
    view_.mutableState().showTX = checked;
    view_.refresh();
  });
  connect(rx_, &QToolButton::clicked, this, [this](bool checked) {
    view_.mutableState().showRX = checked;
    view_.refresh();
  });
  watch(this, {&model_.lab().importName}, [this] {
    if (!model_.lab().importName()) importEnded();
  });
  arrange(false);
}

void MonitorToolbar::chooseImports() {
  if (choosingImports_) return;
  choosingImports_ = true;
  QPointer<MonitorToolbar> guard = this;
  view_.dialogs().chooseOpenFiles(this,
                                  {tr(monitor::importPanelTitle.data()), fileTypeFilter(captureImportContentTypes), {},
                                   FileKind::captures},
                                  [guard](std::vector<std::filesystem::path> chosen) {
                                    if (!guard) return;
                                    guard->choosingImports_ = false;
                                    // Cancelled or failed: nothing, and nothing said.
                                    if (!chosen.empty()) guard->importChosenFiles(std::move(chosen));
                                  });
}

bool MonitorToolbar::askedImport(std::uint64_t number) const {
  return std::find(askedImports_.begin(), askedImports_.end(), number) != askedImports_.end();
}

void MonitorToolbar::importChosenFiles(std::vector<std::filesystem::path> files) {
  askedImports_.clear();
  view_.clearImportFailures();
  pendingImports_.assign(files.begin(), files.end());
  importNext();
}

void MonitorToolbar::importNext() {
  if (pendingImports_.empty()) return;
  const std::filesystem::path file = pendingImports_.front();
  pendingImports_.pop_front();
  Lab& lab = model_.lab();
  // An import started elsewhere: the Lab refuses this one (and says so),
  // and the rest of the choice goes with it.
  if (lab.importRunning()) {
    pendingImports_.clear();
    importingFile_.clear();
  } else {
    importingFile_ = file.filename().string();
  }
  if (const auto number = lab.importCaptureFile(file, std::nullopt, SessionCaptureRole::experiment)) {
    askedImports_.push_back(*number);
  }
}

void MonitorToolbar::importEnded() {
  if (importingFile_.empty()) return;
  const std::string file = std::exchange(importingFile_, {});
  const auto& entries = model_.console.entries();
  if (!entries.empty() && monitor::importGoesOn(file, entries.back().message)) {
    importNext();
  } else {
    pendingImports_.clear();
  }
}

void MonitorToolbar::fillEndpointMenu() {
  QMenu* menu = endpoints_->menu();
  menu->clear();
  auto& state = view_.mutableState();
  QAction* track = menu->addAction(tr(monitor::endpointTrackToggle.data()));
  track->setCheckable(true);
  track->setChecked(state.showEndpoints);
  connect(track, &QAction::triggered, this, [this](bool on) {
    view_.mutableState().showEndpoints = on;
    view_.refresh();
  });
  menu->addSeparator();
  menu->addAction(tr(monitor::allEndpoints.data()), this, [this] {
    view_.mutableState().endpointFilter.reset();
    view_.refresh();
  });
  const auto list = monitor::endpointList(model_.lab().monitorStore().streams());
  for (std::uint16_t endpoint : list) {
    QAction* toggle = menu->addAction(qstr(monitor::endpointLabel(endpoint)));
    toggle->setCheckable(true);
    toggle->setChecked(monitor::endpointShown(state.endpointFilter, endpoint));
    connect(toggle, &QAction::triggered, this, [this, list, endpoint](bool on) {
      auto& s = view_.mutableState();
      s.endpointFilter = monitor::toggleEndpoint(s.endpointFilter, list, endpoint, on);
      view_.refresh();
    });
  }
}

void MonitorToolbar::fillGraphMenu() {
  QMenu* menu = graphs_->menu();
  menu->clear();
  const auto& metrics = view_.state().metrics;
  for (SignalMetric metric : allSignalMetrics) {
    QAction* toggle = menu->addAction(tr(std::string(title(metric)).c_str()));
    toggle->setCheckable(true);
    toggle->setChecked(std::ranges::find(metrics, metric) != metrics.end());
    connect(toggle, &QAction::triggered, this, [this, metric](bool on) {
      auto& s = view_.mutableState();
      s.metrics = monitor::toggleMetric(s.metrics, metric, on);
      view_.refresh();
    });
  }
  menu->addSeparator();
  auto preset = [this, menu](std::string_view name, std::vector<SignalMetric> metrics) {
    menu->addAction(tr(std::string(name).c_str()), this, [this, metrics] {
      view_.mutableState().metrics = metrics;
      view_.refresh();
    });
  };
  preset(monitor::showAllPreset, {allSignalMetrics.begin(), allSignalMetrics.end()});
  preset(monitor::throughputPreset, monitor::throughputMetrics());
  preset(monitor::healthPreset, monitor::healthMetrics());
}

void MonitorToolbar::refresh() {
  Lab& lab = model_.lab();
  const auto& state = view_.state();
  const bool live = lab.monitorIsLive();

  // The session picker, rebuilt only when the captures changed.
  const auto entries = monitor::sessionEntries(lab.sessions());
  bool same = session_->count() == (entries.empty() ? 1 : static_cast<int>(entries.size()) + 2);
  for (std::size_t i = 0; same && i < entries.size(); ++i) {
    const int index = static_cast<int>(i) + 2;
    same = session_->itemData(index).toString() == qstr(entries[i].id.text()) &&
           session_->itemText(index) == qstr(entries[i].title);
  }
  if (!same) {
    session_->clear();
    session_->addItem(tr(monitor::liveEntry.data()), QString());
    if (!entries.empty()) session_->insertSeparator(1);
    for (const auto& entry : entries) session_->addItem(qstr(entry.title), qstr(entry.id.text()));
  }
  int shown = 0;
  if (const auto& id = lab.monitorSessionID()) {
    const int index = session_->findData(qstr(id->text()));
    if (index >= 0) shown = index;
  }
  session_->setCurrentIndex(shown);

  pause_->setEnabled(live);
  pause_->setChecked(state.paused);
  if (pause_->text() != (state.paused ? tr("Resume") : tr("Pause"))) {
    pause_->setText(state.paused ? tr("Resume") : tr("Pause"));
    pause_->setIcon(symbolIcon(state.paused ? "play.fill" : "pause.fill"));
  }
  marker_->setEnabled(live);
  clear_->setEnabled(live);
  follow_->setChecked(state.follow);
  range_->setCurrentIndex(static_cast<int>(std::ranges::find(monitor::timeWindows, state.window) -
                                           monitor::timeWindows.begin()));
  tx_->setChecked(state.showTX);
  rx_->setChecked(state.showRX);
  stats_->setFullText(qstr(monitor::statsLine(lab.monitorStore())));
}

int MonitorToolbar::oneRowWidth() const {
  const int statsRoom = stats_->fontMetrics().horizontalAdvance(QStringLiteral("0 transfers · TX 0 B · RX 0 B"));
  return 10 + groupA_->sizeHint().width() + 8 + 1 + 8 + groupB_->sizeHint().width() + 8 + 4 + statsRoom + 8 +
         groupC_->sizeHint().width() + 10;
}

QSize MonitorToolbar::minimumSizeHint() const {
  const int first = 10 + groupA_->minimumSizeHint().width() + 8 + 4 + groupC_->minimumSizeHint().width() + 10;
  const int second = 10 + groupB_->minimumSizeHint().width() + 8 + 4 + stats_->minimumSizeHint().width() + 10;
  return {std::max(first, second), QWidget::minimumSizeHint().height()};
}

void MonitorToolbar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool two = width() < oneRowWidth();
  if (two != twoRows_) arrange(two);
}

void MonitorToolbar::arrange(bool twoRows) {
  if (arranged_) delete layout();
  arranged_ = true;
  twoRows_ = twoRows;
  groupDivider_->setVisible(!twoRows);
  if (!twoRows) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    row->addWidget(groupA_);
    row->addWidget(groupDivider_);
    row->addWidget(groupB_);
    row->addSpacing(4);
    row->addWidget(stats_, 1);
    row->addWidget(groupC_);
  } else {
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(10, 6, 10, 6);
    rows->setSpacing(6);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    first->addWidget(groupA_);
    first->addStretch(1);
    first->addSpacing(4);
    first->addWidget(groupC_);
    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    second->addWidget(groupB_);
    second->addSpacing(4);
    second->addWidget(stats_, 1);
    rows->addLayout(first);
    rows->addLayout(second);
  }
  updateGeometry();
}

// ---- LiveSignalMonitorView ----

void LiveSignalMonitorView::clearImportFailures() {
  importFailures_.clear();
  importFailure_->clear();
}

LiveSignalMonitorView::LiveSignalMonitorView(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), model_(model), dialogs_(dialogs), clock_([] { return QDateTime::currentDateTime(); }) {
  setObjectName(QStringLiteral("liveSignalMonitor"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  toolbar_ = new MonitorToolbar(model, *this, this);
  layout->addWidget(toolbar_);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);
  importFailure_ = new FailureBanner(this);
  importFailure_->setObjectName(QStringLiteral("importFailure"));
  layout->addWidget(importFailure_);
  // The imports of a choice made here that fail say so here: each failure
  // as it comes, since the next file's import follows in the same turn.
  importFailureWatch_ = model_.lab().importFailure.observe([this](const std::optional<Lab::ImportFailure>& failure) {
    if (!failure || !toolbar_->askedImport(failure->import)) return;
    const QString text = qstr(failure->text);
    if (!importFailures_.contains(text)) importFailures_ << text;
    importFailure_->showFailure(importFailures_.join(QLatin1Char('\n')));
  });

  auto* split = new QSplitter(Qt::Vertical, this);
  split->setObjectName(QStringLiteral("monitorSplit"));
  split->setChildrenCollapsible(false);
  layout->addWidget(split, 1);

  // The graph area on the text background, the banner over it.
  graphArea_ = new QWidget(split);
  graphArea_->setObjectName(QStringLiteral("graphArea"));
  graphArea_->setMinimumHeight(220);
  graphArea_->setAutoFillBackground(true);
  QPalette background = graphArea_->palette();
  background.setColor(QPalette::Window, colour(Colour::textBackground));
  graphArea_->setPalette(background);
  auto* areaLayout = new QVBoxLayout(graphArea_);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  graphScroll_ = new QScrollArea(graphArea_);
  graphScroll_->setObjectName(QStringLiteral("graphScroll"));
  graphScroll_->setFrameShape(QFrame::NoFrame);
  graphScroll_->setAccessibleName(tr("Signal graphs"));
  graphScroll_->setWidgetResizable(true);
  graphScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  graph_ = new TimelineGraph;
  graphScroll_->setWidget(graph_);
  graphScroll_->setAlignment(Qt::AlignTop);
  areaLayout->addWidget(graphScroll_);
  banner_ = new NoCaptureBanner(model, graphArea_);
  banner_->setObjectName(QStringLiteral("noCaptureBanner"));
  banner_->hide();
  graphArea_->installEventFilter(this);
  split->addWidget(graphArea_);

  // The table and the inspector.
  auto* lower = new QSplitter(Qt::Horizontal, split);
  lower->setObjectName(QStringLiteral("tableSplit"));
  lower->setChildrenCollapsible(false);
  lower->setMinimumHeight(160);
  auto* tableBox = new QWidget(lower);
  tableBox->setMinimumWidth(440);
  auto* tableLayout = new QVBoxLayout(tableBox);
  tableLayout->setContentsMargins(0, 0, 0, 0);
  tableLayout->setSpacing(0);
  table_ = new QTableView(tableBox);
  table_->setObjectName(QStringLiteral("transferTable"));
  table_->setAccessibleName(tr("Transfers"));
  table_->setCornerButtonEnabled(false);
  // The headers and the corner button (hidden or off) still count among
  // the table's controls.
  table_->horizontalHeader()->setAccessibleName(tr("Columns"));
  table_->verticalHeader()->setAccessibleName(tr("Rows"));
  for (auto* button : table_->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
    button->setAccessibleName(tr("Select All"));
  }
  tableModel_ = new TransferTableModel(this);
  table_->setModel(tableModel_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setAlternatingRowColors(true);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(18);
  table_->setWordWrap(false);
  table_->setFont(ui::font(TextStyle::small));
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->horizontalHeader()->setMinimumSectionSize(20);
  for (std::size_t i = 0; i < monitor::tableColumns().size(); ++i) {
    table_->setColumnWidth(static_cast<int>(i), monitor::tableColumns()[i].ideal);
  }
  tableLayout->addWidget(table_, 1);
  auto* tableLine = new QFrame(tableBox);
  tableLine->setFrameShape(QFrame::HLine);
  tableLine->setFrameShadow(QFrame::Sunken);
  tableLayout->addWidget(tableLine);
  caption_ = new PlainLabel(tableBox);
  caption_->setObjectName(QStringLiteral("tableCaption"));
  caption_->setFont(ui::font(TextStyle::caption));
  caption_->setContentsMargins(8, 3, 8, 3);
  QPalette captionPalette = caption_->palette();
  captionPalette.setColor(QPalette::WindowText, colour(Colour::secondaryLabel));
  caption_->setPalette(captionPalette);
  tableLayout->addWidget(caption_);
  lower->addWidget(tableBox);

  inspectorStack_ = new QStackedWidget(lower);
  inspectorStack_->setObjectName(QStringLiteral("transferInspector"));
  inspectorStack_->setMinimumWidth(260);
  noTransfer_ = new EmptyState("tablecells", tr(monitor::noTransferTitle.data()), tr(monitor::noTransferMessage.data()),
                               inspectorStack_);
  noTransfer_->setObjectName(QStringLiteral("noTransferSelected"));
  inspectorStack_->addWidget(noTransfer_);
  auto* detailSplit = new QSplitter(Qt::Vertical, inspectorStack_);
  detailSplit->setChildrenCollapsible(false);
  auto* detailScroll = new QScrollArea(detailSplit);
  detailScroll->setWidgetResizable(true);
  detailScroll->setAccessibleName(tr("Transfer details"));
  detailScroll->setMinimumHeight(160);
  detailPage_ = new QWidget;
  detailLayout_ = new QVBoxLayout(detailPage_);
  detailLayout_->setContentsMargins(8, 6, 8, 6);
  detailLayout_->addWidget(sectionTitle(tr(monitor::transferSection.data()), detailPage_));
  detailLayout_->addStretch(1);
  detailScroll->setWidget(detailPage_);
  detailSplit->addWidget(detailScroll);
  auto* payload = new QWidget(detailSplit);
  payload->setMinimumHeight(120);
  auto* payloadLayout = new QVBoxLayout(payload);
  payloadLayout->setContentsMargins(0, 0, 0, 0);
  payloadLayout->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(8, 4, 8, 4);
  auto* payloadTitle = new PlainLabel(tr(monitor::payloadTitle.data()), payload);
  payloadTitle->setFont(ui::font(TextStyle::headline));
  header->addWidget(payloadTitle);
  header->addStretch(1);
  copyHex_ = new QToolButton(payload);
  copyHex_->setObjectName(QStringLiteral("copyAsHex"));
  copyHex_->setText(tr(monitor::copyAsHex.data()));
  header->addWidget(copyHex_);
  payloadLayout->addLayout(header);
  auto* payloadLine = new QFrame(payload);
  payloadLine->setFrameShape(QFrame::HLine);
  payloadLine->setFrameShadow(QFrame::Sunken);
  payloadLayout->addWidget(payloadLine);
  truncation_ = new PlainLabel(payload);
  truncation_->setObjectName(QStringLiteral("truncationNote"));
  truncation_->setFont(ui::font(TextStyle::caption));
  truncation_->setContentsMargins(4, 4, 4, 4);
  QPalette orange = truncation_->palette();
  orange.setColor(QPalette::WindowText, colour(Colour::orange));
  truncation_->setPalette(orange);
  payloadLayout->addWidget(truncation_);
  payloadStack_ = new QStackedWidget(payload);
  hexView_ = new HexView(payloadStack_);
  hexView_->setObjectName(QStringLiteral("payloadHex"));
  hexView_->setAccessibleName(tr("Payload bytes"));
  hexView_->setOnSelectOffset([](std::int64_t) {});
  payloadStack_->addWidget(hexView_);
  payloadMissing_ = new EmptyState("eye.slash", {}, {}, payloadStack_);
  payloadMissing_->setObjectName(QStringLiteral("payloadMissing"));
  payloadStack_->addWidget(payloadMissing_);
  payloadLayout->addWidget(payloadStack_, 1);
  detailSplit->addWidget(payload);
  inspectorStack_->addWidget(detailSplit);
  lower->addWidget(inspectorStack_);
  lower->setStretchFactor(0, 1);
  lower->setSizes({600, 340});
  split->addWidget(lower);
  split->setSizes({470, 300});

  connect(copyHex_, &QToolButton::clicked, this, [this] {
    const TransferEvent* event = nullptr;
    if (shownTransfer_) {
      const auto pointer = lab().monitorStore().event(*shownTransfer_);
      if (pointer) event = pointer.get();
      if (event != nullptr) {
        if (const auto* captured = event->payload.capturedPayload()) {
          QApplication::clipboard()->setText(qstr(Hex::string(ByteSpan(captured->bytes), " ")));
        }
      }
    }
  });

  // The graph's actions change the state and refresh on the next turn: the
  // canvas is inside its own callback then.
  auto later = [this] { QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection); };
  graph_->onRangeChange = [this, later](TimeRange range) {
    monitor::changeRange(state_, range);
    later();
  };
  graph_->onSelect = [this, later](std::optional<TimeRange> selection) {
    state_.selection = selection;
    later();
  };
  graph_->onPickTime = [this, later](double t) {
    monitor::pickTime(state_, lab(), t);
    later();
  };
  graph_->onMarker = [this](const CaptureMarker& marker) {
    QMetaObject::invokeMethod(this, [this, marker] { onMarkerClicked(marker); }, Qt::QueuedConnection);
  };
  graph_->onView = [this](TimelineCanvas* canvas) {
    QPointer<TimelineCanvas> handed(canvas);
    QMetaObject::invokeMethod(
        this, [this, handed] { canvas_ = handed; }, Qt::QueuedConnection);
  };

  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (selecting_) return;
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    if (const TransferEvent* event = tableModel_->transferAt(rows.first().row())) {
      lab().selectedEventID.set(event->id);
    }
  });

  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("graphTimer"));
  timer_->setInterval(100);
  connect(timer_, &QTimer::timeout, this, [this] { refresh(); });

  Lab& l = model.lab();
  watch(this, {&l.liveRevision, &l.monitorSessionID, &l.sessions, &l.selectedEventID, &l.sourceTick},
        [this] { refresh(); });
  refresh();
}

LiveSignalMonitorView::~LiveSignalMonitorView() = default;

Lab& LiveSignalMonitorView::lab() const { return model_.lab(); }

TimelineCanvas* LiveSignalMonitorView::canvas() const { return canvas_.data(); }

QInputDialog* LiveSignalMonitorView::prompt() const { return prompt_.data(); }

MarkerEditor* LiveSignalMonitorView::markerEditor() const { return editor_.data(); }

void LiveSignalMonitorView::refresh() {
  // The graph and the table point into the shown store: a saved capture's
  // store is held here until they point elsewhere, so that dropping the
  // capture from the Lab leaves nothing dangling before the next refresh.
  Lab& l = lab();
  (void)l.monitorStore();
  std::shared_ptr<CaptureStore> held;
  if (const auto& id = l.monitorSessionID()) {
    const auto& stores = l.viewStores();
    if (const auto it = stores.find(*id); it != stores.end()) held = it->second;
  }
  toolbar_->refresh();
  refreshGraph();
  refreshTable();
  refreshInspector();
  shownStore_ = std::move(held);
  const bool often = monitor::refreshesOften(state_, lab().monitorIsLive(), lab().activeSourceCount() > 0);
  if (often && !timer_->isActive()) timer_->start();
  if (!often) timer_->stop();
}

void LiveSignalMonitorView::refreshGraph() {
  Lab& l = lab();
  const CaptureStore& store = l.monitorStore();
  const bool live = l.monitorIsLive();
  const TimeRange range = monitor::visibleRange(state_, monitor::rangeInputs(l));
  const std::int64_t revision = live ? l.liveRevision() : store.revision();
  graph_->setInput(&store, monitor::timelineConfig(state_, store, range, revision));
  const auto height = static_cast<int>(monitor::graphHeight(state_.metrics.size(), state_.showEndpoints,
                                                           store.streams().size()));
  if (graph_->minimumHeight() != height) graph_->setFixedHeight(height);
  const bool empty = store.totalCount() == 0 && store.droppedCount() == 0;
  if (empty) {
    banner_->refresh();
    placeBanner();
  }
  banner_->setVisible(empty);
  if (empty) banner_->raise();
}

void LiveSignalMonitorView::placeBanner() {
  const int width = std::max(0, graphArea_->width() - 180 - 12);
  banner_->setGeometry(180, 60, width, banner_->heightForWidth(width) > 0 ? banner_->heightForWidth(width)
                                                                           : banner_->sizeHint().height());
}

bool LiveSignalMonitorView::eventFilter(QObject* watched, QEvent* event) {
  // The banner keeps its place in the graph area whatever its size.
  if (watched == graphArea_ && event->type() == QEvent::Resize) placeBanner();
  return QWidget::eventFilter(watched, event);
}

void LiveSignalMonitorView::refreshTable() {
  Lab& l = lab();
  const CaptureStore& store = l.monitorStore();
  const auto range = monitor::tableRange(state_);
  tableModel_->update(&store, range);
  caption_->setText(qstr(monitor::tableCaption(range.has_value(), tableModel_->rows().count, store.count(),
                                               monitor::tableLimit)));
  followTableSelection();
}

void LiveSignalMonitorView::followTableSelection() {
  const auto& id = lab().selectedEventID();
  const std::optional<int> row = id ? tableModel_->rowOf(*id) : std::nullopt;
  QItemSelectionModel* selection = table_->selectionModel();
  const QModelIndexList selected = selection->selectedRows();
  const std::optional<int> current = selected.isEmpty() ? std::nullopt : std::optional<int>(selected.first().row());
  if (current == row) return;
  selecting_ = true;
  if (row) {
    selection->select(tableModel_->index(*row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  } else {
    selection->clearSelection();
  }
  selecting_ = false;
}

void LiveSignalMonitorView::refreshInspector() {
  Lab& l = lab();
  const auto& id = l.selectedEventID();
  TransferPointer event = id ? l.monitorStore().event(*id) : nullptr;
  if (!event) {
    shownTransfer_.reset();
    shownPointer_.reset();
    inspectorStack_->setCurrentWidget(noTransfer_);
    return;
  }
  inspectorStack_->setCurrentIndex(1);
  // The same transfer of the same store: nothing to redraw.
  if (shownPointer_ == event && detailRows_ != nullptr) return;
  shownPointer_ = event;
  shownTransfer_ = event->id;
  const QString time = event->wallClock ? timeOfDayText(*event->wallClock, QLocale()) : QString();
  const auto rows = monitor::inspectorRows(*event, time.toStdString());
  if (detailRows_ == nullptr || !detailRows_->setFacts(rows)) {
    delete detailRows_;
    detailRows_ = new FactGrid(rows, detailPage_, FactGrid::Style::compact);
    detailRows_->setObjectName(QStringLiteral("transferRows"));
    detailLayout_->insertWidget(1, detailRows_);
  }
  const auto* captured = event->payload.capturedPayload();
  copyHex_->setVisible(captured != nullptr);
  truncation_->setVisible(false);
  if (captured != nullptr) {
    const std::string note = monitor::truncationNote(*captured);
    truncation_->setText(qstr(note));
    truncation_->setVisible(!note.empty());
    HexView::Input input;
    input.bytes = std::make_shared<const Bytes>(captured->bytes);
    hexView_->setInput(std::move(input));
    payloadStack_->setCurrentWidget(hexView_);
  } else if (const auto* withheld = std::get_if<WithheldPayload>(&event->payload.state)) {
    payloadMissing_->setTexts(tr(monitor::withheldTitle.data()), qstr(monitor::withheldMessage(withheld->reason)));
    payloadStack_->setCurrentWidget(payloadMissing_);
  } else {
    payloadMissing_->setTexts(tr(monitor::notVisibleTitle.data()), tr(monitor::notVisibleMessage.data()));
    payloadStack_->setCurrentWidget(payloadMissing_);
  }
}

// ---- The toolbar's actions ----

void LiveSignalMonitorView::onPause(bool paused) {
  monitor::setPaused(state_, paused, monitor::captureNow(lab()));
  refresh();
}

void LiveSignalMonitorView::onMarker(const std::string& label) { lab().addMarker(label, ""); }

void LiveSignalMonitorView::openPrompt(const Prompt& texts, const QString& text,
                                       std::function<void(bool accepted, const QString& text)> done) {
  auto* prompt = new QInputDialog(this);
  prompt->setObjectName(QLatin1String(texts.objectName));
  prompt->setAttribute(Qt::WA_DeleteOnClose);
  prompt->setWindowTitle(tr(texts.title.data()));
  prompt->setLabelText(tr(texts.message.data()));
  prompt->setOkButtonText(tr(texts.confirm.data()));
  prompt->setCancelButtonText(tr(pollwick::monitor::cancelButton.data()));
  prompt->setTextValue(text);
  if (auto* field = prompt->findChild<QLineEdit*>()) field->setPlaceholderText(tr(texts.field.data()));
  connect(prompt, &QDialog::finished, this, [prompt, done = std::move(done)](int result) {
    done(result == QDialog::Accepted, prompt->textValue());
  });
  prompt_ = prompt;
  prompt->open();
}

void LiveSignalMonitorView::onCustomMarker() {
  state_.askingMarker = true;
  openPrompt({"addMarkerPrompt", monitor::addMarkerTitle, monitor::addMarkerMessage, monitor::addButton,
              monitor::addMarkerField},
             {}, [this](bool accepted, const QString& text) {
               if (accepted) {
                 state_.customMarker = text.toStdString();
                 monitor::addCustomMarker(state_, lab());
               } else {
                 monitor::cancelCustomMarker(state_);
               }
             });
}

void LiveSignalMonitorView::onSave(CaptureDocument::Role role) {
  const Date now = Date::fromUnixSeconds(static_cast<double>(clock_().toMSecsSinceEpoch()) / 1000.0);
  monitor::askToSave(state_, role,
                     monitor::defaultCaptureName(
                         role, abbreviatedDateTimeText(now, QLocale(), TimeStyle::standard).toStdString()));
  openPrompt({"saveCapturePrompt", monitor::saveCaptureTitle, monitor::saveCaptureMessage, monitor::saveButton,
              monitor::saveCaptureField},
             qstr(state_.saveName), [this](bool accepted, const QString& text) {
               if (accepted) {
                 state_.saveName = text.toStdString();
                 monitor::saveLive(state_, lab());
               } else {
                 monitor::cancelSave(state_);
               }
             });
}

void LiveSignalMonitorView::onClear() {
  monitor::clearLive(state_, lab());
  refresh();
}

}  // namespace pollwick::ui

namespace pollwick::ui {

// ---- Exports and the marker editor ----

namespace {

QMimeType namedType(const char* name) { return QMimeDatabase().mimeTypeForName(QLatin1String(name)); }

// The canvas as drawn, at its device pixel ratio, as PNG; none when it
// cannot be encoded.
std::optional<Bytes> pngOf(TimelineCanvas& canvas) {
  const QImage image = canvas.grab().toImage();
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (image.isNull() || !writer.write(image)) return std::nullopt;
  const QByteArray& data = buffer.data();
  return Bytes(data.begin(), data.end());
}

// One page the canvas's size in points, drawn by the canvas's own painting
// (vector, not a picture of it).
std::optional<Bytes> pdfOf(TimelineCanvas& canvas) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter pdf(&buffer);
    pdf.setCreator(QStringLiteral("Pollwick"));
    pdf.setResolution(72);
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    if (!pdf.setPageSize(QPageSize(QSizeF(canvas.width(), canvas.height()), QPageSize::Point, {},
                                   QPageSize::ExactMatch))) {
      return std::nullopt;
    }
    QPainter painter;
    if (!painter.begin(&pdf)) return std::nullopt;
    canvas.render(&painter, {}, {}, QWidget::DrawChildren);
    painter.end();
  }
  const QByteArray& data = buffer.data();
  if (data.isEmpty()) return std::nullopt;
  return Bytes(data.begin(), data.end());
}

}  // namespace

void LiveSignalMonitorView::onExport(monitor::MonitorExport kind) {
  using monitor::MonitorExport;
  Lab& l = lab();
  const CaptureStore& store = l.monitorStore();
  const TimeRange range = monitor::visibleRange(state_, monitor::rangeInputs(l));
  TimelineCanvas* shown = canvas_.data();
  const std::optional<double> width = shown != nullptr ? std::optional<double>(shown->width()) : std::nullopt;
  const std::string base = monitor::exportBaseName(static_cast<double>(clock_().toMSecsSinceEpoch()) / 1000.0);
  const QString name = qstr(monitor::exportFileName(kind, base));
  Lab* labPointer = &l;
  switch (kind) {
    case MonitorExport::seriesCSV:
      saveTextWithPanel(dialogs_, this, monitor::seriesCSV(store, range, width, state_.metrics), name);
      return;
    case MonitorExport::svg:
      saveTextWithPanel(dialogs_, this, monitor::graphSVG(store, range, width, state_.metrics), name);
      return;
    case MonitorExport::png: {
      if (shown == nullptr) return;
      if (auto bytes = pngOf(*shown)) saveDataWithPanel(dialogs_, this, std::move(*bytes), name, namedType("image/png"));
      return;
    }
    case MonitorExport::pdf: {
      if (shown == nullptr) return;
      if (auto bytes = pdfOf(*shown)) {
        saveDataWithPanel(dialogs_, this, std::move(*bytes), name, namedType("application/pdf"));
      }
      return;
    }
    case MonitorExport::eventsCSV: {
      // Once the file is chosen the transfers are taken here, shared, and
      // written as text on the worker.
      auto events = std::make_shared<std::vector<TransferPointer>>();
      const auto selection = state_.selection;
      const BackgroundWrite background = [labPointer, events, selection](
                                             std::function<std::optional<std::string>()> write,
                                             std::function<void(std::optional<std::string>)> written) {
        *events = monitor::exportedTransfers(labPointer->monitorStore(), selection);
        labPointer->queueFileWrite(std::move(write), std::move(written));
      };
      saveBuiltDataWithPanel(
          dialogs_, this, name, contentTypeForName(name),
          [events] {
            const std::string csv = TransferCSV::make(std::span<const TransferPointer>(*events));
            return Bytes(csv.begin(), csv.end());
          },
          background);
      return;
    }
    case MonitorExport::capture: {
      // Once the file is chosen the document is taken here (its transfers
      // shared) and streamed to the file on the worker, atomically.
      const QMimeType json = namedType("application/json");
      const SaveRequest request{name, fileFilter(json), json.preferredSuffix()};
      QPointer<QWidget> guard = this;
      QPointer<QWidget> window = this->window();
      Dialogs* dialogs = &dialogs_;
      dialogs_.chooseSave(this, request, [labPointer, base, guard, window, dialogs](std::optional<std::filesystem::path> chosen) {
        if (!chosen) return;
        const std::filesystem::path file = *chosen;
        auto document = std::make_shared<const CaptureDocument>(
            monitor::exportedCapture(labPointer->monitorStore(), base));
        labPointer->queueFileWrite(
            [document, file]() -> std::optional<std::string> {
              document->save(file);
              return std::nullopt;
            },
            [file, guard, window, dialogs](std::optional<std::string> failure) {
              if (!failure || !window) return;
              QWidget* on = guard ? guard.data() : window.data();
              dialogs->alert(on, qstr(saveFailureText(file.filename().string(), *failure)));
            });
      });
      return;
    }
  }
}

void LiveSignalMonitorView::onMarkerClicked(const CaptureMarker& marker) {
  // Markers are edited in the live capture only; a saved capture's open
  // nothing.
  if (!lab().monitorIsLive() || editor_) return;
  auto* editor = new MarkerEditor(lab(), marker, this);
  editor->setAttribute(Qt::WA_DeleteOnClose);
  editor_ = editor;
  editor->open();
}

}  // namespace pollwick::ui
