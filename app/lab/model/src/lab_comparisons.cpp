// Capture comparisons: each run on a thread of its own, kept by the Lab
// until its result has been delivered on the main executor.

#include <system_error>
#include <utility>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/discovery_engine/capture_diff_engine.hpp"

namespace pollwick {

void Lab::compareCaptures(ComparisonSides sides, std::function<void(CaptureDiff)> onResult) {
  const std::uint64_t key = ++nextComparison_;
  auto& task = comparisons_[key];
  task = std::make_unique<BackgroundTask<CaptureDiff>>();
  const auto compare = [sides = std::move(sides)] {
    const auto [a, b] = sides();
    return CaptureDiffEngine::compare(a, b);
  };
  const std::weak_ptr<Lab> weak = weak_from_this();
  auto deliver = [weak, key, onResult = std::move(onResult)](CaptureDiff diff) {
    const auto lab = weak.lock();
    if (!lab) return;
    if (auto found = lab->comparisons_.find(key); found != lab->comparisons_.end()) {
      // The task goes after this delivery, not inside it.
      std::shared_ptr<BackgroundTask<CaptureDiff>> finished(std::move(found->second));
      lab->comparisons_.erase(found);
      (void)lab->environment_.main->post([finished] {});
    }
    if (onResult) onResult(std::move(diff));
  };
  try {
    task->start(
        environment_.main,
        [compare](std::stop_token, const BackgroundTask<CaptureDiff>::ReportProgress&) { return compare(); },
        deliver);
  } catch (const std::system_error&) {
    // No thread: compared here, delivered as a run's result would be.
    (void)environment_.main->post(
        [deliver, diff = compare()]() mutable {
          deliver(std::move(diff));
        });
  }
}

void Lab::waitForComparisons() const {
  for (const auto& entry : comparisons_) entry.second->wait();
}

}  // namespace pollwick
