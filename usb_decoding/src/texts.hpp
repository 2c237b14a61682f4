#pragma once

// Fast makers of the texts decoders put into fields: hex and decimal numbers
// and {fmt} texts built straight into a DescriptorText (inline when short,
// one exact heap block otherwise), and tables of texts made once per byte
// value. Shared by every decoder of this library.

#include <array>
#include <iterator>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pollwick/usb_decoding/cdc.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"
#include "pollwick/usb_decoding/descriptor_text.hpp"

namespace pollwick::usb_decoding_detail {

// Appends "0x" and the value in upper-case hex, with at least `digits`
// digits (the same text as Hex::prefixed).
inline void appendHex(fmt::memory_buffer& out, std::uint64_t value, int digits) {
  constexpr char hexDigits[] = "0123456789ABCDEF";
  char reversed[16];
  int n = 0;
  do {
    reversed[n++] = hexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  out.push_back('0');
  out.push_back('x');
  for (int i = n; i < digits; ++i) out.push_back('0');
  while (n > 0) out.push_back(reversed[--n]);
}

inline void append(fmt::memory_buffer& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

inline DescriptorText textOf(const fmt::memory_buffer& out) {
  return DescriptorText(std::string_view(out.data(), out.size()));
}

// Appends the value in decimal.
inline void appendDecimal(fmt::memory_buffer& out, std::uint64_t value) {
  char text[20];
  char* end = text + sizeof text;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(p, end);
}

// The same as a text.
inline DescriptorText hexText(std::uint64_t value, int digits) {
  if (digits > 16) {
    fmt::memory_buffer out;
    appendHex(out, value, digits);
    return textOf(out);
  }
  constexpr char hexDigits[] = "0123456789ABCDEF";
  char text[18];
  int n = 0;
  for (std::uint64_t v = value; v != 0; v >>= 4) ++n;
  if (n < digits) n = digits;
  if (n == 0) n = 1;
  if (n > 16) n = 16;  // never true; says so to g++ 12, which otherwise warns of an overread at -O3
  text[0] = '0';
  text[1] = 'x';
  for (int i = n + 1; i >= 2; --i, value >>= 4) text[i] = hexDigits[value & 0xF];
  return DescriptorText(std::string_view(text, static_cast<std::size_t>(n) + 2));
}

inline DescriptorText decimalText(std::uint64_t value) {
  char text[20];
  char* end = text + sizeof text;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return DescriptorText(std::string_view(p, static_cast<std::size_t>(end - p)));
}

// "UInt8", "UInt16 LE", "UInt32 LE" (DescriptorBuilder::dataTypeForSize).
inline DescriptorText dataTypeForSize(std::int64_t size) {
  switch (size) {
    case 1: return "UInt8";
    case 2: return "UInt16 LE";
    case 4: return "UInt32 LE";
    default: return DescriptorBuilder::dataTypeForSize(size);
  }
}

// fmt::format into a DescriptorText.
template <class... Args>
DescriptorText formatText(fmt::format_string<Args...> format, Args&&... args) {
  fmt::memory_buffer out;
  fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
  return textOf(out);
}

// Texts made from a byte value, made for all 256 values on first use and
// kept for the life of the program, so every field showing one refers to
// it. Create with `make` once, as a function-local static.
class ByteTextTable {
 public:
  template <class Make>
  static const ByteTextTable& make(Make&& text) {
    // Never freed: texts refer to it until the very end.
    auto* table = new ByteTextTable;
    for (unsigned v = 0; v < 256; ++v) table->texts_[v] = std::string(text(static_cast<std::uint8_t>(v)));
    return *table;
  }

  DescriptorText operator[](std::uint8_t value) const { return DescriptorText::fixed(texts_[value]); }

 private:
  ByteTextTable() = default;
  std::array<std::string, 256> texts_;
};

// Appends DescriptorParser::interfaceLabel of `codes`; false (and nothing
// appended) when there is none.
bool appendInterfaceLabel(fmt::memory_buffer& out, const DescriptorParser::InterfaceCodes& codes);

// USBCodes::className as a text kept for the life of the program.
DescriptorText classNameText(std::uint8_t code);
// USBCodes::descriptorTypeName, the same way.
DescriptorText descriptorTypeNameText(std::uint8_t type);

}  // namespace pollwick::usb_decoding_detail
