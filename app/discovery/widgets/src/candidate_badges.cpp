#include "pollwick/ui_discovery/candidate_badges.hpp"

#include <string>

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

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
  const QFontMetrics metrics(cb::statusFont());
  const QString text = candidateText(discovery_pane::statusTitle(status));
  return {metrics.horizontalAdvance(text) + 2 * cb::statusPaddingX, metrics.height() + 2 * cb::statusPaddingY};
}

void paintStatusBadge(QPainter& painter, const QRect& box, CandidateStatus status, const std::optional<QColor>& over) {
  const QSize size = statusBadgeSize(status);
  const QRectF frame(box.x(), box.y() + (box.height() - size.height()) / 2.0, size.width(), size.height());
  const QColor tint = over.value_or(statusBadgeColour(status));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QColor stroke = tint;
  stroke.setAlphaF(0.6f);
  painter.setPen(QPen(stroke, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  painter.setFont(cb::statusFont());
  painter.setPen(tint);
  painter.drawText(frame, Qt::AlignCenter, candidateText(discovery_pane::statusTitle(status)));
  painter.restore();
}

QSize confidenceBadgeSize(ConfidenceLevel level) {
  const QFontMetrics metrics(cb::confidenceFont());
  const QString text = candidateText(discovery_pane::confidenceTitle(level));
  const int bars = discovery_pane::confidenceBars * (cb::barWidth + cb::barSpacing);
  return {bars + metrics.horizontalAdvance(text), std::max(metrics.height(), cb::barHeight)};
}

void paintConfidenceBadge(QPainter& painter, const QRect& box, ConfidenceLevel level, const QColor& text) {
  const QSize size = confidenceBadgeSize(level);
  const int top = box.y() + (box.height() - size.height()) / 2;
  const int barTop = box.y() + (box.height() - cb::barHeight) / 2;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  int x = box.x();
  for (int i = 0; i < discovery_pane::confidenceBars; ++i) {
    QColor fill = text;
    fill.setAlphaF(i < discovery_pane::confidenceRank(level) ? 0.75f : 0.15f);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(x, barTop, cb::barWidth, cb::barHeight), 1, 1);
    x += cb::barWidth + cb::barSpacing;
  }
  painter.setFont(cb::confidenceFont());
  painter.setPen(text);
  painter.drawText(QRect(x, top, box.right() - x + 1, size.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   candidateText(discovery_pane::confidenceTitle(level)));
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
