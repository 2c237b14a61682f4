#include "pollwick/ui_kit/reason_text.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"

namespace pollwick::ui {

ReasonText::ReasonText(const QString& text, std::string_view symbol, const QColor& tint, QWidget* parent)
    : QWidget(parent), text_(new PlainLabel(text, this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  const QFont callout = ui::font(TextStyle::callout);
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("reasonSymbol"));
  const int size = QFontMetrics(callout).height();
  icon->setPixmap(symbolPixmap(symbol, size, tint, devicePixelRatioF()));
  icon->setFixedSize(size, size);
  row->addWidget(icon, 0, Qt::AlignTop);
  text_->setObjectName(QStringLiteral("reasonText"));
  text_->setFont(callout);
  text_->setWordWrap(true);
  QPalette palette = text_->palette();
  palette.setColor(QPalette::WindowText, tint);
  palette.setColor(QPalette::Text, tint);
  text_->setPalette(palette);
  row->addWidget(text_, 1);
}

QString ReasonText::text() const { return text_->text(); }

void ReasonText::setText(const QString& text) { text_->setText(text); }

}  // namespace pollwick::ui
