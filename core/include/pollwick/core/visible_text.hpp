#pragma once

// Device, file, peer and user text written into a line-oriented plain-text
// output (text reports, logs, audit entries, console lines) keeps to its
// line and reads in the order it was written: the characters that would
// break the line or reorder what follows are shown as U+FFFD. JSON and CSV
// keep such text as it is, encoded by their own rules.

#include <string>
#include <string_view>

namespace pollwick {

// True for the characters visibleText replaces: the C0 controls (tab, line
// feed and carriage return included), DEL, the C1 controls (NEL included),
// the line and paragraph separators U+2028 and U+2029, and every
// bidirectional formatting character (Unicode's Bidi_Control set: the marks
// U+061C, U+200E and U+200F, the embeddings and overrides U+202A to U+202E
// and the isolates U+2066 to U+2069), which can make "invoice\u202Etxt.exe"
// read as "invoiceexe.txt".
bool needsMakingVisible(char32_t codePoint);

// `text` with each of those characters, and each ill-formed UTF-8 sequence
// (as validUTF8 does), replaced by U+FFFD. Other text comes back unchanged.
std::string visibleText(std::string_view text);

}  // namespace pollwick
