#pragma once

// The one intake through which every live capture source hands over the
// transfers it sees. Sources call `submit` from any thread; one consumer calls
// `drain` about every 40 ms and appends what it receives to the live store.
//
// On the way the pipeline applies the payload policy, bounds memory (at most
// `pendingLimit` transfers wait; beyond that only a drop record remains),
// restores time order across sources (a transfer is released only once it is
// older than the reorder window, and each batch is sorted by timestamp), and
// lets a caller wait for a future transfer.
//
// Waiting. C++ has no suspended tasks, so `waitForEvent` takes a completion
// callback (or gives a std::future). The waiter is registered under the lock;
// its time-out is posted to the `Executor` its owner passed in and measured on
// that executor's clock (a ManualExecutor's virtual time in tests). Exactly
// one of these resumes it, exactly once:
//   - the first accepted transfer stamped at or after `after` that satisfies
//     the predicate (the completion gets a shared copy of the transfer, as the
//     policy left it);
//   - the predicate throwing (the completion gets the exception);
//   - the time-out, `cancelWait`, or the pipeline's destruction (nothing);
//   - the executor refusing the time-out (nothing, at once) or throwing while
//     taking it (that exception, at once).
//
// The pipeline's lock is never held while user code runs. The policy is
// applied before the lock is taken; under the lock a transfer is queued and
// the waiters it may satisfy are noted; their predicates then run on the
// submitting thread after the lock is released. Predicates and completions
// may therefore call the pipeline, and a slow predicate holds up only its own
// submitter. A predicate may run on several submitting threads at once (it
// must be safe for that; a plain test of the transfer is), and it is never
// called again once its waiter has been resumed: the completion runs only
// after every call of the predicate already under way has returned, on the
// thread that finishes last (a submitter, the executor's thread, the
// canceller or the destroying thread). Completions must not throw. Of two
// matching transfers submitted from one thread, the waiter gets the first;
// between transfers submitted at once from different threads, the first whose
// test completes wins.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "pollwick/capture/capture_clock.hpp"
#include "pollwick/capture/drain_result.hpp"
#include "pollwick/capture/payload_policy.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/executor.hpp"

namespace pollwick {

class CapturePipeline {
 public:
  using Predicate = std::function<bool(const TransferEvent&)>;
  // `event` is the matching transfer, or null; `failure` is the exception the
  // predicate threw, or null.
  using Completion = std::function<void(TransferPointer event, std::exception_ptr failure)>;
  using WaitID = std::uint64_t;

  // `timeouts` runs the waiters' time-outs, measured on its clock; the owner
  // passes it in (the application its serial executor, tests a
  // ManualExecutor). Throws std::invalid_argument when it is null.
  CapturePipeline(CaptureClock clock, double reorderWindow, std::int64_t pendingLimit,
                  std::shared_ptr<Executor> timeouts);
  // Resumes every waiter still registered with nothing.
  ~CapturePipeline();
  CapturePipeline(const CapturePipeline&) = delete;
  CapturePipeline& operator=(const CapturePipeline&) = delete;

  const CaptureClock& clock() const;
  double reorderWindow() const;
  std::int64_t pendingLimit() const;

  // The policy applied to each submitted transfer. A transfer whose `submit`
  // began before `setPolicy` may still get the old one.
  PayloadPolicy policy() const;
  void setPolicy(PayloadPolicy policy);

  // Accepts one transfer from any thread: applies the policy, drops it (one
  // drop record) when `pendingLimit` transfers already wait, else queues it,
  // updates the per-device and per-source figures and offers it to the
  // waiters registered at that moment. A timestamp that is not finite is
  // replaced by the clock's now.
  void submit(TransferEvent event);

  // Records `count` transfers lost around `at` before reaching the pipeline.
  // A count of 0 or less is ignored; a time that is not finite becomes now.
  void recordDrop(std::int64_t count, double at);

  // Releases the transfers stamped at or before now − reorderWindow (every
  // pending transfer when `flush`), sorted by timestamp, and takes out every
  // drop record. Consecutive drops in one 10 ms bucket come as one record.
  DrainResult drain(bool flush);
  // The same into `result`, whose lists are cleared first and keep their room:
  // a drain loop that reuses one result, handing it to
  // `CaptureStore::append(DrainResult&)` each time, allocates nothing for
  // the lists in steady state.
  void drain(bool flush, DrainResult& result);

  // The latest timestamp accepted for a device key (never below 0.0).
  std::optional<double> lastEventTime(std::string_view deviceKey) const;
  // Transfers accepted from a kind of source since creation.
  std::int64_t eventCount(CaptureSourceKind source) const;

  // Registers a waiter (see the top of this file). A timeout that is not a
  // number or not positive times out at the executor's next turn; an infinite
  // one (or above 10^9 s) never times out. The completion may already have
  // run when this returns (the executor refused the time-out).
  WaitID waitForEvent(double after, double timeout, Predicate where, Completion done);
  // The same, as a future: the transfer, null on timeout or cancellation; the
  // predicate's exception is rethrown by get().
  std::future<TransferPointer> waitForEvent(double after, double timeout, Predicate where);
  // Resumes a registered waiter with nothing; false when it was already resumed.
  bool cancelWait(WaitID id);

  std::size_t pendingCount() const;
  // Whether transfers or drop records wait to be drained.
  bool hasPending() const;
  std::size_t waiterCount() const;

  // Called on the submitting thread, outside the lock, when a transfer or a
  // drop record arrives while nothing waits: a consumer that sleeps while the
  // pipeline is empty wakes on it. One handler at a time; an empty one
  // removes it. The handler must not block.
  void setArrivalHandler(std::function<void()> handler);
  // How long the last `drain` held the lock.
  std::chrono::nanoseconds lastDrainLockHold() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace pollwick
