#pragma once

// The one entry that turns a buffer of raw USB descriptor bytes into a
// `DescriptorAnalysis`: the buffer kinds, the start checks, and the walker
// that steps through a buffer descriptor by descriptor, hands each one to the
// decoder for its type and nests the results (interfaces under their
// configuration, endpoints and class-specific descriptors under their
// interface, SuperSpeed companions under their endpoint, capabilities under
// their BOS), running the closing checks of interfaces, configurations and
// BOS descriptors once their children are collected.
//
// Pure functions that never fail: every irregularity becomes an issue. The
// walk reads each descriptor header once, never goes back and decodes at most
// 100000 descriptors, so time and memory are linear in the input.
//
// Callers that read a buffer from a file limit its size before reading (a
// report descriptor of more than 1 MiB is refused there); the parser itself
// takes any length.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"

namespace pollwick {

// What a buffer of descriptor bytes is meant to hold. Written in JSON as its
// raw value, the case name ("auto" for `auto_`, whose name is a C++ keyword).
enum class DescriptorBufferKind {
  auto_,          // "auto", "Detect": a report descriptor as one, else walk, no start check
  device,         // "Device Descriptor": the first descriptor must be a device descriptor
  configuration,  // "Configuration Descriptor Set": the first must be a configuration
  bos,            // "BOS Descriptor Set": walk, no start check
  string,         // "String Descriptor": walk; the string index says how strings read
  hidReport,      // "HID Report Descriptor": the whole buffer is one report descriptor
};

// "auto", "device", ...
std::string_view rawValue(DescriptorBufferKind kind);
// The label of the buffer-kind picker: "Detect", "Device Descriptor", ...
std::string_view title(DescriptorBufferKind kind);
// Exact, case-sensitive match of a raw value.
std::optional<DescriptorBufferKind> descriptorBufferKindFromRaw(std::string_view raw);
// The six cases in declaration order.
const std::vector<DescriptorBufferKind>& allDescriptorBufferKinds();
// JSON form: the raw value. Reading any other text fails with JSONFailure.
nlohmann::json toJSON(DescriptorBufferKind kind);
DescriptorBufferKind readDescriptorBufferKind(const json::In& in);

namespace DescriptorParser {

// The descriptors a walk finished, in the order it finished them (buffer
// order for a well-formed buffer), and the issues about the buffer as a whole
// (at most one: the reason the walk stopped early).
struct WalkResult {
  std::vector<ParsedDescriptor> descriptors;
  std::vector<DescriptorIssue> issues;
};

// At most this many descriptors are decoded from one buffer; the walk stops
// there without an issue.
inline constexpr std::int64_t maxWalkedDescriptors = 100000;

// Analyses `bytes` as `kind`. `superSpeed` is true when the device runs at
// SuperSpeed or faster, false for any other speed, nothing when the speed is
// unknown (only the unit of bMaxPower depends on it). `stringIndex` is the
// index a string descriptor was read with, when known: 0 reads string
// descriptors as language lists, anything else as text. The analysis always
// holds the whole buffer as its bytes.
DescriptorAnalysis parse(ByteSpan bytes, DescriptorBufferKind kind, std::optional<bool> superSpeed = std::nullopt,
                         std::optional<std::int64_t> stringIndex = std::nullopt);

// Walks `bytes` descriptor by descriptor from `start`.
WalkResult walk(ByteSpan bytes, std::int64_t start, std::optional<bool> superSpeed,
                std::optional<std::int64_t> stringIndex);

}  // namespace DescriptorParser
}  // namespace pollwick
