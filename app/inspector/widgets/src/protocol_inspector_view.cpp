#include "pollwick/ui_inspector/protocol_inspector_view.hpp"

#include <algorithm>
#include <string>

#include <QAbstractItemView>
#include <QAction>
#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QKeySequence>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeDatabase>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QToolButton>

#include "pollwick/app_inspector/inspector_pane_texts.hpp"
#include "pollwick/app_lab/capture_import_types.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_shell/shell_rules.hpp"
#include "pollwick/capture/transfer_csv.hpp"
#include "pollwick/capture_files/usbpcap_writer.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/ui_inspector/capture_sources_pane.hpp"
#include "pollwick/ui_inspector/transfer_detail_pane.hpp"
#include "pollwick/ui_inspector/transfer_grid.hpp"
#include "pollwick/ui_inspector/transfer_lanes.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/failure_banner.hpp"
#include "pollwick/ui_kit/file_folders.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/save_panel.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_kit/yielding_splitter.hpp"

namespace pollwick::ui {

namespace protocol_inspector_detail {

namespace texts = inspector_pane;

QString text(std::string_view t) { return qstr(t); }

// The design's column limits of the three columns.
constexpr shell::ColumnLimits sourcesWidth{200, 240, 340};
constexpr int centreMinimumWidth = 520;
constexpr shell::ColumnLimits detailWidth{300, 400, 640};

// A button drawn as a link: accent text, no frame.
QPushButton* linkButton(std::string_view title, QWidget* parent) {
  auto* button = new QPushButton(menuText(text(title)), parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(font(TextStyle::caption));
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; color: %1; }")
                            .arg(colour(Colour::accent).name()));
  return button;
}

// The type offered for the pcapng export: the system's type for the
// extension when it knows one, else any data.
QMimeType pcapngType() {
  const QMimeDatabase database;
  const QMimeType type = database.mimeTypeForFile(QStringLiteral("file.pcapng"), QMimeDatabase::MatchExtension);
  if (type.isValid() && !type.isDefault()) return type;
  return database.mimeTypeForName(QStringLiteral("application/octet-stream"));
}

}  // namespace protocol_inspector_detail

// ---- Filter bar ------------------------------------------------------------

InspectorFilterBar::InspectorFilterBar(Property<TransferFilter>& filter, QWidget* parent)
    : QWidget(parent), filter_(filter) {
  namespace d = protocol_inspector_detail;
  namespace texts = inspector_pane;
  setObjectName(QStringLiteral("filterBar"));
  setFont(ui::font(TextStyle::small));
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("filterScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->setFocusPolicy(Qt::NoFocus);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll_);
  content_ = new QWidget;
  box_ = new QBoxLayout(QBoxLayout::LeftToRight, content_);
  box_->setContentsMargins(8, 5, 8, 5);

  pickers_ = new QWidget(content_);
  pickers_->setObjectName(QStringLiteral("filterPickers"));
  auto* pickerRow = new QHBoxLayout(pickers_);
  pickerRow->setContentsMargins(0, 0, 0, 0);
  pickerRow->setSpacing(8);
  endpoint_ = new QComboBox(pickers_);
  endpoint_->setObjectName(QStringLiteral("endpointPicker"));
  endpoint_->setAccessibleName(d::text(texts::endpointPickerName));
  endpoint_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  endpoint_->addItem(d::text(texts::allEndpointsTitle), -1);
  QStringList directions;
  for (const auto& choice : texts::directionChoices) directions << d::text(choice.title);
  direction_ = new SegmentedControl(d::text(texts::directionPickerName), directions, pickers_);
  direction_->setObjectName(QStringLiteral("directionPicker"));
  kind_ = new QComboBox(pickers_);
  kind_->setObjectName(QStringLiteral("kindPicker"));
  kind_->setAccessibleName(d::text(texts::kindPickerName));
  kind_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  for (const auto& choice : texts::kindChoices) kind_->addItem(d::text(choice.title));
  for (QWidget* w : std::initializer_list<QWidget*>{endpoint_, direction_, kind_}) {
    w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pickerRow->addWidget(w);
  }

  others_ = new QWidget(content_);
  others_->setObjectName(QStringLiteral("filterOthers"));
  auto* otherRow = new QHBoxLayout(others_);
  otherRow->setContentsMargins(0, 0, 0, 0);
  otherRow->setSpacing(8);
  errors_ = new QToolButton(others_);
  errors_->setObjectName(QStringLiteral("errorsToggle"));
  errors_->setText(d::text(texts::errorsTitle));
  errors_->setCheckable(true);
  bookmarks_ = new QToolButton(others_);
  bookmarks_->setObjectName(QStringLiteral("bookmarksToggle"));
  bookmarks_->setIcon(symbolIcon("flag"));
  bookmarks_->setCheckable(true);
  bookmarks_->setAccessibleName(d::text(texts::bookmarksHelp));
  plainToolTip(bookmarks_, d::text(texts::bookmarksHelp));
  search_ = new QLineEdit(others_);
  search_->setObjectName(QStringLiteral("transferSearch"));
  search_->setPlaceholderText(d::text(texts::searchPlaceholder));
  search_->setAccessibleName(tr("Search transfers"));
  search_->setFont(monospacedFont(11));
  search_->setClearButtonEnabled(true);
  search_->setFixedWidth(texts::searchMaximumWidth);
  for (auto* button : search_->findChildren<QToolButton*>()) button->setAccessibleName(tr("Clear search"));
  for (QWidget* w : std::initializer_list<QWidget*>{errors_, bookmarks_, search_}) {
    w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    otherRow->addWidget(w);
  }
  box_->addWidget(pickers_);
  box_->addWidget(others_);
  box_->addStretch(1);
  scroll_->setWidget(content_);

  connect(endpoint_, &QComboBox::activated, this, [this](int index) {
    const int key = endpoint_->itemData(index).toInt();
    filter_.update([&](TransferFilter& f) {
      f.endpoint = key < 0 ? std::nullopt : std::optional<std::uint16_t>(static_cast<std::uint16_t>(key));
    });
  });
  connect(direction_, &SegmentedControl::currentIndexChanged, this, [this](int index) {
    if (index < 0 || index >= static_cast<int>(inspector_pane::directionChoices.size())) return;
    filter_.update([&](TransferFilter& f) { f.direction = inspector_pane::directionChoices[static_cast<std::size_t>(index)].value; });
  });
  connect(kind_, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= static_cast<int>(inspector_pane::kindChoices.size())) return;
    filter_.update([&](TransferFilter& f) { f.kind = inspector_pane::kindChoices[static_cast<std::size_t>(index)].value; });
  });
  connect(errors_, &QToolButton::clicked, this, [this](bool on) { filter_.update([&](TransferFilter& f) { f.errorsOnly = on; }); });
  connect(bookmarks_, &QToolButton::clicked, this,
          [this](bool on) { filter_.update([&](TransferFilter& f) { f.bookmarksOnly = on; }); });
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& typed) {
    filter_.update([&](TransferFilter& f) { f.search = typed.toStdString(); });
  });
  arrange(width());
}

void InspectorFilterBar::showFilter(const TransferFilter& filter, const std::vector<std::uint16_t>& choices) {
  std::vector<std::uint16_t> listed = choices;
  if (filter.endpoint && !std::binary_search(listed.begin(), listed.end(), *filter.endpoint)) {
    listed.insert(std::lower_bound(listed.begin(), listed.end(), *filter.endpoint), *filter.endpoint);
  }
  const QSignalBlocker blockEndpoint(endpoint_);
  if (listed != listed_) {
    listed_ = std::move(listed);
    while (endpoint_->count() > 1) endpoint_->removeItem(endpoint_->count() - 1);
    for (const std::uint16_t key : listed_) {
      endpoint_->addItem(qstr(inspector_pane::endpointChoiceTitle(key)), static_cast<int>(key));
    }
    // The picker's width follows its items: the arrangement may change.
    arrangedWidth_ = -1;
    arrange(width());
  }
  endpoint_->setCurrentIndex(filter.endpoint ? endpoint_->findData(static_cast<int>(*filter.endpoint)) : 0);
  for (std::size_t i = 0; i < inspector_pane::directionChoices.size(); ++i) {
    if (inspector_pane::directionChoices[i].value == filter.direction) direction_->setCurrentIndex(static_cast<int>(i));
  }
  const QSignalBlocker blockKind(kind_);
  for (std::size_t i = 0; i < inspector_pane::kindChoices.size(); ++i) {
    if (inspector_pane::kindChoices[i].value == filter.kind) kind_->setCurrentIndex(static_cast<int>(i));
  }
  errors_->setChecked(filter.errorsOnly);
  bookmarks_->setChecked(filter.bookmarksOnly);
  if (search_->text().toStdString() != filter.search) {
    const QSignalBlocker blockSearch(search_);
    search_->setText(qstr(filter.search));
  }
}

void InspectorFilterBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange(event->size().width());
}

void InspectorFilterBar::arrange(int width) {
  if (width == arrangedWidth_) return;
  arrangedWidth_ = width;
  const QMargins margins = box_->contentsMargins();
  const int room = width - margins.left() - margins.right();
  const int pickers = pickers_->sizeHint().width();
  const int others = others_->sizeHint().width();
  Arrangement next = Arrangement::scrolling;
  if (pickers + box_->spacing() + others <= room) {
    next = Arrangement::oneRow;
  } else if (std::max(pickers, others) <= room) {
    next = Arrangement::twoRows;
  }
  arrangement_ = next;
  if (next == Arrangement::oneRow) {
    box_->setDirection(QBoxLayout::LeftToRight);
    box_->setSpacing(8);
    box_->setAlignment(pickers_, Qt::Alignment());
    box_->setAlignment(others_, Qt::Alignment());
  } else {
    box_->setDirection(QBoxLayout::TopToBottom);
    box_->setSpacing(5);
    box_->setAlignment(pickers_, Qt::AlignLeft);
    box_->setAlignment(others_, Qt::AlignLeft);
  }
  // Scrolling: the rows keep their widths and the bar scrolls sideways.
  content_->setMinimumWidth(next == Arrangement::scrolling ? std::max(pickers, others) + margins.left() + margins.right()
                                                           : 0);
  box_->invalidate();
  // The content too: the scroll area keeps the height of the arrangement
  // before otherwise, and one row would sit low in the room of two.
  const int height = box_->sizeHint().height();
  content_->setFixedHeight(height);
  setFixedHeight(height);
}

// ---- Pane ------------------------------------------------------------------

ProtocolInspectorView::ProtocolInspectorView(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), model_(model), lab_(model.lab()), dialogs_(dialogs), pane_(model.lab()) {
  namespace d = protocol_inspector_detail;
  namespace texts = inspector_pane;
  setObjectName(QStringLiteral("protocolInspector"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Toolbar: a running import's progress, the importer and the exports.
  // A row of its own rather than a QToolBar: nothing of it goes into an
  // overflow menu when the pane is narrow.
  auto* toolbar = new QWidget(this);
  toolbar_ = toolbar;
  toolbar->setObjectName(QStringLiteral("inspectorToolbar"));
  auto* toolRow = new QHBoxLayout(toolbar);
  toolRow->setContentsMargins(8, 3, 8, 3);
  toolRow->setSpacing(4);
  toolRow->addStretch(1);
  progressItems_ = new QWidget(toolbar);
  progressItems_->setObjectName(QStringLiteral("importProgressItems"));
  auto* progressRow = new QHBoxLayout(progressItems_);
  progressRow->setContentsMargins(0, 0, 8, 0);
  progressRow->setSpacing(6);
  progressLabel_ = new PlainLabel(progressItems_);
  progressLabel_->setObjectName(QStringLiteral("importProgressLabel"));
  progressLabel_->setFont(ui::font(TextStyle::small));
  progress_ = new QProgressBar(progressItems_);
  progress_->setObjectName(QStringLiteral("importProgress"));
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  progress_->setFixedWidth(140);
  progress_->setMaximumHeight(10);
  auto* cancel = new QToolButton(progressItems_);
  cancel->setObjectName(QStringLiteral("cancelImport"));
  cancel->setText(d::text(texts::cancelImportTitle));
  cancel->setIcon(symbolIcon(texts::cancelImportSymbol));
  cancel->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  cancel->setAutoRaise(true);
  cancel->setIconSize(QSize(16, 16));
  progressRow->addWidget(progressLabel_);
  progressRow->addWidget(progress_);
  progressRow->addWidget(cancel);
  toolRow->addWidget(progressItems_);
  import_ = new QToolButton(toolbar);
  import_->setObjectName(QStringLiteral("importCapture"));
  import_->setText(d::text(texts::importTitle));
  import_->setIcon(symbolIcon(texts::importSymbol));
  import_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  import_->setAutoRaise(true);
  import_->setIconSize(QSize(16, 16));
  plainToolTip(import_, d::text(texts::importHelp) + QStringLiteral(" (Ctrl+O)"));
  toolRow->addWidget(import_);
  // Ctrl+O, as desktop programs open files, while the pane is shown.
  importShortcut_ = new QAction(this);
  importShortcut_->setObjectName(QStringLiteral("importCaptureShortcut"));
  importShortcut_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  importShortcut_->setShortcutContext(Qt::WindowShortcut);
  addAction(importShortcut_);
  export_ = new QToolButton(toolbar);
  export_->setObjectName(QStringLiteral("exportShown"));
  export_->setText(d::text(texts::exportTitle));
  export_->setIcon(symbolIcon(texts::exportSymbol));
  export_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  export_->setPopupMode(QToolButton::InstantPopup);
  // The window's toolbar has a device "Export" of its own.
  export_->setAccessibleName(tr("Export shown transfers"));
  export_->setAutoRaise(true);
  export_->setIconSize(QSize(16, 16));
  auto* exportMenu = new QMenu(export_);
  exportMenu->setObjectName(QStringLiteral("exportMenu"));
  exportMenu->addAction(menuText(d::text(texts::exportPCAPNGTitle)), this, [this] { exportShown(ExportFormat::pcapng); });
  exportMenu->addAction(menuText(d::text(texts::exportCSVTitle)), this, [this] { exportShown(ExportFormat::csv); });
  export_->setMenu(exportMenu);
  toolRow->addWidget(export_);
  column->addWidget(toolbar);
  toolbarDivider_ = horizontalDivider(this);
  column->addWidget(toolbarDivider_);
  connect(import_, &QToolButton::clicked, this, [this] { openImporter(); });
  connect(importShortcut_, &QAction::triggered, this, [this] { openImporter(); });
  connect(cancel, &QToolButton::clicked, this, [this] { lab_.cancelImport(); });

  // Three columns: sources, the centre, the detail.
  columns_ = new YieldingSplitter(Qt::Horizontal, this);
  columns_->setObjectName(QStringLiteral("inspectorColumns"));
  columns_->setChildrenCollapsible(false);
  sources_ = new CaptureSourcesPane(model_, pane_.filter, columns_);
  auto* sources = sources_;
  sources->setMinimumWidth(d::sourcesWidth.minimum);
  sources->setMaximumWidth(d::sourcesWidth.maximum);
  columns_->addWidget(sources);

  auto* centre = new QWidget(columns_);
  centre->setObjectName(QStringLiteral("inspectorCentre"));
  centre->setMinimumWidth(d::centreMinimumWidth);
  // The centre's pages: the list with its bars, and the transfer's detail
  // in its place where the detail column has no room.
  centrePages_ = new QStackedLayout(centre);
  listPage_ = new QWidget(centre);
  listPage_->setObjectName(QStringLiteral("listPage"));
  centrePages_->addWidget(listPage_);
  auto* stack = new QVBoxLayout(listPage_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  importFailure_ = new FailureBanner(centre);
  importFailure_->setObjectName(QStringLiteral("importFailure"));
  stack->addWidget(importFailure_);
  bar_ = new InspectorFilterBar(pane_.filter, centre);
  stack->addWidget(bar_);
  stack->addWidget(horizontalDivider(centre));
  lanes_ = new TransferLanes(centre);
  stack->addWidget(lanes_);
  stack->addWidget(horizontalDivider(centre));
  list_ = new QStackedWidget(centre);
  list_->setObjectName(QStringLiteral("listArea"));
  grid_ = new TransferGrid(*model.settings(), list_);
  list_->addWidget(grid_);
  noLive_ = new EmptyState(texts::noLiveSymbol, d::text(texts::noLiveTitle),
                           d::text(PlatformTexts::text(PlatformTexts::Key::inspectorNoLiveTransfersMessage)), list_);
  noLive_->setObjectName(QStringLiteral("noLiveTransfers"));
  auto* importHere = new QPushButton(menuText(d::text(texts::importTitle)), noLive_);
  importHere->setObjectName(QStringLiteral("emptyImportCapture"));
  auto* openStatus = new QPushButton(menuText(d::text(texts::openCaptureStatusTitle)), noLive_);
  openStatus->setObjectName(QStringLiteral("openCaptureStatus"));
  noLive_->addButton(importHere);
  noLive_->addButton(openStatus);
  list_->addWidget(noLive_);
  emptyCapture_ = new EmptyState(texts::emptyCaptureSymbol, d::text(texts::emptyCaptureTitle),
                                 d::text(texts::emptyCaptureMessage), list_);
  emptyCapture_->setObjectName(QStringLiteral("emptyCapture"));
  list_->addWidget(emptyCapture_);
  stack->addWidget(list_, 1);
  stack->addWidget(horizontalDivider(centre));
  connect(importHere, &QPushButton::clicked, this, [this] { openImporter(); });
  connect(openStatus, &QPushButton::clicked, this, [this] {
    const auto status = WorkspaceSelection::of(WorkspaceSelection::Kind::captureStatus);
    if (model_.selection() != status) model_.setSelection(status);
  });

  // Status bar.
  auto* status = new QWidget(centre);
  status->setObjectName(QStringLiteral("inspectorStatusBar"));
  status->setFont(ui::font(TextStyle::caption));
  auto* statusRow = new QHBoxLayout(status);
  statusRow->setContentsMargins(8, 3, 8, 3);
  statusRow->setSpacing(10);
  count_ = new PlainLabel(status);
  count_->setObjectName(QStringLiteral("transferCount"));
  setTextColour(count_, Colour::secondaryLabel);
  statusRow->addWidget(count_);
  showDetail_ = d::linkButton(texts::showDetailTitle, status);
  showDetail_->setObjectName(QStringLiteral("showTransferDetail"));
  plainToolTip(showDetail_, d::text(texts::showDetailHelp));
  statusRow->addWidget(showDetail_);
  range_ = new QWidget(status);
  range_->setObjectName(QStringLiteral("rangeItems"));
  auto* rangeRow = new QHBoxLayout(range_);
  rangeRow->setContentsMargins(0, 0, 0, 0);
  rangeRow->setSpacing(10);
  auto* rangeSymbol = new QLabel(range_);
  rangeSymbol->setPixmap(symbolPixmap("arrow.left.and.right", 12, colour(Colour::secondaryLabel), devicePixelRatioF()));
  rangeText_ = new PlainLabel(range_);
  rangeText_->setObjectName(QStringLiteral("rangeText"));
  // The face's digits are all of one width.
  rangeText_->setFont(ui::font(TextStyle::caption));
  setTextColour(rangeText_, Colour::secondaryLabel);
  auto* rangeLine = new QHBoxLayout;
  rangeLine->setSpacing(3);
  rangeLine->addWidget(rangeSymbol);
  rangeLine->addWidget(rangeText_);
  rangeRow->addLayout(rangeLine);
  auto* clearRange = d::linkButton(texts::clearRangeTitle, range_);
  clearRange->setObjectName(QStringLiteral("clearRange"));
  rangeRow->addWidget(clearRange);
  auto* annotateRange = d::linkButton(texts::annotateRangeTitle, range_);
  annotateRange->setObjectName(QStringLiteral("annotateRange"));
  plainToolTip(annotateRange, d::text(texts::annotateRangeHelp));
  rangeRow->addWidget(annotateRange);
  statusRow->addWidget(range_);
  allDevices_ = d::linkButton(texts::showAllDevicesTitle, status);
  allDevices_->setObjectName(QStringLiteral("showAllDevices"));
  statusRow->addWidget(allDevices_);
  // The hint takes the room left, read from its right end.
  // Shortened with an ellipsis where the counts leave it too little room.
  hint_ = new ElidedLabel(status, Qt::ElideRight);
  hint_->setFullText(d::text(PlatformTexts::text(PlatformTexts::Key::inspectorTimelineHint)));
  hint_->setObjectName(QStringLiteral("timelineHint"));
  setTextColour(hint_, Colour::tertiaryLabel);
  hint_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  hint_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  statusRow->addWidget(hint_, 1);
  stack->addWidget(status);
  connect(clearRange, &QPushButton::clicked, this, [this] { pane_.clearRange(); });
  connect(annotateRange, &QPushButton::clicked, this, [this] {
    if (const auto range = pane_.filter().range) {
      model_.research().annotateTimeRange(lab_.inspectorCaptureID(), range->first, range->second);
    }
  });
  connect(allDevices_, &QPushButton::clicked, this, [this] { pane_.showAllDevices(); });
  connect(showDetail_, &QPushButton::clicked, this, [this] { openDetailInPlace(); });

  detailPage_ = new QWidget(centre);
  detailPage_->setObjectName(QStringLiteral("detailInPlace"));
  auto* detailPageColumn = new QVBoxLayout(detailPage_);
  detailPageColumn->setContentsMargins(0, 0, 0, 0);
  detailPageColumn->setSpacing(0);
  auto* backBar = new QWidget(detailPage_);
  auto* backRow = new QHBoxLayout(backBar);
  backRow->setContentsMargins(4, 3, 8, 3);
  back_ = new QToolButton(backBar);
  back_->setObjectName(QStringLiteral("backToTransfers"));
  back_->setText(d::text(texts::backToListTitle));
  back_->setIcon(symbolIcon(texts::backToListSymbol));
  back_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  back_->setAutoRaise(true);
  back_->setIconSize(QSize(14, 14));
  plainToolTip(back_, d::text(texts::backToListHelp));
  backRow->addWidget(back_);
  backRow->addStretch(1);
  detailPageColumn->addWidget(backBar);
  detailPageColumn->addWidget(horizontalDivider(detailPage_));
  centrePages_->addWidget(detailPage_);
  connect(back_, &QToolButton::clicked, this, [this] { closeDetailInPlace(); });
  auto* escape = new QAction(detailPage_);
  escape->setObjectName(QStringLiteral("backToTransfersShortcut"));
  escape->setShortcut(QKeySequence(Qt::Key_Escape));
  escape->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  detailPage_->addAction(escape);
  connect(escape, &QAction::triggered, this, [this] { closeDetailInPlace(); });
  columns_->addWidget(centre);

  // The detail column holds the detail pane while it shows beside the list.
  detail_ = new QWidget(columns_);
  detail_->setObjectName(QStringLiteral("transferDetailColumn"));
  {
    auto* holder = new QVBoxLayout(detail_);
    holder->setContentsMargins(0, 0, 0, 0);
    detailPane_ = new TransferDetailPane(model, detail_);
    holder->addWidget(detailPane_);
  }
  detail_->setMinimumWidth(d::detailWidth.minimum);
  detail_->setMaximumWidth(d::detailWidth.maximum);
  columns_->addWidget(detail_);
  // The detail column shows while the inspector is on and steps aside
  // where the list and the sources need its room.
  columns_->setYieldingColumn(detail_);
  columns_->setOnFitChanged([this] { placeDetail(); });
  columns_->setStretchFactor(0, 0);
  columns_->setStretchFactor(1, 1);
  columns_->setStretchFactor(2, 0);
  columns_->setSizes({d::sourcesWidth.ideal, 1000, d::detailWidth.ideal});
  // The pane asks for the columns' least widths (the detail column's only
  // while it shows), so they never scroll sideways; a window too short for
  // them scrolls the pane up and down in its own area.
  column->addWidget(columns_, 1);

  // The list's row actions and texts.
  grid_->setOnSelect([this](std::optional<std::uint64_t> id) { lab_.selectedEventID.set(id); });
  // Return or a double-click on a row: the detail, in the list's place
  // where the column has no room.
  connect(grid_, &QAbstractItemView::activated, this, [this] { openDetailInPlace(); });
  lanes_->setOnSelect([this](std::uint64_t id) { lab_.selectedEventID.set(id); });
  lanes_->setOnRange([this](std::optional<LaneRange> range) {
    pane_.filter.update([&](TransferFilter& f) { f.range = range; });
  });
  grid_->setNote([this](const TransferEvent& e) { return lab_.transferNote(e.id, pane_.captureID()).value_or(""); });
  grid_->setBookmarked([this](const TransferEvent& e) { return pane_.bookmarks().contains(e.id); });
  setContextActions();

  watch(this,
        {&lab_.liveRevision, &lab_.sessions, &lab_.inspectorCaptureID, &lab_.selectedEventID, &lab_.inspectorFocus,
         &model_.showInspector, &lab_.transferNotes, &pane_.filter},
        [this] { refresh(); });
  watch(this, {&lab_.importName, &lab_.importProgress}, [this] { refreshImport(); });
  // An import asked here that fails says so here; the next one clears it.
  watch(this, {&lab_.importFailure}, [this] {
    const auto& failure = lab_.importFailure();
    if (!failure) {
      importFailure_->clear();
    } else if (askedImport_ == failure->import) {
      importFailure_->showFailure(qstr(failure->text));
    }
  });
  refresh();
  refreshImport();
}

// The toolbar row may sit in the window's toolbar: it goes with the pane.
ProtocolInspectorView::~ProtocolInspectorView() { delete toolbar_.data(); }

QWidget* ProtocolInspectorView::takeToolbarItems() {
  if (toolbar_ == nullptr) return nullptr;
  layout()->removeWidget(toolbar_);
  toolbar_->setContentsMargins(0, 0, 0, 0);
  toolbar_->layout()->setContentsMargins(0, 0, 0, 0);
  toolbarDivider_->hide();
  return toolbar_;
}

void ProtocolInspectorView::setContextActions() {
  namespace d = protocol_inspector_detail;
  namespace texts = inspector_pane;
  // Each reads the capture shown when it runs.
  std::vector<TransferGrid::ContextAction> actions;
  actions.push_back({d::text(texts::addToDiscoveryTitle), [this](const TransferEvent& e) {
                       lab_.addTransferToDiscoverySession(e, lab_.inspectorCaptureID());
                     }});
  actions.push_back({d::text(texts::toggleBookmarkTitle),
                     [this](const TransferEvent& e) { lab_.toggleBookmark(e, lab_.inspectorCaptureID()); }});
  actions.push_back({d::text(texts::copyPayloadTitle), [](const TransferEvent& e) {
                       QClipboard* clipboard = QGuiApplication::clipboard();
                       clipboard->clear();
                       clipboard->setText(qstr(texts::payloadHexText(e)));
                     }});
  actions.push_back({d::text(texts::showOnlyEndpointTitle), [this](const TransferEvent& e) {
                       pane_.filter.update([&](TransferFilter& f) { f.endpoint = endpointKey(e); });
                     }});
  actions.push_back({d::text(texts::annotateTitle), [this](const TransferEvent& e) {
                       model_.research().annotateTransfer(e, lab_.inspectorCaptureID());
                     }});
  grid_->setContextActions(std::move(actions));
}

void ProtocolInspectorView::refresh() {
  ++refreshes_;
  const InspectorPane::Turn turn = pane_.refresh();
  const InspectorCache& cache = pane_.cache();
  const TransferFilter& filter = pane_.filter();
  bar_->showFilter(filter, pane_.endpointChoices());
  lanes_->setFixedHeight(inspector_pane::lanesHeight(cache.laneCount()));

  QWidget* shown = grid_;
  if (pane_.storeCount() == 0) shown = pane_.showsLive() ? static_cast<QWidget*>(noLive_) : emptyCapture_;
  list_->setCurrentWidget(shown);
  std::optional<ListDelta> delta;
  if (turn.list.change == InspectorCache::Change::delta) delta = turn.list.delta;
  grid_->setInput({cache.events(), cache.stamp(), delta, lab_.selectedEventID(), lab_.inspectorFocus()});
  lanes_->setInput({cache.events(), cache.stamp(), delta, lab_.selectedEventID(), pane_.bookmarkTimes(), filter.range});
  // Another capture starts fitted to its own transfers.
  if (turn.captureChanged) lanes_->fitAll();

  const auto shownCount = static_cast<std::int64_t>(cache.events().size());
  count_->setText(qstr(inspector_pane::transferCountText(shownCount, pane_.storeCount())));
  range_->setVisible(filter.range.has_value());
  if (filter.range) rangeText_->setText(qstr(inspector_pane::rangeText(*filter.range)));
  allDevices_->setVisible(filter.device.has_value());
  columns_->setColumnWanted(model_.showInspector());
  detailPane_->showCapture(pane_.captureID());
  export_->setEnabled(shownCount > 0);
  placeDetail();
}

bool ProtocolInspectorView::offersDetailInPlace() const { return !columns_->hasRoomForColumn(); }

bool ProtocolInspectorView::detailInPlace() const { return centrePages_->currentWidget() == detailPage_; }

void ProtocolInspectorView::openDetailInPlace() {
  if (!offersDetailInPlace() || !lab_.selectedEventID()) return;
  detailWanted_ = true;
  placeDetail();
  back_->setFocus(Qt::OtherFocusReason);
}

void ProtocolInspectorView::closeDetailInPlace() {
  if (!detailWanted_) return;
  detailWanted_ = false;
  placeDetail();
  grid_->setFocus(Qt::OtherFocusReason);
}

// The detail pane sits in its column while that shows; else in the list's
// place while the user asked for it there and the column has no room.
void ProtocolInspectorView::placeDetail() {
  if (!offersDetailInPlace()) detailWanted_ = false;
  const bool inPlace = detailWanted_ && detail_->isHidden();
  QWidget* home = inPlace ? detailPage_ : detail_;
  if (detailPane_->parentWidget() != home) {
    home->layout()->addWidget(detailPane_);
    detailPane_->show();
  }
  centrePages_->setCurrentWidget(inPlace ? detailPage_ : listPage_);
  showDetail_->setVisible(offersDetailInPlace() && lab_.selectedEventID().has_value());
  const bool roomy = columns_->hasRoomForColumn();
  if (panelsChanged_ && roomy != reportedRoom_) {
    reportedRoom_ = roomy;
    panelsChanged_();
  }
}

QString ProtocolInspectorView::whyPanelCannotShow(Panel panel) const {
  return panel == Panel::inspector ? inspectorRoomProblem(*columns_) : QString();
}

void ProtocolInspectorView::setOnPanelsChanged(std::function<void()> changed) {
  panelsChanged_ = std::move(changed);
  reportedRoom_ = columns_->hasRoomForColumn();
}

void ProtocolInspectorView::refreshImport() {
  const auto& name = lab_.importName();
  progressItems_->setVisible(name.has_value());
  if (!name) return;
  progressLabel_->setText(qstr(inspector_pane::importingText(*name)));
  progress_->setValue(static_cast<int>(std::clamp(lab_.importProgress(), 0.0, 1.0) * 1000));
}

void ProtocolInspectorView::openImporter() {
  if (importing_) return;
  importing_ = true;
  QPointer<ProtocolInspectorView> guard = this;
  Lab* lab = &lab_;
  dialogs_.chooseOpen(this, FileKind::captures, fileTypeFilter(captureImportContentTypes),
                      [guard, lab](std::optional<std::filesystem::path> chosen) {
                        if (guard) guard->importing_ = false;
                        // Cancelled: nothing, and nothing said.
                        if (!chosen) return;
                        const auto number =
                            lab->importCaptureFile(*chosen, std::nullopt, SessionCaptureRole::experiment);
                        if (guard && number) {
                          guard->askedImport_ = *number;
                          // A failure known before the panel's answer returned.
                          const auto& failure = lab->importFailure();
                          if (failure && failure->import == *number) {
                            guard->importFailure_->showFailure(qstr(failure->text));
                          }
                        }
                      });
}

void ProtocolInspectorView::exportShown(ExportFormat format) {
  namespace texts = inspector_pane;
  // The shown list as it is now, shared with the worker.
  const auto events = std::make_shared<const std::vector<TransferPointer>>(pane_.cache().events().begin(),
                                                                           pane_.cache().events().end());
  Lab* lab = &lab_;
  const BackgroundWrite background = [lab](std::function<std::optional<std::string>()> write,
                                           std::function<void(std::optional<std::string>)> written) {
    lab->queueFileWrite(std::move(write), std::move(written));
  };
  if (format == ExportFormat::pcapng) {
    std::string comment = texts::exportComment(lab_.captureName(pane_.captureID()));
    saveBuiltDataWithPanel(
        dialogs_, this, qstr(texts::exportPCAPNGName), protocol_inspector_detail::pcapngType(),
        [events, comment = std::move(comment)] { return USBPcapWriter::write(*events, comment); }, background);
    return;
  }
  saveBuiltDataWithPanel(
      dialogs_, this, qstr(texts::exportCSVName), contentTypeForName(qstr(texts::exportCSVName)),
      [events] {
        const std::string csv = TransferCSV::make(std::span<const TransferPointer>(*events));
        return Bytes(csv.begin(), csv.end());
      },
      background);
}

}  // namespace pollwick::ui
