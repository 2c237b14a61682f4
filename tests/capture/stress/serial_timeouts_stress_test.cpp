// Waiters timing out on the production executor while sources submit, and the
// executor stopped part-way: every waiter is still resumed exactly once,
// whether its time-out ran, was discarded at the stop, or was refused after it.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pollwick/capture/capture_pipeline.hpp"

namespace pollwick {
namespace {

TEST(SerialTimeoutsStress, EveryWaiterEndsOnceAcrossAStop) {
  constexpr int waiters = 4000;
  auto executor = SerialExecutor::create();
  auto pipeline = std::make_unique<CapturePipeline>(CaptureClock::startingNow(), 0.05, 100000, executor);
  std::vector<std::atomic<int>> resumed(waiters);
  std::atomic<int> registered{0};
  std::atomic<bool> submitting{true};

  std::vector<std::thread> threads;
  for (int s = 0; s < 4; ++s) {
    threads.emplace_back([&, s] {
      TransferEvent e;
      e.deviceKey = "device-" + std::to_string(s);
      for (int i = 0; submitting; ++i) {
        e.timestamp = pipeline->clock().now();
        e.origin = i % 50 == 0 ? "mark" : "";
        pipeline->submit(e);
        if (i % 64 == 0) pipeline->drain(true);
      }
    });
  }
  threads.emplace_back([&] {
    for (int w = 0; w < waiters; ++w) {
      const double timeout = (w % 5) * 0.001;
      pipeline->waitForEvent(
          pipeline->clock().now(), timeout,
          [w](const TransferEvent& e) { return w % 3 == 0 && e.origin == "mark"; },
          [&, w](TransferPointer, std::exception_ptr) { resumed[static_cast<std::size_t>(w)].fetch_add(1); });
      ++registered;
    }
  });
  threads.emplace_back([&] {
    while (registered < waiters / 2) std::this_thread::yield();
    executor->stop();
  });

  threads[4].join();
  threads[5].join();
  submitting = false;
  for (int s = 0; s < 4; ++s) threads[static_cast<std::size_t>(s)].join();
  pipeline.reset();  // those that never matched and lost nothing end here

  int once = 0;
  for (auto& r : resumed) once += r.load() == 1 ? 1 : 0;
  EXPECT_EQ(once, waiters);
}

}  // namespace
}  // namespace pollwick
