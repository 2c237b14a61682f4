#pragma once

#include <QColor>
#include <QWidget>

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

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QColor colour_;
};

}  // namespace pollwick::ui
