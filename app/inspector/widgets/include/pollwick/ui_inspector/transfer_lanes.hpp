#pragma once

// The transfer lanes: every transfer of a list as a small mark in one lane per
// endpoint, direction and type (LaneModel), along a time axis the user pans
// and zooms. A click near a mark picks its transfer (`onSelect`); a drag
// chooses a time range and a double click clears it and fits the window to
// every transfer (`onRange`, always called after the update that is running,
// from the event loop). The host passes the selection, the range and the
// bookmark times back in; the lanes never change them themselves.
//
// Input: Ctrl or Alt with the wheel zooms; a sideways wheel (or Shift+wheel)
// pans; a vertical wheel without them is left to the scroll area around;
// a pinch zooms; + and − zoom around the middle, ← and → pan by a tenth.
//
// `TransferLanes` is the host's piece: it holds one `LaneCanvas` and copies
// its inputs into it; it knows nothing of the inspector, so other views (the
// discovery timeline) embed it too.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <QPixmap>
#include <QWidget>

#include "pollwick/app_inspector/lane_model.hpp"

namespace pollwick::ui {

using LaneRange = std::pair<double, double>;

class LaneCanvas : public QWidget {
 public:
  explicit LaneCanvas(QWidget* parent = nullptr);

  LaneModel& model() { return model_; }
  const LaneModel& model() const { return model_; }
  std::optional<std::uint64_t> selection;
  std::vector<double> bookmarks;
  std::optional<LaneRange> range;
  std::function<void(std::optional<LaneRange>)> onRange;
  std::function<void(std::uint64_t)> onSelect;

  // After the model changed: the accessible name follows it.
  void modelChanged();
  std::optional<double> dragStart() const { return dragStart_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The pre-drawn mark of a kind of transfer (lane_geometry::markKey), its
  // origin 6 points left of the mark's x at the row's top.
  const QPixmap& stamp(std::uint16_t key);
  void zoomAt(double factor, double x);

  LaneModel model_;
  std::optional<double> dragStart_;
  std::optional<double> dragNow_;
  std::vector<QPixmap> stamps_;  // by mark key
  qreal stampRatio_ = 0;
};

class TransferLanes : public QWidget {
 public:
  struct Input {
    std::span<const TransferPointer> events;  // in arrival order
    std::int64_t revision = 0;                // changes whenever the list was recomputed
    std::optional<ListDelta> delta;           // when the list only lost its front and grew at its end
    std::optional<std::uint64_t> selection;
    std::vector<double> bookmarks;  // times
    std::optional<LaneRange> range;
  };

  explicit TransferLanes(QWidget* parent = nullptr);

  void setInput(const Input& input);
  // Fits the window to every transfer of the list, as a double click does,
  // without touching the host's range: for a list that took the place of
  // another (another capture shown).
  void fitAll();
  void setOnSelect(std::function<void(std::uint64_t)> onSelect);
  // Called from the event loop, after the update that is running.
  void setOnRange(std::function<void(std::optional<LaneRange>)> onRange);

  LaneCanvas* canvas() const { return canvas_; }

 private:
  LaneCanvas* canvas_;
  std::function<void(std::optional<LaneRange>)> onRange_;
};

}  // namespace pollwick::ui
