#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "pollwick/core/clock.hpp"

namespace pollwick {

// Where work is posted: the application binds it to its event loop, tests to
// a ManualExecutor. Tasks must not throw.
class Executor {
 public:
  using Task = std::function<void()>;
  virtual ~Executor();
  // Runs `task` soon, after the tasks already due.
  virtual void post(Task task) = 0;
  // Runs `task` once `delay` has passed (a negative delay counts as none).
  virtual void postAfter(std::chrono::nanoseconds delay, Task task) = 0;
};

// An executor for tests: nothing runs until the test says so, and time is the
// virtual time of its SettableClock. Posting is safe from any thread.
class ManualExecutor final : public Executor {
 public:
  explicit ManualExecutor(std::shared_ptr<SettableClock> clock = std::make_shared<SettableClock>());

  void post(Task task) override;
  void postAfter(std::chrono::nanoseconds delay, Task task) override;

  // Runs every task due at the clock's now, in order of due time and then of
  // posting, including tasks posted meanwhile that are already due. Gives the
  // number of tasks run.
  std::size_t runReady();
  // Moves the clock forward by `by`, stopping at each due time on the way to
  // run the tasks due then.
  void advance(std::chrono::nanoseconds by);
  std::size_t pendingCount() const;

  const std::shared_ptr<SettableClock>& clock() const { return clock_; }

 private:
  using Key = std::pair<std::chrono::nanoseconds, std::uint64_t>;  // due time, posting order

  std::shared_ptr<SettableClock> clock_;
  mutable std::mutex mutex_;
  std::map<Key, Task> tasks_;
  std::uint64_t nextSequence_ = 0;
};

// The production executor: one thread that runs due tasks in order of due
// time and then of posting (FIFO for tasks posted without delay), delayed
// tasks measured on the steady clock. Stopping (or destroying) it drops the
// tasks still pending. Own it through std::shared_ptr.
class SerialExecutor final : public Executor {
 public:
  SerialExecutor();
  ~SerialExecutor() override;
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  static std::shared_ptr<SerialExecutor> create() { return std::make_shared<SerialExecutor>(); }

  void post(Task task) override;
  void postAfter(std::chrono::nanoseconds delay, Task task) override;

  // Stops the thread after the task it is running, if any, and drops pending
  // tasks; later posts are ignored. Waits for the thread unless called from
  // one of its own tasks.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::jthread thread_;
};

}  // namespace pollwick
