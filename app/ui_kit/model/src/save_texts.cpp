#include "pollwick/app_ui_kit/save_texts.hpp"

#include <fmt/format.h>

#include "pollwick/app_ui_kit/menu_text.hpp"

namespace pollwick {

std::string fileNameExtension(std::string_view name) {
  const auto slash = name.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = last.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  return std::string(last.substr(dot + 1));
}

std::string saveFailureText(std::string_view fileName, std::string_view reason) {
  while (!reason.empty() && reason.back() == '.') reason.remove_suffix(1);
  return fmt::format("Couldn't save {}: {}.", fileName, reason);
}

std::string doubledAmpersands(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out.push_back(c);
    if (c == '&') out.push_back('&');
  }
  return out;
}

}  // namespace pollwick
