#include "annotation_text.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "pollwick/core/utf8.hpp"

namespace pollwick::annotation_text {
namespace {

bool isASCII(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ICU counts in 32-bit units: longer texts go through it in pieces of at
// most this many bytes, cut between code points.
constexpr std::size_t pieceBytes = std::size_t{1} << 24;

// The length of the longest prefix of `text` of at most `limit` bytes that
// does not end inside a UTF-8 sequence.
std::size_t pieceLength(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  // Back off over continuation bytes (at most three belong to one sequence).
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) --end;
  return end > 0 ? end : limit;
}

constexpr char32_t invalidCodePoint = 0xFFFFFFFF;

// The code point at `position` (advanced past it), or invalidCodePoint for an
// ill-formed sequence. Any length of text: ICU sees at most four bytes.
char32_t nextCodePoint(std::string_view text, std::size_t& position) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data()) + position;
  const auto length = static_cast<int32_t>(std::min<std::size_t>(4, text.size() - position));
  int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, i, length, c);
  position += static_cast<std::size_t>(i);
  return c < 0 ? invalidCodePoint : static_cast<char32_t>(c);
}

icu::UnicodeString unicodeOf(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

std::string lowercased(std::string_view text) {
  if (isASCII(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string out;
  while (!text.empty()) {
    const std::size_t n = pieceLength(text, pieceBytes);
    icu::UnicodeString unicode = unicodeOf(text.substr(0, n));
    unicode.toLower(icu::Locale::getRoot());
    unicode.toUTF8String(out);
    text.remove_prefix(n);
  }
  return out;
}

std::string firstCharacters(std::string_view text, std::size_t count) {
  return std::string(firstGraphemes(text, count));
}

std::optional<std::u32string> codePoints(std::string_view text) {
  std::u32string out;
  std::size_t position = 0;
  while (position < text.size()) {
    const char32_t c = nextCodePoint(text, position);
    if (c == invalidCodePoint) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

bool isBlank(std::string_view text) {
  // Trimming from the front alone decides: the text is blank exactly when
  // every code point is white space.
  std::size_t position = 0;
  while (position < text.size()) {
    const char32_t c = nextCodePoint(text, position);
    if (c == invalidCodePoint || !u_isUWhiteSpace(static_cast<UChar32>(c))) return false;
  }
  return true;
}

std::string trimmed(std::string_view text) {
  const auto isSpace = [](char32_t c) { return c != invalidCodePoint && u_isUWhiteSpace(static_cast<UChar32>(c)); };
  std::size_t start = 0;
  for (std::size_t position = 0; position < text.size();) {
    if (!isSpace(nextCodePoint(text, position))) break;
    start = position;
  }
  // The end of the last code point that is not white space.
  std::size_t end = start;
  for (std::size_t position = start; position < text.size();) {
    if (!isSpace(nextCodePoint(text, position))) end = position;
  }
  return std::string(text.substr(start, end - start));
}

}  // namespace pollwick::annotation_text
