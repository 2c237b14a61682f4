#include "pollwick/ui_kit/yielding_splitter.hpp"

#include <algorithm>

#include <QEvent>
#include <QSplitterHandle>

namespace pollwick::ui {

namespace yielding_splitter {
// The least length a layout gives `w` along `orientation`: its explicit
// minimum, else its minimum hint (its hint when it may not shrink), never
// above its maximum.
int leastLength(const QWidget* w, Qt::Orientation orientation) {
  const bool horizontal = orientation == Qt::Horizontal;
  int least = horizontal ? w->minimumWidth() : w->minimumHeight();
  if (least == 0) {
    const QSizePolicy::Policy policy =
        horizontal ? w->sizePolicy().horizontalPolicy() : w->sizePolicy().verticalPolicy();
    const QSize hint = (policy & QSizePolicy::ShrinkFlag) != 0 ? w->minimumSizeHint() : w->sizeHint();
    least = std::max(0, horizontal ? hint.width() : hint.height());
  }
  return std::min(least, horizontal ? w->maximumWidth() : w->maximumHeight());
}
}  // namespace yielding_splitter

YieldingSplitter::YieldingSplitter(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {}

void YieldingSplitter::setYieldingColumn(QWidget* column) {
  column_ = column;
  fit();
}

void YieldingSplitter::setColumnWanted(bool wanted) {
  wanted_ = wanted;
  fit();
}

// The column's minimum and the handle before it, as the split counts them.
int YieldingSplitter::columnShare() const {
  const int at = column_ != nullptr ? indexOf(column_) : -1;
  if (at < 0) return 0;
  int share = yielding_splitter::leastLength(column_, orientation());
  // The first widget's handle is never shown; any other one's is, and more
  // than one shown widget means a handle between the column and the rest.
  int before = 0;
  for (int i = 0; i < count(); ++i) {
    if (i != at && !widget(i)->isHidden()) ++before;
  }
  if (before > 0) {
    const QSize handleSize = handle(at > 0 ? at : 1)->sizeHint();
    share += orientation() == Qt::Horizontal ? handleSize.width() : handleSize.height();
  }
  return share;
}

int YieldingSplitter::roomWithColumn() const {
  const QSize least = QSplitter::minimumSizeHint();
  const int without = orientation() == Qt::Horizontal ? least.width() : least.height();
  // The base hint counts the column only while it shows.
  return column_ != nullptr && !column_->isHidden() ? without : without + columnShare();
}

QSize YieldingSplitter::minimumSizeHint() const {
  QSize least = QSplitter::minimumSizeHint();
  if (column_ != nullptr && !column_->isHidden() && indexOf(column_) >= 0) {
    if (orientation() == Qt::Horizontal) {
      least.setWidth(std::max(0, least.width() - columnShare()));
    } else {
      least.setHeight(std::max(0, least.height() - columnShare()));
    }
  }
  return least;
}

void YieldingSplitter::fit() {
  if (column_ == nullptr || fitting_) return;
  fitting_ = true;
  const int room = orientation() == Qt::Horizontal ? width() : height();
  const bool show = wanted_ && room >= roomWithColumn();
  if (column_->isHidden() == show) column_->setVisible(show);
  fitting_ = false;
}

void YieldingSplitter::resizeEvent(QResizeEvent* event) {
  QSplitter::resizeEvent(event);
  fit();
}

bool YieldingSplitter::event(QEvent* event) {
  const bool handled = QSplitter::event(event);
  // The other columns' minimums may have changed.
  if (event->type() == QEvent::LayoutRequest) fit();
  return handled;
}

}  // namespace pollwick::ui
