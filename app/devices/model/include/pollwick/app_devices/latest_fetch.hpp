#pragma once

// One kind of replaceable background read (a registry snapshot, the bus
// topology): each request runs the work on a task of its own thread and
// hands the result to the owner's executor. Every request takes a new
// generation; a result that arrives after a newer request was made is
// dropped, so the newest request always wins, whichever read ends last.
// Requests, results and destruction happen on the executor's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "pollwick/core/background_task.hpp"
#include "pollwick/core/executor.hpp"

namespace pollwick {

template <class Result>
class LatestFetch {
 public:
  explicit LatestFetch(std::shared_ptr<Executor> executor) : executor_(std::move(executor)) {}

  // Starts `work` (which must not throw) off the calling thread; `done`
  // hears its result unless a newer request was made first.
  void request(std::function<Result()> work, std::function<void(Result)> done) {
    const std::uint64_t generation = ++*generation_;
    task_.start(
        executor_, [work = std::move(work)](std::stop_token, const auto&) { return work(); },
        [latest = std::weak_ptr<std::uint64_t>(generation_), generation, done = std::move(done)](Result result) {
          const auto current = latest.lock();
          if (!current || *current != generation) return;
          done(std::move(result));
        });
  }

  // The number of requests made so far.
  std::uint64_t generation() const { return *generation_; }
  // Waits until the latest read has ended and its result was handed over.
  void wait() const { task_.wait(); }

 private:
  std::shared_ptr<Executor> executor_;
  std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
  BackgroundTask<Result> task_;
};

}  // namespace pollwick
