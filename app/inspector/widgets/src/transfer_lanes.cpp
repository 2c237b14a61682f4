#include "pollwick/ui_inspector/transfer_lanes.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "canvas_support.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

namespace lane_canvas_detail {

namespace lg = lane_geometry;

using canvas::drawTextAt;
using canvas::withAlpha;

QColor directionColour(bool in) { return colour(in ? Colour::teal : Colour::orange); }

}  // namespace lane_canvas_detail

LaneCanvas::LaneCanvas(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("laneCanvas"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumHeight(static_cast<int>(lane_canvas_detail::lg::headerHeight + lane_canvas_detail::lg::rowHeight));
  modelChanged();
}

void LaneCanvas::modelChanged() { setAccessibleName(qstr(model_.accessibleName())); }

const QPixmap& LaneCanvas::stamp(std::uint16_t key) {
  const qreal ratio = devicePixelRatioF();
  if (ratio != stampRatio_) {
    stamps_.assign(1 << 10, QPixmap());
    stampRatio_ = ratio;
  }
  QPixmap& cached = stamps_[key];
  if (!cached.isNull()) return cached;
  const lane_geometry::Mark mark = lane_geometry::markOf(key);
  const bool in = mark.in;
  const bool failure = mark.failure;
  const int typeCode = mark.typeCode;
  const int halfPoints = mark.halfPoints;

  QPixmap pixmap(QSize(13, 20) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QColor c = failure ? colour(Colour::red) : lane_canvas_detail::directionColour(in);
  const double g = halfPoints / 2.0;
  const double x = 6;
  p.setBrush(c);
  const double tip = in ? 2 + g : 18 - g;
  p.drawRect(QRectF(x - 0.5, in ? 2 : 18 - g, 1.5, g));
  const QPointF centre(x + 0.25, tip);
  switch (typeCode) {
    case 0: {  // control: a diamond
      const std::array<QPointF, 4> corners{centre + QPointF(0, -2.5), centre + QPointF(2.5, 0),
                                           centre + QPointF(0, 2.5), centre + QPointF(-2.5, 0)};
      p.drawPolygon(corners.data(), static_cast<int>(corners.size()));
      break;
    }
    case 1: p.drawRect(QRectF(centre.x() - 2.5, centre.y() - 2.5, 5, 5)); break;     // isochronous
    case 3: p.drawEllipse(QRectF(centre.x() - 2.5, centre.y() - 2.5, 5, 5)); break;  // interrupt
    default: break;                                                                  // bulk, none
  }
  if (failure) {
    p.setPen(QPen(colour(Colour::red), 1.2));
    p.drawLine(QPointF(x - 3, 3), QPointF(x + 3, 9));
    p.drawLine(QPointF(x + 3, 3), QPointF(x - 3, 9));
  }
  p.end();
  cached = std::move(pixmap);
  return cached;
}

void LaneCanvas::paintEvent(QPaintEvent* event) {
  namespace d = lane_canvas_detail;
  namespace lg = lane_geometry;
  QPainter p(this);
  const QRect dirty = event->rect();
  const double width = this->width();
  const double height = this->height();
  const double plotWidth = lg::plotWidth(width);
  canvas::fillBanded(p, dirty, colour(Colour::textBackground));
  p.setFont(monospacedFont(10));
  const QColor base = colour(Colour::secondaryLabel);
  p.setPen(base);
  if (model_.count() == 0) {
    d::drawTextAt(p, 150, 20, tr("No transfers"));
    return;
  }
  const auto& lanes = model_.lanes();
  for (std::size_t row = 0; row < lanes.size(); ++row) {
    const double top = lg::headerHeight + lg::rowHeight * static_cast<double>(row);
    if (row % 2 == 1) p.fillRect(QRectF(0, top, width, lg::rowHeight), d::withAlpha(colour(Colour::label), 0.035));
    p.setPen(d::directionColour(lanes[row].direction == TransferDirection::deviceToHost));
    d::drawTextAt(p, 6, top + 4, qstr(lanes[row].title()));
  }
  p.setPen(base);
  if (model_.hasOverflow()) d::drawTextAt(p, 6, 242, tr("Other endpoints"));
  const QColor separator = colour(Colour::separator);
  canvas::fillBanded(p, QRectF(149, 0, 1, height), separator);
  p.fillRect(QRectF(0, 17, width, 1), separator);

  const double start = model_.viewStart;
  const double end = model_.viewStart + model_.viewSpan;
  const double step = lg::tickStep(model_.viewSpan, width);
  // Each tick from its own multiple; a window far wider than its step (never
  // drawn by these limits) stops at a thousand.
  int ticks = 0;
  for (double k = std::ceil(start / step); ticks < 1000 && std::isfinite(k); k += 1, ++ticks) {
    const double t = k * step;
    if (t > end) break;
    const double x = model_.xOf(t, width);
    canvas::fillBanded(p, QRectF(x, 13, 1, height - 13), separator);
    d::drawTextAt(p, x + 2, 2, qstr(lg::tickLabel(t, step)));
  }
  const QColor accent = colour(Colour::accent);
  if (range) {
    const double x1 = model_.xOf(range->first, width);
    const double x2 = model_.xOf(range->second, width);
    canvas::fillBanded(p, QRectF(x1, 18, std::max(1.0, x2 - x1), height - 18), d::withAlpha(accent, 0.12));
  }
  if (dragStart_ && dragNow_) {
    canvas::fillBanded(p, QRectF(std::min(*dragStart_, *dragNow_), 18, std::abs(*dragNow_ - *dragStart_), height - 18),
                       d::withAlpha(accent, 0.2));
  }

  p.save();
  p.setClipRect(QRectF(150, 18, plotWidth + 8, height - 18), Qt::IntersectClip);
  // Only the marks that reach into the dirty region (a mark reaches 6 points
  // either side of its x).
  const double from = std::max(start, model_.timeAt(dirty.left() - 8, width));
  const double to = std::min(end, model_.timeAt(dirty.right() + 8, width));
  std::array<double, lg::maxRows> lastX;
  lastX.fill(-10);
  std::optional<QRectF> selectionFrame;
  if (from <= to) {
    // Only the selection's first transfer is framed (a repeated id names its first).
    const std::optional<std::size_t> selected = selection ? model_.indexOf(*selection) : std::nullopt;
    const std::size_t last = model_.endIndexAtOrBefore(to);
    for (std::size_t i = model_.firstIndexAtOrAfter(from); i < last; ++i) {
      const double t = model_.time(i);
      if (!(t >= from && t <= to)) continue;
      const int row = std::min(model_.row(i), lg::overflowRow);
      const double x = std::round(model_.xOf(t, width));
      const std::uint16_t key = model_.mark(i);
      const lg::Mark mark = lg::markOf(key);
      const bool isSelected = selected == i;
      // A mark on the pixel of the one before it in its row adds nothing,
      // unless it is a failure or the selection.
      if (x == lastX[static_cast<std::size_t>(row)] && !mark.failure && !isSelected) continue;
      lastX[static_cast<std::size_t>(row)] = x;
      const double top = lg::headerHeight + lg::rowHeight * row;
      p.drawPixmap(QPointF(x - 6, top), stamp(key));
      if (isSelected) selectionFrame = QRectF(x - 4, top + 1, 8, 18);
    }
  }
  if (selectionFrame) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(accent, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRect(*selectionFrame);
  }
  const QColor purple = colour(Colour::purple);
  p.setRenderHint(QPainter::Antialiasing);
  for (const double b : bookmarks) {
    if (!(b >= start && b <= end)) continue;
    const double x = model_.xOf(b, width);
    canvas::fillBanded(p, QRectF(x, 18, 1, height - 18), purple);
    const std::array<QPointF, 3> flag{QPointF(x, 18), QPointF(x + 7, 21), QPointF(x, 24)};
    p.setPen(Qt::NoPen);
    p.setBrush(purple);
    p.drawPolygon(flag.data(), static_cast<int>(flag.size()));
  }
  p.restore();
}

void LaneCanvas::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) return;
  const double x = event->position().x();
  if (x > lane_geometry::labelWidth) {
    dragStart_ = x;
    dragNow_ = x;
  }
}

void LaneCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragStart_.reset();
  dragNow_.reset();
  model_.fitAll();
  if (onRange) onRange(std::nullopt);
  update();
}

void LaneCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (!dragStart_) return;
  const double before = *dragNow_;
  dragNow_ = event->position().x();
  // Only the band's old and new extent.
  const double left = std::min({*dragStart_, before, *dragNow_});
  const double right = std::max({*dragStart_, before, *dragNow_});
  update(QRectF(left - 1, 0, right - left + 2, height()).toAlignedRect());
}

void LaneCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (dragStart_) {
    const double x = event->position().x();
    const double start = *dragStart_;
    dragStart_.reset();
    if (std::abs(x - start) < 3) {
      if (const auto id = model_.nearest(x, event->position().y(), width()); id && onSelect) onSelect(*id);
    } else if (onRange) {
      onRange(LaneRange{model_.timeAt(std::min(x, start), width()), model_.timeAt(std::max(x, start), width())});
    }
  }
  dragNow_.reset();
  update();
}

void LaneCanvas::zoomAt(double factor, double x) {
  model_.zoom(factor, x, width());
  update();
}

void LaneCanvas::wheelEvent(QWheelEvent* event) {
  const auto delta = canvas::wheelDelta(*event);
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (mods & (Qt::ControlModifier | Qt::AltModifier)) {
    const double dy = delta.y != 0 ? delta.y : delta.x;
    zoomAt(std::exp(-0.01 * dy), event->position().x());
    event->accept();
    return;
  }
  double dx = delta.x;
  // Shift turns a vertical wheel sideways (X11 may already have done so).
  if ((mods & Qt::ShiftModifier) && dx == 0) dx = delta.y;
  if (dx != 0 && std::abs(dx) > 0.5 * std::abs((mods & Qt::ShiftModifier) ? 0 : delta.y)) {
    // A line of a wheel without precise deltas counts as eight points.
    const double points = delta.precise ? dx : dx * 8;
    model_.pan(-points / lane_geometry::plotWidth(width()) * model_.viewSpan);
    update();
    event->accept();
    return;
  }
  event->ignore();
}

void LaneCanvas::keyPressEvent(QKeyEvent* event) {
  const double centre = lane_geometry::labelWidth + lane_geometry::plotWidth(width()) / 2;
  switch (event->key()) {
    case Qt::Key_Equal:
    case Qt::Key_Plus: zoomAt(0.8, centre); break;
    case Qt::Key_Minus: zoomAt(1.25, centre); break;
    case Qt::Key_Left:
      model_.pan(-0.1 * model_.viewSpan);
      update();
      break;
    case Qt::Key_Right:
      model_.pan(0.1 * model_.viewSpan);
      update();
      break;
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

bool LaneCanvas::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      const double magnification = gesture->value();
      if (magnification > -1) zoomAt(1 / (magnification + 1), gesture->position().x());
      event->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

// ---- Wrapper ---------------------------------------------------------------

TransferLanes::TransferLanes(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("transferLanes"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  canvas_ = new LaneCanvas(this);
  layout->addWidget(canvas_);
  // The range goes back to the host from the event loop, never in the
  // middle of the update that draws it.
  canvas_->onRange = [this](std::optional<LaneRange> range) {
    QPointer<TransferLanes> guard = this;
    QMetaObject::invokeMethod(
        this,
        [guard, range] {
          if (guard && guard->onRange_) guard->onRange_(range);
        },
        Qt::QueuedConnection);
  };
}

void TransferLanes::setInput(const Input& input) {
  LaneModel& model = canvas_->model();
  if (model.update(input.events, input.revision, input.delta) != LaneModel::Step::unchanged) canvas_->modelChanged();
  canvas_->selection = input.selection;
  canvas_->bookmarks = input.bookmarks;
  canvas_->range = input.range;
  model.centreOn(input.selection);
  canvas_->update();
}

void TransferLanes::fitAll() {
  canvas_->model().fitAll();
  canvas_->update();
}

void TransferLanes::setOnSelect(std::function<void(std::uint64_t)> onSelect) { canvas_->onSelect = std::move(onSelect); }

void TransferLanes::setOnRange(std::function<void(std::optional<LaneRange>)> onRange) { onRange_ = std::move(onRange); }

}  // namespace pollwick::ui
