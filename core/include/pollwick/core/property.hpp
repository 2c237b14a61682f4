#pragma once

// An observable field of an application model: the value and the signal
// that tells its observers it changed. Main-thread only, like the models.

#include <functional>
#include <utility>

#include "pollwick/core/signal.hpp"

namespace pollwick {

template <class T>
class Property final : public ChangeSource {
 public:
  Property() = default;
  explicit Property(T initial) : value_(std::move(initial)) {}
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;

  const T& get() const { return value_; }
  const T& operator()() const { return value_; }

  // Stores `value` and notifies when it differs from the stored one; answers
  // whether it did.
  bool set(T value) {
    if (value_ == value) return false;
    value_ = std::move(value);
    changed_.emit(value_);
    return true;
  }
  // Stores `value` and notifies even when it is the same (for fields whose
  // observers must hear every assignment).
  void setAlways(T value) {
    value_ = std::move(value);
    changed_.emit(value_);
  }
  // Changes the value in place and notifies when it then differs from what
  // it was; answers whether it did.
  template <class F>
  bool update(F&& change) {
    T next = value_;
    std::forward<F>(change)(next);
    return set(std::move(next));
  }

  // Changes the value in place and notifies without comparing: for large
  // values whose every change is one (a list that grows line by line).
  template <class F>
  void mutate(F&& change) {
    std::forward<F>(change)(value_);
    changed_.emit(value_);
  }
  // The observer hears the new value after each notifying change.
  [[nodiscard]] Connection observe(std::function<void(const T&)> observer) const {
    return changed_.connect(std::move(observer));
  }
  [[nodiscard]] Connection connectChange(std::function<void()> observer) const override {
    return changed_.connectChange(std::move(observer));
  }
  const Signal<T>& changed() const { return changed_; }

 private:
  T value_{};
  Signal<T> changed_;
};

}  // namespace pollwick
