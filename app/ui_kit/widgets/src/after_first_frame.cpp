#include "pollwick/ui_kit/after_first_frame.hpp"

#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace pollwick::ui {

namespace {
void post(QWidget* window, std::function<void()> work) {
  QMetaObject::invokeMethod(window, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

// Watches every event until the window's native window is exposed: the
// widget paints its first frame while that event is handled, and the work
// is posted behind it.
class FirstFrameWait final : public QObject {
 public:
  FirstFrameWait(QWidget* window, std::function<void()> work) : QObject(window), window_(window), work_(std::move(work)) {
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Expose || !watched->isWindowType() || watched != window_->windowHandle()) return false;
    if (!static_cast<QWindow*>(watched)->isExposed()) return false;
    QCoreApplication::instance()->removeEventFilter(this);
    post(window_, std::move(work_));
    deleteLater();
    return false;
  }

 private:
  QWidget* window_;
  std::function<void()> work_;
};
}  // namespace

void afterFirstFrame(QWidget* window, std::function<void()> work) {
  if (window == nullptr || !work) return;
  if (const QWindow* native = window->windowHandle(); native != nullptr && native->isExposed()) {
    post(window, std::move(work));
    return;
  }
  new FirstFrameWait(window, std::move(work));
}

}  // namespace pollwick::ui
