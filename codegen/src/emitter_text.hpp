#pragma once

// Small text pieces every language emitter builds its lines from.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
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

// "send" and the item's Pascal-case name: sendSetLedOn.
inline std::string camelFunctionName(const CodegenItem& item) { return "send" + item.pascalName(); }

// A timeout in ms as seconds with three decimals, at least 0.001: "0.250".
inline std::string seconds(std::int64_t ms) {
  return fmt::format("{:.3f}", static_cast<double>(ms < 1 ? 1 : ms) / 1000.0);
}

// The profile's minimum command interval; 0 below 1 ms.
inline std::int64_t commandInterval(const DeviceProfile& profile) {
  return profile.safety.minimumCommandIntervalMs < 1 ? 0 : profile.safety.minimumCommandIntervalMs;
}

// Replaces every "{name}" placeholder of a fixed block.
inline std::string fill(std::string text, std::string_view name, std::string_view value) {
  const std::string key = "{" + std::string(name) + "}";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

// Comment lines the Swift, Objective-C and driver-extension samples share.
inline std::string hidSetReportTimeoutComment(std::int64_t ms) {
  return fmt::format(
      "// IOHIDDeviceSetReport has no timeout; use IOHIDDeviceSetReportWithCallback when you need one ({} ms "
      "requested).",
      ms);
}
inline constexpr std::string_view inputReportComment =
    "// An expected response is defined: register IOHIDDeviceRegisterInputReportCallback and compare the input "
    "report with it.";
inline constexpr std::string_view controlOutResponseComment =
    "// An expected response is defined, but a control OUT transfer has no IN data stage: read it with a separate "
    "request.";
inline constexpr std::string_view noInEndpointComment =
    "// An expected response is defined without an IN endpoint address: read the response endpoint yourself.";

// The Swift samples' response test.
inline constexpr std::string_view swiftResponseMatches = R"text(
    /// True when bytes match pattern under mask (and the length, when one is expected).
    func responseMatches(_ bytes: [UInt8], pattern: [UInt8], mask: [UInt8], length: Int?) -> Bool {
        if let length = length, bytes.count != length { return false }
        if bytes.count < pattern.count { return false }
        for i in 0..<pattern.count where (bytes[i] & mask[i]) != (pattern[i] & mask[i]) {
            return false
        }
        return true
    }
)text";

// Appends `text` indented by `indent` spaces.
inline void add(std::vector<std::string>& lines, int indent, std::string_view text) {
  lines.push_back(std::string(static_cast<std::size_t>(indent), ' ') + std::string(text));
}

// Appends a fixed block (its common indentation removed) line by line,
// indented by four spaces.
inline void addBlock(std::vector<std::string>& lines, std::string_view block) {
  const std::string text = SDKGenerator::trimIndent(block);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    add(lines, 4, std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
}

// Every non-empty line of `text` indented by `indent` spaces; empty lines
// stay empty.
inline std::string indentNonEmpty(std::string_view text, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (start > 0) out += '\n';
    if (end > start) out += pad + std::string(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Appends every line of `more`.
inline void append(std::vector<std::string>& lines, std::vector<std::string> more) {
  for (std::string& line : more) lines.push_back(std::move(line));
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
