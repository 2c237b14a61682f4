#include "pollwick/ui_kit/whole_in_sight.hpp"

#include <QAction>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

namespace pollwick::ui {

QWidget* actionWidget(QWidget* pane, const QString& name) {
  if (auto* widget = pane->findChild<QWidget*>(name)) return widget;
  if (auto* action = pane->findChild<QAction*>(name)) {
    for (auto* toolbar : pane->findChildren<QToolBar*>()) {
      if (QWidget* button = toolbar->widgetForAction(action)) return button;
    }
  }
  return nullptr;
}

std::string cutBy(QWidget* widget, QWidget* window) {
  if (!widget->isVisible()) {
    // A toolbar short of room hides the buttons that do not fit and offers
    // their actions in its extension menu instead.
    auto* toolbar = qobject_cast<QToolBar*>(widget->parentWidget());
    auto* button = qobject_cast<QToolButton*>(widget);
    if (toolbar != nullptr && toolbar->isVisible() && button != nullptr && button->defaultAction() != nullptr &&
        button->defaultAction()->isVisible()) {
      return "cut by QToolBar " + toolbar->objectName().toStdString();
    }
    return "hidden";
  }
  for (QWidget* around = widget->parentWidget(); around != nullptr; around = around->parentWidget()) {
    const QRect shown(widget->mapTo(around, QPoint(0, 0)), widget->size());
    if (!around->rect().contains(shown)) {
      const QWidget* named =
          around->objectName() == QLatin1String("qt_scrollarea_viewport") ? around->parentWidget() : around;
      return "cut by " + std::string(named->metaObject()->className()) + " " + named->objectName().toStdString();
    }
    if (around == window) break;
  }
  return {};
}

}  // namespace pollwick::ui
