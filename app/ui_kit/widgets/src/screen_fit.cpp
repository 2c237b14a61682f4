#include "pollwick/ui_kit/screen_fit.hpp"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace pollwick::ui {

QRect insideFrame(const QWidget& window, const QRect& room) {
  if (room.isEmpty()) return room;
  QMargins frame;
  const QRect outer = window.frameGeometry();
  const QRect inner = window.geometry();
  if (window.isVisible() && outer != inner) {
    frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                     outer.bottom() - inner.bottom());
  } else {
    constexpr int border = 4;
    const int titleBar = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    frame = QMargins(border, titleBar + border, border, border);
  }
  return room.marginsRemoved(frame);
}

QRect availableRoom(const QWidget& window) {
  const QWidget* shown = window.parentWidget() != nullptr ? window.parentWidget()->window() : &window;
  const QScreen* screen = shown->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect();
}

void fitToRoom(QWidget& window, const QRect& room) {
  const QRect inside = insideFrame(window, room);
  if (inside.isEmpty()) return;
  // A layout's own minimum would keep the window larger still: what it
  // cannot take scrolls or is cut inside rather than off the screen.
  window.setMinimumSize(window.minimumSize().boundedTo(inside.size()));
  if (window.width() > inside.width() || window.height() > inside.height()) {
    window.resize(window.size().boundedTo(inside.size()));
  }
  // Moved into the room where it would stand out, frame and all.
  const QPoint at = window.geometry().topLeft();
  const QPoint frame = inside.topLeft() - room.topLeft();
  const int x = std::clamp(at.x(), inside.left(), std::max(inside.left(), inside.right() + 1 - window.width()));
  const int y = std::clamp(at.y(), inside.top(), std::max(inside.top(), inside.bottom() + 1 - window.height()));
  if (QPoint(x, y) != at && window.isWindow()) window.move(QPoint(x, y) - frame);
}

DialogScreenFit::DialogScreenFit(Room room, QObject* parent) : QObject(parent), room_(std::move(room)) {
  if (qApp != nullptr) qApp->installEventFilter(this);
}

DialogScreenFit::~DialogScreenFit() {
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

namespace screen_fit {
// Moves `dialog` so that it stands centred over its parent's window (over
// `room` without one), then into `room` where it would stand out.
void centreOverWindow(QWidget& dialog, const QRect& room) {
  const QWidget* over = dialog.parentWidget() != nullptr ? dialog.parentWidget()->window() : nullptr;
  const QPoint centre = over != nullptr ? over->geometry().center() : room.center();
  dialog.move(centre - QPoint(dialog.width() / 2, dialog.height() / 2));
  fitToRoom(dialog, room);
}
}  // namespace screen_fit

bool DialogScreenFit::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (dialog != nullptr && dialog->isWindow()) {
      const QRect room = room_ ? room_(*dialog) : availableRoom(*dialog);
      // Qt centres a dialog nobody placed only after this filter, and only
      // while nothing moved it: fitting it would leave it in a corner.
      const bool placed = dialog->testAttribute(Qt::WA_Moved);
      fitToRoom(*dialog, room);
      if (!placed) screen_fit::centreOverWindow(*dialog, room);
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace pollwick::ui
