#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick::Hex {

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each byte as "%02X", joined with `separator`.
std::string string(ByteSpan bytes, std::string_view separator);
// Each byte as "0x%02X", joined with ", " (the body of a C array initialiser).
std::string cArrayText(ByteSpan bytes);
// "0x" and the value in upper-case hex, left-padded with zeros to at least
// `digits` digits; a longer number is not cut.
std::string prefixed(std::uint64_t value, int digits);
// Hex typed or pasted by a user ("0x12, 0xab:CD-ef"); nothing when malformed.
std::optional<Bytes> parse(std::string_view text);
// A classic hex dump, `bytesPerLine` bytes a line (a value below 1 counts as 1).
std::string dump(ByteSpan bytes, int bytesPerLine);

}  // namespace pollwick::Hex
