#include "vendor_text.hpp"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace pollwick::vendor_text {

namespace {

bool isASCII(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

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
  std::int64_t count = 0;
  if (isASCII(text)) {
    // Only a CR LF pair makes one character of two ASCII bytes.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (++count > limit) return true;
    }
    return false;
  }
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !characters) return false;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return false;
  characters->setText(utext, status);
  bool longer = false;
  if (U_SUCCESS(status)) {
    characters->first();
    while (characters->next() != icu::BreakIterator::DONE) {
      if (++count > limit) {
        longer = true;
        break;
      }
    }
  }
  // The iterator keeps a shallow clone of the text; it goes with the iterator.
  utext_close(utext);
  return longer;
}

bool isBlankOfSpaces(std::string_view text) {
  return allCodePoints(text, [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

}  // namespace pollwick::vendor_text
