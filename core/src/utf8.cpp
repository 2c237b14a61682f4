#include "pollwick/core/utf8.hpp"
#include "pollwick/core/white_space.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

namespace pollwick {

namespace {

// Length of the well-formed sequence at `i`, or 0 when none starts there;
// `subpart` then holds the length of the maximal subpart to replace (at
// least 1).
std::size_t sequenceAt(std::string_view s, std::size_t i, std::size_t& subpart) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b = byte(i);
  subpart = 1;
  if (b < 0x80) return 1;
  std::size_t length;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  const std::size_t n = s.size();
  if (i + 1 >= n || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (i + k >= n || byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
      subpart = k;
      return 0;
    }
  }
  return length;
}

// True when a well-formed sequence of `length` bytes at `i` is white space.
bool isWhiteSpaceAt(std::string_view text, std::size_t i, std::size_t length) {
  if (length == 0) return false;
  auto c = static_cast<UChar32>(static_cast<std::uint8_t>(text[i]));
  if (length > 1) {
    c &= (1 << (7 - length)) - 1;
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
  }
  return u_isUWhiteSpace(c) != 0;
}

bool isASCII(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ICU's break iterators count in 32-bit offsets: longer texts are walked in
// pieces of at most this many bytes, cut between code points (a character
// that straddles a cut, only in contrived text, counts as two).
constexpr std::size_t pieceBytes = std::size_t{1} << 30;

// Walks the boundaries between the user-perceived characters of the piece
// `text`, giving `visit` the byte offset of each character's end (plus
// `base`) until it returns false; returns false when `visit` did.
template <class Visit>
bool walkPiece(std::string_view text, std::size_t base, Visit& visit) {
  if (isASCII(text)) {
    // Only CR LF joins two ASCII bytes into one character.
    for (std::size_t end = 0; end < text.size();) {
      end += text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
      if (!visit(base + end)) return false;
    }
    return true;
  }
  // One break iterator per thread: making one costs more than walking a
  // short text.
  UErrorCode status = U_ZERO_ERROR;
  thread_local const std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  status = U_ZERO_ERROR;
  UText* utext = iterator ? utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status)
                          : nullptr;
  if (utext == nullptr || U_FAILURE(status)) {
    // No break data: every code point (or ill-formed sequence) counts alone.
    utext_close(utext);
    for (std::size_t i = 0; i < text.size();) {
      std::size_t subpart = 0;
      const std::size_t length = sequenceAt(text, i, subpart);
      i += length != 0 ? length : subpart;
      if (!visit(base + i)) return false;
    }
    return true;
  }
  bool going = true;
  // The iterator reads the UTF-8 in place; its offsets are byte offsets.
  iterator->setText(utext, status);
  if (U_SUCCESS(status)) {
    iterator->first();
    for (int32_t end = iterator->next(); going && end != icu::BreakIterator::DONE; end = iterator->next()) {
      going = visit(base + static_cast<std::size_t>(end));
    }
  }
  // Detach the iterator from the text before the text goes.
  UErrorCode resetStatus = U_ZERO_ERROR;
  UText* empty = utext_openUTF8(nullptr, "", 0, &resetStatus);
  if (U_SUCCESS(resetStatus)) iterator->setText(empty, resetStatus);
  utext_close(empty);
  utext_close(utext);
  return going;
}

// Walks the character boundaries of the whole of `text`, piece by piece.
template <class Visit>
void walkGraphemes(std::string_view text, Visit&& visit) {
  std::size_t base = 0;
  while (base < text.size()) {
    std::size_t length = std::min(pieceBytes, text.size() - base);
    if (base + length < text.size()) {
      // Back off over continuation bytes (at most three end a sequence).
      std::size_t cut = length;
      for (int i = 0; i < 3 && cut > 0 && (static_cast<std::uint8_t>(text[base + cut]) & 0xC0) == 0x80; ++i) --cut;
      if (cut > 0) length = cut;
    }
    if (!walkPiece(text.substr(base, length), base, visit)) return;
    base += length;
  }
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  std::size_t subpart = 0;
  return sequenceAt(text, i, subpart);
}

void appendUTF8(std::string& out, char32_t codePoint) {
  const auto cp = static_cast<std::uint32_t>(codePoint);
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isValidUTF8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t subpart = 0;
    const std::size_t length = sequenceAt(text, i, subpart);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string validUTF8(std::string_view text) {
  if (isValidUTF8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t subpart = 0;
    const std::size_t length = sequenceAt(text, i, subpart);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      i += subpart;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

bool isBlankText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t subpart = 0;
    const std::size_t length = sequenceAt(text, i, subpart);
    if (!isWhiteSpaceAt(text, i, length)) return false;
    i += length;
  }
  return true;
}

std::string trimmedWhiteSpace(std::string_view text) {
  std::size_t start = text.size();
  std::size_t end = 0;  // after the last sequence that is not white space
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t subpart = 0;
    const std::size_t length = sequenceAt(text, i, subpart);
    const std::size_t step = length == 0 ? subpart : length;
    if (!isWhiteSpaceAt(text, i, length)) {
      if (start == text.size()) start = i;
      end = i + step;
    }
    i += step;
  }
  if (start >= end) return {};
  return std::string(text.substr(start, end - start));
}

std::size_t graphemeCount(std::string_view text) {
  std::size_t count = 0;
  walkGraphemes(text, [&](std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::string_view firstGraphemes(std::string_view text, std::size_t count) {
  if (count == 0) return text.substr(0, 0);
  // A character has at least one byte.
  if (count >= text.size()) return text;
  std::size_t taken = 0;
  std::size_t end = 0;
  walkGraphemes(text, [&](std::size_t offset) {
    end = offset;
    return ++taken < count;
  });
  return text.substr(0, end);
}

std::string_view graphemesWithin(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t end = 0;
  walkGraphemes(text, [&](std::size_t offset) {
    if (offset > maxBytes) return false;
    end = offset;
    return true;
  });
  return text.substr(0, end);
}

}  // namespace pollwick
