#pragma once

// Escaping of outside text (from devices, files, users and peers) for the
// Markdown and HTML that reports and exports write, so such text always
// shows literally and never becomes live markup. Pure; never fails.

#include <string>
#include <string_view>

namespace pollwick::Markup {

// Inline text for Markdown: backslash, backtick, * _ [ ] # < > | ! each get a
// backslash in front; every line feed and carriage return becomes a space.
std::string escapeMarkdown(std::string_view text);

// `text` as a fenced code block, ending in a line feed: a fence line, the
// text, a line feed and the fence again. The fence is a run of backticks or
// tildes, whichever has the shorter longest run inside the text, one longer
// than that run and at least three long, so no line of the text can close
// it (CommonMark closes a fence only with a run at least as long).
std::string fencedBlock(std::string_view text);

// Text for HTML and SVG: & < > " and ' as entities, everything else as it is.
std::string escapeHTML(std::string_view text);

// `text` as XML 1.0 can hold it: ill-formed UTF-8 as U+FFFD, and each
// character XML forbids (controls other than tab, line feed and carriage
// return; U+FFFE, U+FFFF) as `replacement` (which may be empty). Nothing is
// escaped.
std::string xmlCharacters(std::string_view text, std::string_view replacement);

}  // namespace pollwick::Markup
