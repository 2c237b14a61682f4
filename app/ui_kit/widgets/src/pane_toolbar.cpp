#include "pollwick/ui_kit/pane_toolbar.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

QVBoxLayout* paneWithToolbar(QWidget* pane, const std::function<void(QHBoxLayout* bar)>& fill) {
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(10, 6, 10, 6);
  bar->setSpacing(10);
  fill(bar);
  column->addLayout(bar);
  column->addWidget(horizontalDivider(pane));
  return column;
}

}  // namespace pollwick::ui
