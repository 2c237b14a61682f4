#include "pollwick/ui_kit/watch.hpp"

#include <QObject>

namespace pollwick::ui {

namespace watch_detail {
// A child of the owner: its connections and its pending refresh end with it.
class Watcher final : public QObject {
 public:
  Watcher(QObject* owner, std::function<void()> refresh) : QObject(owner), refresh_(std::move(refresh)) {}

  void changed() {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          pending_ = false;
          refresh_();
        },
        Qt::QueuedConnection);
  }

  Connections connections;

 private:
  std::function<void()> refresh_;
  bool pending_ = false;
};
}  // namespace watch_detail

void watch(QObject* owner, std::initializer_list<const ChangeSource*> sources, std::function<void()> refresh) {
  auto* watcher = new watch_detail::Watcher(owner, std::move(refresh));
  for (const ChangeSource* source : sources) {
    watcher->connections += source->connectChange([watcher] { watcher->changed(); });
  }
}

}  // namespace pollwick::ui
