#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/capture/capture_store.hpp"
#include "transfer_builders.hpp"

namespace pollwick {
namespace {

using namespace std::chrono_literals;

TransferEvent queuedTransfer(double t, std::string origin = {}) {
  TransferEvent e = testing::transferAt(t);
  e.origin = std::move(origin);
  e.source = CaptureSourceKind::hidManager;
  return e;
}

std::vector<double> timestamps(const DrainResult& r) {
  std::vector<double> out;
  for (const auto& e : r.events) out.push_back(e->timestamp);
  return out;
}

// The pipeline may outlive a test's locals (it is a fixture member and resumes
// its waiters when destroyed), so what a completion records lives on the heap.
struct Recorder {
  struct State {
    int calls = 0;
    TransferPointer event;
    std::exception_ptr failure;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  int& calls = state->calls;
  TransferPointer& event = state->event;
  std::exception_ptr& failure = state->failure;

  Recorder() = default;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  CapturePipeline::Completion completion() {
    return [s = state](TransferPointer e, std::exception_ptr f) {
      ++s->calls;
      s->event = std::move(e);
      s->failure = f;
    };
  }
};

class PipelineTest : public ::testing::Test {
 protected:
  // One virtual clock, reading 10.0 s, drives both the capture clock and the
  // waiters' time-outs.
  std::shared_ptr<ManualExecutor> scheduler =
      std::make_shared<ManualExecutor>(std::make_shared<SettableClock>(std::chrono::seconds(10)));
  std::unique_ptr<CapturePipeline> pipeline = make(0.05, 200000);

  std::unique_ptr<CapturePipeline> make(double window, std::int64_t limit) {
    return std::make_unique<CapturePipeline>(CaptureClock(0, std::make_shared<ClockUptimeSource>(scheduler->clock())),
                                             window, limit, scheduler);
  }
};

TEST_F(PipelineTest, SettingsAreKept) {
  EXPECT_EQ(pipeline->reorderWindow(), 0.05);
  EXPECT_EQ(pipeline->pendingLimit(), 200000);
  EXPECT_EQ(pipeline->clock().now(), 10.0);
  EXPECT_EQ(pipeline->policy(), PayloadPolicy{});
  scheduler->advance(1500ms);
  EXPECT_EQ(pipeline->clock().now(), 11.5);
  EXPECT_THROW(CapturePipeline(CaptureClock(0), 0.05, 10, nullptr), std::invalid_argument);
}

// The arrival handler hears only what arrives in an empty pipeline (a
// transfer or a drop record), so a consumer asleep while it is empty wakes
// once; a removed handler hears nothing.
TEST_F(PipelineTest, TheArrivalHandlerHearsWhatComesIntoAnEmptyPipeline) {
  int arrivals = 0;
  pipeline->setArrivalHandler([&] { ++arrivals; });
  EXPECT_FALSE(pipeline->hasPending());
  pipeline->submit(queuedTransfer(1.0));
  pipeline->submit(queuedTransfer(2.0));
  EXPECT_EQ(arrivals, 1);
  EXPECT_TRUE(pipeline->hasPending());
  pipeline->drain(true);
  EXPECT_FALSE(pipeline->hasPending());
  pipeline->recordDrop(2, 3.0);
  pipeline->submit(queuedTransfer(3.0));
  EXPECT_EQ(arrivals, 2);
  EXPECT_TRUE(pipeline->hasPending());
  pipeline->drain(true);
  pipeline->setArrivalHandler({});
  pipeline->submit(queuedTransfer(4.0));
  EXPECT_EQ(arrivals, 2);
}

TEST_F(PipelineTest, BeyondThePendingLimitOnlyADropRecordRemains) {
  pipeline = make(0.05, 2);
  Recorder waiter;
  pipeline->waitForEvent(0, 60, [](const TransferEvent& e) { return e.deviceKey == "B"; }, waiter.completion());
  pipeline->submit(queuedTransfer(1.0));
  pipeline->submit(queuedTransfer(2.0));
  auto third = queuedTransfer(3.0);
  third.deviceKey = "B";
  third.source = CaptureSourceKind::interfaceMonitor;
  pipeline->submit(third);

  EXPECT_EQ(pipeline->pendingCount(), 2u);
  EXPECT_EQ(waiter.calls, 0);  // a dropped transfer satisfies no waiter
  EXPECT_FALSE(pipeline->lastEventTime("B").has_value());
  EXPECT_EQ(pipeline->eventCount(CaptureSourceKind::interfaceMonitor), 0);
  EXPECT_EQ(pipeline->eventCount(CaptureSourceKind::hidManager), 2);

  const DrainResult r = pipeline->drain(true);
  EXPECT_EQ(timestamps(r), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(r.drops, (std::vector<DropRecord>{{3.0, 1}}));
}

// Sources that build each transfer's texts afresh still fill the store with
// one copy of each: the pipeline hands every transfer of a device the shared
// copies of its key, label, origin and status text.
TEST_F(PipelineTest, TransfersOfADeviceShareItsTexts) {
  const auto made = [](double t, std::string_view key, std::string_view origin) {
    TransferEvent e = queuedTransfer(t, std::string(origin));
    e.deviceKey = std::string(key);
    e.deviceLabel = std::string("Keyboard with a name longer than a short string");
    e.statusText = std::string("Success");
    return e;
  };
  pipeline->submit(made(1.0, "@01230000", "HID listener"));
  pipeline->submit(made(2.0, "@01240000", "HID listener"));
  pipeline->submit(made(3.0, "@01230000", "Direct Analysis"));
  pipeline->submit(made(4.0, "@01230000", "HID listener"));
  TransferEvent unlabelled = made(5.0, "@01230000", "");
  unlabelled.deviceLabel = SharedText();
  unlabelled.statusText.reset();
  pipeline->submit(unlabelled);
  const DrainResult r = pipeline->drain(true);
  ASSERT_EQ(r.events.size(), 5u);
  const TransferEvent& first = *r.events[0];
  for (const auto& e : r.events) {
    EXPECT_EQ(e->deviceKey.sharesStorageWith(first.deviceKey), e->deviceKey == "@01230000");
    if (!e->deviceLabel.empty()) {
      EXPECT_TRUE(e->deviceLabel.sharesStorageWith(first.deviceLabel));
    }
    if (e->statusText) {
      EXPECT_TRUE(e->statusText->sharesStorageWith(*first.statusText));
    }
  }
  EXPECT_TRUE(r.events[3]->origin.sharesStorageWith(first.origin));
  EXPECT_TRUE(r.events[1]->origin.sharesStorageWith(first.origin));
  EXPECT_EQ(r.events[2]->origin, "Direct Analysis");
  EXPECT_EQ(r.events[4]->origin, "");
  EXPECT_EQ(r.events[4]->deviceLabel, "");
  EXPECT_FALSE(r.events[4]->statusText.has_value());
  EXPECT_EQ(pipeline->lastEventTime("@01230000"), 5.0);
  EXPECT_EQ(pipeline->lastEventTime("@01240000"), 2.0);
}

TEST_F(PipelineTest, DrainReleasesOnlyTransfersOlderThanTheReorderWindow) {
  pipeline->submit(queuedTransfer(9.96));
  pipeline->submit(queuedTransfer(9.95));
  DrainResult r = pipeline->drain(false);
  EXPECT_EQ(timestamps(r), (std::vector<double>{9.95}));
  EXPECT_EQ(pipeline->pendingCount(), 1u);

  pipeline->submit(queuedTransfer(11.0));
  r = pipeline->drain(true);
  EXPECT_EQ(timestamps(r), (std::vector<double>{9.96, 11.0}));
  EXPECT_EQ(pipeline->pendingCount(), 0u);
}

TEST_F(PipelineTest, ReleasedBatchesAreStablySortedByTimestamp) {
  pipeline->submit(queuedTransfer(3.0, "a"));
  pipeline->submit(queuedTransfer(1.0, "b"));
  pipeline->submit(queuedTransfer(2.0, "c"));
  pipeline->submit(queuedTransfer(1.0, "d"));
  const DrainResult r = pipeline->drain(false);
  std::vector<std::string> order;
  for (const auto& e : r.events) order.push_back(e->origin.str());
  EXPECT_EQ(order, (std::vector<std::string>{"b", "d", "c", "a"}));
}

TEST_F(PipelineTest, LargeUnsortedBatchesSortStablyToo) {
  // Many sources with jitter; duplicates and both zeros compare equal.
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> jitter(0, 999);
  std::vector<std::pair<double, std::string>> submitted;
  for (int i = 0; i < 5000; ++i) {
    double t = i % 97 == 0 ? (i % 2 == 0 ? 0.0 : -0.0) : 5.0 + jitter(random) / 1000.0 - (i % 3) * 2.5;
    submitted.emplace_back(t, std::to_string(i));
    pipeline->submit(queuedTransfer(t, std::to_string(i)));
  }
  auto expected = submitted;
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const DrainResult r = pipeline->drain(true);
  ASSERT_EQ(r.events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(r.events[i]->origin, expected[i].second) << i;
  }
}

TEST_F(PipelineTest, EmptyDrainsAndDropRecordsLeaveOnce) {
  DrainResult r = pipeline->drain(false);
  EXPECT_TRUE(r.events.empty());
  EXPECT_TRUE(r.drops.empty());

  pipeline->recordDrop(0, 1.0);
  pipeline->recordDrop(-4, 1.0);
  pipeline->recordDrop(3, 1.0);
  r = pipeline->drain(false);
  EXPECT_EQ(r.drops, (std::vector<DropRecord>{{1.0, 3}}));
  EXPECT_TRUE(pipeline->drain(false).drops.empty());
}

TEST_F(PipelineTest, DropsInOneTenMillisecondBucketAreCoalesced) {
  pipeline = make(0.05, 0);
  for (double t : {1.001, 1.003, 1.005}) pipeline->submit(queuedTransfer(t));
  pipeline->recordDrop(4, 1.009);
  pipeline->submit(queuedTransfer(1.02));
  pipeline->submit(queuedTransfer(1.001));  // not consecutive with the first bucket any more
  const DrainResult r = pipeline->drain(true);
  EXPECT_EQ(r.drops, (std::vector<DropRecord>{{1.001, 7}, {1.02, 1}, {1.001, 1}}));

  // The store sees the same bucket counts as with one record per drop.
  CaptureStore coalesced(10);
  coalesced.recordDrops(r.drops);
  CaptureStore single(10);
  single.recordDrops({{1.001, 1}, {1.003, 1}, {1.005, 1}, {1.009, 4}, {1.02, 1}, {1.001, 1}});
  for (std::int64_t b : {100, 102}) EXPECT_EQ(coalesced.fineDrops(b), single.fineDrops(b)) << b;
  EXPECT_EQ(coalesced.coarseDrops(1), single.coarseDrops(1));
  EXPECT_EQ(coalesced.droppedCount(), 9);
}

TEST_F(PipelineTest, ATimestampThatIsNotFiniteBecomesNowAndDrains) {
  pipeline->submit(queuedTransfer(std::numeric_limits<double>::quiet_NaN()));
  pipeline->submit(queuedTransfer(std::numeric_limits<double>::infinity()));
  scheduler->advance(1s);  // 11.0
  const DrainResult r = pipeline->drain(false);
  EXPECT_EQ(timestamps(r), (std::vector<double>{10.0, 10.0}));
  EXPECT_EQ(pipeline->pendingCount(), 0u);

  pipeline->recordDrop(2, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(pipeline->drain(false).drops, (std::vector<DropRecord>{{11.0, 2}}));
}

TEST_F(PipelineTest, PerDeviceAndPerSourceFigures) {
  EXPECT_FALSE(pipeline->lastEventTime("A").has_value());
  pipeline->submit(queuedTransfer(5.0));
  pipeline->submit(queuedTransfer(4.0));
  EXPECT_EQ(pipeline->lastEventTime("A"), 5.0);
  auto negative = queuedTransfer(-2.0);
  negative.deviceKey = "N";
  pipeline->submit(negative);
  EXPECT_EQ(pipeline->lastEventTime("N"), 0.0);  // never below 0.0
  EXPECT_EQ(pipeline->eventCount(CaptureSourceKind::hidManager), 3);
  EXPECT_EQ(pipeline->eventCount(CaptureSourceKind::captureFile), 0);
  pipeline->drain(true);
  EXPECT_EQ(pipeline->eventCount(CaptureSourceKind::hidManager), 3);  // drains leave them
}

TEST_F(PipelineTest, WaitersMatchOnlyTransfersAtOrAfterTheirMoment) {
  Recorder first;
  Recorder second;
  pipeline->waitForEvent(10.0, 1.0, [](const TransferEvent&) { return true; }, first.completion());
  pipeline->waitForEvent(0.0, 1.0, [](const TransferEvent& e) { return e.origin == "x"; }, second.completion());
  pipeline->submit(queuedTransfer(9.9, "x"));
  EXPECT_EQ(first.calls, 0);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(second.event->timestamp, 9.9);

  Recorder third;
  pipeline->waitForEvent(0.0, 1.0, [](const TransferEvent&) { return true; }, third.completion());
  pipeline->submit(queuedTransfer(10.0, "y"));
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(third.calls, 1);  // one transfer, two waiters
  EXPECT_EQ(first.event, third.event);
  EXPECT_EQ(first.event->origin, "y");
  EXPECT_EQ(pipeline->waiterCount(), 0u);

  scheduler->advance(2s);  // the time-outs find nothing left to resume
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(third.calls, 1);
}

TEST_F(PipelineTest, WaitersSeeOnlyLaterTransfersAndTimeOut) {
  pipeline->submit(queuedTransfer(10.5, "early"));
  Recorder late;
  pipeline->waitForEvent(0, 0.5, [](const TransferEvent&) { return true; }, late.completion());
  scheduler->advance(499ms);
  EXPECT_EQ(late.calls, 0);
  scheduler->advance(1ms);
  EXPECT_EQ(late.calls, 1);
  EXPECT_EQ(late.event, nullptr);
  EXPECT_EQ(late.failure, nullptr);

  Recorder zero;
  pipeline->waitForEvent(0, 0, [](const TransferEvent&) { return true; }, zero.completion());
  EXPECT_EQ(zero.calls, 0);
  scheduler->runReady();
  EXPECT_EQ(zero.calls, 1);
  EXPECT_EQ(zero.event, nullptr);

  // A transfer accepted before the time-out task runs wins.
  Recorder raced;
  pipeline->waitForEvent(0, 0, [](const TransferEvent&) { return true; }, raced.completion());
  pipeline->submit(queuedTransfer(10.6));
  scheduler->runReady();
  EXPECT_EQ(raced.calls, 1);
  EXPECT_NE(raced.event, nullptr);

  // NaN waits as 0; an infinite time-out never fires.
  Recorder nan;
  Recorder forever;
  pipeline->waitForEvent(0, std::numeric_limits<double>::quiet_NaN(), [](const TransferEvent&) { return false; },
                         nan.completion());
  pipeline->waitForEvent(0, std::numeric_limits<double>::infinity(), [](const TransferEvent&) { return false; },
                         forever.completion());
  scheduler->advance(std::chrono::hours(24 * 365));
  EXPECT_EQ(nan.calls, 1);
  EXPECT_EQ(forever.calls, 0);
  pipeline.reset();  // destruction resumes it with nothing
  EXPECT_EQ(forever.calls, 1);
  EXPECT_EQ(forever.event, nullptr);
}

TEST_F(PipelineTest, WaitersGetTheTransferAsThePolicyLeftIt) {
  pipeline->setPolicy(PayloadPolicy{{{"A", "biometric device"}}});
  EXPECT_EQ(pipeline->policy().withheld.size(), 1u);
  auto future = pipeline->waitForEvent(0, 1, [](const TransferEvent& e) { return e.direction == TransferDirection::deviceToHost; });
  auto e = queuedTransfer(10.0);
  e.direction = TransferDirection::deviceToHost;
  e.actualLength = std::int64_t{4};
  e.payload = PayloadState::captured({1, 2, 3, 4}, 4);
  pipeline->submit(e);
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  const TransferPointer got = future.get();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->payload, PayloadState::withheld("biometric device"));
  EXPECT_EQ(got->actualLength, Observed<std::int64_t>(4));

  // The waiter's transfer is its own: numbering the drained one leaves it alone.
  CaptureStore store(10);
  DrainResult r = pipeline->drain(true);
  EXPECT_EQ(r.events[0]->payload, PayloadState::withheld("biometric device"));
  store.append(r);
  EXPECT_EQ(store[0].id, 1u);
  EXPECT_EQ(got->id, 0u);
}

TEST_F(PipelineTest, AThrowingPredicateResumesItsWaiterWithTheFailure) {
  Recorder thrower;
  Recorder other;
  pipeline->waitForEvent(0, 5, [](const TransferEvent&) -> bool { throw std::runtime_error("bad predicate"); },
                         thrower.completion());
  pipeline->waitForEvent(0, 5, [](const TransferEvent&) { return true; }, other.completion());
  auto future = pipeline->waitForEvent(0, 5, [](const TransferEvent&) -> bool { throw std::logic_error("no"); });
  EXPECT_NO_THROW(pipeline->submit(queuedTransfer(10.0)));
  EXPECT_EQ(thrower.calls, 1);
  EXPECT_EQ(thrower.event, nullptr);
  ASSERT_NE(thrower.failure, nullptr);
  EXPECT_THROW(std::rethrow_exception(thrower.failure), std::runtime_error);
  EXPECT_EQ(other.calls, 1);
  EXPECT_THROW(future.get(), std::logic_error);
  EXPECT_EQ(pipeline->pendingCount(), 1u);  // the transfer itself was accepted
  scheduler->advance(10s);
  EXPECT_EQ(thrower.calls, 1);
}

TEST_F(PipelineTest, CancelResumesOnce) {
  Recorder waiter;
  const auto id = pipeline->waitForEvent(0, 5, [](const TransferEvent&) { return true; }, waiter.completion());
  EXPECT_TRUE(pipeline->cancelWait(id));
  EXPECT_FALSE(pipeline->cancelWait(id));
  scheduler->advance(10s);
  pipeline->submit(queuedTransfer(10.0));
  EXPECT_EQ(waiter.calls, 1);
  EXPECT_EQ(waiter.event, nullptr);
}

TEST_F(PipelineTest, TimeOutsAfterThePipelineIsGoneDoNothing) {
  Recorder waiter;
  pipeline->waitForEvent(0, 1, [](const TransferEvent&) { return false; }, waiter.completion());
  pipeline.reset();
  EXPECT_EQ(waiter.calls, 1);
  scheduler->advance(2s);
  EXPECT_EQ(waiter.calls, 1);
}

TEST_F(PipelineTest, ADrainedBatchMovesIntoTheStore) {
  pipeline->submit(queuedTransfer(1.0));
  pipeline->submit(queuedTransfer(2.0));
  pipeline->recordDrop(2, 1.5);
  DrainResult r;  // reused, as the drain loop does
  pipeline->drain(true, r);
  ASSERT_EQ(r.events.size(), 2u);
  const TransferEvent* first = r.events[0].get();
  const std::size_t room = r.events.capacity();
  CaptureStore store(10);
  store.append(r);
  EXPECT_EQ(&store[0], first);  // the drained transfer itself, numbered in place
  EXPECT_EQ(store[0].id, 1u);
  EXPECT_EQ(store.droppedCount(), 2);
  EXPECT_EQ(store.revision(), 2);
  EXPECT_TRUE(r.events.empty());
  EXPECT_TRUE(r.drops.empty());
  EXPECT_EQ(r.events.capacity(), room);
  store.append(r);  // an empty batch changes nothing
  EXPECT_EQ(store.revision(), 2);
}

TEST_F(PipelineTest, PredicatesAndCompletionsMayCallThePipeline) {
  Recorder other;
  const auto otherID =
      pipeline->waitForEvent(0, 5, [](const TransferEvent& e) { return e.deviceKey == "other"; }, other.completion());
  std::optional<double> seenLast;
  std::size_t seenPending = 0;
  bool submitted = false;
  auto found = pipeline->waitForEvent(0, 5, [&](const TransferEvent& e) {
    if (e.deviceKey == "A") {
      seenLast = pipeline->lastEventTime("A");
      seenPending = pipeline->pendingCount();
      EXPECT_EQ(pipeline->policy(), PayloadPolicy{});
      EXPECT_EQ(pipeline->eventCount(CaptureSourceKind::hidManager), 1);
    }
    if (!submitted) {
      submitted = true;
      auto reply = queuedTransfer(10.5);
      reply.deviceKey = "B";
      pipeline->submit(reply);
    }
    EXPECT_TRUE(pipeline->cancelWait(otherID) || other.calls == 1);
    return e.deviceKey == "A";
  });
  Recorder chained;
  pipeline->waitForEvent(0, 5, [](const TransferEvent& e) { return e.deviceKey == "B"; },
                         [&](TransferPointer event, std::exception_ptr) {
                           ++chained.calls;
                           chained.event = std::move(event);
                           pipeline->recordDrop(1, 10.0);  // a completion may call in too
                         });
  pipeline->submit(queuedTransfer(10.0));
  ASSERT_EQ(found.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(found.get()->deviceKey, "A");
  EXPECT_EQ(seenLast, 10.0);
  EXPECT_EQ(seenPending, 1u);
  EXPECT_EQ(other.calls, 1);
  EXPECT_EQ(other.event, nullptr);
  EXPECT_EQ(chained.calls, 1);
  EXPECT_EQ(pipeline->pendingCount(), 2u);
  EXPECT_EQ(pipeline->drain(true).drops, (std::vector<DropRecord>{{10.0, 1}}));
}

TEST_F(PipelineTest, ASlowPredicateHoldsUpOnlyItsOwnSubmitter) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Recorder slow;
  const auto slowID = pipeline->waitForEvent(0, 5, [&](const TransferEvent& e) {
    if (e.origin != "slow") return false;
    entered.set_value();
    released.wait();
    return true;
  }, slow.completion());
  Recorder quick;
  pipeline->waitForEvent(0, 5, [](const TransferEvent& e) { return e.origin == "quick"; }, quick.completion());

  std::thread slowSource([&] { pipeline->submit(queuedTransfer(10.0, "slow")); });
  entered.get_future().wait();
  // The slow predicate is running: another source submits, a drain runs and
  // the slow waiter is cancelled, none of them waiting for it.
  auto others = std::async(std::launch::async, [&] {
    pipeline->submit(queuedTransfer(10.1, "quick"));
    const bool cancelled = pipeline->cancelWait(slowID);
    return std::make_pair(cancelled, pipeline->drain(true).events.size());
  });
  const bool blocked = others.wait_for(30s) != std::future_status::ready;
  EXPECT_FALSE(blocked) << "a submitter waited for another submitter's predicate";
  if (!blocked) {
    const auto [cancelled, drained] = others.get();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(drained, 2u);
    EXPECT_EQ(quick.calls, 1);
    // Cancelled, but the completion waits until the predicate has returned.
    EXPECT_EQ(slow.calls, 0);
  }
  release.set_value();
  slowSource.join();
  if (blocked) others.wait();
  EXPECT_EQ(slow.calls, 1);
  EXPECT_EQ(slow.event, nullptr);  // the cancellation came first
}

TEST_F(PipelineTest, AWaiterWhoseTimeOutCannotBeScheduledEndsAtOnce) {
  // An executor stopped before the wait refuses the time-out: nothing, at once.
  auto stopped = SerialExecutor::create();
  stopped->stop();
  CapturePipeline onStopped(CaptureClock(0), 0.05, 10, stopped);
  Recorder refused;
  onStopped.waitForEvent(0, 0.01, [](const TransferEvent&) { return false; }, refused.completion());
  EXPECT_EQ(refused.calls, 1);
  EXPECT_EQ(refused.event, nullptr);
  EXPECT_EQ(refused.failure, nullptr);
  EXPECT_EQ(onStopped.waiterCount(), 0u);

  // An executor stopped after it took the time-out discards it: the waiter
  // ends then, with nothing.
  Recorder discarded;
  Recorder forever;
  pipeline->waitForEvent(0, 60, [](const TransferEvent&) { return false; }, discarded.completion());
  pipeline->waitForEvent(0, std::numeric_limits<double>::infinity(), [](const TransferEvent&) { return false; },
                         forever.completion());
  EXPECT_EQ(scheduler->stop(), 1u);
  EXPECT_EQ(discarded.calls, 1);
  EXPECT_EQ(discarded.event, nullptr);
  EXPECT_EQ(forever.calls, 0);  // it had no time-out to lose
  EXPECT_EQ(pipeline->waiterCount(), 1u);
  pipeline.reset();
  EXPECT_EQ(forever.calls, 1);

  // An executor that throws while taking the time-out: the waiter gets the failure.
  struct ThrowingExecutor final : Executor {
    bool post(Task) override { throw std::runtime_error("no room"); }
    bool postAfter(std::chrono::nanoseconds, Task) override { throw std::runtime_error("no room"); }
    std::shared_ptr<const Clock> clock() const override { return monotonicClock(); }
  };
  CapturePipeline onThrowing(CaptureClock(0), 0.05, 10, std::make_shared<ThrowingExecutor>());
  auto failed = onThrowing.waitForEvent(0, 1, [](const TransferEvent&) { return true; });
  ASSERT_EQ(failed.wait_for(0s), std::future_status::ready);
  EXPECT_THROW(failed.get(), std::runtime_error);
}

}  // namespace
}  // namespace pollwick
