#include "pollwick/core/base64.hpp"
#include "pollwick/core/byte_count_text.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace pollwick::Base64 {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t padding = -2;
constexpr std::int8_t outside = -1;

// Each byte's six-bit value, `padding` for "=", `outside` for the rest.
constexpr std::array<std::int8_t, 256> values = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(outside);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  table[static_cast<unsigned char>('=')] = padding;
  return table;
}();

std::int8_t valueOf(char c) { return values[static_cast<unsigned char>(c)]; }

}  // namespace

std::string Base64Error::reason() const {
  switch (kind) {
    case Kind::badCharacter: return fmt::format("the character at offset {} is outside the Base64 alphabet", offset);
    case Kind::badLength: return fmt::format("its length, {}, is not a multiple of 4", countedText(offset, "character", "characters"));
    case Kind::badPadding: return fmt::format("the padding “=” at offset {} is misplaced", offset);
    case Kind::nonZeroBits:
      return fmt::format("the character at offset {} carries bits beyond the end of the data", offset);
  }
  return "it is damaged";
}

std::string Base64Error::message() const { return fmt::format("The text isn't valid Base64: {}.", reason()); }

std::string encode(ByteSpan data) {
  std::string text;
  text.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; data.size() - i >= 3; i += 3) {
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    text.push_back(alphabet[(group >> 18) & 0x3F]);
    text.push_back(alphabet[(group >> 12) & 0x3F]);
    text.push_back(alphabet[(group >> 6) & 0x3F]);
    text.push_back(alphabet[group & 0x3F]);
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (rest == 2 ? std::uint32_t{data[i + 1]} << 8 : 0);
    text.push_back(alphabet[(group >> 18) & 0x3F]);
    text.push_back(alphabet[(group >> 12) & 0x3F]);
    text.push_back(rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=');
    text.push_back('=');
  }
  return text;
}

Bytes decode(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (valueOf(text[i]) == outside) fail(Base64Error{Base64Error::Kind::badCharacter, i});
  }
  const std::size_t n = text.size();
  if (n % 4 != 0) fail(Base64Error{Base64Error::Kind::badLength, n});

  // Padding: only the last one or two characters, and only at the end.
  std::size_t dataEnd = n;
  if (const std::size_t first = text.find('='); first != std::string_view::npos) {
    if (first + 2 < n) fail(Base64Error{Base64Error::Kind::badPadding, first});
    if (first + 1 < n && text[first + 1] != '=') fail(Base64Error{Base64Error::Kind::badPadding, first});
    dataEnd = first;
  }
  const std::size_t pads = n - dataEnd;
  // The character before the padding may carry only data bits: 4 of its 6
  // after "==", 2 after "=".
  if (pads > 0) {
    const auto last = static_cast<std::uint8_t>(valueOf(text[dataEnd - 1]));
    const std::uint8_t strayBits = pads == 2 ? 0x0F : 0x03;
    if ((last & strayBits) != 0) fail(Base64Error{Base64Error::Kind::nonZeroBits, dataEnd - 1});
  }

  Bytes bytes;
  bytes.reserve(n / 4 * 3 - pads);
  std::uint32_t group = 0;
  int bits = 0;
  for (std::size_t i = 0; i < dataEnd; ++i) {
    group = (group << 6) | static_cast<std::uint32_t>(valueOf(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>((group >> bits) & 0xFF));
    }
  }
  return bytes;
}

}  // namespace pollwick::Base64
