#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace pollwick::ui {

// A small rounded capsule with a short text in a colour, on a faint fill of
// that colour.
class Badge : public QWidget {
 public:
  Badge(const QString& text, const QColor& colour, QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return text_; }
  void setColour(const QColor& colour);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  // The capsule of `text` in `font`, and its drawing inside `box` (for rows
  // of a view that draw badges without a widget each).
  static QSize capsuleSize(const QFont& font, const QString& text);
  static void paintCapsule(QPainter& painter, const QRectF& box, const QString& text, const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QColor colour_;
};

}  // namespace pollwick::ui
