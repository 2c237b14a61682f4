#pragma once

// Text a peer chose (a client's name and platform, a Bye's reason, what a
// request names), made safe to show on one line and to keep: nothing in it
// can break the line it is shown on or reorder the text around it.

#include <cstddef>
#include <string>
#include <string_view>

namespace pollwick::PeerText {

// The most bytes a name from a peer keeps.
inline constexpr std::size_t maxNameBytes = 256;

// A character that is never shown as it is: the tree's one rule for
// line-oriented text, core's needsMakingVisible (control characters, the
// line and paragraph separators, every bidirectional formatting character).
bool isUnsafe(char32_t scalar);

// `text` as valid UTF-8 with every unsafe character replaced by U+FFFD:
// core's visibleText.
std::string visible(std::string_view text);

// A name a peer gave: `visible(text)` cut to at most maxNameBytes bytes,
// ending between two user-perceived characters (so a few characters laden
// with combining marks cannot make a name of kilobytes), or between two code
// points when the first character alone is longer.
std::string name(std::string_view text);

}  // namespace pollwick::PeerText
