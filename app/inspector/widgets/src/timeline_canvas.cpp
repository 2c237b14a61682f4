#include "pollwick/ui_inspector/timeline_canvas.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <QBoxLayout>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QVector>
#include <QResizeEvent>
#include <QWheelEvent>

#include "canvas_support.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

namespace timeline_canvas_detail {

namespace g = timeline_geometry;

using canvas::drawTextAt;
using canvas::withAlpha;

QColor metricColour(SignalMetric metric) {
  switch (metric) {
    case SignalMetric::txThroughput: return colour(Colour::orange);
    case SignalMetric::rxThroughput: return colour(Colour::blue);
    case SignalMetric::timeouts:
    case SignalMetric::errors:
    case SignalMetric::dropped: return colour(Colour::red);
    case SignalMetric::successRate: return colour(Colour::green);
    default: return colour(Colour::accent);
  }
}

// A bucket's rectangle on whole pixels: painting thousands of them a frame,
// the raster engine fills whole-pixel rectangles without rasterizing them.
QRect bucketRect(double left, double top, double right, double bottom) {
  const int x0 = static_cast<int>(std::lround(left));
  const int x1 = std::max(x0 + 1, static_cast<int>(std::lround(right)));
  const int y0 = static_cast<int>(std::lround(top));
  const int y1 = std::max(y0, static_cast<int>(std::lround(bottom)));
  return QRect(x0, y0, x1 - x0, y1 - y0);
}

// Gathers whole-pixel rectangles of one colour, joining neighbours of the
// same height into one (a steady signal is one fill, not hundreds), and
// fills them in one call. One call per colour matters: the raster engine
// blends a call's spans on its thread pool once there are more than about
// a hundred, and the hand-overs cost more than the pixels. Each rectangle
// here is at most a track tall, so its spans stay on this thread.
class RectBatch {
 public:
  void add(const QRect& r) {
    if (r.isEmpty()) return;
    if (!rects_.isEmpty()) {
      QRect& last = rects_.back();
      if (r.top() == last.top() && r.bottom() == last.bottom() && r.left() <= last.right() + 1) {
        last.setRight(std::max(last.right(), r.right()));
        return;
      }
    }
    rects_ << r;
  }
  void fill(QPainter& p, const QColor& colour) {
    if (rects_.isEmpty()) return;
    const QPen pen = p.pen();
    const QBrush brush = p.brush();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRects(rects_);
    p.setPen(pen);
    p.setBrush(brush);
    rects_.clear();
  }

 private:
  QVector<QRect> rects_;
};

QFont titleFont() {
  QFont f = font(TextStyle::small);
  f.setWeight(QFont::Medium);
  return f;
}

QFont smallFont() {
  QFont f = font(TextStyle::caption);
  return f;
}

void drawMetricPlot(QPainter& p, const QRectF& cell, SignalMetric metric,
                    const std::vector<std::optional<double>>& values, const std::vector<std::optional<double>>* peaks,
                    double displayMax) {
  if (values.empty() || displayMax <= 0) {
    p.setFont(smallFont());
    p.setPen(colour(Colour::tertiaryLabel));
    drawTextAt(p, cell.left() + 6, cell.center().y() - 7, QStringLiteral("—"));
    return;
  }
  const double step = cell.width() / static_cast<double>(values.size());
  const QColor c = metricColour(metric);
  double scale = displayMax;
  if (peaks != nullptr) {
    double largest = std::max(1e-9, displayMax);
    for (const auto& peak : *peaks) {
      if (peak && *peak > largest) largest = *peak;
    }
    RectBatch fill;
    for (std::size_t i = 0; i < peaks->size() && i < values.size(); ++i) {
      const auto& peak = (*peaks)[i];
      if (!peak || *peak <= 0) continue;
      const double h = *peak / largest * cell.height();
      const double x = cell.left() + static_cast<double>(i) * step;
      fill.add(bucketRect(x, cell.bottom() - h, x + std::max(1.0, step), cell.bottom()));
    }
    fill.fill(p, withAlpha(c, 0.25));
    scale = largest;
  }
  const auto y = [&](double v) { return cell.bottom() - std::min(1.0, v / scale) * cell.height(); };
  if (isBarMetric(metric)) {
    RectBatch bars;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto& v = values[i];
      if (!v || *v <= 0) continue;
      const double top = y(*v);
      const double x = cell.left() + static_cast<double>(i) * step;
      bars.add(bucketRect(x, top, x + std::max(1.5, step), cell.bottom()));
    }
    bars.fill(p, withAlpha(c, 0.85));
    return;
  }
  // A stepped area: a rectangle per bucket, then the outline of each run of
  // present values as one-pixel rectangles: the tops, the steps between
  // them, and the run's two ends down to the base.
  RectBatch area;
  RectBatch outline;
  const int base = static_cast<int>(std::lround(cell.bottom()));
  const auto column = [](double x) { return static_cast<int>(std::lround(x)); };
  const auto vertical = [&](int x, int y0, int y1) {
    outline.add(QRect(x, std::min(y0, y1), 1, std::abs(y1 - y0) + 1));
  };
  std::optional<int> previousTop;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double x = cell.left() + static_cast<double>(i) * step;
    const auto& v = values[i];
    if (!v) {
      if (previousTop) vertical(column(x), *previousTop, base);
      previousTop.reset();
      continue;
    }
    const QRect r = bucketRect(x, y(*v), x + step, cell.bottom());
    area.add(r);
    vertical(r.left(), previousTop.value_or(base), r.top());
    outline.add(QRect(r.left(), r.top(), r.width(), 1));
    previousTop = r.top();
  }
  if (previousTop) vertical(column(cell.right()), *previousTop, base);
  // The area first, so that the outline lies on it.
  area.fill(p, withAlpha(c, 0.35));
  outline.fill(p, c);
}

}  // namespace timeline_canvas_detail

TimelineCanvas::TimelineCanvas(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("timelineCanvas"));
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TimelineGeometry TimelineCanvas::geometry() const {
  return TimelineGeometry(width(), height(), config_ ? &*config_ : nullptr);
}

void TimelineCanvas::setConfig(std::optional<TimelineConfig> config) {
  if (config == config_) return;
  config_ = std::move(config);
  reloadFrame();
}

void TimelineCanvas::reloadFrame() {
  const bool usable = store_ != nullptr && config_ && std::isfinite(config_->range.lower) &&
                      std::isfinite(config_->range.upper) && config_->range.lower <= config_->range.upper;
  if (usable) {
    frame_ = store_->signalFrame(config_->range.lower, config_->range.upper, geometry().maxBuckets(), config_->filter);
    ++frameBuilds_;
  } else {
    frame_.reset();
  }
  update();
}

void TimelineCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  reloadFrame();
}

void TimelineCanvas::paintEvent(QPaintEvent*) {
  namespace d = timeline_canvas_detail;
  namespace g = timeline_geometry;
  QPainter p(this);
  const double width = this->width();
  const double height = this->height();
  if (!config_) {
    canvas::fillBanded(p, rect(), colour(Colour::textBackground));
    return;
  }
  const TimelineConfig& config = *config_;
  const TimelineGeometry geo = geometry();
  const TimelineRect plot = geo.plotRect();
  const double lower = config.range.lower;
  const double upper = config.range.upper;
  const QColor controlBackground = colour(Colour::controlBackground);
  const QColor separator = colour(Colour::separator);
  const QFont mono = monospacedFont(10);
  // The plot's background, the label column and the header strip, each
  // filled once.
  canvas::fillBanded(p, QRectF(g::labelWidth, g::headerHeight, width - g::labelWidth, height - g::headerHeight),
                     colour(Colour::textBackground));
  canvas::fillBanded(p, QRectF(0, 0, g::labelWidth, height), controlBackground);

  // The time axis and its grid.
  p.fillRect(QRectF(g::labelWidth, 0, width - g::labelWidth, g::headerHeight), controlBackground);
  const double span = upper - lower;
  const double step = timelineTickStep(span, plot.width);
  p.setFont(mono);
  // The tall lines in one stroke each: the raster engine hands each tall
  // fill to its thread pool, and a dozen hand-overs cost more than the lines.
  std::vector<double> grid;
  p.setPen(colour(Colour::secondaryLabel));
  for (const double t : timelineTicks(config.range, step)) {
    const double x = geo.xPosition(t);
    grid.push_back(x);
    d::drawTextAt(p, x + 2, 4, qstr(timeLabelText(t, span)));
  }
  canvas::fillVerticalLines(p, grid, 17, 22, colour(Colour::tertiaryLabel));
  canvas::fillVerticalLines(p, grid, 22, height, d::withAlpha(separator, 0.35));
  canvas::fillHorizontalLine(p, 21.5, 0, width, separator);

  if (config.selection) {
    const double x1 = geo.xPosition(config.selection->lower);
    const double x2 = geo.xPosition(config.selection->upper);
    canvas::fillBanded(p, QRectF(std::min(x1, x2), 22, std::max(1.0, std::abs(x2 - x1)), height - 22),
               d::withAlpha(colour(Colour::accent), 0.14));
  }
  std::optional<double> hx = hoverX_;
  if (!hx && config.cursor && std::isfinite(*config.cursor)) hx = geo.xPosition(*config.cursor);
  std::optional<std::int64_t> hoverIndex;
  if (hx && frame_) hoverIndex = frame_->bucketIndex(geo.timeAt(*hx));

  const SignalFrame* frame = frame_ ? &*frame_ : nullptr;
  const auto rows = geo.trackLayouts(frame);
  const QColor alternate = palette().color(QPalette::AlternateBase);
  // Stripes, then every row's separator in one stroke, then the contents
  // (which stay clear of the separators).
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const TimelineRect& r = rows[k].rect;
    if (k % 2 == 1) p.fillRect(QRectF(plot.x, r.y, plot.width, r.height), alternate);
    canvas::fillHorizontalLine(p, r.maxY() - 0.5, 0, width, separator);
  }
  for (const TrackLayout& row : rows) {
    const QRectF r(row.rect.x, row.rect.y, row.rect.width, row.rect.height);
    if (row.metric) {
      const SignalMetric metric = *row.metric;
      p.setFont(d::titleFont());
      p.setPen(colour(Colour::label));
      d::drawTextAt(p, 8, r.top() + 5, qstr(title(metric)));
      static const std::vector<std::optional<double>> none;
      const std::vector<std::optional<double>>* values = &none;
      const std::vector<std::optional<double>>* peaks = nullptr;
      if (frame) {
        if (auto s = frame->series.find(metric); s != frame->series.end()) values = &s->second;
        if (auto s = frame->peaks.find(metric); s != frame->peaks.end()) peaks = &s->second;
      }
      const double displayMax = trackDisplayMax(*values, metric);
      p.setFont(mono);
      p.setPen(colour(Colour::secondaryLabel));
      d::drawTextAt(p, 8, r.top() + 22, qstr(trackValueLabel(hoverIndex, *values, metric, displayMax)));
      const QRectF cell(plot.x, r.top() + 4, plot.width, r.height() - 8);
      d::drawMetricPlot(p, cell, metric, *values, peaks, displayMax);
    } else if (row.endpoint && frame) {
      const EndpointActivity& activity = frame->endpointActivity[*row.endpoint];
      p.setFont(mono);
      p.setPen(colour(Colour::secondaryLabel));
      d::drawTextAt(p, 8, r.top(), qstr(endpointRowLabel(activity.key, config.deviceLabels.size())));
      const QColor c = colour(activity.key.direction == TransferDirection::hostToDevice ? Colour::orange : Colour::blue);
      const QRectF cell(plot.x, r.top() + 1, plot.width, r.height() - 2);
      std::int64_t largest = 0;
      for (const std::int64_t n : activity.counts) largest = std::max(largest, n);
      if (largest > 0) {
        const double bucket = cell.width() / static_cast<double>(activity.counts.size());
        // Neighbouring buckets of the same count are one fill.
        for (std::size_t i = 0; i < activity.counts.size();) {
          const std::int64_t n = activity.counts[i];
          std::size_t end = i + 1;
          while (end < activity.counts.size() && activity.counts[end] == n) ++end;
          if (n > 0) {
            const double x = cell.left() + static_cast<double>(i) * bucket;
            const double right = cell.left() + static_cast<double>(end - 1) * bucket + std::max(1.0, bucket);
            p.fillRect(d::bucketRect(x, cell.top(), right, cell.bottom()),
                       d::withAlpha(c, 0.25 + 0.75 * static_cast<double>(n) / static_cast<double>(largest)));
          }
          i = end;
        }
      }
    }
  }
  if (config.showEndpoints && (!frame || frame->endpointActivity.empty()) && !rows.empty()) {
    p.setFont(d::smallFont());
    p.setPen(colour(Colour::tertiaryLabel));
    d::drawTextAt(p, 8, rows.back().rect.maxY() + 1, tr("Endpoint Activity: none in range"));
  }

  if (store_ != nullptr) {
    const QColor purple = colour(Colour::purple);
    const QColor labelBackground = d::withAlpha(colour(Colour::textBackground), 0.85);
    p.setFont(d::smallFont());
    for (const CaptureMarker& marker : store_->markers()) {
      const double t = marker.timestamp;
      if (t >= lower && t <= upper) canvas::fillDashedVerticalLine(p, geo.xPosition(t), 22, height, purple, 3, 2);
    }
    for (const CaptureMarker& marker : store_->markers()) {
      const double t = marker.timestamp;
      if (!(t >= lower && t <= upper)) continue;
      const double x = geo.xPosition(t);
      const std::array<QPointF, 3> flag{QPointF(x, 10), QPointF(x + 6, 14), QPointF(x, 18)};
      p.setPen(Qt::NoPen);
      p.setBrush(purple);
      p.drawPolygon(flag.data(), static_cast<int>(flag.size()));
      p.setBrush(Qt::NoBrush);
      p.setPen(purple);
      d::drawTextAt(p, x + 3, 23, qstr(marker.label), labelBackground);
    }
  }

  if (hx && *hx >= g::labelWidth) {
    canvas::fillVerticalLines(p, {*hx}, 22, height, d::withAlpha(colour(Colour::label), 0.6));
    p.setFont(mono);
    p.setPen(colour(Colour::label));
    d::drawTextAt(p, std::min(*hx + 4, width - g::cursorLabelRoom), 24, qstr(timeLabelText(geo.timeAt(*hx), span)),
                  controlBackground);
  }
  canvas::fillVerticalLines(p, {167.5}, 0, height, separator);
}

void TimelineCanvas::updateHover(std::optional<double> before) {
  // The value lines in the label column, and the old and new cursor with its label.
  update(QRect(0, 0, static_cast<int>(timeline_geometry::labelWidth) + 1, height()));
  for (const auto& x : {before, hoverX_}) {
    if (!x) continue;
    const double left = std::min(*x, width() - timeline_geometry::cursorLabelRoom) - 2;
    update(QRectF(left, 0, *x - left + timeline_geometry::cursorLabelRoom + 8, height()).toAlignedRect());
  }
}

void TimelineCanvas::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) return;
  const QPointF at = event->position();
  if (at.x() < timeline_geometry::labelWidth) return;
  if (at.y() < timeline_geometry::headerHeight && store_ != nullptr && !store_->markers().empty()) {
    const TimelineGeometry geo = geometry();
    std::vector<double> xs;
    for (const CaptureMarker& marker : store_->markers()) xs.push_back(geo.xPosition(marker.timestamp));
    if (const auto hit = timelineMarkerHit(xs, at.x())) {
      if (onMarker) onMarker(store_->markers()[*hit]);
      return;
    }
  }
  dragStart_ = at.x();
}

void TimelineCanvas::mouseMoveEvent(QMouseEvent* event) {
  const double x = event->position().x();
  const std::optional<double> before = hoverX_;
  if (x >= timeline_geometry::labelWidth) {
    hoverX_ = x;
    if (onCursor) onCursor(geometry().timeAt(x));
  } else {
    hoverX_.reset();
    if (onCursor) onCursor(std::nullopt);
  }
  if (dragStart_ && (event->buttons() & Qt::LeftButton) && std::abs(x - *dragStart_) > timeline_geometry::dragThreshold &&
      onSelect) {
    const TimelineGeometry geo = geometry();
    onSelect(TimeRange{geo.timeAt(std::min(x, *dragStart_)), geo.timeAt(std::max(x, *dragStart_))});
  }
  updateHover(before);
}

void TimelineCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragStart_) return;
  const double x = event->position().x();
  const double start = *dragStart_;
  dragStart_.reset();
  if (std::abs(x - start) <= timeline_geometry::dragThreshold) {
    if (onSelect) onSelect(std::nullopt);
    if (onPickTime) onPickTime(geometry().timeAt(x));
  }
}

void TimelineCanvas::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  const std::optional<double> before = hoverX_;
  hoverX_.reset();
  if (onCursor) onCursor(std::nullopt);
  updateHover(before);
}

void TimelineCanvas::zoomAround(double factor, double x) {
  if (!config_ || !onRangeChange || !std::isfinite(factor)) return;
  const TimeRange next = timelineZoom(config_->range, factor, geometry().timeAt(x));
  if (std::isfinite(next.lower) && std::isfinite(next.upper)) onRangeChange(next);
}

void TimelineCanvas::wheelEvent(QWheelEvent* event) {
  if (!config_) {
    event->ignore();
    return;
  }
  const auto [dx, dy, precise] = canvas::wheelDelta(*event);
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (mods & (Qt::ControlModifier | Qt::AltModifier)) {
    // X11 turns the wheel sideways while Alt is held.
    const double delta = dy != 0 ? dy : dx;
    zoomAround(delta > 0 ? 0.85 : 1 / 0.85, event->position().x());
    event->accept();
    return;
  }
  double delta = 0;
  if (std::abs(dx) > std::abs(dy)) {
    delta = dx;
  } else if (mods & Qt::ShiftModifier) {
    delta = dy;
  }
  if (delta == 0) {
    event->ignore();
    return;
  }
  if (onRangeChange) {
    const TimeRange next = timelinePan(config_->range, delta, geometry().plotRect().width, precise);
    if (std::isfinite(next.lower) && std::isfinite(next.upper)) onRangeChange(next);
  }
  event->accept();
}

bool TimelineCanvas::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      if (gesture->value() > -1) zoomAround(1 / (gesture->value() + 1), gesture->position().x());
      event->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

// ---- Wrapper ---------------------------------------------------------------

TimelineGraph::TimelineGraph(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("timelineGraph"));
  canvas_ = new TimelineCanvas(this);
  canvas_->setAccessibleName(tr("Signal timeline"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(canvas_);
}

void TimelineGraph::setInput(const CaptureStore* store, const TimelineConfig& config) {
  if (!handedOver_) {
    handedOver_ = true;
    if (onView) onView(canvas_);
  }
  canvas_->setStore(store);
  canvas_->onRangeChange = onRangeChange;
  canvas_->onSelect = onSelect;
  canvas_->onPickTime = onPickTime;
  canvas_->onMarker = onMarker;
  canvas_->setConfig(config);
}

}  // namespace pollwick::ui
