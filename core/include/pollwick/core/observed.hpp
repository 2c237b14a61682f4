#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "pollwick/core/hasher.hpp"

namespace pollwick {

// A value that a source may or may not be able to report. A plain value (an
// integer, a float, an enumeration) is held beside a one-byte case, so an
// Observed<std::int64_t> takes 16 bytes; other types are held in an optional.
template <class T>
class Observed {
  static constexpr bool inlineValue = std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>;

 public:
  enum class Case : std::uint8_t { value, unavailable, notSupported };

  // The missing cases.
  static Observed unavailable() { return Observed(Case::unavailable); }
  static Observed notSupported() { return Observed(Case::notSupported); }

  // Unavailable.
  Observed() : value_(), case_(Case::unavailable) {}
  // A reported value.
  Observed(T value) : value_(std::move(value)), case_(Case::value) {}  // NOLINT(google-explicit-constructor)
  // A present value gives `value`, an absent one `unavailable` (never `notSupported`).
  static Observed from(std::optional<T> value) {
    return value ? Observed(std::move(*value)) : unavailable();
  }

  Case kind() const { return case_; }
  bool hasValue() const { return case_ == Case::value; }
  bool isUnavailable() const { return case_ == Case::unavailable; }
  bool isNotSupported() const { return case_ == Case::notSupported; }

  // The carried value; only valid when hasValue().
  const T& value() const {
    if constexpr (inlineValue) {
      return value_;
    } else {
      return *value_;
    }
  }
  std::optional<T> optionalValue() const {
    if (!hasValue()) return std::nullopt;
    return value();
  }
  const T* get() const { return hasValue() ? &value() : nullptr; }

  template <class F>
  auto map(F&& f) const -> Observed<std::invoke_result_t<F, const T&>> {
    using U = std::invoke_result_t<F, const T&>;
    switch (case_) {
      case Case::value: return Observed<U>(std::forward<F>(f)(value()));
      case Case::unavailable: return Observed<U>::unavailable();
      case Case::notSupported: return Observed<U>::notSupported();
    }
    return Observed<U>::unavailable();
  }

  friend bool operator==(const Observed& a, const Observed& b) {
    return a.case_ == b.case_ && (a.case_ != Case::value || a.value() == b.value());
  }

 private:
  explicit Observed(Case c) : value_(), case_(c) {}

  std::conditional_t<inlineValue, T, std::optional<T>> value_;
  Case case_;
};

// Hashing feeds the case first, then the carried value's own hash.
template <class T>
std::size_t hashValue(const Observed<T>& o) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(o.kind()));
  if (o.hasValue()) h.add(std::hash<T>{}(o.value()));
  return h.value();
}

}  // namespace pollwick

template <class T>
struct std::hash<pollwick::Observed<T>> {
  std::size_t operator()(const pollwick::Observed<T>& o) const { return pollwick::hashValue(o); }
};
