#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pollwick/core/failure.hpp"

namespace pollwick {

// The system's random source could not be read.
struct RandomSourceError {
  int code = 0;  // errno of getrandom

  // "Couldn't read the system's random source: Function not implemented."
  std::string message() const;
  bool operator==(const RandomSourceError&) const = default;
};

using RandomSourceFailure = Failure<RandomSourceError>;

// A 128-bit universally unique identifier.
struct UUID {
  std::array<std::uint8_t, 16> bytes{};

  // A version 4 UUID from the system's random source (getrandom). Throws
  // RandomSourceFailure when the source fails: a UUID made without it would
  // not be unique.
  static UUID random();
  // 36 characters with hyphens, either case; anything else gives nothing.
  static std::optional<UUID> parse(std::string_view text);
  // 36 characters with hyphens, upper case.
  std::string text() const;

  friend bool operator==(const UUID&, const UUID&) = default;
  friend auto operator<=>(const UUID&, const UUID&) = default;
};

std::size_t hashValue(const UUID& uuid);

namespace json {
class In;
// A UUID text in either case; anything else fails with dataCorrupted.
UUID readUUID(const In& in);
}  // namespace json

}  // namespace pollwick

template <>
struct std::hash<pollwick::UUID> {
  std::size_t operator()(const pollwick::UUID& u) const noexcept { return pollwick::hashValue(u); }
};
