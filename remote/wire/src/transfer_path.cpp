#include "pollwick/remote_wire/transfer_path.hpp"

#include <cstdint>
#include <string>
#include <system_error>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "pollwick/remote_wire/transfer_error.hpp"

namespace pollwick::TransferPath {

namespace {

// One component between two separators: non-empty, not "." or "..", short
// enough, well-formed UTF-8 without control characters.
bool isSafeComponent(std::string_view c) {
  if (c.empty() || c == "." || c == ".." || c.size() > maxComponentBytes) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.data());
  const auto length = static_cast<std::int32_t>(c.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::uint8_t byte = bytes[i];
    if (byte < 0x80) {
      // ASCII's control characters are exactly U+0000 to U+001F and U+007F.
      if (byte < 0x20 || byte == 0x7F) return false;
      ++i;
      continue;
    }
    UChar32 scalar = 0;
    U8_NEXT(bytes, i, length, scalar);
    if (scalar < 0) return false;  // ill-formed UTF-8
    if (u_charType(scalar) == U_CONTROL_CHAR) return false;
  }
  return true;
}

}  // namespace

bool isSafe(std::string_view path) {
  if (path.empty() || path.size() > maxPathBytes) return false;
  if (path.front() == '/') return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  std::size_t components = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (++components > maxComponents) return false;
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (!isSafeComponent(path.substr(start, end - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

namespace {

// `path` made absolute against the working folder and lexically normalised.
std::filesystem::path normalised(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) fail(TransferError::io(error.message()));
  return absolute.lexically_normal();
}

}  // namespace

bool isBeneath(const std::filesystem::path& location, const std::filesystem::path& base) {
  std::string prefix = normalised(base).native();
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  const std::string inside = normalised(location).native();
  return inside.size() > prefix.size() && inside.starts_with(prefix);
}

std::filesystem::path resolve(std::string_view path, const std::filesystem::path& base) {
  if (!isSafe(path)) fail(TransferError::unsafePath(std::string(path)));
  std::filesystem::path result = normalised(base);
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    result /= std::filesystem::path(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  result = result.lexically_normal();
  if (!isBeneath(result, base)) fail(TransferError::unsafePath(std::string(path)));
  return result;
}

}  // namespace pollwick::TransferPath
