#include "pollwick/ui_kit/plain_text.hpp"

#include <QWidget>

#include "pollwick/app_ui_kit/menu_text.hpp"

namespace pollwick::ui {

PlainLabel::PlainLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
}

int PlainLabel::heightForWidth(int width) const { return heights_.heightForWidth(*this, width); }

bool PlainLabel::event(QEvent* event) {
  heights_.noteEvent(*event);
  return QLabel::event(event);
}

QString plainToolTipText(const QString& text) {
  if (text.isEmpty()) return {};
  // A tooltip reads markup whenever its text looks like markup; escaped text
  // inside an explicit paragraph always shows as written.
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void plainToolTip(QWidget* widget, const QString& text) { widget->setToolTip(plainToolTipText(text)); }

QString menuText(const QString& text) { return qstr(doubledAmpersands(text.toStdString())); }

QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace pollwick::ui
