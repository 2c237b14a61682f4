#include "pollwick/ui_shell/setup_chrome.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <QApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScrollArea>
#include <QShortcut>
#include <QSvgRenderer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "pollwick/app_shell/setup_chrome.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/symbols.hpp"

namespace pollwick::ui {

// ---- Style ----

namespace setup_style {

QColor accent() { return QColor(0x2A, 0x74, 0xE8); }

QColor secondaryText() {
  QColor c(Qt::white);
  c.setAlphaF(0.65f);
  return c;
}

QColor backdrop() { return QColor::fromRgbF(0.02f, 0.025f, 0.05f); }

namespace fonts {
QFont sized(int pixels, QFont::Weight weight) {
  QFont f = QApplication::font();
  f.setPixelSize(pixels);
  f.setWeight(weight);
  return f;
}
}  // namespace fonts

QFont sublineFont() { return fonts::sized(17, QFont::Normal); }
QFont eyebrowFont() { return fonts::sized(13, QFont::DemiBold); }
QFont rowTitleFont() { return fonts::sized(14, QFont::DemiBold); }
QFont rowDetailFont() { return fonts::sized(13, QFont::Normal); }
QFont wordmarkFont() { return fonts::sized(26, QFont::DemiBold); }

double textScale() { return setup::textScale(QApplication::font().pointSizeF()); }

QPalette palette() {
  QPalette p;
  const QColor base(0x1A, 0x1C, 0x24);
  p.setColor(QPalette::Window, backdrop());
  p.setColor(QPalette::WindowText, Qt::white);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, base.lighter(115));
  p.setColor(QPalette::Text, Qt::white);
  p.setColor(QPalette::Button, QColor(0x2A, 0x2D, 0x38));
  p.setColor(QPalette::ButtonText, Qt::white);
  p.setColor(QPalette::Light, QColor(0x4A, 0x4D, 0x58));
  p.setColor(QPalette::Midlight, QColor(0x3A, 0x3D, 0x48));
  p.setColor(QPalette::Mid, QColor(0x24, 0x26, 0x30));
  p.setColor(QPalette::Dark, QColor(0x10, 0x11, 0x18));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Highlight, accent());
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::PlaceholderText, secondaryText());
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x88));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x88));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x88));
  return p;
}

QPixmap appIcon(int size, qreal devicePixelRatio) {
  const int pixels = qRound(size * devicePixelRatio);
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer renderer(QStringLiteral(":/artwork/app-icon.svg"));
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
  }
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

}  // namespace setup_style

namespace setup_parts {

QColor white(double alpha) {
  QColor c(Qt::white);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

QColor black(double alpha) {
  QColor c(Qt::black);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

// The ease-in-out of the page and indicator changes.
QEasingCurve easeInOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

QPainterPath capsule(const QRectF& box) {
  QPainterPath path;
  const double radius = std::min(box.width(), box.height()) / 2;
  path.addRoundedRect(box, radius, radius);
  return path;
}

// Three box blurs of each row, then of each column, in place: close to a
// Gaussian of standard deviation `sigma`; edge pixels repeat (opaque edges).
//
// A pixel is held as two words of two 32-bit lanes (blue and red, green and
// alpha), so one addition moves a window's sums of two channels at once, and
// one multiplication divides both: the sums stay below 2^32 in their lanes.
void boxBlur(QImage& image, double sigma) {
  if (sigma <= 0 || image.isNull()) return;
  const int radius = std::max(1, static_cast<int>(std::lround((std::sqrt(12 * sigma * sigma / 3 + 1) - 1) / 2)));
  const int w = image.width();
  const int h = image.height();
  struct Lanes {
    std::uint64_t blueRed;
    std::uint64_t greenAlpha;
  };
  const auto spread = [](QRgb p) {
    return Lanes{(p & 0xFFu) | (static_cast<std::uint64_t>((p >> 16) & 0xFFu) << 32),
                 ((p >> 8) & 0xFFu) | (static_cast<std::uint64_t>(p >> 24) << 32)};
  };
  const auto pack = [](Lanes l) {
    return static_cast<QRgb>((l.blueRed & 0xFFu) | ((l.blueRed >> 32) << 16) | ((l.greenAlpha & 0xFFu) << 8) |
                             ((l.greenAlpha >> 32) << 24));
  };
  // One row or column at a time, with `pad` copies of its edge pixels on
  // either side, so the window never leaves the buffer.
  const int pad = radius + 1;
  // Each pass reads one buffer and writes the other.
  std::vector<Lanes> buffers(2 * static_cast<std::size_t>(std::max(w, h) + 2 * pad));
  Lanes* const first = buffers.data() + pad;
  Lanes* const second = first + buffers.size() / 2;
  const int window = 2 * radius + 1;
  // sum / window without a division, exact in both cases: below 256, a
  // lane's sum times `narrow` stays below 2^32 and both lanes divide in one
  // multiplication; above, each lane on its own, as sum * window stays below 2^32.
  constexpr int shift = 24;
  const std::uint64_t narrow = ((std::uint64_t{1} << shift) + static_cast<std::uint64_t>(window) - 1) /
                               static_cast<std::uint64_t>(window);
  const std::uint64_t inverse = (std::uint64_t{1} << 32) / static_cast<std::uint64_t>(window) + 1;
  constexpr std::uint64_t low = 0xFFFFFFFFu;
  const auto meanNarrow = [narrow](std::uint64_t sum) { return ((sum * narrow) >> shift) & 0x000000FF000000FFu; };
  const auto meanWide = [inverse](std::uint64_t sum) {
    return (((sum & low) * inverse) >> 32) | ((((sum >> 32) * inverse) >> 32) << 32);
  };
  // The pass pads `line` with its edge pixels, then writes the means to `out`.
  auto pass = [&](Lanes* line, Lanes* out, int length, auto mean) {
    std::fill(line - pad, line, line[0]);
    std::fill(line + length, line + length + pad, line[length - 1]);
    std::uint64_t blueRed = 0;
    std::uint64_t greenAlpha = 0;
    for (int i = -radius; i <= radius; ++i) {
      blueRed += line[i].blueRed;
      greenAlpha += line[i].greenAlpha;
    }
    for (int i = 0; i < length; ++i) {
      out[i] = Lanes{mean(blueRed), mean(greenAlpha)};
      blueRed += line[i + radius + 1].blueRed - line[i - radius].blueRed;
      greenAlpha += line[i + radius + 1].greenAlpha - line[i - radius].greenAlpha;
    }
  };
  // Three passes from `first`: the result is in `second`.
  const auto passes = [&](int length) {
    const auto run = [&](auto mean) {
      pass(first, second, length, mean);
      pass(second, first, length, mean);
      pass(first, second, length, mean);
    };
    if (window < 256) {
      run(meanNarrow);
    } else {
      run(meanWide);
    }
  };
  // The pixels through one pointer: scanLine() checks for sharing at each call.
  uchar* const bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  const auto row = [&](int y) { return reinterpret_cast<QRgb*>(bits + y * stride); };
  for (int y = 0; y < h; ++y) {
    const QRgb* const pixels = row(y);
    for (int x = 0; x < w; ++x) first[x] = spread(pixels[x]);
    passes(w);
    QRgb* const target = row(y);
    for (int x = 0; x < w; ++x) target[x] = pack(second[x]);
  }
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) first[y] = spread(row(y)[x]);
    passes(h);
    for (int y = 0; y < h; ++y) row(y)[x] = pack(second[y]);
  }
}

}  // namespace setup_parts

// ---- Backdrop ----

QImage blurredArtwork(QSize size, double radius) {
  if (size.isEmpty()) return {};
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(setup_style::backdrop());
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Turned by 180° about its centre.
    painter.translate(size.width(), size.height());
    painter.rotate(180);
    QSvgRenderer renderer(QStringLiteral(":/artwork/setup-background.svg"));
    renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
    renderer.render(&painter, QRectF(0, 0, size.width(), size.height()));
  }
  setup_parts::boxBlur(image, radius);
  return image;
}

void SetupBackdrop::paint(QPainter& painter, QSize size, qreal devicePixelRatio, bool reduceTransparency) {
  if (size.isEmpty()) return;
  if (renders_ == 0 || size != size_ || devicePixelRatio != ratio_ || reduceTransparency != reduced_) {
    size_ = size;
    ratio_ = devicePixelRatio;
    reduced_ = reduceTransparency;
    ++renders_;
    picture_ = {};
    const setup::BackdropLayout layout = setup::backdropLayout(size.width(), size.height(), reduceTransparency);
    if (layout.artwork) {
      // Blurred this much, the artwork and the smooth gradients over it lose
      // nothing at a quarter of the size: all of it is drawn small, and
      // scaled up as it is painted. The artwork, blurred most, is drawn and
      // blurred at an eighth, and scaled up smoothly into the quarter.
      constexpr double reduction = 4;
      constexpr double artworkReduction = 8;
      const double scale = devicePixelRatio / reduction;
      const double artworkScale = devicePixelRatio / artworkReduction;
      const QSize small(static_cast<int>(std::ceil(size.width() * scale)),
                        static_cast<int>(std::ceil(size.height() * scale)));
      QImage canvas(small, QImage::Format_ARGB32_Premultiplied);
      canvas.fill(setup_style::backdrop());
      QPainter p(&canvas);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.scale(static_cast<double>(small.width()) / size.width(), static_cast<double>(small.height()) / size.height());
      const QImage art = blurredArtwork(QSize(static_cast<int>(std::ceil(layout.artworkWidth * artworkScale)),
                                              static_cast<int>(std::ceil(layout.artworkHeight * artworkScale))),
                                        setup::artworkBlurRadius * artworkScale);
      // Bottom-aligned in the window; what rises above it is cut off.
      p.drawImage(QRectF(0, size.height() - layout.artworkHeight, layout.artworkWidth, layout.artworkHeight), art);
      QLinearGradient down(0, 0, 0, size.height());
      down.setColorAt(0, setup_parts::black(0.05));
      down.setColorAt(0.35, setup_parts::black(0.35));
      down.setColorAt(0.62, setup_parts::black(0.78));
      down.setColorAt(1, setup_parts::black(0.92));
      p.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), down);
      QLinearGradient across(0, 0, size.width() / 2.0, 0);
      across.setColorAt(0, setup_parts::black(0.35));
      across.setColorAt(1, setup_parts::black(0));
      p.fillRect(QRectF(0, 0, size.width() / 2.0, size.height()), across);
      p.end();
      picture_ = std::move(canvas);
    }
  }
  const QRectF whole(QPointF(0, 0), QSizeF(size));
  if (picture_.isNull()) {
    painter.fillRect(whole, setup_style::backdrop());
    return;
  }
  // The painter's bilinear filter, over the region being painted only.
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(whole, picture_);
  painter.restore();
}

// ---- Buttons ----

SetupButton::SetupButton(Style style, const QString& text, QWidget* parent) : QAbstractButton(parent), style_(style) {
  setText(text);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  switch (style_) {
    case Style::primary:
      setFont(setup_style::fonts::sized(16, QFont::DemiBold));
      setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      break;
    case Style::text:
      setFont(setup_style::rowTitleFont());
      setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      break;
    case Style::outline:
      setFont(setup_style::fonts::sized(13, QFont::DemiBold));
      setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      break;
  }
  scale_ = setup_style::textScale();
}

void SetupButton::setScale(double scale) {
  scale_ = scale;
  updateGeometry();
  update();
}

void SetupButton::setOpacity(qreal opacity) {
  opacity_ = opacity;
  update();
}

QSize SetupButton::sizeHint() const {
  const QFontMetrics metrics(font());
  const int textWidth = metrics.horizontalAdvance(text());
  switch (style_) {
    case Style::primary: {
      const int height = std::max(static_cast<int>(std::ceil(setup::primaryButtonHeight(scale_))), metrics.height() + 8);
      return {textWidth + 48, height};
    }
    case Style::text: return {textWidth, metrics.height() + 20};
    case Style::outline: return {textWidth + 32, metrics.height() + 16};
  }
  return {};
}

QSize SetupButton::minimumSizeHint() const {
  const QSize hint = sizeHint();
  if (style_ != Style::primary) return hint;
  return {std::min(hint.width(), 120), hint.height()};
}

void SetupButton::focusInEvent(QFocusEvent* event) {
  keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  QAbstractButton::focusInEvent(event);
}

void SetupButton::focusOutEvent(QFocusEvent* event) {
  keyboardFocus_ = false;
  QAbstractButton::focusOutEvent(event);
}

void SetupButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool pressed = isDown();
  const QRectF box = QRectF(rect());
  double opacity = opacity_;
  switch (style_) {
    case Style::primary: {
      opacity *= !isEnabled() ? 0.5 : pressed ? 0.8 : 1.0;
      painter.setOpacity(opacity);
      if (pressed) {
        // 98.5 % of its size, about the centre.
        painter.translate(box.center());
        painter.scale(0.985, 0.985);
        painter.translate(-box.center());
      }
      const QPainterPath shape = setup_parts::capsule(box);
      painter.fillPath(shape, setup_style::accent());
      QRadialGradient glow(0.5, 0.5, 0.55);
      glow.setCoordinateMode(QGradient::ObjectBoundingMode);
      glow.setColorAt(0, setup_parts::white(0.3));
      glow.setColorAt(1, setup_parts::white(0));
      painter.fillPath(shape, glow);
      painter.setPen(QPen(setup_parts::white(0.16), 1));
      painter.drawPath(setup_parts::capsule(box.adjusted(0.5, 0.5, -0.5, -0.5)));
      painter.setPen(Qt::white);
      painter.setFont(font());
      const QString shown = painter.fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, width() - 48));
      painter.drawText(box.adjusted(24, 0, -24, 0), Qt::AlignCenter, shown);
      break;
    }
    case Style::text:
      painter.setOpacity(opacity);
      painter.setPen(setup_parts::white(pressed ? 0.5 : 0.78));
      painter.setFont(font());
      painter.drawText(box, Qt::AlignCenter, text());
      break;
    case Style::outline: {
      painter.setOpacity(opacity);
      const QPainterPath shape = setup_parts::capsule(box);
      painter.fillPath(shape, setup_parts::white(pressed ? 0.16 : 0.08));
      painter.setPen(QPen(setup_parts::white(0.25), 1));
      painter.drawPath(setup_parts::capsule(box.adjusted(0.5, 0.5, -0.5, -0.5)));
      painter.setPen(Qt::white);
      painter.setFont(font());
      painter.drawText(box, Qt::AlignCenter, text());
      break;
    }
  }
  if (keyboardFocus_ && hasFocus()) {
    painter.setOpacity(1);
    painter.setPen(QPen(setup_style::accent().lighter(140), 2));
    painter.setBrush(Qt::NoBrush);
    const QRectF ring = box.adjusted(1, 1, -1, -1);
    if (style_ == Style::text) {
      painter.drawRoundedRect(ring, 6, 6);
    } else {
      painter.drawPath(setup_parts::capsule(ring));
    }
  }
}

// ---- Page parts ----

SetupHeadline::SetupHeadline(std::string_view markup, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::RichText);
  setWordWrap(true);
  setTextInteractionFlags(Qt::NoTextInteraction);
  QString html = QStringLiteral("<p style=\"line-height:96%\">");
  QString spoken;
  for (const auto& run : setup::headlineRuns(markup)) {
    const QString text = qstr(run.text);
    spoken += text;
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    if (run.emphasized) {
      html += QStringLiteral("<span style=\"color:%1\">%2</span>").arg(setup_style::accent().name(), escaped);
    } else {
      html += escaped;
    }
  }
  html += QStringLiteral("</p>");
  setText(html);
  setAccessibleName(spoken.replace(QLatin1Char('\n'), QLatin1Char(' ')));
  QPalette p = palette();
  p.setColor(QPalette::WindowText, Qt::white);
  setPalette(p);
  applyFont();
}

int SetupHeadline::heightForWidth(int width) const { return heights_.heightForWidth(*this, width); }

bool SetupHeadline::event(QEvent* event) {
  heights_.noteEvent(*event);
  return QLabel::event(event);
}

double SetupHeadline::pixelSize() const { return setup::headlineSize(setup_style::textScale(), compact_); }

void SetupHeadline::setCompact(bool compact) {
  if (compact_ == compact) return;
  compact_ = compact;
  applyFont();
}

void SetupHeadline::applyFont() {
  QFont f = QApplication::font();
  f.setPixelSize(static_cast<int>(std::lround(pixelSize())));
  f.setWeight(QFont::Bold);
  setFont(f);
  updateGeometry();
}

SetupPanel::SetupPanel(QWidget* parent, int spacing) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(22, 22, 22, 22);
  layout_->setSpacing(spacing);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SetupPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect());
  QPainterPath shape;
  shape.addRoundedRect(box, 26, 26);
  const SetupScaffold* scaffold = SetupScaffold::of(this);
  if (scaffold != nullptr && scaffold->reduceTransparency()) {
    painter.fillPath(shape, QColor::fromRgbF(0.1f, 0.1f, 0.1f));
  } else {
    // No material blurs what lies behind a widget here: the dark film alone.
    painter.fillPath(shape, setup_parts::black(0.4));
  }
  QPainterPath border;
  border.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 25.5, 25.5);
  painter.setPen(QPen(setup_parts::white(0.12), 1));
  painter.drawPath(border);
}

namespace setup_parts {
// The symbol, 26 wide, centred on the first line of `font`.
QLabel* rowSymbol(std::string_view symbol, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(parent);
  const QFontMetrics metrics(font);
  const int size = metrics.height();
  label->setPixmap(symbolPixmap(symbol, size, setup_style::accent(), parent ? parent->devicePixelRatioF() : 1.0));
  label->setFixedSize(26, metrics.height());
  label->setAlignment(Qt::AlignCenter);
  label->setAccessibleName(QString());
  return label;
}

QLabel* wrappedLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new PlainLabel(text, parent);
  label->setWordWrap(true);
  label->setFont(font);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
  // Wider, never taller than the wrapped text (the word wrap's height for
  // width stays on).
  QSizePolicy policy = label->sizePolicy();
  policy.setHorizontalPolicy(QSizePolicy::Expanding);
  label->setSizePolicy(policy);
  return label;
}
}  // namespace setup_parts

SetupRow::SetupRow(std::string_view symbol, const QString& title, const QString& detail, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  QFont detailFont = title.isEmpty() ? setup_style::rowTitleFont() : setup_style::rowDetailFont();
  if (title.isEmpty()) detailFont.setWeight(QFont::Normal);
  row->addWidget(setup_parts::rowSymbol(symbol, title.isEmpty() ? detailFont : setup_style::rowTitleFont(), this), 0,
                 Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  texts->setContentsMargins(0, 0, 0, 0);
  if (!title.isEmpty()) {
    title_ = setup_parts::wrappedLabel(title, setup_style::rowTitleFont(), Qt::white, this);
    title_->setObjectName(QStringLiteral("setupRowTitle"));
    texts->addWidget(title_);
  }
  detail_ = setup_parts::wrappedLabel(detail, detailFont,
                                      title.isEmpty() ? setup_parts::white(0.88) : setup_style::secondaryText(), this);
  detail_->setObjectName(QStringLiteral("setupRowDetail"));
  texts->addWidget(detail_);
  row->addLayout(texts, 1);
  setAccessibleName(title.isEmpty() ? detail : title + QStringLiteral(", ") + detail);
}

void SetupRow::setDetail(const QString& detail) {
  detail_->setText(detail);
  setAccessibleName(title_ == nullptr ? detail : title_->text() + QStringLiteral(", ") + detail);
}

SetupPageIndicator::SetupPageIndicator(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setDuration(static_cast<int>(setup::indicatorSeconds * 1000));
  animation_->setEasingCurve(setup_parts::easeInOut());
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    progress_ = value.toDouble();
    update();
  });
}

void SetupPageIndicator::setPage(int index, int count, bool animated) {
  const bool resized = count != count_;
  previous_ = animated && !resized ? index_ : index;
  index_ = index;
  count_ = count;
  animation_->stop();
  progress_ = 1;
  if (previous_ != index_) {
    progress_ = 0;
    animation_->start();
  }
  setAccessibleName(qstr(setup::stepIndicatorText(
      QCoreApplication::translate("SetupPageIndicator", std::string(setup::stepIndicatorKey).c_str()).toStdString(),
      index, count)));
  if (resized) updateGeometry();
  update();
}

double SetupPageIndicator::capsuleWidth(int i) const {
  auto width = [](bool current) { return current ? 24.0 : 7.0; };
  return width(i == previous_) + (width(i == index_) - width(i == previous_)) * progress_;
}

QSize SetupPageIndicator::sizeHint() const {
  if (count_ <= 0) return {0, 7};
  return {24 + (count_ - 1) * 7 + (count_ - 1) * 7, 7};
}

void SetupPageIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  double x = 0;
  for (int i = 0; i < count_; ++i) {
    const double w = capsuleWidth(i);
    const double from = i == previous_ ? 1.0 : 0.3;
    const double to = i == index_ ? 1.0 : 0.3;
    painter.fillPath(setup_parts::capsule(QRectF(x, 0, w, 7)), setup_parts::white(from + (to - from) * progress_));
    x += w + 7;
  }
}

SetupPage::SetupPage(const QString& eyebrow, std::string_view headline, const QString& subline, QWidget* panel,
                     QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (!eyebrow.isEmpty()) {
    auto* label = setup_parts::wrappedLabel(eyebrow, setup_style::eyebrowFont(), setup_style::secondaryText(), this);
    label->setObjectName(QStringLiteral("setupEyebrow"));
    layout->addWidget(label);
    layout->addSpacing(12);
  }
  auto* title = new SetupHeadline(headline, this);
  title->setObjectName(QStringLiteral("setupHeadline"));
  layout->addWidget(title);
  if (!subline.isEmpty()) {
    layout->addSpacing(14);
    auto* label = setup_parts::wrappedLabel(subline, setup_style::sublineFont(), setup_style::secondaryText(), this);
    label->setObjectName(QStringLiteral("setupSubline"));
    layout->addWidget(label);
  }
  if (panel != nullptr) {
    layout->addSpacing(26);
    layout->addWidget(panel);
  }
}

// ---- Scaffold ----

namespace setup_parts {
// A widget without a layout that places its children itself, as tall as
// its width asks; it places them again whenever it is resized or a child's
// size hints change.
class SelfPlacing : public QWidget {
 public:
  explicit SelfPlacing(QSizePolicy::Policy horizontal, QWidget* parent = nullptr) : QWidget(parent) {
    QSizePolicy policy(horizontal, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  QSize minimumSizeHint() const override { return {0, 0}; }
  virtual void place() = 0;

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) {
      place();
      updateGeometry();
    }
    return QWidget::event(event);
  }
  void resizeEvent(QResizeEvent*) override { place(); }
};
}  // namespace setup_parts

// Holds the current page, bottom-aligned at the full width. During a change
// it draws pictures of both pages, the old one fading out while the new one
// fades in from the side, and shows the new page itself at the end (no
// graphics effect: the window's own fade may be running around it).
class SetupScaffold::PageHost final : public setup_parts::SelfPlacing {
 public:
  explicit PageHost(QWidget* parent)
      : SelfPlacing(QSizePolicy::Expanding, parent), animation_(new QVariantAnimation(this)) {
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(static_cast<int>(setup::pageTransitionSeconds * 1000));
    animation_->setEasingCurve(setup_parts::easeInOut());
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      progress_ = value.toDouble();
      update();
    });
    connect(animation_, &QVariantAnimation::finished, this, [this] { finish(); });
  }

  QWidget* page() const { return page_; }
  bool running() const { return animation_->state() == QAbstractAnimation::Running; }

  void setPage(QWidget* page, bool animated, bool forward) {
    animation_->stop();
    finish();
    QPixmap old;
    if (page_ != nullptr) {
      if (animated) old = picture(page_);
      // Later: the old page may be what called for the change.
      page_->hide();
      page_->deleteLater();
    }
    page_ = page;
    page_->setParent(this);
    offset_ = forward ? setup::pageEntryOffset : -setup::pageEntryOffset;
    place();
    if (animated && !old.isNull()) {
      old_ = old;
      new_ = picture(page_);
      progress_ = 0;
      updateGeometry();
      animation_->start();
    } else {
      page_->show();
      updateGeometry();
    }
  }

  int heightForWidth(int width) const override {
    const int height = pageHeight(width);
    return old_.isNull() ? height : std::max(height, pictureHeight(old_));
  }
  QSize sizeHint() const override {
    const int width = static_cast<int>(setup::columnMaximumWidth);
    return {width, heightForWidth(width)};
  }
  void place() override {
    if (page_ == nullptr) return;
    const int h = pageHeight(width());
    page_->setGeometry(0, height() - h, width(), h);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (old_.isNull()) return;
    QPainter painter(this);
    painter.setOpacity(1 - progress_);
    painter.drawPixmap(QPointF(0, height() - pictureHeight(old_)), old_);
    painter.setOpacity(progress_);
    painter.drawPixmap(QPointF(offset_ * (1 - progress_), height() - pictureHeight(new_)), new_);
  }

 private:
  int pageHeight(int width) const {
    if (page_ == nullptr) return 0;
    const int own = page_->heightForWidth(width);
    return own >= 0 ? own : page_->sizeHint().height();
  }
  // The page and its children over a transparent ground (the backdrop shows
  // through, as it does around the page itself).
  QPixmap picture(QWidget* page) const {
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap(page->size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    page->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    return pixmap;
  }
  static int pictureHeight(const QPixmap& picture) {
    return static_cast<int>(std::lround(picture.height() / picture.devicePixelRatio()));
  }
  void finish() {
    progress_ = 1;
    if (page_ != nullptr && page_->isHidden()) page_->show();
    if (!old_.isNull()) {
      old_ = {};
      new_ = {};
      updateGeometry();
    }
    place();
    update();
  }

  QPointer<QWidget> page_;
  QPixmap old_;
  QPixmap new_;
  double offset_ = 0;
  double progress_ = 1;
  QVariantAnimation* animation_;
};

// The scroll area's content: at least as tall as the window, with the column
// at its lower left inside the margins.
class SetupScaffold::Content final : public setup_parts::SelfPlacing {
 public:
  Content(SetupScaffold* scaffold, QWidget* column)
      : SelfPlacing(QSizePolicy::Preferred), scaffold_(scaffold), column_(column) {
    column_->setParent(this);
  }

  int heightForWidth(int width) const override {
    const auto g = geometryFor(width);
    return static_cast<int>(std::ceil(g.margin + columnHeight(columnWidth(width)) + g.bottomMargin));
  }
  QSize sizeHint() const override { return {scaffold_->width(), heightForWidth(scaffold_->width())}; }

  void place() override {
    const auto g = geometryFor(width());
    const int w = columnWidth(width());
    const int h = columnHeight(w);
    const int y = std::max(static_cast<int>(g.margin), static_cast<int>(std::floor(height() - g.bottomMargin - h)));
    column_->setGeometry(static_cast<int>(g.margin), y, w, h);
  }

 private:
  // Compact or not as the whole window is; the column fits this width.
  setup::ScaffoldGeometry geometryFor(int) const { return setup::scaffoldGeometry(scaffold_->width()); }
  int columnWidth(int width) const {
    const auto g = geometryFor(width);
    return static_cast<int>(std::clamp(width - 2 * g.margin, 0.0, setup::columnMaximumWidth));
  }
  int columnHeight(int width) const {
    const int h = column_->heightForWidth(width);
    return h >= 0 ? h : column_->sizeHint().height();
  }

  SetupScaffold* scaffold_;
  QWidget* column_;
};

SetupScaffold::SetupScaffold(QWidget* parent)
    : QWidget(parent),
      content_(nullptr),
      column_(new QWidget),
      host_(new PageHost(column_)),
      indicator_(new SetupPageIndicator(column_)),
      primary_(new SetupButton(SetupButton::Style::primary, QString(), column_)),
      back_(new SetupButton(SetupButton::Style::text, tr("Back"), column_)),
      skip_(new SetupButton(SetupButton::Style::text, tr("Skip"), column_)),
      returnKey_(new QShortcut(QKeySequence(Qt::Key_Return), this)),
      enterKey_(new QShortcut(QKeySequence(Qt::Key_Enter), this)),
      escapeKey_(new QShortcut(QKeySequence(Qt::Key_Escape), this)) {
  setObjectName(QStringLiteral("setupScaffold"));
  setPalette(setup_style::palette());
  setAutoFillBackground(false);
  setAttribute(Qt::WA_OpaquePaintEvent);

  column_->setObjectName(QStringLiteral("setupColumn"));
  indicator_->setObjectName(QStringLiteral("setupPageIndicator"));
  primary_->setObjectName(QStringLiteral("setupPrimary"));
  back_->setObjectName(QStringLiteral("setupBack"));
  skip_->setObjectName(QStringLiteral("setupSkip"));
  auto* layout = new QVBoxLayout(column_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(host_);
  layout->addSpacing(static_cast<int>(setup::indicatorSpacing));
  layout->addWidget(indicator_, 0, Qt::AlignLeft);
  layout->addSpacing(static_cast<int>(setup::primarySpacing));
  layout->addWidget(primary_);
  layout->addSpacing(static_cast<int>(setup::secondaryRowSpacing));
  auto* secondary = new QWidget(column_);
  secondary->setMinimumHeight(static_cast<int>(setup::secondaryRowHeight));
  auto* row = new QHBoxLayout(secondary);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(back_);
  row->addSpacing(static_cast<int>(setup::secondaryRowGap));
  row->addStretch(1);
  row->addWidget(skip_);
  layout->addWidget(secondary);

  content_ = new Content(this, column_);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("setupScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The buttons take the keyboard; the area scrolls to the one focused.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setWidget(content_);
  scroll->viewport()->setAutoFillBackground(false);
  content_->setAutoFillBackground(false);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);

  for (QShortcut* key : {returnKey_, enterKey_, escapeKey_}) key->setContext(Qt::WindowShortcut);
  connect(primary_, &QAbstractButton::clicked, this, [this] {
    if (actions_.primary) actions_.primary();
  });
  connect(returnKey_, &QShortcut::activated, primary_, &QAbstractButton::click);
  connect(enterKey_, &QShortcut::activated, primary_, &QAbstractButton::click);
  connect(back_, &QAbstractButton::clicked, this, [this] {
    if (actions_.back) actions_.back();
  });
  connect(escapeKey_, &QShortcut::activated, this, [this] {
    if (actions_.back) actions_.back();
  });
  connect(skip_, &QAbstractButton::clicked, this, [this] {
    if (actions_.skip) actions_.skip();
  });
  compact_ = setup::scaffoldGeometry(width()).compact;
}

SetupScaffold::~SetupScaffold() = default;

const SetupScaffold* SetupScaffold::of(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (const auto* scaffold = dynamic_cast<const SetupScaffold*>(w)) return scaffold;
  }
  return nullptr;
}

void SetupScaffold::showPage(QWidget* page, int index, int count, bool forward, const QString& primaryTitle,
                             Actions actions) {
  const bool animated = !reduceMotion_ && host_->page() != nullptr && isVisible();
  actions_ = std::move(actions);
  primary_->setText(primaryTitle);
  primary_->setAccessibleName(primaryTitle);
  back_->setVisible(static_cast<bool>(actions_.back));
  skip_->setVisible(static_cast<bool>(actions_.skip));
  escapeKey_->setEnabled(static_cast<bool>(actions_.back));
  for (auto* headline : setupParts<SetupHeadline>(page)) headline->setCompact(compact_);
  host_->setPage(page, animated, forward);
  indicator_->setPage(index, count, !reduceMotion_ && isVisible());
  content_->place();
}

void SetupScaffold::setReduceMotion(bool on) { reduceMotion_ = on; }

void SetupScaffold::setReduceTransparency(bool on) {
  if (reduceTransparency_ == on) return;
  reduceTransparency_ = on;
  update();
  for (auto* child : setupParts<SetupPanel>(this)) child->update();
}

bool SetupScaffold::transitioning() const { return host_->running(); }

QWidget* SetupScaffold::page() const { return host_->page(); }

void SetupScaffold::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  backdrop_.paint(painter, size(), devicePixelRatioF(), reduceTransparency_);
}

void SetupScaffold::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyCompact();
}

void SetupScaffold::applyCompact() {
  const bool compact = setup::scaffoldGeometry(width()).compact;
  if (compact != compact_) {
    compact_ = compact;
    for (auto* headline : setupParts<SetupHeadline>(this)) headline->setCompact(compact_);
  }
  content_->updateGeometry();
  content_->place();
}

}  // namespace pollwick::ui
