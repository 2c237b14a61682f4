#pragma once

// Observation for the application's models, which live on one thread (the
// main thread) and are plain C++: a Signal carries events to its observers,
// and a Connection ends one observer's subscription when it is destroyed.
//
// Observers are called in the order they connected, from a copy of the list,
// so an observer may connect, disconnect (itself or another) or destroy the
// signal's owner while it runs: an observer disconnected before its turn is
// not called, and one connected during an emission first hears the next one.
// Nothing here locks; a signal and its connections stay on one thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace pollwick {

namespace signal_detail {
// One observer's place in a signal's list. The signal and the emissions under
// way hold it; the connection holds it weakly.
struct SlotBase {
  virtual ~SlotBase() = default;
  bool active = true;
  // Drops the observer (and what it captured) at once.
  virtual void release() = 0;
};
}  // namespace signal_detail

// One observer's subscription: disconnects when destroyed, moved from, or
// told to. Outliving its signal is fine.
class Connection {
 public:
  Connection() = default;
  explicit Connection(std::weak_ptr<signal_detail::SlotBase> slot) : slot_(std::move(slot)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept : slot_(std::move(other.slot_)) { other.slot_.reset(); }
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      disconnect();
      slot_ = std::move(other.slot_);
      other.slot_.reset();
    }
    return *this;
  }
  ~Connection() { disconnect(); }

  void disconnect() {
    if (auto slot = slot_.lock()) {
      slot->active = false;
      slot->release();
    }
    slot_.reset();
  }
  // Whether the observer is still called: false once disconnected or once
  // the signal is gone.
  bool connected() const {
    auto slot = slot_.lock();
    return slot && slot->active;
  }

 private:
  std::weak_ptr<signal_detail::SlotBase> slot_;
};

// Connections held together, ended together (a view keeps its observations in
// one of these).
class Connections {
 public:
  Connections() = default;
  Connections(Connections&&) noexcept = default;
  Connections& operator=(Connections&&) noexcept = default;

  void add(Connection connection) { list_.push_back(std::move(connection)); }
  Connections& operator+=(Connection connection) {
    add(std::move(connection));
    return *this;
  }
  void clear() { list_.clear(); }
  std::size_t size() const { return list_.size(); }

 private:
  std::vector<Connection> list_;
};

// Anything whose change can be observed without knowing its value's type:
// Property<T> and Signal<...> both are, so one view can refresh on several.
class ChangeSource {
 public:
  virtual ~ChangeSource() = default;
  [[nodiscard]] virtual Connection connectChange(std::function<void()> observer) const = 0;
};

template <class... Args>
class Signal final : public ChangeSource {
 public:
  using Observer = std::function<void(const Args&...)>;

  Signal() = default;
  // A signal belongs to its owner: copying or moving one would leave its
  // connections pointing at the wrong list.
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Connecting does not change what the signal carries, so observers may
  // connect to a signal they only see as const.
  [[nodiscard]] Connection connect(Observer observer) const {
    prune();
    auto slot = std::make_shared<Slot>(std::move(observer));
    slots_.push_back(slot);
    return Connection(slot);
  }
  [[nodiscard]] Connection connectChange(std::function<void()> observer) const override {
    return connect([observer = std::move(observer)](const Args&...) { observer(); });
  }

  // Calls every observer connected now, in order.
  void emit(const Args&... args) const {
    prune();
    if (slots_.empty()) return;
    const std::vector<std::shared_ptr<Slot>> called = slots_;
    for (const auto& slot : called) {
      if (!slot->active) continue;
      // The observer may disconnect itself while it runs: it is dropped only
      // once its call has returned.
      ++slot->running;
      struct Done {
        Slot& slot;
        ~Done() {
          if (--slot.running == 0 && !slot.active) slot.observer = nullptr;
        }
      } done{*slot};
      slot->observer(args...);
    }
  }
  void operator()(const Args&... args) const { emit(args...); }

  std::size_t observerCount() const {
    prune();
    return slots_.size();
  }

 private:
  struct Slot final : signal_detail::SlotBase {
    explicit Slot(Observer o) : observer(std::move(o)) {}
    void release() override {
      if (running == 0) observer = nullptr;
    }
    Observer observer;
    int running = 0;  // calls under way
  };

  void prune() const {
    std::erase_if(slots_, [](const std::shared_ptr<Slot>& s) { return !s->active; });
  }

  mutable std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace pollwick
