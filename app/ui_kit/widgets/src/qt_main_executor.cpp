#include "pollwick/ui_kit/qt_main_executor.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace pollwick::ui {

Q_LOGGING_CATEGORY(executorLog, "pollwick.executor")

struct QtMainExecutor::State {
  // Lives on the main thread; queued tasks and timers hang off it, so
  // destroying it drops every task not yet run.
  std::unique_ptr<QObject> receiver = std::make_unique<QObject>();
  std::atomic<bool> refusing{false};
  std::atomic<std::size_t> refused{0};
  QMetaObject::Connection quitConnection;

  bool refuse() {
    if (!refusing.load()) return false;
    refused.fetch_add(1);
    qCInfo(executorLog) << "A task posted to the main thread was refused: the application is quitting.";
    return true;
  }
};

namespace qt_main_executor_detail {
// The longest single timer QTimer takes; longer delays re-arm on expiry.
constexpr std::chrono::milliseconds longestTimer{std::numeric_limits<int>::max()};

// `fromTimer` says the call comes from this task's own timer; a first arming
// that finds the task already due queues it instead, behind the tasks posted
// before it fell due, rather than running it ahead of them.
void arm(QObject* receiver, std::chrono::nanoseconds dueAt, std::shared_ptr<Executor::Task> task,
         std::shared_ptr<const Clock> clock, bool fromTimer) {
  const auto remaining = dueAt - clock->now();
  if (remaining <= std::chrono::nanoseconds::zero()) {
    if (fromTimer) {
      (*task)();
    } else {
      QMetaObject::invokeMethod(receiver, [task] { (*task)(); }, Qt::QueuedConnection);
    }
    return;
  }
  // Round up: a timer that fires early would re-arm for a few nanoseconds.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining);
  ms = std::min(ms, longestTimer);
  QTimer::singleShot(ms, Qt::PreciseTimer, receiver,
                     [receiver, dueAt, task, clock] { arm(receiver, dueAt, task, clock, true); });
}
}  // namespace qt_main_executor_detail

QtMainExecutor::QtMainExecutor() : state_(std::make_shared<State>()) {
  if (auto* app = QCoreApplication::instance()) {
    std::weak_ptr<State> weak = state_;
    state_->quitConnection = QObject::connect(app, &QCoreApplication::aboutToQuit, state_->receiver.get(), [weak] {
      if (auto state = weak.lock()) state->refusing.store(true);
    });
  }
}

QtMainExecutor::~QtMainExecutor() { QObject::disconnect(state_->quitConnection); }

bool QtMainExecutor::post(Task task) {
  if (state_->refuse()) return false;
  QMetaObject::invokeMethod(state_->receiver.get(), std::move(task), Qt::QueuedConnection);
  return true;
}

bool QtMainExecutor::postAfter(std::chrono::nanoseconds delay, Task task) {
  if (delay <= std::chrono::nanoseconds::zero()) return post(std::move(task));
  if (state_->refuse()) return false;
  const auto clock = this->clock();
  const auto dueAt = dueTime(clock->now(), delay);
  if (dueAt == std::chrono::nanoseconds::max()) {
    // Never due: taken, and destroyed unrun with the receiver.
    auto held = std::make_shared<Task>(std::move(task));
    QObject::connect(state_->receiver.get(), &QObject::destroyed, [held] {});
    return true;
  }
  auto shared = std::make_shared<Task>(std::move(task));
  QObject* receiver = state_->receiver.get();
  // The timer must be armed on the receiver's thread: at once when called
  // there, else through the loop.
  if (QThread::currentThread() == receiver->thread()) {
    qt_main_executor_detail::arm(receiver, dueAt, shared, clock, false);
    return true;
  }
  QMetaObject::invokeMethod(
      receiver,
      [receiver, dueAt, shared, clock] { qt_main_executor_detail::arm(receiver, dueAt, shared, clock, false); },
      Qt::QueuedConnection);
  return true;
}

std::shared_ptr<const Clock> QtMainExecutor::clock() const { return monotonicClock(); }

void QtMainExecutor::stop() { state_->refusing.store(true); }

std::size_t QtMainExecutor::refusedCount() const { return state_->refused.load(); }

}  // namespace pollwick::ui
