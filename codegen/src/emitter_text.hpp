#pragma once

// Small text pieces every language emitter builds its lines from.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "pollwick/codegen/sdk_generator.hpp"

namespace pollwick::emitter_text {

// Two upper-case hex digits: "0x0A".
inline std::string hex2(std::uint64_t value) { return fmt::format("0x{:02X}", value); }
// Four upper-case hex digits: "0x04A4".
inline std::string hex4(std::uint64_t value) { return fmt::format("0x{:04X}", value); }

// "send_" and the item's words joined with "_": send_set_led_on.
inline std::string functionName(const CodegenItem& item) {
  std::string out = "send";
  for (const std::string& word : item.words) out += "_" + word;
  return out;
}

// Appends `text` indented by `indent` spaces.
inline void add(std::vector<std::string>& lines, int indent, std::string_view text) {
  lines.push_back(std::string(static_cast<std::size_t>(indent), ' ') + std::string(text));
}

inline std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace pollwick::emitter_text
