#include "pollwick/ui_kit/content_width_scroll.hpp"

#include <algorithm>

#include <QEvent>
#include <QStyle>

namespace pollwick::ui {

ContentWidthScroll::ContentWidthScroll(QWidget* parent, int widest) : QScrollArea(parent), widest_(widest) {}

QSize ContentWidthScroll::minimumSizeHint() const {
  QSize least = QScrollArea::minimumSizeHint();
  if (widget() == nullptr) return least;
  const int bar = verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
                      ? 0
                      : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  const int content = widget()->minimumSizeHint().width() + bar + frameWidth() * 2;
  least.setWidth(std::max(least.width(), std::min(widest_, content)));
  return least;
}

bool ContentWidthScroll::eventFilter(QObject* watched, QEvent* event) {
  // The content's least width may have changed.
  if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
  return QScrollArea::eventFilter(watched, event);
}

}  // namespace pollwick::ui
