#pragma once

// The tinted tag of a verification status: the status title in a capsule,
// observed in the secondary colour, candidate orange, documented blue,
// verified green, rejected red.

#include "pollwick/profiles/command_vocabulary.hpp"
#include "pollwick/ui_kit/badge.hpp"
#include "pollwick/ui_kit/plain_cell_delegate.hpp"

namespace pollwick::ui {

class StatusTag final : public Badge {
 public:
  explicit StatusTag(VerificationStatus status, QWidget* parent = nullptr);

  VerificationStatus status() const { return status_; }
  void setStatus(VerificationStatus status);

 private:
  VerificationStatus status_;
};

QColor statusColour(VerificationStatus status);

// A table's status column: the cell's DisplayRole title in the capsule of the
// VerificationStatus its UserRole holds, as StatusTag draws it, without a
// widget per row.
class StatusTagDelegate final : public PlainCellDelegate {
 public:
  using PlainCellDelegate::PlainCellDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Rows tall and wide enough for the capsule with a little air.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace pollwick::ui
