#pragma once

#include <QLabel>

namespace pollwick::ui {

// A one-line plain-text label that shortens its text in the middle ("ab…yz"),
// or where `mode` says, when it does not fit; the whole text stays in
// fullText() and in its tooltip.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideMiddle);

  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  QString full_;
  Qt::TextElideMode mode_;
};

}  // namespace pollwick::ui
