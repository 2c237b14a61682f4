#include "pollwick/core/executor.hpp"

#include <condition_variable>
#include <stop_token>

namespace pollwick {

Executor::~Executor() = default;

// ManualExecutor

ManualExecutor::ManualExecutor(std::shared_ptr<SettableClock> clock) : clock_(std::move(clock)) {}

void ManualExecutor::post(Task task) { postAfter(std::chrono::nanoseconds{0}, std::move(task)); }

void ManualExecutor::postAfter(std::chrono::nanoseconds delay, Task task) {
  if (delay.count() < 0) delay = std::chrono::nanoseconds{0};
  const auto due = clock_->now() + delay;
  std::lock_guard lock(mutex_);
  tasks_.emplace(Key{due, nextSequence_++}, std::move(task));
}

std::size_t ManualExecutor::runReady() {
  std::size_t ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty() || tasks_.begin()->first.first > clock_->now()) break;
      task = std::move(tasks_.begin()->second);
      tasks_.erase(tasks_.begin());
    }
    task();
    ++ran;
  }
  return ran;
}

void ManualExecutor::advance(std::chrono::nanoseconds by) {
  if (by.count() < 0) by = std::chrono::nanoseconds{0};
  const auto target = clock_->now() + by;
  for (;;) {
    runReady();
    std::chrono::nanoseconds next;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) break;
      next = tasks_.begin()->first.first;
    }
    if (next > target) break;
    clock_->set(next);
  }
  clock_->set(target);
  runReady();
}

std::size_t ManualExecutor::pendingCount() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

// SerialExecutor

// Shared with the thread, so a task that releases the last reference to the
// executor leaves the thread's state alive until the thread has finished.
struct SerialExecutor::State {
  using Time = std::chrono::steady_clock::time_point;
  using Key = std::pair<Time, std::uint64_t>;

  std::mutex mutex;
  std::condition_variable_any wake;
  std::map<Key, Task> tasks;
  std::uint64_t nextSequence = 0;
  bool stopped = false;

  void run(std::stop_token stop) {
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      if (tasks.empty()) {
        wake.wait(lock, stop, [this] { return !tasks.empty(); });
        continue;
      }
      const Key head = tasks.begin()->first;
      if (head.first > std::chrono::steady_clock::now()) {
        // Wake at the head's due time, or earlier when a task is posted
        // in front of it.
        wake.wait_until(lock, stop, head.first, [this, &head] {
          return tasks.empty() || tasks.begin()->first != head;
        });
        continue;
      }
      Task task = std::move(tasks.begin()->second);
      tasks.erase(tasks.begin());
      lock.unlock();
      task();
      task = nullptr;  // release what the task holds before taking the lock again
      lock.lock();
    }
    // Destroyed outside the lock: a task's captures may post while they go.
    std::map<Key, Task> rest;
    rest.swap(tasks);
    lock.unlock();
  }
};

SerialExecutor::SerialExecutor() : state_(std::make_shared<State>()) {
  thread_ = std::jthread([state = state_](std::stop_token stop) { state->run(std::move(stop)); });
}

SerialExecutor::~SerialExecutor() { stop(); }

void SerialExecutor::post(Task task) { postAfter(std::chrono::nanoseconds{0}, std::move(task)); }

void SerialExecutor::postAfter(std::chrono::nanoseconds delay, Task task) {
  if (delay.count() < 0) delay = std::chrono::nanoseconds{0};
  const auto due = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    state_->tasks.emplace(State::Key{due, state_->nextSequence++}, std::move(task));
  }
  state_->wake.notify_one();
}

void SerialExecutor::stop() {
  std::map<State::Key, Task> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    dropped.swap(state_->tasks);
  }
  // Dropped tasks are destroyed outside the lock: their captures may post.
  dropped.clear();
  thread_.request_stop();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // the thread finishes the running task and exits on its own
  } else {
    thread_.join();
  }
}

}  // namespace pollwick
