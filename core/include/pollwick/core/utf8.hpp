#pragma once

// Text that comes from a device, a file or a peer is made valid UTF-8 where
// it enters, so every record holding it can be written.

#include <string>
#include <string_view>

namespace pollwick {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut sequences.
bool isValidUTF8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal subpart (the Unicode Standard's recommended practice, as
// WHATWG's decoder does). Valid text comes back unchanged.
std::string validUTF8(std::string_view text);

// True when nothing is left of `text` once Unicode white space (the
// White_Space property: blanks, tabs, line breaks, no-break and ideographic
// spaces...) is removed from both ends. An ill-formed sequence is not white
// space.
bool isBlankText(std::string_view text);

}  // namespace pollwick
