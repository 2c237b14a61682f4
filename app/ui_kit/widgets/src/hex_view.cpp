#include "pollwick/ui_kit/hex_view.hpp"

#include <algorithm>
#include <cmath>

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

namespace hex_view_detail {
const Bytes& noBytes() {
  static const Bytes empty;
  return empty;
}

void putOnClipboard(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(qstr(text));
}

constexpr char digits[] = "0123456789ABCDEF";

QString hexByte(std::uint8_t byte) {
  const QChar pair[2] = {QLatin1Char(digits[byte >> 4]), QLatin1Char(digits[byte & 0xF])};
  return QString(pair, 2);
}

// Marks per visible byte, built once per paint.
enum Mark : std::uint8_t { none = 0, match = 1, differs = 2 };
}  // namespace hex_view_detail

HexView::HexView(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("hexView"));
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  font_ = monospacedFont(12);
  font_.setKerning(false);
  boldFont_ = monospacedFont(12, true);
  boldFont_.setKerning(false);
  const QFontMetricsF metrics(font_);
  ascent_ = metrics.ascent();
  layout_ = HexLayout::from({metrics.horizontalAdvance(QStringLiteral("0")), metrics.ascent(), metrics.descent(),
                             metrics.leading()});
  verticalScrollBar()->setSingleStep(static_cast<int>(layout_.lineHeight));
  input_.bytes = std::make_shared<const Bytes>();
  updateSize();
}

void HexView::setInput(Input input) {
  if (!input.bytes) input.bytes = std::make_shared<const Bytes>();
  const bool sameBytes = input.bytes == input_.bytes || *input.bytes == *input_.bytes;
  input_ = std::move(input);
  updateSize();
  viewport()->update();
  if (input_.highlight && sameBytes && lastScrolledTo_ != input_.highlight) {
    lastScrolledTo_ = input_.highlight;
    scrollToOffset(input_.highlight->lower);
  }
}

void HexView::setOnSelectOffset(std::function<void(std::int64_t)> callback) { onSelectOffset_ = std::move(callback); }
void HexView::setOnSelectRange(std::function<void(HexRange)> callback) { onSelectRange_ = std::move(callback); }

QPointF HexView::scrollOffset() const {
  return {static_cast<double>(horizontalScrollBar()->value()), static_cast<double>(verticalScrollBar()->value())};
}

void HexView::updateSize() {
  const std::int64_t n = byteCount();
  const double width = layout_.contentWidth();
  const double height = layout_.contentHeight(n);
  const QSize visible = viewport()->size();
  horizontalScrollBar()->setPageStep(visible.width());
  horizontalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(width)) - visible.width()));
  verticalScrollBar()->setPageStep(visible.height());
  // Clamped below INT_MAX: rows beyond 2^31 pixels (over 1.9 GiB of bytes)
  // are out of reach of the scroll bar.
  const double maximum = std::min<double>(std::ceil(height) - visible.height(), 2147483647.0);
  verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(maximum)));
  setAccessibleName(QStringLiteral("Hex view, %1 bytes").arg(n));
}

void HexView::scrollToOffset(std::int64_t offset) {
  const auto span = layout_.revealSpan(offset);
  const double top = scrollOffset().y();
  const double visible = viewport()->height();
  double target = top;
  if (span.top < top) {
    target = span.top;
  } else if (span.top + span.height > top + visible) {
    target = span.top + span.height - visible;
  }
  verticalScrollBar()->setValue(static_cast<int>(std::clamp<double>(target, 0, verticalScrollBar()->maximum())));
}

void HexView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateSize();
}

void HexView::scrollContentsBy(int dx, int dy) { viewport()->scroll(dx, dy); }

void HexView::paintEvent(QPaintEvent* event) {
  using namespace hex_view_detail;
  QPainter painter(viewport());
  const QRect dirty = event->rect();
  const QPalette& pal = palette();
  painter.fillRect(dirty, colour(Colour::textBackground, pal));
  const Bytes& bytes = input_.bytes ? *input_.bytes : noBytes();
  const auto n = static_cast<std::int64_t>(bytes.size());
  if (n == 0) return;
  const QPointF origin = scrollOffset();
  const auto span = layout_.rowsToDraw(dirty.top() + origin.y(), dirty.bottom() + 1 + origin.y(), n);
  if (!span) return;
  const std::int64_t start = span->first * HexLayout::perLine;
  const std::int64_t end = std::min(n, (span->last + 1) * HexLayout::perLine);

  // Marks of the visible bytes: the matches reduced to the visible ones once.
  std::vector<std::uint8_t> marks(static_cast<std::size_t>(end - start), none);
  for (const HexRange& m : input_.matches) {
    if (m.lower >= end || m.upper <= start) continue;
    for (std::int64_t i = std::max(m.lower, start); i < std::min(m.upper, end); ++i) marks[i - start] |= match;
  }
  for (auto it = std::lower_bound(input_.differing.begin(), input_.differing.end(), start);
       it != input_.differing.end() && *it < end; ++it) {
    marks[*it - start] |= differs;
  }

  // The four text styles and the fills, once per paint.
  const QColor offsetColour = colour(Colour::tertiaryLabel, pal);
  const QColor normalColour = colour(Colour::label, pal);
  const QColor dimColour = colour(Colour::secondaryLabel, pal);
  const QColor orange = colour(Colour::orange, pal);
  QColor selectionFill = colour(Colour::accent, pal);
  selectionFill.setAlphaF(0.3f);
  QColor matchFill = colour(Colour::yellow, pal);
  matchFill.setAlphaF(0.35f);
  QColor secondaryFill = colour(Colour::accent, pal);
  secondaryFill.setAlphaF(0.09f);
  QColor barFill = orange;
  barFill.setAlphaF(0.8f);

  const double cw = layout_.charWidth;
  const double lh = layout_.lineHeight;
  const double dx = -origin.x();
  const auto inside = [](const std::optional<HexRange>& r, std::int64_t i) { return r && r->contains(i); };
  painter.setFont(font_);
  QString normalHex[2];
  QString normalAscii;
  QString dimAscii;
  for (std::int64_t row = span->first; row <= span->last; ++row) {
    const double y = layout_.rowTop(row) - origin.y();
    const double baseline = y + ascent_;
    painter.setPen(offsetColour);
    painter.drawText(QPointF(HexLayout::inset + dx, baseline), qstr(hexOffsetText(row * HexLayout::perLine)));
    const std::int64_t rowStart = row * HexLayout::perLine;
    const int columns = static_cast<int>(std::min<std::int64_t>(HexLayout::perLine, n - rowStart));
    for (auto& s : normalHex) s = QString(23, QLatin1Char(' '));
    normalAscii = QString(16, QLatin1Char(' '));
    dimAscii = QString(16, QLatin1Char(' '));
    std::vector<int> differingColumns;
    for (int c = 0; c < columns; ++c) {
      const std::int64_t i = rowStart + c;
      const std::uint8_t mark = marks[i - start];
      const double hx = layout_.hexCellX(c) + dx;
      const double ax = layout_.asciiCellX(c) + dx;
      const QColor* fill = nullptr;
      if (inside(input_.highlight, i)) {
        fill = &selectionFill;
      } else if (mark & match) {
        fill = &matchFill;
      } else if (inside(input_.secondary, i)) {
        fill = &secondaryFill;
      }
      if (fill) {
        painter.fillRect(QRectF(hx - 2, y, 2 * cw + 4, lh - 1), *fill);
        painter.fillRect(QRectF(ax, y, cw, lh - 1), *fill);
      }
      const std::uint8_t byte = bytes[static_cast<std::size_t>(i)];
      if (mark & differs) {
        painter.fillRect(QRectF(hx - 1, y + lh - 3, 2 * cw + 2, 1.5), barFill);
        differingColumns.push_back(c);
        continue;
      }
      QString& group = normalHex[c / 8];
      const int at = (c % 8) * 3;
      group[at] = QLatin1Char(digits[byte >> 4]);
      group[at + 1] = QLatin1Char(digits[byte & 0xF]);
      if (byte >= 0x20 && byte <= 0x7E) {
        normalAscii[c] = QLatin1Char(static_cast<char>(byte));
      } else {
        dimAscii[c] = QChar(0x00B7);
      }
    }
    // Each column's text in one run: the face is monospaced, so the runs'
    // characters fall on the cells.
    painter.setPen(normalColour);
    painter.drawText(QPointF(layout_.hexCellX(0) + dx, baseline), normalHex[0]);
    if (columns > 8) painter.drawText(QPointF(layout_.hexCellX(8) + dx, baseline), normalHex[1]);
    painter.drawText(QPointF(layout_.asciiCellX(0) + dx, baseline), normalAscii);
    painter.setPen(dimColour);
    painter.drawText(QPointF(layout_.asciiCellX(0) + dx, baseline), dimAscii);
    if (!differingColumns.empty()) {
      painter.setFont(boldFont_);
      painter.setPen(orange);
      for (const int c : differingColumns) {
        const std::uint8_t byte = bytes[static_cast<std::size_t>(rowStart + c)];
        painter.drawText(QPointF(layout_.hexCellX(c) + dx, baseline), hex_view_detail::hexByte(byte));
        const QString ascii = byte >= 0x20 && byte <= 0x7E ? QString(QLatin1Char(static_cast<char>(byte)))
                                                           : QString(QChar(0x00B7));
        painter.drawText(QPointF(layout_.asciiCellX(c) + dx, baseline), ascii);
      }
      painter.setFont(font_);
    }
  }
}

std::optional<std::int64_t> HexView::offsetAt(const QPoint& point) const {
  const QPointF origin = scrollOffset();
  return layout_.offsetAt(point.x() + origin.x(), point.y() + origin.y(), byteCount());
}

HexSelection::Inputs HexView::selectionInputs() const {
  return HexSelection::Inputs{byteCount(), input_.highlight, anchor_, static_cast<bool>(onSelectRange_)};
}

void HexView::apply(const HexSelection::Report& report) {
  anchor_ = report.anchor;
  if (report.range && onSelectRange_) {
    onSelectRange_(*report.range);
  } else if (report.offset && onSelectOffset_) {
    onSelectOffset_(*report.offset);
  }
}

void HexView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) return;
  const auto hit = offsetAt(event->position().toPoint());
  if (!hit) return;
  apply(HexSelection::click(selectionInputs(), *hit, event->modifiers().testFlag(Qt::ShiftModifier)));
}

void HexView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !onSelectRange_ || !anchor_) return;
  // Scrolls while the pointer is dragged beyond the top or bottom edge.
  const int y = static_cast<int>(event->position().y());
  QScrollBar* bar = verticalScrollBar();
  if (y < 0) {
    bar->setValue(bar->value() - static_cast<int>(layout_.lineHeight));
  } else if (y > viewport()->height()) {
    bar->setValue(bar->value() + static_cast<int>(layout_.lineHeight));
  }
  const auto hit = offsetAt(event->position().toPoint());
  if (!hit) return;
  if (const auto report = HexSelection::drag(selectionInputs(), *hit)) apply(*report);
}

void HexView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

bool HexView::event(QEvent* event) {
  // Copy and Select All belong to the view while it has the focus, ahead of
  // any window shortcut on the same keys.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void HexView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copyHex();
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
    return;
  }
  int step = 0;
  switch (event->key()) {
    case Qt::Key_Left: step = -1; break;
    case Qt::Key_Right: step = 1; break;
    case Qt::Key_Down: step = HexLayout::perLine; break;
    case Qt::Key_Up: step = -HexLayout::perLine; break;
    default: break;
  }
  if (step != 0) {
    const auto result = HexSelection::arrow(selectionInputs(), step, event->modifiers().testFlag(Qt::ShiftModifier));
    if (result.handled) {
      if (result.report) apply(*result.report);
      return;
    }
  }
  QAbstractScrollArea::keyPressEvent(event);
}

ByteSpan HexView::selectedBytes() const {
  const Bytes& bytes = *input_.bytes;
  const HexRange range = HexCopy::selectedRange(static_cast<std::int64_t>(bytes.size()), input_.highlight);
  return ByteSpan(bytes).subspan(static_cast<std::size_t>(range.lower), static_cast<std::size_t>(range.length()));
}

void HexView::copyHex() { hex_view_detail::putOnClipboard(HexCopy::hexText(selectedBytes())); }
void HexView::copyASCII() { hex_view_detail::putOnClipboard(HexCopy::asciiText(selectedBytes())); }
void HexView::copyCArray() { hex_view_detail::putOnClipboard(HexCopy::cArrayText(selectedBytes())); }
void HexView::copyBase64() { hex_view_detail::putOnClipboard(HexCopy::base64Text(selectedBytes())); }

void HexView::selectAll() {
  if (const auto report = HexSelection::selectAll(selectionInputs())) apply(*report);
}

QMenu* HexView::contextMenu() {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(tr("Copy as Hex"), this, &HexView::copyHex);
  menu->addAction(tr("Copy as ASCII"), this, &HexView::copyASCII);
  menu->addAction(tr("Copy as C Array"), this, &HexView::copyCArray);
  menu->addAction(tr("Copy as Base64"), this, &HexView::copyBase64);
  if (onSelectRange_) {
    menu->addSeparator();
    menu->addAction(tr("Select All"), this, &HexView::selectAll);
  }
  return menu;
}

void HexView::contextMenuEvent(QContextMenuEvent* event) { contextMenu()->popup(event->globalPos()); }

}  // namespace pollwick::ui
