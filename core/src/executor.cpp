#include "pollwick/core/executor.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <stop_token>
#include <system_error>
#include <thread>

namespace pollwick {

Executor::~Executor() = default;

// ManualExecutor

ManualExecutor::ManualExecutor(std::shared_ptr<SettableClock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<SettableClock>()) {}

ManualExecutor::~ManualExecutor() { stop(); }

bool ManualExecutor::post(Task task) { return postAfter(std::chrono::nanoseconds{0}, std::move(task)); }

bool ManualExecutor::postAfter(std::chrono::nanoseconds delay, Task task) {
  const auto due = dueTime(clock_->now(), delay);
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      tasks_.emplace(Key{due, nextSequence_++}, std::move(task));
      return true;
    }
  }
  task = nullptr;  // refused: destroyed here, outside the lock
  return false;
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
  const auto target = dueTime(clock_->now(), by);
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

std::size_t ManualExecutor::stop() {
  std::map<Key, Task> discarded;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    discarded.swap(tasks_);
  }
  return discarded.size();  // destroyed after the lock: their guards may post
}

// SerialExecutor

namespace {

int checked(int fd, const char* what) {
  if (fd < 0) throw std::system_error(errno, std::generic_category(), what);
  return fd;
}

void consume(int fd) {
  std::uint64_t value = 0;
  while (::read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
  }
}

}  // namespace

// Shared with the thread, so a task that releases the last reference to the
// executor leaves the thread's state alive until the thread has finished.
//
// The thread sleeps in poll(2) on two descriptors: a timer on CLOCK_BOOTTIME
// armed for the earliest due time (a condition variable can only wait on
// CLOCK_MONOTONIC, which stops while the system sleeps), and an eventfd that
// posts and stop() write to when the thread must look again.
struct SerialExecutor::State {
  using Key = std::pair<std::chrono::nanoseconds, std::uint64_t>;  // due time on the clock, posting order

  State()
      : timer(checked(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK), "timerfd_create")),
        wakeup(-1) {
    wakeup = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeup < 0) {
      const int error = errno;
      ::close(timer);
      throw std::system_error(error, std::generic_category(), "eventfd");
    }
  }
  ~State() {
    ::close(timer);
    ::close(wakeup);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  const std::shared_ptr<const SystemClock> clock = continuousClock();
  int timer;
  int wakeup;

  std::mutex mutex;
  // Guarded by `mutex`.
  std::map<Key, Task> tasks;
  std::uint64_t nextSequence = 0;
  bool stopped = false;
  std::jthread thread;  // moved out by the first stop()

  void wake() const {
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) already means "look again".
    [[maybe_unused]] const auto written = ::write(wakeup, &one, sizeof one);
  }

  void arm(std::chrono::nanoseconds due) const {
    itimerspec spec{};
    if (due.count() > 0) {
      spec.it_value.tv_sec = static_cast<time_t>(due.count() / 1000000000);
      spec.it_value.tv_nsec = static_cast<long>(due.count() % 1000000000);
    } else if (due.count() == 0) {
      spec.it_value.tv_nsec = 1;  // already due (a zero value would disarm)
    }
    ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &spec, nullptr);
  }

  void run(const std::stop_token& stop) {
    constexpr std::chrono::nanoseconds disarmed{-1};
    std::chrono::nanoseconds armed = disarmed;
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      if (!tasks.empty() && tasks.begin()->first.first <= clock->now()) {
        Task task = std::move(tasks.begin()->second);
        tasks.erase(tasks.begin());
        lock.unlock();
        task();
        task = nullptr;  // release what the task holds before taking the lock again
        lock.lock();
        continue;
      }
      const auto due = tasks.empty() ? disarmed : tasks.begin()->first.first;
      if (due != armed) {
        arm(due);
        armed = due;
      }
      lock.unlock();
      pollfd fds[2] = {{timer, POLLIN, 0}, {wakeup, POLLIN, 0}};
      ::poll(fds, 2, -1);  // an interruption (EINTR) just looks again
      consume(timer);
      consume(wakeup);
      lock.lock();
    }
    // Destroyed outside the lock: a task's captures may post while they go.
    std::map<Key, Task> rest;
    rest.swap(tasks);
    lock.unlock();
  }
};

SerialExecutor::SerialExecutor() : state_(std::make_shared<State>()) {
  state_->thread = std::jthread([state = state_](std::stop_token stop) { state->run(stop); });
}

SerialExecutor::~SerialExecutor() { stop(); }

bool SerialExecutor::post(Task task) { return postAfter(std::chrono::nanoseconds{0}, std::move(task)); }

bool SerialExecutor::postAfter(std::chrono::nanoseconds delay, Task task) {
  // Once the task is queued it may run, and let go of the last reference to
  // this executor, before this call returns: from then on only the state,
  // held here, is touched, never a member.
  const std::shared_ptr<State> state = state_;
  const auto due = dueTime(state->clock->now(), delay);
  bool taken = false;
  bool first = false;
  {
    std::lock_guard lock(state->mutex);
    if (!state->stopped) {
      const auto it = state->tasks.emplace(State::Key{due, state->nextSequence++}, std::move(task)).first;
      taken = true;
      first = it == state->tasks.begin();
    }
  }
  if (!taken) {
    task = nullptr;  // refused: destroyed here, outside the lock
    return false;
  }
  if (first) state->wake();  // a new earliest task: the thread sets its timer again
  return true;
}

std::shared_ptr<const Clock> SerialExecutor::clock() const { return state_->clock; }

std::size_t SerialExecutor::stop() {
  std::map<State::Key, Task> discarded;
  std::jthread thread;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    discarded.swap(state_->tasks);
    thread.swap(state_->thread);
  }
  const std::size_t count = discarded.size();
  // Discarded tasks are destroyed outside the lock: their captures may post.
  discarded.clear();
  if (thread.joinable()) {
    thread.request_stop();
    state_->wake();
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // the thread finishes the running task and exits on its own
    } else {
      thread.join();
    }
  }
  return count;
}

}  // namespace pollwick
