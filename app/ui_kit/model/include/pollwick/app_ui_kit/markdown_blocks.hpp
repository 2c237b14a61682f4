#pragma once

// The line-based Markdown of research notes: headings of levels 1 to 6,
// bullet and numbered items, quotes, fenced code, rules and paragraphs.
// Every item, quote line and heading is one line: nothing nests, no item
// runs on, no underlined heading, no indented code, no table. The preview
// draws the blocks; the text inside them (but code) gets inline formatting
// there.

#include <string>
#include <string_view>
#include <vector>

namespace pollwick {

struct MarkdownBlock {
  enum class Kind { heading, bullet, numbered, quote, code, paragraph, rule };
  Kind kind = Kind::paragraph;
  int level = 0;       // heading: the number of "#", 1 to 6
  std::string number;  // numbered: the digits as written
  std::string text;    // empty for a rule

  static MarkdownBlock heading(int level, std::string text) { return {Kind::heading, level, {}, std::move(text)}; }
  static MarkdownBlock bullet(std::string text) { return {Kind::bullet, 0, {}, std::move(text)}; }
  static MarkdownBlock numbered(std::string number, std::string text) {
    return {Kind::numbered, 0, std::move(number), std::move(text)};
  }
  static MarkdownBlock quote(std::string text) { return {Kind::quote, 0, {}, std::move(text)}; }
  static MarkdownBlock code(std::string text) { return {Kind::code, 0, {}, std::move(text)}; }
  static MarkdownBlock paragraph(std::string text) { return {Kind::paragraph, 0, {}, std::move(text)}; }
  static MarkdownBlock rule() { return {Kind::rule, 0, {}, {}}; }

  bool operator==(const MarkdownBlock&) const = default;
};

// The blocks of a note, in order, in one pass over its lines.
//
// Lines end at line feeds only; a carriage return before one stays in its
// line and in paragraph and code text, but ends the line for the four line
// patterns (heading, bullet, numbered, quote), so a note saved with CR LF
// gives the same headings, items and quotes. White space is Unicode white
// space but line breaks (tabs and no-break spaces count); digits are
// Unicode decimal digits. Ill-formed UTF-8 is neither and is kept.
std::vector<MarkdownBlock> parseMarkdownBlocks(std::string_view text);

// One block's text made ready for a Markdown reader of inline elements: the
// marks that would start a block of their own at its beginning (a heading,
// an item, a quote, a fence, a rule, indented code) are escaped or made
// inert, and line breaks become spaces, so the reader finds one paragraph
// and only inline elements ("- -" stays "- -", "1. x" stays text).
std::string inlineMarkdownSource(std::string_view text);

// What the preview shows when a note has no block.
inline constexpr std::string_view emptyMarkdownNote = "Empty note.";

// Whether a link of a note may be opened (after a click): http, https and
// mailto, compared without regard to case. Anything else is shown as text.
bool isOpenableNoteLink(std::string_view url);

}  // namespace pollwick
