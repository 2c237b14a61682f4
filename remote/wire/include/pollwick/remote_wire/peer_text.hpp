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

// A character that is never shown as it is: a control character (general
// category Cc: U+0000 to U+001F, U+007F to U+009F), the line and paragraph
// separators U+2028 and U+2029, and the bidirectional formatting characters
// (the Bidi_Control property: U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069), which can make "invoice\u202Etxt.exe" read as
// "invoiceexe.txt".
bool isUnsafe(char32_t scalar);

// `text` as valid UTF-8 (each ill-formed sequence as U+FFFD) with every
// unsafe character replaced by U+FFFD. Text without one comes back as it is.
std::string visible(std::string_view text);

// A name a peer gave: `visible(text)` cut to at most maxNameBytes bytes,
// ending between two user-perceived characters (so a few characters laden
// with combining marks cannot make a name of kilobytes), or between two code
// points when the first character alone is longer.
std::string name(std::string_view text);

}  // namespace pollwick::PeerText
