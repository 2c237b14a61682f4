#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick {

// What a user types into a payload search box: bytes, with wildcards that
// match any byte.
struct BytePattern {
  // A present element must equal the payload byte at its position; an absent
  // one (a wildcard) matches any byte.
  std::vector<std::optional<std::uint8_t>> elements;

  // The hex form: tokens split at spaces, commas, line feeds and tabs, each
  // token read as pairs of hex digits or "??" ("DE AD ?? EF", "dead??ef").
  // Nothing when the text is malformed or gives no element. Signs are not
  // accepted ("+F" is malformed).
  static std::optional<BytePattern> parse(std::string_view text);
  // The bytes of `text` (UTF-8), every one present.
  static BytePattern fromText(std::string_view text);

  // Start offsets of the matches in `bytes`, ascending, at most `limit` of
  // them. Matches may overlap.
  std::vector<std::int64_t> offsets(ByteSpan bytes, std::int64_t limit) const;

  bool operator==(const BytePattern&) const = default;
};

std::size_t hashValue(const BytePattern& pattern);

}  // namespace pollwick

template <>
struct std::hash<pollwick::BytePattern> {
  std::size_t operator()(const pollwick::BytePattern& p) const { return pollwick::hashValue(p); }
};
