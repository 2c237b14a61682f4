#pragma once

// Windows that fit the screen they open on: a window, its minimum and every
// dialog are at most as large as the screen's available geometry less the
// frame the window manager puts around them, so no title bar, button row or
// status bar lies off the screen. What does not fit scrolls inside.

#include <functional>

#include <QObject>
#include <QRect>

class QWidget;

namespace pollwick::ui {

// The part of `room` (a screen's available geometry) a window's inside may
// take: its frame once the window manager drew one, else room for a title
// bar and thin borders. An empty room stays empty.
QRect insideFrame(const QWidget& window, const QRect& room);

// The available geometry of the screen `window` opens on (its parent's,
// else the primary screen).
QRect availableRoom(const QWidget& window);

// Bounds `window`'s minimum size and its size to the inside of `room`, and
// moves it into `room` where it would stand out.
void fitToRoom(QWidget& window, const QRect& room);

// Fits every dialog to the room of its screen (`room`, by default
// availableRoom) as it shows, for as long as it lives: an event filter on
// the application. A dialog that nothing placed opens centred over its
// parent's window (over the room without one).
class DialogScreenFit final : public QObject {
 public:
  using Room = std::function<QRect(const QWidget&)>;
  explicit DialogScreenFit(Room room = {}, QObject* parent = nullptr);
  ~DialogScreenFit() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Room room_;
};

}  // namespace pollwick::ui
