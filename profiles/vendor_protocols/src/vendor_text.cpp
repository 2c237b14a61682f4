#include "vendor_text.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "pollwick/core/utf8.hpp"

namespace pollwick::vendor_text {

namespace {

// True when every code point of `text` satisfies `accept`; an ill-formed
// sequence never does.
template <class Predicate>
bool allCodePoints(std::string_view text, Predicate&& accept) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  if (static_cast<std::size_t>(length) != text.size()) return false;
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0 || !accept(c)) return false;
  }
  return true;
}

}  // namespace

bool longerThan(std::string_view text, std::int64_t limit) {
  if (limit < 0) return true;
  // A character has at least one byte.
  if (static_cast<std::uint64_t>(text.size()) <= static_cast<std::uint64_t>(limit)) return false;
  return firstGraphemes(text, static_cast<std::size_t>(limit)).size() < text.size();
}

bool isBlankOfSpaces(std::string_view text) {
  return allCodePoints(text, [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

}  // namespace pollwick::vendor_text
