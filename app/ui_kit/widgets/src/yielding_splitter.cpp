#include "pollwick/ui_kit/yielding_splitter.hpp"

#include <algorithm>
#include <vector>

#include <QEvent>
#include <QResizeEvent>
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

YieldingSplitter::YieldingSplitter(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {
  connect(this, &QSplitter::splitterMoved, this, [this](int, int index) {
    if (kept_ != nullptr && !keeping_ && (index == indexOf(kept_) || index == indexOf(kept_) + 1)) {
      keptWidth_ = this->orientation() == Qt::Horizontal ? kept_->width() : kept_->height();
    }
  });
}

void YieldingSplitter::setKeptColumn(QWidget* column, int width) {
  kept_ = column;
  keptWidth_ = width;
  keep();
}

// Gives the kept column its width back: a narrower width goes to the column
// after it (before it when it is the last); a wider one is taken from the
// column that gives way first, then from the others down to their least.
void YieldingSplitter::keep() {
  const int at = kept_ != nullptr ? indexOf(kept_) : -1;
  if (at < 0 || keeping_ || kept_->isHidden() || count() < 2) return;
  const bool horizontal = orientation() == Qt::Horizontal;
  const int wanted = std::clamp(keptWidth_, horizontal ? kept_->minimumWidth() : kept_->minimumHeight(),
                                horizontal ? kept_->maximumWidth() : kept_->maximumHeight());
  QList<int> lengths = sizes();
  if (lengths[at] == wanted) return;
  if (wanted < lengths[at]) {
    lengths[at + 1 < count() ? at + 1 : at - 1] += lengths[at] - wanted;
    lengths[at] = wanted;
  } else {
    std::vector<int> donors;
    if (column_ != nullptr && indexOf(column_) >= 0 && indexOf(column_) != at) donors.push_back(indexOf(column_));
    for (int i = 0; i < count(); ++i) {
      if (i != at && std::find(donors.begin(), donors.end(), i) == donors.end()) donors.push_back(i);
    }
    for (const int i : donors) {
      if (widget(i)->isHidden()) continue;
      const int spare = std::max(0, lengths[i] - yielding_splitter::leastLength(widget(i), orientation()));
      const int taken = std::min(spare, wanted - lengths[at]);
      lengths[i] -= taken;
      lengths[at] += taken;
    }
  }
  if (lengths == sizes()) return;
  keeping_ = true;
  setSizes(lengths);
  keeping_ = false;
}

void YieldingSplitter::setYieldingColumn(QWidget* column) {
  column_ = column;
  fit();
}

void YieldingSplitter::setColumnWanted(bool wanted) {
  wanted_ = wanted;
  fit();
}

void YieldingSplitter::refit() { fit(); }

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
  int without = orientation() == Qt::Horizontal ? least.width() : least.height();
  // The kept column counts at the width it keeps: the column gives way
  // before the kept one would narrow.
  if (kept_ != nullptr && !kept_->isHidden() && indexOf(kept_) >= 0) {
    without += std::max(0, std::min(keptWidth_, orientation() == Qt::Horizontal ? kept_->maximumWidth()
                                                                                : kept_->maximumHeight()) -
                               yielding_splitter::leastLength(kept_, orientation()));
  }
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

// Whether the column shows follows from the room and the other columns'
// minimums as they are now, never from what showed before: the same content
// in the same room always lays out the same way.
void YieldingSplitter::fit() {
  if (column_ == nullptr || fitting_) return;
  fitting_ = true;
  const int room = orientation() == Qt::Horizontal ? width() : height();
  const bool roomy = room >= roomWithColumn();
  const bool show = wanted_ && roomy;
  const bool changed = roomy != roomy_ || column_->isHidden() == show;
  roomy_ = roomy;
  if (column_->isHidden() == show) column_->setVisible(show);
  fitting_ = false;
  if (changed && onFitChanged_) onFitChanged_();
}

void YieldingSplitter::resizeEvent(QResizeEvent* event) {
  QSplitter::resizeEvent(event);
  fit();
  keep();
}

bool YieldingSplitter::event(QEvent* event) {
  const bool handled = QSplitter::event(event);
  // The other columns' minimums may have changed.
  if (event->type() == QEvent::LayoutRequest) {
    fit();
    keep();
  }
  return handled;
}

}  // namespace pollwick::ui
