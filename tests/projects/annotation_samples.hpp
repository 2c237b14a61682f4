#pragma once

// Annotations for the annotation tests: valid unless a test changes them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "pollwick/core/uuid.hpp"
#include "pollwick/projects/annotation.hpp"

namespace pollwick::annotation_samples {

inline const std::string digestA(64, 'a');
inline const std::string digestB(64, 'b');

inline UUID uuid(std::uint8_t n) {
  UUID u;
  u.bytes.fill(n);
  return u;
}

// 2025-01-31T14:05:09Z.
inline const Date wholeSecond = Date::fromUnixSeconds(1738332309);

inline Annotation noteOn(AnnotationTarget target, std::uint8_t id = 1, std::string text = "LED turns on") {
  return Annotation(uuid(id), wholeSecond, std::nullopt, std::move(target), AnnotationContent{std::move(text), {}}, {});
}

inline AnnotationByteSource payloadSource(UUID capture, std::uint64_t transfer, std::string sha = digestA) {
  return AnnotationByteSource(AnnotationByteSource::Kind::transferPayload, sha, std::nullopt, std::nullopt, capture,
                              transfer, 64);
}

inline AnnotationByteSource fileSource(UUID item, std::string sha = digestA, std::int64_t byteCount = 10) {
  return AnnotationByteSource(AnnotationByteSource::Kind::file, sha, "notes.md", item, std::nullopt, std::nullopt,
                              byteCount);
}

inline AnnotationDrawing drawing(std::size_t dataBytes = 16) {
  return AnnotationDrawing{std::string(AnnotationDrawing::pencilKitFormat), Bytes(dataBytes, 0x5A),
                           DrawingSummary{.strokeCount = 3, .pointCount = 120, .inks = {"pen", "marker"}}};
}

}  // namespace pollwick::annotation_samples
