#include "pollwick/ui_remote_host/qr_code_view.hpp"

#include <qrencode.h>

#include <memory>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include "pollwick/app_remote_host/remote_lab_pane_rules.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

QImage makeQRImage(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
  if (!code || code->width <= 0) return {};
  constexpr int module = QRCodeView::moduleSize;
  const int modules = code->width;
  // The encoder leaves no margin: the standard quiet zone is ours.
  const int side = (modules + 2 * QRCodeView::quietZone) * module;
  QImage image(side, side, QImage::Format_Grayscale8);
  if (image.isNull()) return {};
  image.fill(Qt::white);
  QPainter painter(&image);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // Bit 0 of each byte: the module is dark.
      if (code->data[y * modules + x] & 1) {
        painter.fillRect((x + QRCodeView::quietZone) * module, (y + QRCodeView::quietZone) * module, module, module,
                         Qt::black);
      }
    }
  }
  return image;
}

QRCodeView::QRCodeView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("qrCode"));
  setFixedSize(frameSide, frameSide);
  setAccessibleName(QCoreApplication::translate("RemoteLabView", std::string(::pollwick::remote_host::qrAccessibleName).c_str()));
}

void QRCodeView::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update();
}

void QRCodeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Made anew at each paint: its text changes only with a new code.
  const QImage image = makeQRImage(text_);
  if (image.isNull()) {
    painter.setPen(colour(Colour::secondaryLabel, palette()));
    painter.setFont(ui::font(TextStyle::body));
    painter.drawText(rect().adjusted(margin, margin, -margin, -margin), Qt::AlignCenter | Qt::TextWordWrap,
                     QCoreApplication::translate("RemoteLabView", std::string(::pollwick::remote_host::qrFailedText).c_str()));
    return;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(QRectF(rect()), 6, 6);
  // Hard module edges: no smoothing between pixels.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const QRect inner = rect().adjusted(margin, margin, -margin, -margin);
  const QSize fitted = image.size().scaled(inner.size(), Qt::KeepAspectRatio);
  const QRect target(inner.center() - QPoint(fitted.width() / 2, fitted.height() / 2), fitted);
  painter.drawImage(target.topLeft(), image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

}  // namespace pollwick::ui
