#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/core/saturating.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "pollwick/capture/stream_metrics.hpp"

namespace pollwick {

namespace {

// Runs the time-outs of pipelines that were given no executor of their own.
std::shared_ptr<Executor> sharedTimeoutExecutor() {
  static const std::shared_ptr<Executor> executor = SerialExecutor::create();
  return executor;
}

struct Pending {
  double timestamp;
  std::shared_ptr<TransferEvent> event;
};

struct Waiter {
  CapturePipeline::WaitID id;
  double after;
  CapturePipeline::Predicate predicate;
  CapturePipeline::Completion done;
};

struct Resume {
  CapturePipeline::Completion done;
  TransferPointer event;
  std::exception_ptr failure;
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

constexpr std::size_t sourceKinds = 5;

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

// Completions must not throw: an exception escaping one ends the program.
void resume(Resume& r) noexcept {
  if (r.done) r.done(std::move(r.event), r.failure);
}

// Orders doubles as unsigned integers; -0.0 and 0.0 get the same key.
std::uint64_t sortKey(double t) {
  const auto bits = std::bit_cast<std::uint64_t>(t + 0.0);
  return (bits >> 63) != 0 ? ~bits : bits ^ (std::uint64_t{1} << 63);
}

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

// Appends released[0 ..< n) to `out` in a stable order by timestamp, leaving
// the slots null. Batches are usually sorted already or nearly so; larger
// unsorted ones take a stable LSD radix sort on the timestamps' bits,
// skipping the byte positions that every key shares.
void appendSorted(DrainScratch& scratch, std::size_t n, std::vector<std::shared_ptr<TransferEvent>>& out) {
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
                     [](const Pending& x, const Pending& y) { return x.timestamp < y.timestamp; });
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
  std::vector<Pending> pending;
  std::vector<DropRecord> drops;
  PayloadPolicy policy;
  std::unordered_map<std::string, double, StringHash, std::equal_to<>> lastByDevice;
  // Recently used entries of `lastByDevice`, by the key's hash.
  struct DeviceSlot {
    const std::string* key = nullptr;  // inside `lastByDevice`
    double* last = nullptr;
  };
  std::array<DeviceSlot, 16> deviceSlots{};
  std::array<std::int64_t, sourceKinds> countBySource{};
  std::vector<Waiter> waiters;
  WaitID nextWaitID = 1;

  // Serialises drains; guards `scratch`.
  std::mutex drainMutex;
  DrainScratch scratch;

  // Read without the lock.
  std::atomic<std::size_t> pendingSize{0};
  std::atomic<std::int64_t> lastDrainLockHoldNanos{0};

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

  // With the lock held; `hash` is the key's, computed before locking.
  void touchDevice(const std::string& key, std::size_t hash, double timestamp) {
    DeviceSlot& slot = deviceSlots[hash & (deviceSlots.size() - 1)];
    if (slot.key == nullptr || *slot.key != key) {
      auto it = lastByDevice.find(std::string_view(key));
      if (it == lastByDevice.end()) it = lastByDevice.emplace(key, 0.0).first;
      slot = {&it->first, &it->second};
    }
    if (*slot.last < timestamp) *slot.last = timestamp;
  }

  // With the lock held: tries every waiter on an accepted transfer.
  void offer(const TransferEvent& event, std::vector<Resume>& resumed) {
    TransferPointer shared;
    for (std::size_t i = 0; i < waiters.size();) {
      Waiter& w = waiters[i];
      if (w.after <= event.timestamp) {
        bool match = false;
        std::exception_ptr failure;
        try {
          match = w.predicate(event);
        } catch (...) {
          failure = std::current_exception();
        }
        if (match || failure) {
          // The waiter gets its own copy: the queued transfer is numbered by
          // the store once drained, and must not change under the waiter.
          if (match && !shared) shared = std::make_shared<const TransferEvent>(event);
          resumed.push_back({std::move(w.done), match ? shared : nullptr, failure});
          if (i + 1 != waiters.size()) w = std::move(waiters.back());
          waiters.pop_back();
          continue;
        }
      }
      ++i;
    }
  }

  void accept(std::shared_ptr<TransferEvent> event) {
    std::shared_ptr<TransferEvent> dropped;  // released after the lock
    std::vector<Resume> resumed;
    const std::size_t hash = StringHash{}(event->deviceKey);
    {
      SpinThenLock lock(mutex);
      policy.apply(*event);
      const double timestamp = event->timestamp;
      if (static_cast<std::int64_t>(pending.size()) >= pendingLimit) {
        addDrop(timestamp, 1);
        dropped = std::move(event);
      } else {
        touchDevice(event->deviceKey, hash, timestamp);
        const auto source = static_cast<std::size_t>(event->source);
        if (source < sourceKinds) ++countBySource[source];
        pending.push_back({timestamp, std::move(event)});
        pendingSize.store(pending.size(), std::memory_order_relaxed);
        if (!waiters.empty()) offer(*pending.back().event, resumed);
      }
    }
    for (auto& r : resumed) resume(r);
  }

  // Removes a waiter; false when it is no longer registered.
  bool take(WaitID id, Resume& out) {
    std::lock_guard lock(mutex);
    for (auto& w : waiters) {
      if (w.id == id) {
        out.done = std::move(w.done);
        if (&w != &waiters.back()) w = std::move(waiters.back());
        waiters.pop_back();
        return true;
      }
    }
    return false;
  }

  bool end(WaitID id) {
    Resume r;
    if (!take(id, r)) return false;
    resume(r);
    return true;
  }
};

// --- CapturePipeline -------------------------------------------------------

CapturePipeline::CapturePipeline(CaptureClock clock, double reorderWindow, std::int64_t pendingLimit,
                                 std::shared_ptr<Executor> timeouts)
    : core_(std::make_shared<Core>(std::move(clock), reorderWindow, pendingLimit,
                                   timeouts ? std::move(timeouts) : sharedTimeoutExecutor())) {
  // Address space for the whole limit (up to a million transfers); pages are
  // mapped only as transfers arrive, and never moved by a regrowth.
  core_->pending.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(pendingLimit, 0, 1 << 20)));
}

CapturePipeline::~CapturePipeline() {
  std::vector<Waiter> left;
  {
    std::lock_guard lock(core_->mutex);
    left.swap(core_->waiters);
  }
  for (auto& w : left) {
    Resume r{std::move(w.done), nullptr, nullptr};
    resume(r);
  }
}

const CaptureClock& CapturePipeline::clock() const { return core_->clock; }
double CapturePipeline::reorderWindow() const { return core_->reorderWindow; }
std::int64_t CapturePipeline::pendingLimit() const { return core_->pendingLimit; }

PayloadPolicy CapturePipeline::policy() const {
  std::lock_guard lock(core_->mutex);
  return core_->policy;
}

void CapturePipeline::setPolicy(PayloadPolicy policy) {
  {
    std::lock_guard lock(core_->mutex);
    std::swap(core_->policy, policy);
  }
  // The old policy is destroyed here, after the lock.
}

void CapturePipeline::submit(TransferEvent event) {
  if (!std::isfinite(event.timestamp)) event.timestamp = core_->clock.now();
  core_->accept(std::make_shared<TransferEvent>(std::move(event)));
}

void CapturePipeline::recordDrop(std::int64_t count, double at) {
  if (count <= 0) return;
  if (!std::isfinite(at)) at = core_->clock.now();
  std::lock_guard lock(core_->mutex);
  core_->addDrop(at, count);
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
  auto it = core_->lastByDevice.find(deviceKey);
  if (it == core_->lastByDevice.end()) return std::nullopt;
  return it->second;
}

std::int64_t CapturePipeline::eventCount(CaptureSourceKind source) const {
  const auto index = static_cast<std::size_t>(source);
  if (index >= sourceKinds) return 0;
  std::lock_guard lock(core_->mutex);
  return core_->countBySource[index];
}

CapturePipeline::WaitID CapturePipeline::waitForEvent(double after, double timeout, Predicate where,
                                                      Completion done) {
  WaitID id = 0;
  {
    std::lock_guard lock(core_->mutex);
    id = core_->nextWaitID++;
    core_->waiters.push_back({id, after, std::move(where), std::move(done)});
  }
  constexpr double neverSeconds = 1e9;
  if (!(timeout < neverSeconds)) {
    if (!std::isnan(timeout)) return id;  // no time-out
  }
  std::chrono::nanoseconds delay(0);
  if (timeout > 0) delay = std::chrono::nanoseconds(static_cast<std::int64_t>(timeout * 1e9));
  std::weak_ptr<Core> weak = core_;
  try {
    core_->timeouts->postAfter(delay, [weak, id] {
      if (auto core = weak.lock()) core->end(id);
    });
  } catch (...) {
    Resume r;
    if (core_->take(id, r)) throw;  // never registered for a time-out: undo
    // Already resumed by a transfer: the registration stands as completed.
  }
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

std::size_t CapturePipeline::waiterCount() const {
  std::lock_guard lock(core_->mutex);
  return core_->waiters.size();
}

std::chrono::nanoseconds CapturePipeline::lastDrainLockHold() const {
  return std::chrono::nanoseconds(core_->lastDrainLockHoldNanos.load(std::memory_order_relaxed));
}

}  // namespace pollwick
