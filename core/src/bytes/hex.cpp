#include "pollwick/core/bytes/hex.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace pollwick::Hex {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

void appendByte(std::string& out, std::uint8_t b) {
  out.push_back(kDigits[b >> 4]);
  out.push_back(kDigits[b & 0x0F]);
}

}  // namespace

std::string string(ByteSpan bytes, std::string_view separator) {
  std::string out;
  if (bytes.empty()) return out;
  out.reserve(bytes.size() * (2 + separator.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.append(separator);
    appendByte(out, bytes[i]);
  }
  return out;
}

std::string cArrayText(ByteSpan bytes) {
  std::string out;
  out.reserve(bytes.size() * 6);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.append(", ");
    out.append("0x");
    appendByte(out, bytes[i]);
  }
  return out;
}

std::string prefixed(std::uint64_t value, int digits) {
  return fmt::format("0x{:0{}X}", value, std::max(digits, 0));
}

std::optional<Bytes> parse(std::string_view text) {
  // Prefixes become separators, then every separator goes.
  std::string compact;
  compact.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      ++i;  // "0x" / "0X" read as a space, which is then removed
      continue;
    }
    switch (c) {
      case ' ': case ',': case ';': case '\n': case '\r': case '\t': case ':': case '-':
        continue;
      default:
        compact.push_back(c);
    }
  }
  if (compact.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(compact.size() / 2);
  for (std::size_t i = 0; i < compact.size(); i += 2) {
    const int hi = digitValue(compact[i]);
    const int lo = digitValue(compact[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string dump(ByteSpan bytes, int bytesPerLine) {
  const std::size_t width = static_cast<std::size_t>(std::max(bytesPerLine, 1));
  std::string out;
  for (std::size_t offset = 0; offset < bytes.size(); offset += width) {
    if (offset != 0) out.push_back('\n');
    const std::size_t n = std::min(width, bytes.size() - offset);
    out.append(fmt::format("{:08X}  ", offset));
    const std::size_t hexStart = out.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (i != 0) out.push_back(' ');
      appendByte(out, bytes[offset + i]);
    }
    out.append(3 * width - 1 - (out.size() - hexStart), ' ');
    out.append("  ");
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t b = bytes[offset + i];
      out.push_back(b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.');
    }
  }
  return out;
}

}  // namespace pollwick::Hex
