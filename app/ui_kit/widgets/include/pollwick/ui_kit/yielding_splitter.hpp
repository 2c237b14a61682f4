#pragma once

#include <functional>
#include <utility>

#include <QPointer>
#include <QSplitter>

namespace pollwick::ui {

// A split of columns one of which (an inspector beside the content) gives
// way when the room is short: it shows only while it is wanted and the split
// is wide enough for it at its minimum beside the other columns at theirs.
// With less room it steps aside, so the other columns keep their minimums and
// nothing is cut or scrolls sideways; it comes back once the room allows. The
// split's own minimum leaves that column out.
//
// Whether it shows is decided from the split's length, whether it is wanted
// and the other columns' minimums as they are now, never from what showed
// before: content that needs more room beside it makes it step aside, and
// content that needs less brings it back.
class YieldingSplitter : public QSplitter {
 public:
  explicit YieldingSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);

  // The column that gives way, one of the split's widgets (or none).
  void setYieldingColumn(QWidget* column);
  QWidget* yieldingColumn() const { return column_; }
  // Whether the column is wanted (for example while the inspector is on);
  // it shows when there is room as well.
  void setColumnWanted(bool wanted);
  bool columnWanted() const { return wanted_; }
  // The room the column needs beside the others at their minimums.
  int roomWithColumn() const;
  // Whether the split is long enough for the column beside the others,
  // wanted or not: as decided at the last fit.
  bool hasRoomForColumn() const { return roomy_; }
  // Runs after a fit that changed whether the column shows or has room.
  void setOnFitChanged(std::function<void()> changed) { onFitChanged_ = std::move(changed); }
  // Decides at once from the other columns' minimums as they are now (new
  // content beside the column).
  void refit();

  // A column that keeps its width (`width`, within its minimum and maximum)
  // whatever the others ask for as they change, show or hide: the navigator
  // beside changing panes. Dragging its handle sets the width it keeps.
  void setKeptColumn(QWidget* column, int width);
  int keptWidth() const { return keptWidth_; }

  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int columnShare() const;
  void fit();
  void keep();

  QPointer<QWidget> column_;
  bool wanted_ = false;
  bool fitting_ = false;
  bool roomy_ = false;
  std::function<void()> onFitChanged_;
  QPointer<QWidget> kept_;
  int keptWidth_ = 0;
  bool keeping_ = false;
};

}  // namespace pollwick::ui
