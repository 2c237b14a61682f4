#pragma once

// Trimming Unicode white space from the ends of a text.

#include <string>
#include <string_view>

namespace pollwick {

// `text` without the Unicode white space (the White_Space property: blanks,
// tabs, line breaks, no-break and ideographic spaces...) at either end.
// Ill-formed UTF-8 is not white space and is kept as it is.
std::string trimmedWhiteSpace(std::string_view text);

}  // namespace pollwick
