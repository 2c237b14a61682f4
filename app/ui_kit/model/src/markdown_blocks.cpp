// The note preview's line patterns, matched by hand over code points: a
// heading "#{1,6} text", an item "[-*+] text" or "<digits>[.)] text", a
// quote "> text". Each must hold for the whole trimmed line; white space
// after a marker is consumed up to the text (a quote drops at most one).

#include "pollwick/app_ui_kit/markdown_blocks.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace pollwick {
namespace {

struct CodePoint {
  UChar32 value = -1;  // negative: an ill-formed sequence
  std::size_t length = 1;
};

CodePoint codePointAt(std::string_view text, std::size_t at) {
  const auto first = static_cast<unsigned char>(text[at]);
  if (first < 0x80) return {first, 1};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + at);
  const auto window = static_cast<std::int32_t>(std::min<std::size_t>(4, text.size() - at));
  std::int32_t offset = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, offset, window, c);
  return {c, static_cast<std::size_t>(offset)};
}

bool isLineBreak(UChar32 c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// White space as the patterns mean it: any but a line break.
bool isBlank(UChar32 c) {
  if (c < 0x80) return c == ' ' || c == '\t';
  return u_isUWhiteSpace(c) && !isLineBreak(c);
}

bool isDecimalDigit(UChar32 c) { return c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }

// The end of the white space run starting at `at`.
std::size_t skipBlanks(std::string_view text, std::size_t at);

std::string_view trimmed(std::string_view line) {
  const std::size_t begin = skipBlanks(line, 0);
  std::size_t end = line.size();
  while (end > begin) {
    const auto last = static_cast<unsigned char>(line[end - 1]);
    if (last == ' ' || last == '\t') {
      --end;
      continue;
    }
    if (last < 0x80) break;
    // Not ASCII at the end: the last other character, read forward.
    std::size_t lastEnd = begin;
    for (std::size_t at = begin; at < end;) {
      const CodePoint c = codePointAt(line, at);
      at += c.length;
      if (!isBlank(c.value)) lastEnd = at;
    }
    end = lastEnd;
    break;
  }
  return line.substr(begin, end - begin);
}

// The end of the white space run starting at `at`.
std::size_t skipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const CodePoint c = codePointAt(text, at);
    if (!isBlank(c.value)) break;
    at += c.length;
  }
  return at;
}

// What "(.*)$" captures from `at`: the rest, unless it holds a line break.
std::optional<std::string> restOfLine(std::string_view text, std::size_t at) {
  for (std::size_t i = at; i < text.size();) {
    const CodePoint c = codePointAt(text, i);
    if (isLineBreak(c.value)) return std::nullopt;
    i += c.length;
  }
  return std::string(text.substr(at));
}

// "marker\s+(.*)$" after a marker ending at `at`.
std::optional<std::string> spacedRest(std::string_view text, std::size_t at) {
  const std::size_t textStart = skipBlanks(text, at);
  if (textStart == at) return std::nullopt;
  return restOfLine(text, textStart);
}

std::optional<MarkdownBlock> matchLine(std::string_view line) {
  if (line.empty()) return std::nullopt;
  const char first = line.front();
  if (first == '#') {
    const std::size_t level = std::min(line.find_first_not_of('#'), line.size());
    if (level > 6) return std::nullopt;
    if (auto text = spacedRest(line, level)) return MarkdownBlock::heading(static_cast<int>(level), std::move(*text));
    return std::nullopt;
  }
  if (first == '-' || first == '*' || first == '+') {
    if (auto text = spacedRest(line, 1)) return MarkdownBlock::bullet(std::move(*text));
    return std::nullopt;
  }
  if (first == '>') {
    std::size_t at = 1;
    if (at < line.size()) {
      const CodePoint c = codePointAt(line, at);
      if (isBlank(c.value)) at += c.length;
    }
    if (auto text = restOfLine(line, at)) return MarkdownBlock::quote(std::move(*text));
    return std::nullopt;
  }
  std::size_t at = 0;
  while (at < line.size()) {
    const CodePoint c = codePointAt(line, at);
    if (!isDecimalDigit(c.value)) break;
    at += c.length;
  }
  if (at == 0 || at >= line.size() || (line[at] != '.' && line[at] != ')')) return std::nullopt;
  if (auto text = spacedRest(line, at + 1)) return MarkdownBlock::numbered(std::string(line.substr(0, at)), std::move(*text));
  return std::nullopt;
}

// The parts with `separator` between them, in one allocation.
std::string joined(const std::vector<std::string_view>& parts, std::string_view separator) {
  std::size_t size = parts.empty() ? 0 : (parts.size() - 1) * separator.size();
  for (const std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::vector<MarkdownBlock> parseMarkdownBlocks(std::string_view text) {
  std::vector<MarkdownBlock> blocks;
  // At most one block a line: room made once, not grown by copying.
  blocks.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) / 2 + 1);
  std::vector<std::string_view> paragraph;
  std::optional<std::vector<std::string_view>> code;
  const auto flush = [&] {
    if (paragraph.empty()) return;
    blocks.push_back(MarkdownBlock::paragraph(joined(paragraph, " ")));
    paragraph.clear();
  };
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    const std::string_view trim = trimmed(line);
    if (trim.starts_with("```")) {
      if (code) {
        blocks.push_back(MarkdownBlock::code(joined(*code, "\n")));
        code.reset();
      } else {
        flush();
        code.emplace();
      }
    } else if (code) {
      code->push_back(line);
    } else if (trim.empty()) {
      flush();
    } else if (trim == "---" || trim == "***") {
      flush();
      blocks.push_back(MarkdownBlock::rule());
    } else {
      // A final carriage return ends the line for the patterns, as a line
      // feed alone would.
      std::string_view patterned = trim;
      if (patterned.ends_with('\r')) patterned = trimmed(patterned.substr(0, patterned.size() - 1));
      if (std::optional<MarkdownBlock> block = matchLine(patterned)) {
        flush();
        blocks.push_back(std::move(*block));
      } else {
        paragraph.push_back(trim);
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (code) blocks.push_back(MarkdownBlock::code(joined(*code, "\n")));
  flush();
  return blocks;
}

namespace {

bool isThematicBreak(std::string_view text) {
  const char mark = text.front();
  if (mark != '-' && mark != '*' && mark != '_') return false;
  int count = 0;
  for (const char c : text) {
    if (c == mark) {
      ++count;
    } else if (c != ' ' && c != '\t') {
      return false;
    }
  }
  return count >= 3;
}

bool endsOrBlank(std::string_view text, std::size_t at) {
  return at >= text.size() || text[at] == ' ' || text[at] == '\t';
}

}  // namespace

std::string inlineMarkdownSource(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t at = 0;
  // Leading blanks would make indented code; no-break spaces look the same.
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
    out += "\xC2\xA0";
    ++at;
  }
  std::string rest(text.substr(at));
  for (char& c : rest) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  if (at == 0 && !rest.empty()) {
    const char first = rest.front();
    bool escape = false;
    if (first == '#' || first == '>') {
      escape = true;
    } else if (first == '-' || first == '+' || first == '*') {
      escape = endsOrBlank(rest, 1) || isThematicBreak(rest);
    } else if (first == '_') {
      escape = isThematicBreak(rest);
    } else if (first == '`' || first == '~') {
      escape = rest.starts_with(std::string(3, first));
    } else if (first == '[') {
      const std::size_t close = rest.find(']');
      escape = close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':';
    } else if (first >= '0' && first <= '9') {
      const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
      if (digits < rest.size() && (rest[digits] == '.' || rest[digits] == ')') && endsOrBlank(rest, digits + 1)) {
        rest.insert(digits, "\\");
      }
    }
    if (escape) out += '\\';
  }
  out += rest;
  return out;
}

bool isOpenableNoteLink(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

}  // namespace pollwick
