#pragma once

// Small readers of decoded descriptors shared by the decoder tests.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"

namespace pollwick::decoder_testing {

using Names = std::vector<std::string>;

// The kind, name and reference of a decoded descriptor in one line
// ("endpoint | Endpoint Descriptor | USB 2.0 §9.6.6"), to compare at once.
inline std::string identity(const ParsedDescriptor& d) {
  return std::string(rawValue(d.kind)) + " | " + d.name + " | " + d.reference;
}

// The first field named `name`; throws when there is none, so a test fails
// with the name instead of dereferencing nothing.
inline const DescriptorField& fieldNamed(const ParsedDescriptor& d, std::string_view name) {
  const DescriptorField* f = d.field(name);
  if (f == nullptr) throw std::runtime_error("no field " + std::string(name) + " in " + d.name);
  return *f;
}

inline std::vector<std::string> fieldNames(const ParsedDescriptor& d) {
  std::vector<std::string> names;
  for (const auto& f : d.fields) names.push_back(f.name);
  return names;
}

inline std::vector<std::string> issueMessages(const ParsedDescriptor& d) {
  std::vector<std::string> messages;
  for (const auto& i : d.issues) messages.push_back(i.message);
  return messages;
}

// The tree below `d` (not `d` itself) as one line per descriptor: two spaces
// per level, the summary and [offset+length]. For small trees.
inline std::string outline(const ParsedDescriptor& d, int depth = 0) {
  std::string out;
  for (const auto& child : d.children) {
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + child.summary + " [" +
           std::to_string(child.offset) + "+" + std::to_string(child.length) + "]\n";
    out += outline(child, depth + 1);
  }
  return out;
}

// Bytes written as hex text ("09 02 20 00"); throws on malformed text.
inline Bytes hexBytes(std::string_view text) {
  auto bytes = Hex::parse(text);
  if (!bytes) throw std::invalid_argument("malformed hex: " + std::string(text));
  return *bytes;
}

}  // namespace pollwick::decoder_testing
