#pragma once

// Measuring and trimming the texts of definitions.

#include <cstdint>
#include <string_view>

namespace pollwick::vendor_text {

// True when `text` has more than `limit` user-perceived characters (extended
// grapheme clusters). Ill-formed UTF-8 counts one character per replaced
// sequence.
bool longerThan(std::string_view text, std::int64_t limit);

// True when nothing is left once space characters (tab and the space
// separators, not line breaks) are removed from both ends.
bool isBlankOfSpaces(std::string_view text);

}  // namespace pollwick::vendor_text
