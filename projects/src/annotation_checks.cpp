#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "annotation_text.hpp"
#include "pollwick/projects/annotation.hpp"
#include "pollwick/projects/annotation_set.hpp"

namespace pollwick {
namespace {

bool isHexDigitCodePoint(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'F') || (c >= U'a' && c <= U'f') ||
         (c >= U'\uFF10' && c <= U'\uFF19') || (c >= U'\uFF21' && c <= U'\uFF26') ||
         (c >= U'\uFF41' && c <= U'\uFF46');
}

void checkDrawing(const AnnotationDrawing& drawing, std::vector<std::string>& problems) {
  if (drawing.dataFormat.empty()) problems.emplace_back("The drawing has no data format.");
  if (drawing.data.size() > AnnotationDrawing::maxDataBytes) problems.emplace_back("The drawing is larger than 8 MB.");
  if (drawing.summary.strokeCount < 0 || drawing.summary.pointCount < 0) {
    problems.emplace_back("The drawing summary has negative counts.");
  }
}

void checkTimeRange(const AnnotationTarget::TimeRange& range, std::vector<std::string>& problems) {
  if (!std::isfinite(range.start) || !std::isfinite(range.end)) {
    problems.emplace_back("The time range isn't finite.");
    return;
  }
  if (range.start > range.end) problems.emplace_back("The time range ends before it starts.");
}

void checkByteRange(const AnnotationTarget::ByteRange& range, std::vector<std::string>& problems) {
  if (range.offset < 0) problems.emplace_back("The byte offset is negative.");
  if (range.length < 1) problems.emplace_back("The byte range is empty.");
  std::int64_t end = 0;
  if (__builtin_add_overflow(range.offset, range.length, &end)) {
    problems.emplace_back("The byte range is too large.");
  } else if (range.source.byteCount && *range.source.byteCount < end) {
    problems.push_back(
        fmt::format("The byte range runs past the end of the source ({} bytes).", *range.source.byteCount));
  }
  if (!isSHA256Hex(range.source.sha256)) problems.emplace_back("The source SHA-256 isn't 64 hex digits.");
  if (range.source.kind == AnnotationByteSource::Kind::transferPayload &&
      (!range.source.captureID || !range.source.transferID)) {
    problems.emplace_back("A payload byte range needs the capture and transfer IDs.");
  }
}

void checkDescriptorField(const AnnotationDescriptorField& field, std::vector<std::string>& problems) {
  if (!isSHA256Hex(field.bufferSHA256)) problems.emplace_back("The descriptor buffer SHA-256 isn't 64 hex digits.");
  if (field.descriptorOffset < 0 || field.fieldOffset < 0 || field.fieldSize < 1) {
    problems.emplace_back("The descriptor field position is invalid.");
  }
}

}  // namespace

bool isSHA256Hex(std::string_view text) {
  // A full-width digit takes three bytes, so a longer text cannot pass.
  if (text.size() < 64 || text.size() > 64 * 3) return false;
  const auto codePoints = annotation_text::codePoints(text);
  if (!codePoints || codePoints->size() != 64) return false;
  // Every code point a hexadecimal digit: none combines with its neighbour,
  // so 64 of them are 64 user-perceived characters.
  for (const char32_t c : *codePoints) {
    if (!isHexDigitCodePoint(c)) return false;
  }
  return true;
}

std::vector<std::string> Annotation::validate() const {
  std::vector<std::string> problems;
  if (!content.drawing && annotation_text::isBlank(content.text)) {
    problems.emplace_back("An annotation needs text or a drawing.");
  }
  if (content.drawing) checkDrawing(*content.drawing, problems);
  if (const auto* range = std::get_if<AnnotationTarget::TimeRange>(&target.value)) {
    checkTimeRange(*range, problems);
  } else if (const auto* bytes = std::get_if<AnnotationTarget::ByteRange>(&target.value)) {
    checkByteRange(*bytes, problems);
  } else if (const auto* field = std::get_if<AnnotationDescriptorField>(&target.value)) {
    checkDescriptorField(*field, problems);
  }
  return problems;
}

std::vector<std::string> AnnotationSet::problems(std::span<const Annotation> annotations) {
  std::vector<std::string> problems;
  std::unordered_set<UUID> ids;
  ids.reserve(annotations.size());
  for (const Annotation& a : annotations) {
    if (!ids.insert(a.id).second) {
      problems.emplace_back("Two annotations share an ID.");
      break;
    }
  }
  std::size_t n = 0;
  for (const Annotation& a : annotations) {
    ++n;
    for (const std::string& problem : a.validate()) problems.push_back(fmt::format("Annotation {}: {}", n, problem));
  }
  return problems;
}

}  // namespace pollwick
