#pragma once

// Unicode text tools the annotation records need: case conversion of
// digests, user-perceived characters, and blank texts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pollwick::annotation_text {

// `text` in lower case by Unicode's default case mapping (full-width letters
// included); ill-formed UTF-8 becomes U+FFFD.
std::string lowercased(std::string_view text);

// The first `count` user-perceived characters (extended grapheme clusters)
// of `text`, or all of it when it has fewer.
std::string firstCharacters(std::string_view text, std::size_t count);

// The code points of `text`; nothing when it is not well-formed UTF-8.
std::optional<std::u32string> codePoints(std::string_view text);

// True when nothing is left of `text` once Unicode white space and line
// breaks are removed from both ends.
bool isBlank(std::string_view text);

}  // namespace pollwick::annotation_text
