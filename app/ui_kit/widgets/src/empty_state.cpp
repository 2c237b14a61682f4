#include "pollwick/ui_kit/empty_state.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"

namespace pollwick::ui {

EmptyState::EmptyState(std::string_view symbol, const QString& title, const QString& message, QWidget* parent)
    : QWidget(parent), title_(new PlainLabel(title, this)), message_(new PlainLabel(message, this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(6);
  column->addStretch(1);
  if (hasSymbol(symbol)) {
    auto* image = new QLabel(this);
    image->setPixmap(symbolPixmap(symbol, 36, colour(Colour::secondaryLabel, palette()), devicePixelRatioF()));
    image->setAlignment(Qt::AlignCenter);
    column->addWidget(image);
  }
  title_->setObjectName(QStringLiteral("emptyTitle"));
  title_->setFont(ui::font(TextStyle::title));
  title_->setAlignment(Qt::AlignCenter);
  message_->setObjectName(QStringLiteral("emptyMessage"));
  message_->setFont(ui::font(TextStyle::body));
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  QPalette secondary = message_->palette();
  secondary.setColor(QPalette::WindowText, colour(Colour::secondaryLabel, palette()));
  message_->setPalette(secondary);
  column->addWidget(title_);
  column->addWidget(message_);
  column->addStretch(1);
  message_->setVisible(!message.isEmpty());
}

void EmptyState::setTexts(const QString& title, const QString& message) {
  title_->setText(title);
  message_->setText(message);
  message_->setVisible(!message.isEmpty());
}

void EmptyState::addButton(QAbstractButton* button) {
  if (buttons_ == nullptr) {
    auto* column = static_cast<QVBoxLayout*>(layout());
    buttons_ = new QHBoxLayout;
    buttons_->setSpacing(8);
    buttons_->addStretch(1);
    buttons_->addStretch(1);
    // After the explanation, before the closing stretch.
    column->insertSpacing(column->count() - 1, 6);
    column->insertLayout(column->count() - 1, buttons_);
  }
  buttons_->insertWidget(buttons_->count() - 1, button);
}

QString EmptyState::title() const { return title_->text(); }
QString EmptyState::message() const { return message_->text(); }

}  // namespace pollwick::ui
