#pragma once

#include <climits>

#include <QScrollArea>

namespace pollwick::ui {

// A scroll area for content that scrolls up and down: it asks for the
// content's least width and its vertical scroll bar's beside it (at most
// `widest`), so a split around it gives it that room, or lets another
// column step aside, before the content would be cut or scroll sideways.
// It follows the content's least width as it changes.
class ContentWidthScroll : public QScrollArea {
 public:
  explicit ContentWidthScroll(QWidget* parent = nullptr, int widest = INT_MAX);

  QSize minimumSizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int widest_;
};

}  // namespace pollwick::ui
