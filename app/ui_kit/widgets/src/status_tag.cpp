#include "pollwick/ui_kit/status_tag.hpp"

#include <algorithm>

#include <QPainter>

#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

QColor statusColour(VerificationStatus status) {
  switch (status) {
    case VerificationStatus::observed: return colour(Colour::secondaryLabel);
    case VerificationStatus::candidate: return colour(Colour::orange);
    case VerificationStatus::documented: return colour(Colour::blue);
    case VerificationStatus::verified: return colour(Colour::green);
    case VerificationStatus::rejected: return colour(Colour::red);
  }
  return colour(Colour::secondaryLabel);
}

StatusTag::StatusTag(VerificationStatus status, QWidget* parent)
    : Badge(qstr(title(status)), statusColour(status), parent), status_(status) {
  setObjectName(QStringLiteral("statusTag"));
}

void StatusTag::setStatus(VerificationStatus status) {
  status_ = status;
  setText(qstr(title(status)));
  setColour(statusColour(status));
}

namespace {
constexpr int capsuleInset = 4;
}  // namespace

void StatusTagDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  paintPanel(painter, option);
  const QString text = index.data(Qt::DisplayRole).toString();
  const QColor tint = statusColour(static_cast<VerificationStatus>(index.data(Qt::UserRole).toInt()));
  const QFont capsuleFont = font(TextStyle::captionSemibold);
  const QSizeF size = Badge::capsuleSize(capsuleFont, text);
  const QRectF box(QPointF(option.rect.left() + capsuleInset, option.rect.center().y() - size.height() / 2), size);
  painter->save();
  painter->setFont(capsuleFont);
  Badge::paintCapsule(*painter, box, text, tint);
  painter->restore();
}

QSize StatusTagDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QSize capsule = Badge::capsuleSize(font(TextStyle::captionSemibold), index.data().toString());
  const QSize base = QStyledItemDelegate::sizeHint(option, index);
  return {std::max(base.width(), capsule.width() + 2 * capsuleInset), std::max(base.height(), capsule.height() + 4)};
}

}  // namespace pollwick::ui
