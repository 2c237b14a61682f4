#include "pollwick/ui_kit/plain_cell_delegate.hpp"

#include <QApplication>
#include <QPainter>

namespace pollwick::ui {

void PlainCellDelegate::paintPanel(QPainter* painter, const QStyleOptionViewItem& option) {
  const QWidget* view = option.widget;
  QStyle* style = view ? view->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, view);
}

void PlainCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  paintPanel(painter, option);
  const QString text = index.data(Qt::DisplayRole).toString();
  if (text.isEmpty()) return;
  const QWidget* view = option.widget;
  QStyle* style = view ? view->style() : QApplication::style();
  QPalette::ColorGroup group = option.state.testFlag(QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
  if (group == QPalette::Normal && !option.state.testFlag(QStyle::State_Active)) group = QPalette::Inactive;
  QColor pen;
  if (option.state.testFlag(QStyle::State_Selected)) {
    pen = option.palette.color(group, QPalette::HighlightedText);
  } else if (const QVariant foreground = index.data(Qt::ForegroundRole); foreground.isValid()) {
    pen = foreground.metaType().id() == QMetaType::QColor ? foreground.value<QColor>() : foreground.value<QBrush>().color();
  } else {
    pen = option.palette.color(group, QPalette::Text);
  }
  const QVariant fontRole = index.data(Qt::FontRole);
  const QFont font = fontRole.isValid() ? fontRole.value<QFont>() : option.font;
  const QVariant alignRole = index.data(Qt::TextAlignmentRole);
  const Qt::Alignment align =
      alignRole.isValid() ? static_cast<Qt::Alignment>(alignRole.toInt()) : (Qt::AlignLeft | Qt::AlignVCenter);
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  const QRect area = option.rect.adjusted(margin, 0, -margin, 0);
  painter->save();
  painter->setFont(font);
  painter->setPen(pen);
  const QFontMetrics metrics = fontRole.isValid() ? QFontMetrics(font) : option.fontMetrics;
  painter->drawText(area, static_cast<int>(align | Qt::TextSingleLine), metrics.elidedText(text, Qt::ElideRight, area.width()));
  painter->restore();
}

}  // namespace pollwick::ui
