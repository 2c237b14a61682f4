#pragma once

#include <QStyledItemDelegate>

namespace pollwick::ui {

// Draws a cell as one line of plain text cut at its tail, in the cell's
// ForegroundRole colour, FontRole font and TextAlignmentRole alignment (the
// view's text colour, font and left alignment where the model gives none).
// The style's general item lays out icons, check boxes and wrapped text
// several times per cell; a table with hundreds of cells in view draws far
// faster with this.
class PlainCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  // The selection and hover background of the cell, without its text.
  static void paintPanel(QPainter* painter, const QStyleOptionViewItem& option);
};

}  // namespace pollwick::ui
