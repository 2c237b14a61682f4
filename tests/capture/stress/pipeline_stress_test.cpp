// Many sources submitting at once while waiters come and go, time-outs fire
// and the consumer drains: nothing is lost, nothing counted twice, and every
// waiter is resumed exactly once. A consumer that sleeps while the pipeline
// is empty is woken by its arrival handler every time it must be.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pollwick/capture/capture_pipeline.hpp"

namespace pollwick {
namespace {

using namespace std::chrono_literals;

constexpr int submitters = 8;
constexpr int perSubmitter = 100000;
constexpr int waiters = 3000;
constexpr std::int64_t pendingLimit = 500000;

TEST(PipelineStress, EverySubmissionIsAcceptedOrDroppedAndEveryWaiterResumesOnce) {
  // One virtual clock for the capture time and the time-outs.
  auto scheduler = std::make_shared<ManualExecutor>();
  auto pipeline = std::make_unique<CapturePipeline>(
      CaptureClock(0, std::make_shared<ClockUptimeSource>(scheduler->clock())), 0.05, pendingLimit, scheduler);

  std::vector<std::atomic<int>> resumed(waiters);
  std::atomic<int> matched{0};
  std::atomic<int> failed{0};
  std::atomic<bool> submitting{true};
  std::atomic<std::int64_t> drained{0};
  std::atomic<std::int64_t> droppedSeen{0};
  std::atomic<bool> batchesSorted{true};
  constexpr std::int64_t extraDrops = 1000;

  auto collect = [&](const DrainResult& r) {
    drained += static_cast<std::int64_t>(r.events.size());
    for (std::size_t i = 1; i < r.events.size(); ++i) {
      if (r.events[i]->timestamp < r.events[i - 1]->timestamp) batchesSorted = false;
    }
    for (const auto& d : r.drops) droppedSeen += d.count;
  };

  // Waiters registered before any submission, with no time-out: whatever
  // the threads' timing, these meet the first marks while everything runs.
  constexpr int earlyWaiters = 10;
  std::atomic<int> earlyMatched{0};
  for (int w = 0; w < earlyWaiters; ++w) {
    pipeline->waitForEvent(0, std::numeric_limits<double>::infinity(),
                           [](const TransferEvent& e) { return e.origin == "mark"; },
                           [&](TransferPointer event, std::exception_ptr) {
                             if (event) ++earlyMatched;
                           });
  }

  std::vector<std::thread> threads;
  for (int s = 0; s < submitters; ++s) {
    threads.emplace_back([&, s] {
      TransferEvent e;
      e.deviceKey = "device-" + std::to_string(s % 3);
      e.deviceLabel = "Device";
      e.source = static_cast<CaptureSourceKind>(s % 5);
      e.payload = PayloadState::captured(Bytes(64, static_cast<std::uint8_t>(s)), 64);
      for (int i = 0; i < perSubmitter; ++i) {
        e.timestamp = i * 1e-6 + s * 1e-7;
        e.origin = i % 1000 == 0 ? "mark" : "";
        pipeline->submit(e);
      }
    });
  }
  std::atomic<CapturePipeline::WaitID> lastWait{0};
  threads.emplace_back([&] {  // waiters, some of which throw or call the pipeline
    std::mt19937 random(3);
    for (int w = 0; w < waiters; ++w) {
      const int kind = w % 5;
      CapturePipeline::Predicate where;
      if (kind == 0) where = [](const TransferEvent& e) { return e.origin == "mark"; };
      if (kind == 1) where = [](const TransferEvent&) { return false; };
      if (kind == 2) where = [](const TransferEvent& e) -> bool {
        if (e.origin == "mark") throw std::runtime_error("predicate failed");
        return false;
      };
      if (kind == 3) where = [](const TransferEvent& e) { return e.deviceKey == "device-1" && e.timestamp > 0.05; };
      if (kind == 4) where = [&](const TransferEvent& e) {
        return e.origin == "mark" && pipeline->lastEventTime(e.deviceKey).has_value() && pipeline->pendingCount() > 0;
      };
      const double timeout = (random() % 50) / 1000.0;
      lastWait = pipeline->waitForEvent(0, timeout, std::move(where), [&, w](TransferPointer event, std::exception_ptr failure) {
        resumed[static_cast<std::size_t>(w)].fetch_add(1);
        if (event) ++matched;
        if (failure) ++failed;
      });
      if (w % 100 == 0) std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {  // time passes
    while (submitting) {
      scheduler->advance(1ms);
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {  // the consumer
    while (submitting) {
      collect(pipeline->drain(false));
      std::this_thread::sleep_for(1ms);
    }
  });
  threads.emplace_back([&] {  // losses before the pipeline, and cancellations
    for (int i = 0; i < extraDrops; ++i) {
      pipeline->recordDrop(1, i * 1e-4);
      if (i % 10 == 0) pipeline->cancelWait(lastWait.load());
    }
  });

  // Submitters and waiters (0 to submitters), then the drop recorder; the
  // clock and the consumer run until the submissions are over.
  for (int t = 0; t <= submitters; ++t) threads[static_cast<std::size_t>(t)].join();
  threads[submitters + 3].join();
  submitting = false;
  threads[submitters + 1].join();
  threads[submitters + 2].join();

  collect(pipeline->drain(true));
  EXPECT_EQ(pipeline->pendingCount(), 0u);
  const std::int64_t submitted = std::int64_t{submitters} * perSubmitter;
  EXPECT_EQ(drained + droppedSeen, submitted + extraDrops);
  std::int64_t counted = 0;
  for (int k = 0; k < 5; ++k) counted += pipeline->eventCount(static_cast<CaptureSourceKind>(k));
  EXPECT_EQ(counted, drained.load());
  EXPECT_TRUE(batchesSorted);

  scheduler->advance(1h);  // the remaining time-outs
  pipeline.reset();
  int once = 0;
  for (auto& r : resumed) once += r.load() == 1 ? 1 : 0;
  EXPECT_EQ(once, waiters);
  // Whether the later waiters meet a mark before their time-outs depends on
  // the threads' timing; the early ones always do, exactly once each.
  EXPECT_EQ(earlyMatched.load(), earlyWaiters);
}

// The consumer drains whatever there is, then sleeps until the arrival
// handler wakes it; with sources submitting in bursts from many threads, no
// transfer is left waiting while it sleeps (no wake-up is lost).
TEST(PipelineStress, ASleepingConsumerIsWokenForEveryArrival) {
  auto scheduler = std::make_shared<ManualExecutor>();
  CapturePipeline pipeline(CaptureClock(0, std::make_shared<ClockUptimeSource>(scheduler->clock())), 0.0, pendingLimit,
                           scheduler);
  std::mutex mutex;
  std::condition_variable wake;
  bool woken = false;
  pipeline.setArrivalHandler([&] {
    std::lock_guard lock(mutex);
    woken = true;
    wake.notify_one();
  });
  constexpr int bursts = 200;
  constexpr int perBurst = 50;
  std::atomic<int> sourcesLeft{4};
  std::vector<std::thread> sources;
  for (int s = 0; s < 4; ++s) {
    sources.emplace_back([&, s] {
      TransferEvent e;
      e.deviceKey = "device-" + std::to_string(s);
      for (int b = 0; b < bursts; ++b) {
        for (int i = 0; i < perBurst; ++i) pipeline.submit(e);
        if (b % 16 == 0) std::this_thread::sleep_for(100us);
      }
      // The last source to end wakes the consumer, which may have drained
      // the last transfers and gone to sleep before the count fell to 0.
      std::lock_guard lock(mutex);
      if (--sourcesLeft == 0) wake.notify_one();
    });
  }
  std::int64_t drained = 0;
  for (;;) {
    drained += static_cast<std::int64_t>(pipeline.drain(true).events.size());
    std::unique_lock lock(mutex);
    if (sourcesLeft.load() == 0 && !pipeline.hasPending()) break;
    // Asleep until an arrival; the time-out only keeps a lost wake-up from
    // hanging the test, and is reported.
    if (!wake.wait_for(lock, 5s, [&] { return woken || sourcesLeft.load() == 0; })) {
      ADD_FAILURE() << "asleep with " << pipeline.pendingCount() << " transfers waiting";
      break;
    }
    woken = false;
  }
  for (auto& t : sources) t.join();
  drained += static_cast<std::int64_t>(pipeline.drain(true).events.size());
  EXPECT_EQ(drained, std::int64_t{4} * bursts * perBurst);
}

}  // namespace
}  // namespace pollwick
