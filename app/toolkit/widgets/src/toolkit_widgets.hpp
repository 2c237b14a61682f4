#pragma once

// Small pieces the toolkit pages share: swapping a page's body for a new
// one, and a scrolling column of titled sections (the settings and detail
// forms).

#include <string_view>
#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "pollwick/app_toolkit/sdk_page.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

namespace tk = ::pollwick::toolkit;

// Puts `next` in `body` in place of `current`, which is deleted: a change
// asked for by a control inside `current` comes through a queued call.
inline void replaceContent(QVBoxLayout* body, QWidget*& current, QWidget* next) {
  if (current) {
    body->removeWidget(current);
    delete current;
  }
  current = next;
  body->addWidget(next, 1);
}

// The drawing shown for a designed symbol name the symbol set lacks: the
// nearest one it has.
inline std::string_view drawnSymbol(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> nearest[] = {
      {"externaldrive.badge.xmark", "externaldrive"},
      {"doc.badge.ellipsis", "doc"},
      {"lock.shield", "lock"},
      {"light.max", "lightbulb.max"},
      {"questionmark.square.dashed", "questionmark.square"},
      {"eye", "eye.trianglebadge.exclamationmark"},
      {"folder.badge.plus", "folder"},
  };
  for (const auto& [designed, drawn] : nearest) {
    if (name == designed) return drawn;
  }
  return name;
}

// A page's column: a header row inset by 8 points, a divider, and the body,
// which takes the rest.
struct PageFrame {
  QVBoxLayout* column;
  QWidget* header;
  QHBoxLayout* row;
  QVBoxLayout* body;
};
inline PageFrame pageFrame(QWidget* page) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(page);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(8, 8, 8, 8);
  column->addWidget(header);
  column->addWidget(horizontalDivider(page));
  auto* body = new QVBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  column->addLayout(body, 1);
  return {column, header, row, body};
}

// A vertical scroll area holding titled sections, top-aligned.
struct FormColumn {
  QScrollArea* scroll;
  QWidget* inner;
  QVBoxLayout* column;

  // `name` is the scroll area's accessible name.
  FormColumn(QWidget* parent, const QString& name, int margin = 12, int spacing = 6)
      : scroll(new QScrollArea(parent)), inner(new QWidget(scroll)), column(new QVBoxLayout(inner)) {
    scroll->setAccessibleName(name);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);
  }

  void section(const QString& title) {
    if (column->count() > 0) column->addSpacing(8);
    column->addWidget(sectionTitle(title, inner));
  }
  void add(QWidget* widget) { column->addWidget(widget); }
  void add(QLayout* layout) { column->addLayout(layout); }
  // A wrapping plain line in `style`, secondary when asked.
  PlainLabel* caption(const QString& text, bool secondary, TextStyle style = TextStyle::caption) {
    auto* label = new PlainLabel(text, inner);
    label->setWordWrap(true);
    label->setFont(font(style));
    if (secondary) setTextColour(label, Colour::secondaryLabel);
    column->addWidget(label);
    return label;
  }
  QScrollArea* finish() {
    column->addStretch(1);
    scroll->setWidget(inner);
    return scroll;
  }
};

}  // namespace pollwick::ui
