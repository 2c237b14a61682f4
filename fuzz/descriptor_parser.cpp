// The descriptor parser's entry on hostile bytes, for every buffer kind.
// Checked for each analysis:
// - it holds the whole buffer, and nothing escapes `parse` (an exception
//   would end the run);
// - every descriptor, its covered range and every issue lie inside the
//   buffer; every field starts at or after its descriptor, a field with a
//   raw value lies inside the buffer and its raw value is the little-endian
//   value of its bytes; a field in the missing form is listed where it would
//   be and may lie past the end by design;
// - the number of descriptors is linear in the input (at most one per byte,
//   plus the report descriptor's own node);
// - a byte-offset search finds a descriptor that holds the offset;
// - for small buffers, the JSON value reads back equal and the text form is
//   written.
//
// Input: byte 0 chooses the kind, byte 1 the device speed and string index;
// the rest is the buffer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"

namespace {

using pollwick::ByteReader;
using pollwick::DescriptorAnalysis;
using pollwick::ParsedDescriptor;

void check(bool condition) {
  if (!condition) std::abort();
}

bool inside(std::int64_t offset, std::int64_t length, std::int64_t size) {
  return offset >= 0 && length >= 0 && offset <= size && length <= size - offset;
}

void checkAnalysis(const DescriptorAnalysis& analysis, const std::vector<std::uint8_t>& buffer) {
  const ByteReader reader(buffer);
  const std::int64_t size = reader.count();
  check(analysis.bytes == buffer);

  const auto all = analysis.allDescriptors();
  check(all.size() <= buffer.size() + 1);
  for (const ParsedDescriptor* d : all) {
    check(inside(d->offset, d->length, size));
    for (const auto& f : d->fields) {
      check(f.offset >= d->offset && f.size >= 0);
      if (f.rawValue) {
        check(f.size >= 1 && f.size <= 8 && inside(f.offset, f.size, size));
        check(reader.unsignedLE(f.offset, f.size) == f.rawValue);
      } else if (f.isMissing()) {
        check(f.display == "Missing" && f.meaning == "Not present in the data.");
      } else if (f.display != "Missing") {
        check(inside(f.offset, f.size, size));
      }
    }
    for (const auto& issue : d->issues) {
      check(inside(issue.offset, issue.length, size));
      check(!issue.message.empty() && !issue.reference.empty());
    }
  }
  for (const auto& issue : analysis.issues) check(inside(issue.offset, issue.length, size));
  for (const auto& d : analysis.descriptors) {
    const auto covered = d.coveredRange();
    check(inside(covered.lowerBound, covered.upperBound - covered.lowerBound, size));
  }

  for (const std::int64_t offset : {std::int64_t{0}, size / 2, size - 1}) {
    if (const auto location = analysis.fieldAt(offset)) {
      check(location->descriptor->byteRange().contains(offset));
      if (location->field != nullptr) check(location->field->byteRange().contains(offset));
    }
  }

  // The JSON round trip is slow under instrumentation: small buffers only
  // (whose trees are far too shallow to reach the text form's limit, so the
  // text must be written).
  if (buffer.size() > 192) return;
  const nlohmann::json value = analysis.toJSON();
  check(DescriptorAnalysis::fromJSON(pollwick::json::In(value)) == analysis);
  (void)pollwick::json::write(value, {.pretty = false});  // throws on text that isn't UTF-8
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto& kinds = pollwick::allDescriptorBufferKinds();
  const auto kind = kinds[data[0] % kinds.size()];
  const std::uint8_t options = data[1];
  const std::optional<bool> superSpeed = (options & 3) == 0 ? std::nullopt : std::optional<bool>((options & 3) == 2);
  const std::optional<std::int64_t> stringIndex =
      (options & 4) == 0 ? std::nullopt : std::optional<std::int64_t>(options >> 3);
  const std::vector<std::uint8_t> buffer(data + 2, data + size);

  checkAnalysis(pollwick::DescriptorParser::parse(buffer, kind, superSpeed, stringIndex), buffer);
  return 0;
}
