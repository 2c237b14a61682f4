#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "pollwick/core/clock.hpp"

namespace pollwick {

// Where work is posted: the application binds it to its event loop, tests to
// a ManualExecutor, background work to a SerialExecutor. Owners pass their
// executor in; nothing here starts a thread of its own accord.
//
// Both posting calls may be made from any thread. They answer whether the
// executor took the task: an executor that no longer runs tasks (stopped, or
// its event loop quitting) refuses it and destroys it unrun, and the caller
// must deal with that (for example by finishing the work it waited for with
// nothing). A task it took and later discards unrun (when it stops) is
// destroyed, never leaked, so an owner that must hear of it can keep a guard
// object in the task. Tasks must not throw.
class Executor {
 public:
  using Task = std::function<void()>;
  virtual ~Executor();

  // Runs `task` soon, after the tasks already due.
  [[nodiscard]] virtual bool post(Task task) = 0;
  // Runs `task` once `delay` has passed on clock(). A negative delay counts as
  // none; the due time saturates, so nanoseconds::max() never comes due.
  [[nodiscard]] virtual bool postAfter(std::chrono::nanoseconds delay, Task task) = 0;
  // The clock that delays are measured on.
  virtual std::shared_ptr<const Clock> clock() const = 0;
};

// An executor for tests: nothing runs until the test says so, and time is the
// virtual time of its SettableClock, the one clock a test moves. Posting is
// safe from any thread.
class ManualExecutor final : public Executor {
 public:
  explicit ManualExecutor(std::shared_ptr<SettableClock> clock = std::make_shared<SettableClock>());
  ~ManualExecutor() override;
  ManualExecutor(const ManualExecutor&) = delete;
  ManualExecutor& operator=(const ManualExecutor&) = delete;

  [[nodiscard]] bool post(Task task) override;
  [[nodiscard]] bool postAfter(std::chrono::nanoseconds delay, Task task) override;
  std::shared_ptr<const Clock> clock() const override { return clock_; }
  const std::shared_ptr<SettableClock>& settableClock() const { return clock_; }

  // Runs every task due at the clock's now, in order of due time and then of
  // posting, including tasks posted meanwhile that are already due. Gives the
  // number of tasks run.
  std::size_t runReady();
  // Moves the clock forward by `by` (saturating), stopping at each due time on
  // the way to run the tasks due then.
  void advance(std::chrono::nanoseconds by);
  std::size_t pendingCount() const;

  // Refuses every later post and destroys the pending tasks unrun (after
  // releasing its lock); gives their number.
  std::size_t stop();

 private:
  using Key = std::pair<std::chrono::nanoseconds, std::uint64_t>;  // due time, posting order

  std::shared_ptr<SettableClock> clock_;
  mutable std::mutex mutex_;
  std::map<Key, Task> tasks_;
  std::uint64_t nextSequence_ = 0;
  bool stopped_ = false;
};

// The production executor: one thread that runs due tasks in order of due
// time and then of posting (FIFO for tasks posted without delay). Delays are
// measured on CLOCK_BOOTTIME, so time the system spends asleep counts: a task
// due in ten seconds runs at once on waking from an hour's sleep. Own it
// through std::shared_ptr.
class SerialExecutor final : public Executor {
 public:
  // Starts the thread; throws std::system_error when the system refuses the
  // thread or its timer.
  SerialExecutor();
  ~SerialExecutor() override;
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  static std::shared_ptr<SerialExecutor> create() { return std::make_shared<SerialExecutor>(); }

  [[nodiscard]] bool post(Task task) override;
  [[nodiscard]] bool postAfter(std::chrono::nanoseconds delay, Task task) override;
  std::shared_ptr<const Clock> clock() const override;

  // Stops the thread after the task it is running, if any; later posts are
  // refused. The tasks still pending are destroyed unrun, outside the lock;
  // gives their number. Waits for the thread unless called from one of its
  // own tasks.
  std::size_t stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pollwick
