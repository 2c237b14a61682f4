#include "pollwick/core/utf8.hpp"
#include "pollwick/core/white_space.hpp"

#include <cstddef>
#include <cstdint>

#include <unicode/uchar.h>

namespace pollwick {

namespace {

// Length of the well-formed sequence at `i`, or 0 when none starts there;
// `subpart` then holds the length of the maximal subpart to replace (at
// least 1).
std::size_t sequenceAt(std::string_view s, std::size_t i, std::size_t& subpart) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b = byte(i);
  subpart = 1;
  if (b < 0x80) return 1;
  std::size_t length;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  const std::size_t n = s.size();
  if (i + 1 >= n || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (i + k >= n || byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
      subpart = k;
      return 0;
    }
  }
  return length;
}

// True when a well-formed sequence of `length` bytes at `i` is white space.
bool isWhiteSpaceAt(std::string_view text, std::size_t i, std::size_t length) {
  if (length == 0) return false;
  auto c = static_cast<UChar32>(static_cast<std::uint8_t>(text[i]));
  if (length > 1) {
    c &= (1 << (7 - length)) - 1;
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
  }
  return u_isUWhiteSpace(c) != 0;
}

}  // namespace

bool isValidUTF8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t subpart = 0;
    const std::size_t length = sequenceAt(text, i, subpart);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string validUTF8(std::string_view text) {
  if (isValidUTF8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t subpart = 0;
    const std::size_t length = sequenceAt(text, i, subpart);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      i += subpart;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

bool isBlankText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t subpart = 0;
    const std::size_t length = sequenceAt(text, i, subpart);
    if (!isWhiteSpaceAt(text, i, length)) return false;
    i += length;
  }
  return true;
}

std::string trimmedWhiteSpace(std::string_view text) {
  std::size_t start = text.size();
  std::size_t end = 0;  // after the last sequence that is not white space
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t subpart = 0;
    const std::size_t length = sequenceAt(text, i, subpart);
    const std::size_t step = length == 0 ? subpart : length;
    if (!isWhiteSpaceAt(text, i, length)) {
      if (start == text.size()) start = i;
      end = i + step;
    }
    i += step;
  }
  if (start >= end) return {};
  return std::string(text.substr(start, end - start));
}

}  // namespace pollwick
