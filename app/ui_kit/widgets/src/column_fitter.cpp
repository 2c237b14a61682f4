#include "pollwick/ui_kit/column_fitter.hpp"

#include <algorithm>

#include <QEvent>
#include <QHeaderView>
#include <QTableView>

namespace pollwick::ui {

ColumnFitter::ColumnFitter(QTableView* view, std::vector<ColumnFit> limits)
    : QObject(view), view_(view), viewport_(view->viewport()), limits_(std::move(limits)) {
  viewport_->installEventFilter(this);
  view_->installEventFilter(this);
  // Measured from the rows in sight alone: Qt's default also measures up to
  // a thousand rows beyond them, a text layout each, whenever rows change.
  view_->horizontalHeader()->setResizeContentsPrecision(0);
  if (QAbstractItemModel* model = view_->model()) {
    connect(model, &QAbstractItemModel::modelReset, this, &ColumnFitter::fit);
    connect(model, &QAbstractItemModel::layoutChanged, this, &ColumnFitter::fit);
    connect(model, &QAbstractItemModel::rowsInserted, this, &ColumnFitter::fit);
  }
}

void ColumnFitter::fit() {
  // A table on a page not shown (another tab) is fitted when it is shown:
  // until then it has no rows in sight to measure.
  if (!view_->isVisibleTo(view_->window())) {
    pending_ = true;
    return;
  }
  pending_ = false;
  QHeaderView* header = view_->horizontalHeader();
  const int count = std::min(header->count(), static_cast<int>(limits_.size()));
  std::vector<ColumnFit> columns(limits_.begin(), limits_.begin() + count);
  // The table's own measure is protected; the item view's is the same call.
  const QAbstractItemView* items = view_;
  for (int i = 0; i < count; ++i) {
    columns[static_cast<std::size_t>(i)].content = std::max(items->sizeHintForColumn(i), header->sectionSizeHint(i));
  }
  const std::vector<int> widths = fittedColumnWidths(columns, viewport_->width());
  for (int i = 0; i < count; ++i) {
    if (header->sectionSize(i) != widths[static_cast<std::size_t>(i)]) {
      header->resizeSection(i, widths[static_cast<std::size_t>(i)]);
    }
  }
  fittedWidth_ = viewport_->width();
}

bool ColumnFitter::eventFilter(QObject* watched, QEvent* event) {
  // Fitted again only when the width changed: a horizontal scroll bar that
  // comes or goes changes the height alone.
  // Only the type and the watched object are read first: while the table
  // is being torn down its viewport still sends events.
  if (event->type() == QEvent::Resize && watched == viewport_ && viewport_->width() != fittedWidth_) {
    fit();
  } else if (event->type() == QEvent::Show && watched == view_ && pending_) {
    fit();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace pollwick::ui
