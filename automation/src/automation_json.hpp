#pragma once

// What the three documents of this library share: the text writer's options,
// the header checks made after the whole document is read, and the file
// reading and writing around `encoded` and `decode`.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "pollwick/automation/test_sequence.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"

namespace pollwick::automation_json {

// Visits a variant with one lambda per case.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Pretty-printed with "/" escaped; the writer keeps keys in byte order.
inline constexpr json::WriteOptions documentOptions{.pretty = true, .escapeSlashes = true};

// The document written by `body` (a function of json::Writer&), as bytes.
template <class Body>
Bytes encode(Body&& body) {
  std::string text;
  json::TextWriter writer(text, documentOptions);
  body(static_cast<json::Writer&>(writer));
  return Bytes(text.begin(), text.end());
}

// After the whole document has been read: a format other than `tag` is
// notASequence, then a version above `current` is newerFormat.
inline void checkHeader(std::string_view format, std::int64_t version, std::string_view tag, std::int64_t current) {
  if (format != tag) fail(TestSequenceFileError::notASequence());
  if (version > current) fail(TestSequenceFileError::newerFormat(version));
}

inline std::string_view textOf(ByteSpan bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// `Document::decode` of the file at `path`, refused above `maxBytes` before
// anything is read.
template <class Document>
Document readFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
  const Bytes bytes = readFileLimited(path, maxBytes);
  return Document::decode(ByteSpan(bytes));
}

}  // namespace pollwick::automation_json
