// A search pattern typed by a user, run over a payload. The input is the
// pattern text, then optionally a NUL byte and the payload; without a NUL the
// text is searched for in itself. Every offset found must be in range, match,
// ascend, respect the limit, and agree with a plain scan.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pollwick/core/bytes/byte_pattern.hpp"

namespace {

std::vector<std::int64_t> plainScan(const pollwick::BytePattern& p, pollwick::ByteSpan bytes, std::int64_t limit) {
  std::vector<std::int64_t> out;
  const std::size_t length = p.elements.size();
  if (length == 0 || length > bytes.size() || limit <= 0) return out;
  for (std::size_t s = 0; s <= bytes.size() - length; ++s) {
    bool match = true;
    for (std::size_t i = 0; i < length && match; ++i) {
      if (p.elements[i] && *p.elements[i] != bytes[s + i]) match = false;
    }
    if (!match) continue;
    out.push_back(static_cast<std::int64_t>(s));
    if (static_cast<std::int64_t>(out.size()) == limit) break;
  }
  return out;
}

void check(const pollwick::BytePattern& p, pollwick::ByteSpan bytes, std::int64_t limit) {
  const auto found = p.offsets(bytes, limit);
  if (limit <= 0 && !found.empty()) std::abort();
  if (limit > 0 && found.size() > static_cast<std::uint64_t>(limit)) std::abort();
  for (std::size_t k = 0; k < found.size(); ++k) {
    const std::int64_t s = found[k];
    if (s < 0 || p.elements.size() > bytes.size() ||
        static_cast<std::uint64_t>(s) > bytes.size() - p.elements.size()) {
      std::abort();
    }
    if (k != 0 && found[k - 1] >= s) std::abort();
    for (std::size_t i = 0; i < p.elements.size(); ++i) {
      if (p.elements[i] && *p.elements[i] != bytes[static_cast<std::size_t>(s) + i]) std::abort();
    }
  }
  if (found != plainScan(p, bytes, limit)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t textSize = nul ? static_cast<std::size_t>(nul - data) : size;
  const std::string_view text(reinterpret_cast<const char*>(data), textSize);
  const pollwick::ByteSpan payload = nul ? pollwick::ByteSpan(nul + 1, size - textSize - 1)
                                         : pollwick::ByteSpan(data, size);
  const std::int64_t limit = static_cast<std::int64_t>(size % 7) - 1;  // -1 to 5

  if (const auto pattern = pollwick::BytePattern::parse(text)) {
    if (pattern->elements.empty() || pattern->elements.size() * 2 > text.size()) std::abort();
    check(*pattern, payload, limit);
    check(*pattern, payload, 5000);
  }
  check(pollwick::BytePattern::fromText(text), payload, limit);
  return 0;
}
