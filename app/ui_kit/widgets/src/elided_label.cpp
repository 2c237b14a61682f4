#include "pollwick/ui_kit/elided_label.hpp"

#include <algorithm>

#include <QFontMetrics>

#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {
namespace {

// Where the word holding the first character in which `a` and `b` differ
// begins.
qsizetype differingWord(const QString& a, const QString& b) {
  qsizetype at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  while (at > 0 && a[at - 1].isLetterOrNumber()) --at;
  return at;
}

}  // namespace

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text) {
  full_ = text;
  plainToolTip(this, text);
  updateGeometry();
  if (!peers_) return elide();
  for (const auto& peer : *peers_) {
    if (peer) peer->elide();
  }
}

QSize ElidedLabel::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(QStringLiteral("…")) * 3, inkLineHeight(metrics)};
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(full_) + 2, inkLineHeight(metrics)};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::joinPeers(const std::shared_ptr<Peers>& peers) {
  peers_ = peers;
  peers_->emplace_back(this);
  for (const auto& peer : *peers_) {
    if (peer) peer->elide();
  }
}

void ElidedLabel::elide() {
  const QFontMetrics metrics(font());
  const QString shown = metrics.elidedText(full_, mode_, width());
  qsizetype from = 0;
  if (peers_ && shown != full_) {
    for (const auto& peer : *peers_) {
      if (!peer || peer == this || peer->full_ == full_) continue;
      if (metrics.elidedText(peer->full_, mode_, width()) == shown) from = std::max(from, differingWord(full_, peer->full_));
    }
  }
  if (from == 0) {
    QLabel::setText(shown);
    return;
  }
  QLabel::setText(metrics.elidedText(QStringLiteral("…") + full_.mid(from), Qt::ElideRight, width()));
}

}  // namespace pollwick::ui
