#include "pollwick/app_research/item_names.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "pollwick/core/utf8.hpp"
#include "pollwick/projects/research_project.hpp"

namespace pollwick {

namespace item_names {

bool forbidden(UChar32 c) {
  switch (c) {
    case U'/': case U'\\': case U':': case U'?': case U'%': case U'*': case U'|': case U'"': case U'<': case U'>':
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
      return true;
    default: break;
  }
  const auto category = u_charType(c);
  return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

// The code point that starts at byte `at` of valid UTF-8 and its length.
UChar32 codePointAt(std::string_view text, std::size_t at, std::size_t& length) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + at);
  const auto window = static_cast<int32_t>(std::min<std::size_t>(4, text.size() - at));
  int32_t offset = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, offset, window, c);
  length = static_cast<std::size_t>(offset);
  return c;
}

// `text` without category Zs characters at either end.
std::string_view trimmedSpaces(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 0;
    if (u_charType(codePointAt(text, start, length)) != U_SPACE_SEPARATOR) break;
    start += length;
  }
  std::size_t end = start;
  for (std::size_t at = start; at < text.size();) {
    std::size_t length = 0;
    const bool space = u_charType(codePointAt(text, at, length)) == U_SPACE_SEPARATOR;
    at += length;
    if (!space) end = at;
  }
  return text.substr(start, end - start);
}
}  // namespace item_names

std::string sanitizedItemName(std::string_view name) {
  const std::string valid = validUTF8(name);
  std::string replaced;
  replaced.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size();) {
    std::size_t length = 0;
    const UChar32 c = item_names::codePointAt(valid, at, length);
    if (item_names::forbidden(c)) {
      replaced += '_';
    } else {
      replaced.append(valid, at, length);
    }
    at += length;
  }
  std::string out(item_names::trimmedSpaces(replaced));
  if (out.starts_with('.')) out[0] = '_';
  if (out.empty()) return "Untitled";
  return std::string(firstGraphemes(out, sanitizedNameLength));
}

std::filesystem::path standardizedLocation(const std::filesystem::path& location) {
  std::filesystem::path normal = location.lexically_normal();
  // "a/b/" keeps an empty last component; "/" stays the root.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

std::string locationName(const std::filesystem::path& location) {
  return validUTF8(standardizedLocation(location).filename().string());
}

bool isInLibrary(const std::filesystem::path& project, const std::filesystem::path& library) {
  std::error_code error;
  const std::filesystem::path parent =
      std::filesystem::weakly_canonical(standardizedLocation(project).parent_path(), error);
  if (error) return false;
  const std::filesystem::path folder = std::filesystem::weakly_canonical(library, error);
  if (error) return false;
  return standardizedLocation(parent).native() == standardizedLocation(folder).native();
}

std::filesystem::path uniqueProjectURL(std::string_view title, const std::filesystem::path& folder) {
  const std::string base = sanitizedItemName(title);
  const std::string extension = "." + std::string(ResearchProject::packageExtension);
  for (std::uint64_t counter = 1;; ++counter) {
    const std::string suffix = (counter == 1 ? std::string() : fmt::format(" {}", counter)) + extension;
    std::string stem(graphemesWithin(base, ResearchProject::maxFileNameBytes - suffix.size()));
    // A first character longer than the room (a letter with hundreds of
    // marks) would leave a hidden ".pollwick".
    if (stem.empty()) stem = "Untitled";
    const std::string name = stem + suffix;
    const std::filesystem::path candidate = folder / name;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) return candidate;
  }
}

}  // namespace pollwick
