#pragma once

// The name tables of USB codes: pairs of a code and its name, searched in
// order. Shared by the code tables and the class decoders.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pollwick::usb_decoding_detail {

template <typename Code, std::size_t N>
using CodeTable = std::array<std::pair<Code, std::string_view>, N>;

// The name of `code`, or nothing when the table doesn't list it.
template <typename Code, std::size_t N>
constexpr std::optional<std::string_view> lookUp(const CodeTable<Code, N>& table, Code code) {
  for (const auto& [key, name] : table) {
    if (key == code) return name;
  }
  return std::nullopt;
}

// The same name as a text of its own.
template <typename Code, std::size_t N>
std::optional<std::string> nameText(const CodeTable<Code, N>& table, Code code) {
  if (auto name = lookUp(table, code)) return std::string(*name);
  return std::nullopt;
}

}  // namespace pollwick::usb_decoding_detail
