// The main thread never waits for a save: with another thread holding the
// open project's change lock (as a save does from start to end), deriving
// the fields and closing return at once, and the store's close runs on the
// controller's own worker once the save is over.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "../research_world.hpp"

namespace pollwick::research_test {
using namespace std::chrono_literals;

TEST(ResearchNoWait, RefreshAndCloseReturnWhileASaveHoldsTheProject) {
  ResearchWorld world;
  const auto url = world.package("Busy.pollwick", "Busy");
  // The controller's own serial worker this time.
  ResearchEnvironment environment;
  environment.main = world.main;
  environment.settings = world.settings;
  auto research = ResearchProjects::create(std::move(environment));
  research->open(url, false, false);
  research->finishWork();
  world.main->runReady();
  ASSERT_TRUE(research->current());
  const auto project = research->current();

  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool release = false;
  bool timedOut = false;
  std::thread saver([&] {
    const auto held = project->lockForChange();
    std::unique_lock lock(mutex);
    holding = true;
    changed.notify_all();
    // A controller that waited would keep us here until the time-out.
    timedOut = !changed.wait_for(lock, 20s, [&] { return release; });
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return holding; });
  }
  research->refreshFromCurrent();
  research->closeProject();
  EXPECT_FALSE(research->current());
  EXPECT_TRUE(ResearchWorld::locked(url));
  {
    const std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  saver.join();
  EXPECT_FALSE(timedOut);
  research->finishWork();
  EXPECT_FALSE(ResearchWorld::locked(url));
}

}  // namespace pollwick::research_test
