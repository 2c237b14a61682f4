// The line-based Markdown of research notes: the four line patterns, rules,
// fences and paragraphs (CR LF lines too), the inline source of one block,
// and the links a note may open.

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/app_ui_kit/markdown_blocks.hpp"

namespace pollwick {

void PrintTo(const MarkdownBlock& block, std::ostream* out) {
  *out << "{kind " << static_cast<int>(block.kind) << ", level " << block.level << ", number \"" << block.number
       << "\", text \"" << block.text << "\"}";
}

namespace {

using Block = MarkdownBlock;
using Blocks = std::vector<MarkdownBlock>;

struct ParseCase {
  const char* name;
  std::string text;
  Blocks blocks;
};

TEST(MarkdownBlocksTest, ParsesTheLinePatterns) {
  const std::vector<ParseCase> cases = {
      {"empty", "", {}},
      {"blank lines", "\n  \n\t\n", {}},
      {"lone hash", "# ", {Block::paragraph("#")}},
      {"no space", "#Title", {Block::paragraph("#Title")}},
      {"seven hashes", "####### x", {Block::paragraph("####### x")}},
      {"level two", "##   Title", {Block::heading(2, "Title")}},
      {"closing hash kept", "# Title #", {Block::heading(1, "Title #")}},
      {"tab after hash", "#\tTitle", {Block::heading(1, "Title")}},
      {"no-break space after hash", "#\xC2\xA0Title", {Block::heading(1, "Title")}},
      {"ideographic space after hash", "###\xE3\x80\x80T", {Block::heading(3, "T")}},
      {"indented bullet", "  - item", {Block::bullet("item")}},
      {"bullet of hyphens", "- - -", {Block::bullet("- -")}},
      {"plus and star bullets", "+ a\n* b", {Block::bullet("a"), Block::bullet("b")}},
      {"four hyphens", "----", {Block::paragraph("----")}},
      {"underscores", "___", {Block::paragraph("___")}},
      {"rules", "---\n***", {Block::rule(), Block::rule()}},
      {"parenthesis number", "1) first", {Block::numbered("1", "first")}},
      {"dot number", "12. twelfth", {Block::numbered("12", "twelfth")}},
      {"no space after number", "1.first", {Block::paragraph("1.first")}},
      {"Arabic-Indic digits", "\xD9\xA3. x", {Block::numbered("\xD9\xA3", "x")}},
      {"lone quote", ">", {Block::quote("")}},
      {"quote keeps a space", ">  x", {Block::quote(" x")}},
      {"two lines", "a\nb", {Block::paragraph("a b")}},
      {"blank between", "a\n\nb", {Block::paragraph("a"), Block::paragraph("b")}},
      {"heading ends paragraph", "a\n# H", {Block::paragraph("a"), Block::heading(1, "H")}},
      {"fenced code", "```c\n  int x;\n# not a heading\n```",
       {Block::code("  int x;\n# not a heading")}},
      {"unclosed fence", "x\n```\na\n\nb", {Block::paragraph("x"), Block::code("a\n\nb")}},
      {"empty code", "```\n```", {Block::code("")}},
      {"fence ends paragraph", "a\nb\n```\nc\n```\nd",
       {Block::paragraph("a b"), Block::code("c"), Block::paragraph("d")}},
      {"line separator in a heading", "# a\xE2\x80\xA8" "b", {Block::paragraph("# a\xE2\x80\xA8" "b")}},
      {"ill-formed UTF-8 kept", "- \xFF\xFE", {Block::bullet("\xFF\xFE")}},
      // CR LF: the patterns read as with LF; paragraph and code text keep
      // the carriage return.
      {"CR LF heading", "# Title\r\n## Two \r\n", {Block::heading(1, "Title"), Block::heading(2, "Two")}},
      {"CR LF items and quote", "- a\r\n2) b\r\n> c\r\n",
       {Block::bullet("a"), Block::numbered("2", "b"), Block::quote("c")}},
      {"CR LF lone hash", "# \r\n", {Block::paragraph("# \r")}},
      {"CR LF paragraph and code", "a\r\n```\r\nx\r\n```\r\n", {Block::paragraph("a\r"), Block::code("x\r")}},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parseMarkdownBlocks(c.text), c.blocks) << c.name;
  }
}

TEST(MarkdownBlocksTest, InlineSourceKeepsBlockMarksAsText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain *em* and `code`", "plain *em* and `code`"},
      {"- -", "\\- -"},
      {"*em* first", "*em* first"},
      {"* x", "\\* x"},
      {"***", "\\***"},
      {"___", "\\___"},
      {"1. x", "1\\. x"},
      {"2) y", "2\\) y"},
      {"# not a heading", "\\# not a heading"},
      {"> quoted", "\\> quoted"},
      {"```fence", "\\```fence"},
      {"[a]: http://x", "\\[a]: http://x"},
      {"[link](http://x)", "[link](http://x)"},
      {"    four spaces", "\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0" "four spaces"},
      {"a\rb", "a b"},
  };
  for (const auto& [text, source] : cases) EXPECT_EQ(inlineMarkdownSource(text), source) << text;
}

TEST(MarkdownBlocksTest, OnlyWebAndMailLinksOpen) {
  for (const char* url : {"http://a", "HTTPS://a", "mailto:x@y"}) EXPECT_TRUE(isOpenableNoteLink(url)) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:x", "ssh://h", "x-custom:y", "relative/path", ""}) {
    EXPECT_FALSE(isOpenableNoteLink(url)) << url;
  }
}

}  // namespace
}  // namespace pollwick
