#pragma once

// The pieces the Remote Lab pane's sections are made of (remote_lab_view.cpp).

#include <string_view>

#include <QString>

#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

class QLayout;
class QVBoxLayout;
class QWidget;

namespace pollwick::ui::remote_lab_parts {

// A text of the pane, looked up in its translations.
QString paneText(std::string_view key);
PlainLabel* label(const QString& text, TextStyle style, Colour tint, QWidget* parent);
PlainLabel* wrapping(const QString& text, TextStyle style, Colour tint, QWidget* parent);

// A form section: its header, a grouped box of rows, and its footer.
struct Section {
  QWidget* widget;
  QVBoxLayout* rows;
};
Section section(std::string_view header, std::string_view footer, QWidget* parent);

// Takes every item out of the layout; its widgets go.
void clear(QLayout* layout);

}  // namespace pollwick::ui::remote_lab_parts
