#include "pollwick/core/bytes/byte_pattern.hpp"

#include <cstring>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/hasher.hpp"

namespace pollwick {
namespace {

bool isSeparator(char c) { return c == ' ' || c == ',' || c == '\n' || c == '\t'; }

// Appends the token's elements; false when the token is malformed.
bool appendToken(std::string_view token, std::vector<std::optional<std::uint8_t>>& elements) {
  if (token.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < token.size(); i += 2) {
    const char a = token[i];
    const char b = token[i + 1];
    if (a == '?' && b == '?') {
      elements.emplace_back(std::nullopt);
      continue;
    }
    const int hi = Hex::digitValue(a);
    const int lo = Hex::digitValue(b);
    if (hi < 0 || lo < 0) return false;
    elements.emplace_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return true;
}

}  // namespace

std::optional<BytePattern> BytePattern::parse(std::string_view text) {
  BytePattern pattern;
  std::size_t tokenStart = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !isSeparator(text[i])) continue;
    if (!appendToken(text.substr(tokenStart, i - tokenStart), pattern.elements)) return std::nullopt;
    tokenStart = i + 1;
  }
  if (pattern.elements.empty()) return std::nullopt;
  return pattern;
}

BytePattern BytePattern::fromText(std::string_view text) {
  BytePattern pattern;
  pattern.elements.reserve(text.size());
  for (const char c : text) pattern.elements.emplace_back(static_cast<std::uint8_t>(c));
  return pattern;
}

std::vector<std::int64_t> BytePattern::offsets(ByteSpan bytes, std::int64_t limit) const {
  std::vector<std::int64_t> found;
  const std::size_t length = elements.size();
  if (length == 0 || length > bytes.size() || limit <= 0) return found;
  const std::size_t lastStart = bytes.size() - length;  // starts run 0 ... lastStart
  const auto wanted = static_cast<std::uint64_t>(limit);

  std::size_t anchor = 0;  // the first present element
  while (anchor < length && !elements[anchor]) ++anchor;

  if (anchor == length) {
    // Only wildcards: every start matches.
    for (std::size_t s = 0; s <= lastStart && found.size() < wanted; ++s) {
      found.push_back(static_cast<std::int64_t>(s));
    }
    return found;
  }

  const std::uint8_t anchorByte = *elements[anchor];
  const std::uint8_t* const data = bytes.data();
  // The anchor byte of start s sits at s + anchor; scan those positions only.
  const std::uint8_t* p = data + anchor;
  const std::uint8_t* const end = data + anchor + lastStart + 1;
  while (p < end) {
    const auto* hit = static_cast<const std::uint8_t*>(std::memchr(p, anchorByte, static_cast<std::size_t>(end - p)));
    if (hit == nullptr) break;
    const std::uint8_t* const start = hit - anchor;
    bool match = true;
    for (std::size_t i = anchor + 1; i < length; ++i) {
      const auto& e = elements[i];
      if (e && *e != start[i]) {
        match = false;
        break;
      }
    }
    if (match) {
      found.push_back(static_cast<std::int64_t>(start - data));
      if (found.size() >= wanted) break;
    }
    p = hit + 1;
  }
  return found;
}

std::size_t hashValue(const BytePattern& pattern) {
  Hasher h;
  h.add(pattern.elements.size());
  for (const auto& e : pattern.elements) h.add(e ? *e : 256u);  // 256: a wildcard
  return h.value();
}

}  // namespace pollwick
