#pragma once

// The timeline canvas: the signal metrics of one capture store over a time
// range (TimelineConfig): the time axis along the top, a label column on the
// left, one 44-point track per metric, up to 16 endpoint activity rows, the
// store's markers, the selection band and the cursor line.
//
// It keeps no time of its own: the host owns the range, the selection and
// the cursor and passes them in the configuration; the canvas asks for
// changes through its callbacks (a pan or zoom asks for a range, a drag for
// a selection, a click picks a time, a click on a marker's flag reports the
// marker, the pointer reports the time under it) and draws what comes back.
// The signal frame is built when a different configuration is set and when
// the canvas is resized, never while painting; a configuration with a
// range that is not finite gets no frame.
//
// Input: Ctrl or Alt with the wheel zooms; a sideways wheel (or Shift+wheel)
// pans; a vertical wheel without them is left to the scroll area around;
// a pinch zooms.
//
// `TimelineGraph` is the host's piece: it sets the store and the callbacks,
// then the configuration last (so that an equal one builds nothing), and
// hands its canvas to `onView` once (for snapshots and cursor reports).

#include <cstdint>
#include <functional>
#include <optional>

#include <QWidget>

#include "pollwick/app_inspector/timeline_model.hpp"
#include "pollwick/capture/capture_store.hpp"

namespace pollwick::ui {

class TimelineCanvas : public QWidget {
 public:
  explicit TimelineCanvas(QWidget* parent = nullptr);

  // The store must outlive the canvas or be replaced first.
  void setStore(const CaptureStore* store) { store_ = store; }
  const CaptureStore* store() const { return store_; }
  // A configuration that differs from the one held (absent and present
  // differ) builds the frame again.
  void setConfig(std::optional<TimelineConfig> config);
  const std::optional<TimelineConfig>& config() const { return config_; }
  const std::optional<SignalFrame>& frameData() const { return frame_; }
  std::optional<double> hoverX() const { return hoverX_; }
  std::optional<double> dragStart() const { return dragStart_; }
  // How many frames were built (for tests and measurements).
  std::int64_t frameBuilds() const { return frameBuilds_; }
  void reloadFrame();
  TimelineGeometry geometry() const;

  std::function<void(TimeRange)> onRangeChange;
  std::function<void(std::optional<TimeRange>)> onSelect;
  std::function<void(std::optional<double>)> onCursor;
  std::function<void(double)> onPickTime;
  std::function<void(const CaptureMarker&)> onMarker;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void zoomAround(double factor, double x);
  // Repaints what a pointer move changes: the value lines and the cursor.
  void updateHover(std::optional<double> before);

  const CaptureStore* store_ = nullptr;
  std::optional<TimelineConfig> config_;
  std::optional<SignalFrame> frame_;
  std::optional<double> hoverX_;
  std::optional<double> dragStart_;
  std::int64_t frameBuilds_ = 0;
};

class TimelineGraph : public QWidget {
 public:
  explicit TimelineGraph(QWidget* parent = nullptr);

  // Sets the store and the callbacks, then the configuration.
  void setInput(const CaptureStore* store, const TimelineConfig& config);
  std::function<void(TimeRange)> onRangeChange;
  std::function<void(std::optional<TimeRange>)> onSelect;
  std::function<void(double)> onPickTime;
  std::function<void(const CaptureMarker&)> onMarker;
  // Called once, with the canvas, at the first update.
  std::function<void(TimelineCanvas*)> onView;

  TimelineCanvas* canvas() const { return canvas_; }

 private:
  TimelineCanvas* canvas_;
  bool handedOver_ = false;
};

}  // namespace pollwick::ui
