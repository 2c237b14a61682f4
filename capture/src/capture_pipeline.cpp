#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/core/saturating.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "pollwick/capture/stream_metrics.hpp"
#include "pollwick/core/hasher.hpp"

#include "capture_enum_tables.hpp"

namespace pollwick {

// The types the pipeline's core holds; named, so that the core (a member of
// an exported class) never holds a type that is private to this file.
namespace capture_detail {

struct Pending {
  double timestamp;
  std::shared_ptr<TransferEvent> event;
};

// One registered waiter, shared by the waiter list and the submitters that
// are testing a transfer against it.
//
// Its own small mutex guards only the bookkeeping below, never a call of the
// predicate or the completion. The waiter is settled once (by a match, a
// failure, the time-out, a cancellation or the pipeline's end); the completion
// runs when it is settled and no call of the predicate is under way, on the
// thread that brings that about.
struct Waiter {
  Waiter(CapturePipeline::WaitID i, double a, CapturePipeline::Predicate p, CapturePipeline::Completion d)
      : id(i), after(a), predicate(std::move(p)), done(std::move(d)) {}

  const CapturePipeline::WaitID id;
  const double after;
  const CapturePipeline::Predicate predicate;

  std::mutex mutex;
  // Guarded by `mutex`.
  CapturePipeline::Completion done;
  TransferPointer event;
  std::exception_ptr failure;
  int testing = 0;       // calls of the predicate under way
  bool settled = false;  // the outcome is fixed
  bool resumed = false;  // the completion has been handed out
};

using WaiterPointer = std::shared_ptr<Waiter>;

struct Resume {
  CapturePipeline::Completion done;
  TransferPointer event;
  std::exception_ptr failure;
};

struct Keyed {
  std::uint64_t key;
  std::uint32_t index;
};

// Buffers a drain reuses, so that moving 200,000 transfers touches memory
// that is already mapped (first touches happen outside the pipeline's lock).
struct DrainScratch {
  std::vector<Pending> released;  // slots past the used ones hold nulls
  std::vector<Keyed> a;
  std::vector<Keyed> b;
};

// Completions must not throw: an exception escaping one ends the program.
void resume(Resume& r) noexcept {
  if (r.done) r.done(std::move(r.event), r.failure);
}

// With the waiter's mutex held: hands out the completion once the waiter is
// settled and nobody is testing it any more.
bool readyToResume(Waiter& w, Resume& out) {
  if (!w.settled || w.testing != 0 || w.resumed) return false;
  w.resumed = true;
  out = {std::move(w.done), std::move(w.event), w.failure};
  return true;
}

// Settles a waiter with an outcome unless it is settled already; gives
// whether this call settled it. `out` is filled when the completion may run.
bool settle(Waiter& w, TransferPointer event, std::exception_ptr failure, bool& ready, Resume& out) {
  std::lock_guard lock(w.mutex);
  if (w.settled) return false;
  w.settled = true;
  w.event = std::move(event);
  w.failure = std::move(failure);
  ready = readyToResume(w, out);
  return true;
}

}  // namespace capture_detail

namespace {

// Takes a lock that is held only briefly by everyone: a few polite retries
// before sleeping spare the submitters a trip through the kernel.
class SpinThenLock {
 public:
  explicit SpinThenLock(std::mutex& m) : m_(m) {
    for (int i = 0; i < 100; ++i) {
      if (m_.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    m_.lock();
  }
  ~SpinThenLock() { m_.unlock(); }
  SpinThenLock(const SpinThenLock&) = delete;
  SpinThenLock& operator=(const SpinThenLock&) = delete;

 private:
  std::mutex& m_;
};

// Orders doubles as unsigned integers; -0.0 and 0.0 get the same key.
std::uint64_t sortKey(double t) {
  const auto bits = std::bit_cast<std::uint64_t>(t + 0.0);
  return (bits >> 63) != 0 ? ~bits : bits ^ (std::uint64_t{1} << 63);
}

// Appends released[0 ..< n) to `out` in a stable order by timestamp, leaving
// the slots null. Batches are usually sorted already or nearly so; larger
// unsorted ones take a stable LSD radix sort on the timestamps' bits,
// skipping the byte positions that every key shares.
void appendSorted(capture_detail::DrainScratch& scratch, std::size_t n,
                  std::vector<std::shared_ptr<TransferEvent>>& out) {
  auto& released = scratch.released;
  out.reserve(out.size() + n);
  bool sorted = true;
  for (std::size_t i = 1; i < n; ++i) {
    if (released[i].timestamp < released[i - 1].timestamp) {
      sorted = false;
      break;
    }
  }
  if (sorted) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(std::move(released[i].event));
    return;
  }
  if (n <= 64 || n > std::numeric_limits<std::uint32_t>::max()) {
    std::stable_sort(released.begin(), released.begin() + static_cast<std::ptrdiff_t>(n),
                     [](const capture_detail::Pending& x, const capture_detail::Pending& y) {
                       return x.timestamp < y.timestamp;
                     });
    for (std::size_t i = 0; i < n; ++i) out.push_back(std::move(released[i].event));
    return;
  }
  auto& a = scratch.a;
  auto& b = scratch.b;
  if (a.size() < n) a.resize(n);
  if (b.size() < n) b.resize(n);
  std::array<std::array<std::uint32_t, 256>, 8> counts{};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t key = sortKey(released[i].timestamp);
    a[i] = {key, static_cast<std::uint32_t>(i)};
    for (int byte = 0; byte < 8; ++byte) ++counts[byte][(key >> (8 * byte)) & 0xFF];
  }
  for (int byte = 0; byte < 8; ++byte) {
    auto& c = counts[byte];
    if (c[(a[0].key >> (8 * byte)) & 0xFF] == n) continue;  // every key shares this byte
    std::uint32_t offset = 0;
    for (auto& slot : c) {
      const std::uint32_t count = slot;
      slot = offset;
      offset += count;
    }
    for (std::size_t i = 0; i < n; ++i) b[c[(a[i].key >> (8 * byte)) & 0xFF]++] = a[i];
    a.swap(b);
  }
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::move(released[a[i].index].event));
}

}  // namespace

struct CapturePipeline::Core {
  Core(CaptureClock c, double window, std::int64_t limit, std::shared_ptr<Executor> s)
      : clock(std::move(c)), reorderWindow(window), pendingLimit(limit), timeouts(std::move(s)) {}

  const CaptureClock clock;
  const double reorderWindow;
  const std::int64_t pendingLimit;
  const std::shared_ptr<Executor> timeouts;

  mutable std::mutex mutex;
  // Guarded by `mutex`.
  std::vector<capture_detail::Pending> pending;
  std::vector<DropRecord> drops;
  // Per device key: the latest timestamp, and the shared copies of the
  // texts its transfers carried last.
  struct Device {
    double last = 0.0;
    SharedText label;
    SharedText origin;
    SharedText statusText;
  };
  std::unordered_map<SharedText, Device, SharedTextHash, std::equal_to<>> devices;
  // Recently used entries of `devices`, by the key's hash.
  struct DeviceSlot {
    const SharedText* key = nullptr;  // inside `devices`
    Device* device = nullptr;
  };
  std::array<DeviceSlot, 16> deviceSlots{};
  // Every label, origin and status text seen, one shared copy each.
  TextInterner texts;
  // Transfers accepted per kind of source, at the kind's table position.
  std::array<std::int64_t, capture_detail::sourceKinds.size()> countBySource{};
  std::unordered_map<WaitID, capture_detail::WaiterPointer> waiters;

  // The policy, replaced whole; read by submitters before they take `mutex`.
  mutable std::mutex policyMutex;
  std::shared_ptr<const PayloadPolicy> policy = std::make_shared<const PayloadPolicy>();  // guarded by policyMutex

  // Serialises drains; guards `scratch`.
  std::mutex drainMutex;
  capture_detail::DrainScratch scratch;

  // Read by every submitter before it locks, and seldom written: kept apart
  // from what each accept writes.
  alignas(64) std::atomic<std::size_t> waiterHint{0};  // waiters.size(), as last stored
  std::atomic<bool> policyWithholds{false};             // the policy lists a device

  // The arrival handler, replaced whole; called only when an empty pipeline
  // gets something.
  std::mutex arrivalMutex;
  std::shared_ptr<const std::function<void()>> arrival;  // guarded by arrivalMutex

  // Read without the lock.
  alignas(64) std::atomic<std::size_t> pendingSize{0};
  std::atomic<WaitID> nextWaitID{1};
  std::atomic<std::int64_t> lastDrainLockHoldNanos{0};

  // With the lock held: nothing waits to be drained.
  bool empty() const { return pending.empty() && drops.empty(); }

  // Outside the lock: something arrived in an empty pipeline.
  void arrived() {
    std::shared_ptr<const std::function<void()>> handler;
    {
      std::lock_guard lock(arrivalMutex);
      handler = arrival;
    }
    if (handler) (*handler)();
  }

  // With the lock held. Consecutive drops in the same 10 ms (and so 1 s)
  // bucket are summed into one record.
  void addDrop(double time, std::int64_t count) {
    if (!drops.empty()) {
      DropRecord& last = drops.back();
      if (bucketNumber(last.time, 0.01) == bucketNumber(time, 0.01) &&
          bucketNumber(last.time, 1.0) == bucketNumber(time, 1.0)) {
        last.count = saturatingAdd(last.count, count);
        return;
      }
    }
    drops.push_back({time, count});
  }

  // With the lock held: makes `text` the shared copy of its text, `recent`
  // the copy this device's transfers carried last. A copy let go is moved to
  // `spare`, to be freed after the lock.
  void share(SharedText& text, SharedText& recent, SharedText& spare) {
    if (text.empty() || text.sharesStorageWith(recent)) return;
    if (text == recent) {
      spare = std::move(text);
      text = recent;
      return;
    }
    spare = text;
    texts.intern(text);
    if (text.sharesStorageWith(spare)) spare = SharedText();
    recent = text;
  }

  // With the lock held; `hash` is the key's, computed before locking. Notes
  // the device's latest time and gives the transfer the device's shared
  // texts; the copies it let go are moved to `spare`.
  void touchDevice(TransferEvent& event, std::size_t hash, double timestamp, std::array<SharedText, 4>& spare) {
    DeviceSlot& slot = deviceSlots[hash & (deviceSlots.size() - 1)];
    if (slot.key == nullptr || !(slot.key->sharesStorageWith(event.deviceKey) || *slot.key == event.deviceKey)) {
      auto it = devices.find(event.deviceKey.view());
      if (it == devices.end()) it = devices.emplace(event.deviceKey, Device{}).first;
      slot = {&it->first, &it->second};
    }
    if (!event.deviceKey.sharesStorageWith(*slot.key)) {
      spare[0] = std::move(event.deviceKey);
      event.deviceKey = *slot.key;
    }
    Device& device = *slot.device;
    if (device.last < timestamp) device.last = timestamp;
    share(event.deviceLabel, device.label, spare[1]);
    share(event.origin, device.origin, spare[2]);
    if (event.statusText) share(*event.statusText, device.statusText, spare[3]);
  }

  std::shared_ptr<const PayloadPolicy> currentPolicy() const {
    std::lock_guard lock(policyMutex);
    return policy;
  }

  // Takes a waiter out of the list; null when it is no longer there.
  capture_detail::WaiterPointer unlist(WaitID id) {
    capture_detail::WaiterPointer w;
    std::lock_guard lock(mutex);
    auto it = waiters.find(id);
    if (it == waiters.end()) return w;
    w = std::move(it->second);
    waiters.erase(it);
    waiterHint.store(waiters.size(), std::memory_order_relaxed);
    return w;
  }

  // Ends a waiter with an outcome that does not come from its predicate (the
  // time-out, a cancellation, a refused time-out); false when it had been
  // settled already.
  bool end(WaitID id, std::exception_ptr failure = nullptr) {
    const capture_detail::WaiterPointer w = unlist(id);
    if (!w) return false;
    bool ready = false;
    capture_detail::Resume r;
    if (!capture_detail::settle(*w, nullptr, std::move(failure), ready, r)) return false;
    if (ready) capture_detail::resume(r);
    return true;
  }

  // Outside every lock: tests one transfer against a waiter noted when the
  // transfer was accepted.
  void offer(const capture_detail::WaiterPointer& w, const TransferPointer& event) {
    {
      std::lock_guard lock(w->mutex);
      if (w->settled) return;
      ++w->testing;
    }
    bool match = false;
    std::exception_ptr failure;
    try {
      match = w->predicate(*event);
    } catch (...) {
      failure = std::current_exception();
    }
    bool settledHere = false;
    bool ready = false;
    capture_detail::Resume r;
    {
      std::lock_guard lock(w->mutex);
      --w->testing;
      if ((match || failure) && !w->settled) {
        w->settled = true;
        w->event = match && !failure ? event : nullptr;
        w->failure = failure;
        settledHere = true;
      }
      ready = capture_detail::readyToResume(*w, r);
    }
    if (settledHere) unlist(w->id);
    if (ready) capture_detail::resume(r);
  }

  void accept(std::shared_ptr<TransferEvent> event) {
    const std::size_t hash = TextHash{}(event->deviceKey);
    // Waiters get their own copy, made outside the lock: the queued transfer
    // is numbered by the store once drained, and must not change under them.
    TransferPointer forWaiters;
    std::vector<capture_detail::WaiterPointer> candidates;
    if (waiterHint.load(std::memory_order_relaxed) != 0) {
      forWaiters = std::make_shared<const TransferEvent>(*event);
      candidates.reserve(waiterHint.load(std::memory_order_relaxed));
    }
    std::shared_ptr<TransferEvent> dropped;  // released after the lock
    std::array<SharedText, 4> spare;          // the same
    bool first = false;                       // the pipeline was empty
    for (;;) {
      {
        SpinThenLock lock(mutex);
        const double timestamp = event->timestamp;
        if (static_cast<std::int64_t>(pending.size()) >= pendingLimit) {
          addDrop(timestamp, 1);
          dropped = std::move(event);
          break;
        }
        for (const auto& [id, w] : waiters) {
          if (w->after <= timestamp) candidates.push_back(w);
        }
        if (candidates.empty() || forWaiters) {
          touchDevice(*event, hash, timestamp, spare);
          ++countBySource[capture_detail::sourceKinds.position(event->source)];
          first = empty();
          pending.push_back({timestamp, std::move(event)});
          pendingSize.store(pending.size(), std::memory_order_relaxed);
          break;
        }
        // A waiter came meanwhile: copy for it, then try again.
      }
      // Outside the lock: letting go of a waiter may destroy its predicate.
      candidates.clear();
      forWaiters = std::make_shared<const TransferEvent>(*event);
    }
    for (const auto& w : candidates) offer(w, forWaiters);
    if (first) arrived();
  }
};

// --- CapturePipeline -------------------------------------------------------

namespace {

// Held by a waiter's time-out task: ends the waiter with nothing when the
// task goes, whether it ran or its executor discarded it unrun.
struct TimeoutTicket {
  std::weak_ptr<CapturePipeline::Core> core;
  CapturePipeline::WaitID id;
  TimeoutTicket(std::weak_ptr<CapturePipeline::Core> c, CapturePipeline::WaitID i) : core(std::move(c)), id(i) {}
  TimeoutTicket(const TimeoutTicket&) = delete;
  TimeoutTicket& operator=(const TimeoutTicket&) = delete;
  ~TimeoutTicket() {
    if (auto c = core.lock()) c->end(id);
  }
};

std::shared_ptr<Executor> required(std::shared_ptr<Executor> executor) {
  if (!executor) throw std::invalid_argument("A capture pipeline needs an executor for its time-outs.");
  return executor;
}

}  // namespace

CapturePipeline::CapturePipeline(CaptureClock clock, double reorderWindow, std::int64_t pendingLimit,
                                 std::shared_ptr<Executor> timeouts)
    : core_(std::make_shared<Core>(std::move(clock), reorderWindow, pendingLimit, required(std::move(timeouts)))) {
  // Address space for the whole limit (up to a million transfers); pages are
  // mapped only as transfers arrive, and never moved by a regrowth.
  core_->pending.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(pendingLimit, 0, 1 << 20)));
}

CapturePipeline::~CapturePipeline() {
  std::unordered_map<WaitID, capture_detail::WaiterPointer> left;
  {
    std::lock_guard lock(core_->mutex);
    left.swap(core_->waiters);
    core_->waiterHint.store(0, std::memory_order_relaxed);
  }
  for (auto& [id, w] : left) {
    bool ready = false;
    capture_detail::Resume r;
    if (capture_detail::settle(*w, nullptr, nullptr, ready, r) && ready) capture_detail::resume(r);
  }
}

const CaptureClock& CapturePipeline::clock() const { return core_->clock; }
double CapturePipeline::reorderWindow() const { return core_->reorderWindow; }
std::int64_t CapturePipeline::pendingLimit() const { return core_->pendingLimit; }

PayloadPolicy CapturePipeline::policy() const { return *core_->currentPolicy(); }

void CapturePipeline::setPolicy(PayloadPolicy policy) {
  auto next = std::make_shared<const PayloadPolicy>(std::move(policy));
  const bool withholds = !next->withheld.empty();
  {
    std::lock_guard lock(core_->policyMutex);
    std::swap(core_->policy, next);
    core_->policyWithholds.store(withholds, std::memory_order_release);
  }
  // The old policy is destroyed here, after the lock (unless a submitter
  // still holds it).
}

void CapturePipeline::submit(TransferEvent event) {
  if (!std::isfinite(event.timestamp)) event.timestamp = core_->clock.now();
  if (core_->policyWithholds.load(std::memory_order_acquire)) core_->currentPolicy()->apply(event);
  core_->accept(std::make_shared<TransferEvent>(std::move(event)));
}

void CapturePipeline::recordDrop(std::int64_t count, double at) {
  if (count <= 0) return;
  if (!std::isfinite(at)) at = core_->clock.now();
  bool first = false;
  {
    std::lock_guard lock(core_->mutex);
    first = core_->empty();
    core_->addDrop(at, count);
  }
  if (first) core_->arrived();
}

DrainResult CapturePipeline::drain(bool flush) {
  DrainResult result;
  drain(flush, result);
  return result;
}

void CapturePipeline::drain(bool flush, DrainResult& result) {
  Core& c = *core_;
  result.events.clear();
  result.drops.clear();
  const double cutoff =
      flush ? std::numeric_limits<double>::infinity() : c.clock.now() - c.reorderWindow;
  std::lock_guard drainLock(c.drainMutex);
  auto& released = c.scratch.released;
  // Room for everything pending now and a little more, made outside the lock.
  const std::size_t room = c.pendingSize.load(std::memory_order_relaxed) + 1024;
  if (released.size() < room) released.resize(room);
  std::size_t n = 0;
  {
    std::lock_guard lock(c.mutex);
    const auto start = std::chrono::steady_clock::now();
    std::size_t kept = 0;
    for (auto& p : c.pending) {
      if (p.timestamp <= cutoff) {
        if (n == released.size()) released.emplace_back();
        released[n++] = std::move(p);
      } else {
        if (&c.pending[kept] != &p) c.pending[kept] = std::move(p);
        ++kept;
      }
    }
    c.pending.erase(c.pending.begin() + static_cast<std::ptrdiff_t>(kept), c.pending.end());
    result.drops.swap(c.drops);
    c.pendingSize.store(c.pending.size(), std::memory_order_relaxed);
    c.lastDrainLockHoldNanos.store(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count(),
        std::memory_order_relaxed);
  }
  appendSorted(c.scratch, n, result.events);
}

std::optional<double> CapturePipeline::lastEventTime(std::string_view deviceKey) const {
  std::lock_guard lock(core_->mutex);
  auto it = core_->devices.find(deviceKey);
  if (it == core_->devices.end()) return std::nullopt;
  return it->second.last;
}

std::int64_t CapturePipeline::eventCount(CaptureSourceKind source) const {
  const std::size_t position = capture_detail::sourceKinds.position(source);
  std::lock_guard lock(core_->mutex);
  return core_->countBySource[position];
}

CapturePipeline::WaitID CapturePipeline::waitForEvent(double after, double timeout, Predicate where,
                                                      Completion done) {
  const WaitID id = core_->nextWaitID.fetch_add(1, std::memory_order_relaxed);
  auto w = std::make_shared<capture_detail::Waiter>(id, after, std::move(where), std::move(done));
  {
    std::lock_guard lock(core_->mutex);
    core_->waiters.emplace(id, std::move(w));
    core_->waiterHint.store(core_->waiters.size(), std::memory_order_relaxed);
  }
  constexpr double neverSeconds = 1e9;
  if (!(timeout < neverSeconds) && !std::isnan(timeout)) return id;  // no time-out
  std::chrono::nanoseconds delay(0);
  if (timeout > 0) delay = std::chrono::nanoseconds(static_cast<std::int64_t>(timeout * 1e9));
  // Kept here too until the executor has answered, so that a failure to
  // post reaches the waiter before the ticket can end it with nothing.
  std::shared_ptr<TimeoutTicket> ticket;
  bool taken = false;
  try {
    ticket = std::make_shared<TimeoutTicket>(core_, id);
    // Running the task lets its share of the ticket go.
    taken = core_->timeouts->postAfter(delay, [share = ticket]() mutable { share.reset(); });
  } catch (...) {
    core_->end(id, std::current_exception());
    return id;
  }
  // Refused (the executor has stopped): resumed with nothing, at once.
  if (!taken) core_->end(id);
  return id;
}

std::future<TransferPointer> CapturePipeline::waitForEvent(double after, double timeout, Predicate where) {
  auto promise = std::make_shared<std::promise<TransferPointer>>();
  auto future = promise->get_future();
  waitForEvent(after, timeout, std::move(where), [promise](TransferPointer event, std::exception_ptr failure) {
    if (failure) {
      promise->set_exception(failure);
    } else {
      promise->set_value(std::move(event));
    }
  });
  return future;
}

bool CapturePipeline::cancelWait(WaitID id) { return core_->end(id); }

std::size_t CapturePipeline::pendingCount() const {
  std::lock_guard lock(core_->mutex);
  return core_->pending.size();
}

bool CapturePipeline::hasPending() const {
  std::lock_guard lock(core_->mutex);
  return !core_->empty();
}

void CapturePipeline::setArrivalHandler(std::function<void()> handler) {
  auto next = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
  std::lock_guard lock(core_->arrivalMutex);
  std::swap(core_->arrival, next);
}

std::size_t CapturePipeline::waiterCount() const {
  std::lock_guard lock(core_->mutex);
  return core_->waiters.size();
}

std::chrono::nanoseconds CapturePipeline::lastDrainLockHold() const {
  return std::chrono::nanoseconds(core_->lastDrainLockHoldNanos.load(std::memory_order_relaxed));
}

}  // namespace pollwick
