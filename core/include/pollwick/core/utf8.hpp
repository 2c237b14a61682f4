#pragma once

// Text that comes from a device, a file or a peer is made valid UTF-8 where
// it enters, so every record holding it can be written.

#include <cstddef>
#include <string>
#include <string_view>

namespace pollwick {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut sequences.
bool isValidUTF8(std::string_view text);

// The length of the well-formed sequence that starts at byte `i` of `text`
// (1 to 4), or 0 when none does.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

// Appends the UTF-8 form of a code point up to U+10FFFF (surrogates as
// three bytes, as they come).
void appendUTF8(std::string& out, char32_t codePoint);

// `text` with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal subpart (the Unicode Standard's recommended practice, as
// WHATWG's decoder does). Valid text comes back unchanged.
std::string validUTF8(std::string_view text);

// True when nothing is left of `text` once Unicode white space (the
// White_Space property: blanks, tabs, line breaks, no-break and ideographic
// spaces...) is removed from both ends. An ill-formed sequence is not white
// space.
bool isBlankText(std::string_view text);

// User-perceived characters: Unicode's extended grapheme clusters (a CR LF
// pair, a letter with its combining marks, a flag, an emoji sequence each
// count once). Any length of text; an ill-formed sequence counts as the one
// U+FFFD that replaces it, and a cut never falls inside a sequence.

// The number of user-perceived characters of `text`.
std::size_t graphemeCount(std::string_view text);

// The first `count` user-perceived characters of `text` (all of it when it
// has fewer): a prefix of `text`.
std::string_view firstGraphemes(std::string_view text, std::size_t count);

// The longest prefix of `text` of at most `maxBytes` bytes that ends between
// two user-perceived characters.
std::string_view graphemesWithin(std::string_view text, std::size_t maxBytes);

}  // namespace pollwick
