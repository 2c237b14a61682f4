#pragma once

// A text drawn as a QR code: the image (libqrencode, error correction M, the
// text's UTF-8 bytes, each module 8 × 8 pixels inside the standard quiet
// zone of 4 modules) scaled without smoothing to fit the view with an
// 8-point margin, on a white rounded rectangle. Where no image can be made
// the view says "Couldn't make the QR code." instead.

#include <QImage>
#include <QString>
#include <QWidget>

namespace pollwick::ui {

// The QR code of `text`, black modules on white, or a null image when the
// text can't be encoded (too long, or the encoder failed).
QImage makeQRImage(const QString& text);

class QRCodeView final : public QWidget {
 public:
  static constexpr int moduleSize = 8;
  static constexpr int quietZone = 4;
  static constexpr int frameSide = 168;
  static constexpr int margin = 8;

  explicit QRCodeView(QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

}  // namespace pollwick::ui
