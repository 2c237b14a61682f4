#include "pollwick/ui_inspector/transfer_grid.hpp"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QStyle>

#include "pollwick/core/settings.hpp"
#include "pollwick/ui_kit/column_settings.hpp"
#include "pollwick/ui_kit/plain_cell_delegate.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

namespace transfer_grid_detail {

constexpr int intervalColumn = static_cast<int>(TransferGridColumn::interval);

Colour toneColour(CellTone tone) {
  switch (tone) {
    case CellTone::label: return Colour::label;
    case CellTone::secondary: return Colour::secondaryLabel;
    case CellTone::orange: return Colour::orange;
    case CellTone::teal: return Colour::teal;
    case CellTone::red: return Colour::red;
  }
  return Colour::label;
}

Qt::Alignment alignment(const TransferGridColumnInfo& column) {
  return (column.numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

}  // namespace transfer_grid_detail

// ---- Model -----------------------------------------------------------------

TransferGridModel::TransferGridModel(QObject* parent) : QAbstractTableModel(parent) {
  for (const CellTone tone : {CellTone::label, CellTone::secondary, CellTone::orange, CellTone::teal, CellTone::red}) {
    tones_[static_cast<std::size_t>(tone)] = QBrush(colour(transfer_grid_detail::toneColour(tone)));
  }
}

int TransferGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.count());
}

int TransferGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(transferGridColumns().size());
}

QVariant TransferGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.count() || index.column() < 0 ||
      index.column() >= static_cast<int>(transferGridColumns().size())) {
    return {};
  }
  const auto& column = transferGridColumns()[static_cast<std::size_t>(index.column())];
  const TransferEvent& event = rows_[index.row()];
  switch (role) {
    case Qt::DisplayRole: {
      TransferCellContext context;
      std::string noteText;
      switch (column.value) {
        case TransferGridColumn::interval: context.interval = rows_.interval(index.row()); break;
        case TransferGridColumn::id: context.bookmarked = bookmarked && bookmarked(event); break;
        case TransferGridColumn::annotation:
          if (note) noteText = note(event);
          context.note = noteText;
          break;
        default: break;
      }
      text_.clear();
      appendCellText(text_, event, column.value, context);
      return QString::fromUtf8(text_.data(), static_cast<qsizetype>(text_.size()));
    }
    case Qt::ForegroundRole: return tones_[static_cast<std::size_t>(cellTone(event, column.value))];
    case Qt::TextAlignmentRole: return static_cast<int>(transfer_grid_detail::alignment(column));
    default: return {};
  }
}

QVariant TransferGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(transferGridColumns().size())) {
    return {};
  }
  const auto& column = transferGridColumns()[static_cast<std::size_t>(section)];
  if (role == Qt::DisplayRole) return QString::fromUtf8(column.title.data(), static_cast<qsizetype>(column.title.size()));
  if (role == Qt::TextAlignmentRole) return static_cast<int>(transfer_grid_detail::alignment(column));
  return {};
}

TransferGridRows::Step TransferGridModel::update(std::span<const TransferPointer> events, std::int64_t revision,
                                                 const std::optional<ListDelta>& delta) {
  const auto step = rows_.plan(events, revision, delta);
  switch (step) {
    case TransferGridRows::Step::redraw:
      if (rows_.count() > 0) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
      break;
    case TransferGridRows::Step::delta: {
      const auto removed = static_cast<int>(delta->removedFront);
      const auto appended = static_cast<int>(delta->appended);
      if (removed > 0) {
        beginRemoveRows(QModelIndex(), 0, removed - 1);
        const auto changed = rows_.removeFront(removed);
        endRemoveRows();
        if (!changed.empty()) {
          Q_EMIT dataChanged(index(static_cast<int>(changed.front()), transfer_grid_detail::intervalColumn),
                             index(static_cast<int>(changed.back()), transfer_grid_detail::intervalColumn));
        }
      }
      if (appended > 0) {
        const int first = rowCount();
        beginInsertRows(QModelIndex(), first, first + appended - 1);
        rows_.append(events.last(static_cast<std::size_t>(appended)));
        endInsertRows();
      }
      rows_.setRevision(revision);
      break;
    }
    case TransferGridRows::Step::reload:
      beginResetModel();
      rows_.reload(events, revision);
      endResetModel();
      break;
  }
  return step;
}

// ---- Grid ------------------------------------------------------------------

TransferGrid::TransferGrid(Settings& settings, QWidget* parent)
    : QTableView(parent), model_(new TransferGridModel(this)) {
  setObjectName(QStringLiteral("transferGrid"));
  setAccessibleName(tr("Transfers"));
  setModel(model_);
  setItemDelegate(new PlainCellDelegate(this));
  setFont(monospacedFont(11));
  horizontalHeader()->setFont(ui::font(TextStyle::small));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAlternatingRowColors(true);
  setShowGrid(false);
  setWordWrap(false);
  setTextElideMode(Qt::ElideRight);
  setCornerButtonEnabled(false);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumSectionSize(transferGridRowHeight);
  verticalHeader()->setDefaultSectionSize(transferGridRowHeight);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setStretchLastSection(false);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setAccessibleName(tr("Columns"));
  verticalHeader()->setAccessibleName(tr("Rows"));
  // The corner button (turned off) still counts among the table's controls.
  for (auto* button : findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
    button->setAccessibleName(tr("Select All"));
  }

  horizontalHeader()->setTextElideMode(Qt::ElideRight);

  // The initial widths, widened where this system's fonts would cut the
  // title short, or the word a column shows for a value the capture lacks.
  const QFontMetrics metrics(horizontalHeader()->font());
  const QFontMetrics cells(font());
  const int padding = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, horizontalHeader()) + 4;
  int missing = 0;
  for (const std::string_view word : missingValueTexts()) {
    missing = std::max(missing, cells.horizontalAdvance(QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()))));
  }
  std::vector<ColumnDefault> defaults;
  for (const auto& c : transferGridColumns()) {
    const int title = metrics.horizontalAdvance(QString::fromUtf8(c.title.data(), static_cast<qsizetype>(c.title.size())));
    int width = std::max(c.width, title + padding);
    if (c.value == TransferGridColumn::status || c.value == TransferGridColumn::duration) {
      width = std::max(width, missing + padding);
    }
    defaults.push_back({c.raw, width});
  }
  columns_ = new ColumnSettings(horizontalHeader(), settings, std::string(columnsKey), std::move(defaults),
                                transferGridMinimumColumnWidth);

  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (QMenu* menu = makeContextMenu(at)) {
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(viewport()->mapToGlobal(at));
    }
  });
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { reportSelection(); });
}

TransferGrid::~TransferGrid() = default;

void TransferGrid::setNote(std::function<std::string(const TransferEvent&)> note) { model_->note = std::move(note); }

void TransferGrid::setBookmarked(std::function<bool(const TransferEvent&)> bookmarked) {
  model_->bookmarked = std::move(bookmarked);
}

void TransferGrid::setOnSelect(std::function<void(std::optional<std::uint64_t>)> onSelect) {
  onSelect_ = std::move(onSelect);
}

void TransferGrid::setContextActions(std::vector<ContextAction> actions) { actions_ = std::move(actions); }

void TransferGrid::setInput(const Input& input) {
  selection_ = input.selection;
  focus_ = input.focus;
  const int scroll = verticalScrollBar()->value();
  suppress_ = true;
  // Qt makes the row after a removed current row current (and scrolls to
  // it); the scroll position is set below, the selection after it.
  setAutoScroll(false);
  const auto step = model_->update(input.events, input.revision, input.delta);
  if (step == TransferGridRows::Step::delta && input.delta->removedFront > 0) {
    updateGeometries();
    const auto removedHeight = input.delta->removedFront * transferGridRowHeight;
    verticalScrollBar()->setValue(static_cast<int>(std::max<std::int64_t>(0, scroll - removedHeight)));
  }
  applySelection();
  setAutoScroll(true);
  suppress_ = false;
  applyFocus();
}

void TransferGrid::applySelection() {
  const auto& rows = model_->rows();
  const auto wanted = selection_ ? rows.rowOf(*selection_) : std::nullopt;
  QItemSelectionModel* selection = selectionModel();
  if (wanted) {
    const auto row = static_cast<int>(*wanted);
    if (!selection->isRowSelected(row, QModelIndex())) {
      selection->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
  } else if (selection->hasSelection()) {
    selection->clearSelection();
  }
}

void TransferGrid::applyFocus() {
  if (!focus_ || focus_ == lastFocus_) return;
  const auto row = model_->rows().rowOf(*focus_);
  if (!row) return;  // not (yet) listed: the first update that lists it scrolls
  lastFocus_ = focus_;
  updateGeometries();  // rows may have come in this very update
  // The first visible column: a hidden one would not scroll.
  QHeaderView* header = horizontalHeader();
  for (int visual = 0; visual < header->count(); ++visual) {
    const int logical = header->logicalIndex(visual);
    if (header->isSectionHidden(logical)) continue;
    scrollTo(model_->index(static_cast<int>(*row), logical), QAbstractItemView::EnsureVisible);
    return;
  }
}

void TransferGrid::reportSelection() {
  if (suppress_ || !userAction_ || !onSelect_) return;
  const QItemSelection selected = selectionModel()->selection();
  std::optional<std::uint64_t> id;
  if (!selected.isEmpty()) {
    const int row = selected.first().top();
    if (row >= 0 && row < model_->rows().count()) id = model_->rows()[row].id;
  }
  const auto onSelect = onSelect_;  // the host may replace it while it runs
  onSelect(id);
}

void TransferGrid::mousePressEvent(QMouseEvent* event) {
  // The context menu acts on the row clicked; the selection stays.
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  const bool outer = userAction_;
  userAction_ = true;
  const bool onRow = indexAt(event->position().toPoint()).isValid();
  QTableView::mousePressEvent(event);
  // A click on empty space clears the selection.
  if (!onRow && selectionModel()->hasSelection()) selectionModel()->clearSelection();
  userAction_ = outer;
}

void TransferGrid::mouseMoveEvent(QMouseEvent* event) {
  const bool outer = userAction_;
  userAction_ = true;
  QTableView::mouseMoveEvent(event);
  userAction_ = outer;
}

void TransferGrid::keyPressEvent(QKeyEvent* event) {
  const bool outer = userAction_;
  userAction_ = true;
  QTableView::keyPressEvent(event);
  userAction_ = outer;
}

QMenu* TransferGrid::makeContextMenu(const QPoint& viewportPoint) {
  const int row = rowAt(viewportPoint.y());
  if (row < 0 || row >= model_->rows().count() || actions_.empty()) return nullptr;
  const std::uint64_t id = model_->rows()[row].id;
  auto* menu = new QMenu(this);
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    QAction* item = menu->addAction(menuText(actions_[i].title));
    connect(item, &QAction::triggered, this, [this, id, i] {
      const auto found = model_->rows().rowOf(id);
      if (!found || i >= actions_.size()) return;
      const TransferPointer event = model_->rows().pointer(*found);
      const auto action = actions_[i].action;
      if (action) action(*event);
    });
  }
  return menu;
}

}  // namespace pollwick::ui
