#pragma once

// Core's Executor bound to the Qt event loop of the main thread: `post`
// queues the task on the loop, `postAfter` arms a precise timer. Both may be
// called from any thread. From the application's aboutToQuit on, it refuses
// tasks (and logs each refusal); tasks it took that never ran are destroyed
// with the event loop's queue or with the executor.

#include <cstddef>
#include <memory>

#include "pollwick/core/executor.hpp"

namespace pollwick::ui {

class QtMainExecutor final : public Executor {
 public:
  // Construct on the main thread, after the QApplication.
  QtMainExecutor();
  ~QtMainExecutor() override;
  QtMainExecutor(const QtMainExecutor&) = delete;
  QtMainExecutor& operator=(const QtMainExecutor&) = delete;

  [[nodiscard]] bool post(Task task) override;
  [[nodiscard]] bool postAfter(std::chrono::nanoseconds delay, Task task) override;
  std::shared_ptr<const Clock> clock() const override;

  // Refuses every later task, as at aboutToQuit.
  void stop();
  std::size_t refusedCount() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pollwick::ui
