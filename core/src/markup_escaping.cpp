#include "pollwick/core/markup_escaping.hpp"

#include <algorithm>
#include <cstddef>

#include "pollwick/core/utf8.hpp"

namespace pollwick::Markup {

namespace markup_escaping_detail {

std::size_t longestRun(std::string_view text, char c) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char d : text) {
    run = d == c ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

}  // namespace markup_escaping_detail

std::string fencedBlock(std::string_view text) {
  const std::size_t backticks = markup_escaping_detail::longestRun(text, '`');
  const std::size_t tildes = markup_escaping_detail::longestRun(text, '~');
  const char c = tildes < backticks ? '~' : '`';
  const std::string fence(std::max<std::size_t>(3, std::min(backticks, tildes) + 1), c);
  std::string out = fence;
  out += '\n';
  out += text;
  out += '\n';
  out += fence;
  out += '\n';
  return out;
}

std::string escapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string xmlCharacters(std::string_view text, std::string_view replacement) {
  const std::string valid = validUTF8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += replacement;
    } else if (c == 0xEF && i + 2 < valid.size() && valid[i + 1] == '\xBF' &&
               (valid[i + 2] == '\xBE' || valid[i + 2] == '\xBF')) {
      out += replacement;
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string escapeMarkdown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\': case '`': case '*': case '_': case '[': case ']':
      case '#': case '<': case '>': case '|': case '!':
        out += '\\';
        out += c;
        break;
      case '\n': case '\r': out += ' '; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace pollwick::Markup
