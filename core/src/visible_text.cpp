#include "pollwick/core/visible_text.hpp"

#include <cstddef>

#include "pollwick/core/utf8.hpp"

namespace pollwick {

bool needsMakingVisible(char32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 ||
         codePoint == 0x2029 || (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069) || codePoint == 0x061C || codePoint == 0x200E ||
         codePoint == 0x200F;
}

std::string visibleText(std::string_view text) {
  const std::string valid = validUTF8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const std::size_t length = utf8SequenceLength(valid, i);
    if (length == 0) {  // never after validUTF8; kept so the loop always moves on
      out += "\uFFFD";
      ++i;
      continue;
    }
    const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(valid[i + k])); };
    char32_t codePoint = 0;
    switch (length) {
      case 1: codePoint = byte(0); break;
      case 2: codePoint = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F); break;
      case 3: codePoint = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F); break;
      default:
        codePoint = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
    if (needsMakingVisible(codePoint)) {
      out += "\uFFFD";
    } else {
      out.append(valid, i, length);
    }
    i += length;
  }
  return out;
}

}  // namespace pollwick
