#pragma once

// Holds the Lab's file worker, as a slow disk or a large capture queued
// first would: what is queued meanwhile waits behind it until `release`
// (or the holder going). Inline only: the test binaries are built in unity
// batches.

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "pollwick/app_lab/lab.hpp"

namespace pollwick::testing {

class HeldWorker {
 public:
  // Returns once the worker runs the holding task.
  explicit HeldWorker(Lab& lab) {
    auto arrived = std::make_shared<std::promise<void>>();
    std::future<void> inside = arrived->get_future();
    lab.queueFileWrite(
        [arrived, held = release_.get_future().share()]() -> std::optional<std::string> {
          arrived->set_value();
          held.wait();
          return std::nullopt;
        },
        {});
    inside.wait();
  }
  ~HeldWorker() { release(); }
  HeldWorker(const HeldWorker&) = delete;
  HeldWorker& operator=(const HeldWorker&) = delete;

  void release() {
    if (released_) return;
    released_ = true;
    release_.set_value();
  }

 private:
  std::promise<void> release_;
  bool released_ = false;
};

}  // namespace pollwick::testing
