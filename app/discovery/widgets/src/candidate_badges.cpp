#include "pollwick/ui_discovery/candidate_badges.hpp"

#include <array>
#include <string>

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QStaticText>

#include "pollwick/app_discovery/candidate_table.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

namespace candidate_badges_detail {

constexpr int statusPaddingX = 5;
constexpr int statusPaddingY = 1;
constexpr int barWidth = 4;
constexpr int barHeight = 9;
constexpr int barSpacing = 2;

QFont statusFont() { return ui::font(TextStyle::captionSemibold); }
QFont confidenceFont() { return ui::font(TextStyle::caption); }

// A badge's title laid out once in its font (again when its translation or
// the font changes): the table draws a badge per row.
struct BadgeTitle {
  QString text;
  QFont font;
  QStaticText laidOut;
  int width = 0;
  int height = 0;
};

BadgeTitle& badgeTitle(BadgeTitle& title, std::string_view english, const QFont& font) {
  const QString text = candidateText(english);
  if (title.text != text || title.font != font || title.laidOut.text().isEmpty()) {
    title.text = text;
    title.font = font;
    title.laidOut.setText(text);
    title.laidOut.setTextFormat(Qt::PlainText);
    title.laidOut.prepare(QTransform(), font);
    const QFontMetrics metrics(font);
    title.width = metrics.horizontalAdvance(text);
    title.height = metrics.height();
  }
  return title;
}

BadgeTitle& statusTitle(CandidateStatus status) {
  static std::array<BadgeTitle, 5> titles;
  return badgeTitle(titles[static_cast<std::size_t>(status) % titles.size()], discovery_pane::statusTitle(status),
                    statusFont());
}

BadgeTitle& confidenceTitle(ConfidenceLevel level) {
  static std::array<BadgeTitle, 4> titles;
  return badgeTitle(titles[static_cast<std::size_t>(level) % titles.size()],
                    discovery_pane::confidenceTitle(level), confidenceFont());
}

// Draws a badge from a picture kept in the pixmap cache under `key` (with
// the device's pixel ratio), painting it with `paint` the first time.
template <typename Paint>
void drawBadge(QPainter& painter, QPoint at, QSize size, QString key, Paint&& paint) {
  const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  key += QStringLiteral("%1x%2@%3").arg(size.width()).arg(size.height()).arg(ratio);
  QPixmap picture;
  if (!QPixmapCache::find(key, &picture)) {
    picture = QPixmap(size * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    {
      QPainter p(&picture);
      paint(p);
    }
    QPixmapCache::insert(key, picture);
  }
  painter.drawPixmap(at, picture);
}

}  // namespace candidate_badges_detail

namespace cb = candidate_badges_detail;

QString candidateText(std::string_view english) {
  return QCoreApplication::translate("CandidatePanes", std::string(english).c_str());
}

PlainLabel* candidateCaption(const QString& text, Colour tint, QWidget* parent) {
  auto* label = new PlainLabel(text, parent);
  label->setFont(ui::font(TextStyle::caption));
  label->setWordWrap(true);
  setTextColour(label, tint);
  return label;
}

QColor statusBadgeColour(CandidateStatus status) {
  switch (discovery_pane::statusColour(status)) {
    case discovery_pane::StatusColour::secondary: return colour(Colour::secondaryLabel);
    case discovery_pane::StatusColour::blue: return colour(Colour::blue);
    case discovery_pane::StatusColour::teal: return colour(Colour::teal);
    case discovery_pane::StatusColour::green: return colour(Colour::green);
    case discovery_pane::StatusColour::red: return colour(Colour::red);
  }
  return colour(Colour::secondaryLabel);
}

QSize statusBadgeSize(CandidateStatus status) {
  const cb::BadgeTitle& title = cb::statusTitle(status);
  return {title.width + 2 * cb::statusPaddingX, title.height + 2 * cb::statusPaddingY};
}

void paintStatusBadge(QPainter& painter, const QRect& box, CandidateStatus status, const std::optional<QColor>& over) {
  const QSize size = statusBadgeSize(status);
  const QColor tint = over.value_or(statusBadgeColour(status));
  const cb::BadgeTitle& title = cb::statusTitle(status);
  const QPoint at(box.x(), box.y() + (box.height() - size.height()) / 2);
  cb::drawBadge(painter, at, size, QStringLiteral("status|%1|%2|").arg(tint.rgba()).arg(title.text), [&](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    QColor stroke = tint;
    stroke.setAlphaF(0.6f);
    p.setPen(QPen(stroke, 1));
    p.setBrush(Qt::NoBrush);
    const QRectF frame(0, 0, size.width(), size.height());
    p.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    p.setFont(title.font);
    p.setPen(tint);
    const QSizeF text = title.laidOut.size();
    p.drawStaticText(QPointF((frame.width() - text.width()) / 2.0, (frame.height() - text.height()) / 2.0),
                     title.laidOut);
  });
}

QSize confidenceBadgeSize(ConfidenceLevel level) {
  const cb::BadgeTitle& title = cb::confidenceTitle(level);
  const int bars = discovery_pane::confidenceBars * (cb::barWidth + cb::barSpacing);
  return {bars + title.width, std::max(title.height, cb::barHeight)};
}

void paintConfidenceBadge(QPainter& painter, const QRect& box, ConfidenceLevel level, const QColor& text) {
  const QSize size(confidenceBadgeSize(level).width(), std::max(box.height(), cb::barHeight));
  const cb::BadgeTitle& title = cb::confidenceTitle(level);
  painter.save();
  painter.setClipRect(box, Qt::IntersectClip);
  const QString key = QStringLiteral("confidence|%1|%2|%3|").arg(text.rgba()).arg(size.height()).arg(title.text);
  cb::drawBadge(painter, box.topLeft(), size, key, [&](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const int barTop = (size.height() - cb::barHeight) / 2;
    int x = 0;
    for (int i = 0; i < discovery_pane::confidenceBars; ++i) {
      QColor fill = text;
      fill.setAlphaF(i < discovery_pane::confidenceRank(level) ? 0.75f : 0.15f);
      p.setBrush(fill);
      p.drawRoundedRect(QRectF(x, barTop, cb::barWidth, cb::barHeight), 1, 1);
      x += cb::barWidth + cb::barSpacing;
    }
    p.setFont(title.font);
    p.setPen(text);
    p.drawStaticText(QPointF(x, (size.height() - title.laidOut.size().height()) / 2.0), title.laidOut);
  });
  painter.restore();
}

StatusBadge::StatusBadge(CandidateStatus status, QWidget* parent) : QWidget(parent), status_(status) {
  setObjectName(QStringLiteral("statusBadge"));
  setAccessibleName(candidateText(discovery_pane::statusTitle(status)));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintStatusBadge(painter, rect(), status_);
}

ConfidenceBadge::ConfidenceBadge(ConfidenceLevel level, QWidget* parent) : QWidget(parent), level_(level) {
  setObjectName(QStringLiteral("confidenceBadge"));
  setAccessibleName(candidateText(discovery_pane::confidenceTitle(level)));
  plainToolTip(this, candidateText(discovery_pane::confidenceExplanation(level)));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ConfidenceBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintConfidenceBadge(painter, rect(), level_, colour(Colour::label));
}

}  // namespace pollwick::ui
