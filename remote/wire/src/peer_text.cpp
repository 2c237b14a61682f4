#include "pollwick/remote_wire/peer_text.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "pollwick/core/utf8.hpp"

namespace pollwick::PeerText {

namespace {

constexpr std::string_view replacement = "\uFFFD";

}  // namespace

bool isUnsafe(char32_t scalar) {
  const auto c = static_cast<UChar32>(scalar);
  return u_charType(c) == U_CONTROL_CHAR || c == 0x2028 || c == 0x2029 || u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL);
}

std::string visible(std::string_view text) {
  const std::string valid = isValidUTF8(text) ? std::string(text) : validUTF8(text);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(valid.data());
  const auto length = static_cast<std::int32_t>(valid.size());
  std::string out;
  std::int32_t copied = 0;  // bytes of `valid` already in `out`
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 scalar = 0;
    U8_NEXT(bytes, i, length, scalar);
    if (scalar < 0 || !isUnsafe(static_cast<char32_t>(scalar))) continue;
    if (out.empty()) out.reserve(valid.size() + replacement.size());
    out.append(valid, static_cast<std::size_t>(copied), static_cast<std::size_t>(start - copied));
    out += replacement;
    copied = i;
  }
  if (copied == 0) return valid;
  out.append(valid, static_cast<std::size_t>(copied), std::string::npos);
  return out;
}

std::string name(std::string_view text) {
  std::string shown = visible(text);
  if (shown.size() <= maxNameBytes) return shown;
  std::size_t keep = graphemesWithin(shown, maxNameBytes).size();
  if (keep == 0) {
    // The first character alone is longer: cut between two code points.
    keep = maxNameBytes;
    while (keep > 0 && (static_cast<unsigned char>(shown[keep]) & 0xC0) == 0x80) --keep;
  }
  shown.resize(keep);
  return shown;
}

}  // namespace pollwick::PeerText
