#include "pollwick/core/errno_text.hpp"

#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace pollwick {

std::string errnoName(int code) {
  const char* name = ::strerrorname_np(code);
  return name != nullptr ? std::string(name) : fmt::format("errno {}", code);
}

std::string errnoCause(int code) {
  return fmt::format("{} ({})", std::system_category().message(code), errnoName(code));
}

}  // namespace pollwick
