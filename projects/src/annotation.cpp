#include "pollwick/projects/annotation.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "annotation_kind.hpp"
#include "annotation_text.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

// MARK: - Byte source kinds

std::string_view AnnotationByteSource::text(Kind kind) { return annotationByteSourceKinds.rawValue(kind); }

std::optional<AnnotationByteSource::Kind> AnnotationByteSource::kindFromText(std::string_view text) {
  return annotationByteSourceKinds.fromRaw(text);
}

std::vector<AnnotationByteSource::Kind> AnnotationByteSource::allKinds() {
  const auto cases = annotationByteSourceKinds.cases();
  return {cases.begin(), cases.end()};
}

// MARK: - Constructors

AnnotationByteSource::AnnotationByteSource(Kind kind, std::string_view sha256, std::optional<std::string> fileName,
                                           std::optional<UUID> projectItemID, std::optional<UUID> captureID,
                                           std::optional<std::uint64_t> transferID,
                                           std::optional<std::int64_t> byteCount)
    : kind(kind),
      sha256(annotation_text::lowercased(sha256)),
      fileName(std::move(fileName)),
      projectItemID(projectItemID),
      captureID(captureID),
      transferID(transferID),
      byteCount(byteCount) {}

AnnotationDescriptorField::AnnotationDescriptorField(std::string_view bufferSHA256, std::optional<std::string> device,
                                                     std::string descriptorKind, std::int64_t descriptorOffset,
                                                     std::string fieldName, std::int64_t fieldOffset,
                                                     std::int64_t fieldSize)
    : bufferSHA256(annotation_text::lowercased(bufferSHA256)),
      device(std::move(device)),
      descriptorKind(std::move(descriptorKind)),
      descriptorOffset(descriptorOffset),
      fieldName(std::move(fieldName)),
      fieldOffset(fieldOffset),
      fieldSize(fieldSize) {}

Annotation::Annotation(UUID id, Date date, std::optional<std::string> author, AnnotationTarget target,
                       AnnotationContent content, std::vector<std::string> tags)
    : id(id),
      createdAt(date),
      modifiedAt(date),
      author(std::move(author)),
      target(std::move(target)),
      content(std::move(content)),
      tags(std::move(tags)) {}

// MARK: - Texts

std::string DrawingSummary::summaryText() const {
  std::string text = countedText(strokeCount, "stroke", "strokes") + ", " + countedText(pointCount, "point", "points");
  if (!inks.empty()) {
    text += ", ";
    text += fmt::format("{}", fmt::join(inks, "/"));
  }
  return text;
}

std::string AnnotationTarget::label() const {
  struct Labeller {
    std::string operator()(const Transfer& t) const { return fmt::format("Transfer #{}", t.transferID); }
    std::string operator()(const TimeRange& r) const { return fmt::format("{:.6f}–{:.6f} s", r.start, r.end); }
    std::string operator()(const ByteRange& r) const {
      // The last byte wraps around like 64-bit two's complement, so no pair
      // of values fails.
      const auto last = static_cast<std::int64_t>(static_cast<std::uint64_t>(r.offset) +
                                                  static_cast<std::uint64_t>(r.length) - 1u);
      const std::string name =
          r.source.fileName ? *r.source.fileName : annotation_text::firstCharacters(r.source.sha256, 12);
      return fmt::format("Bytes {}–{} of {}", r.offset, last, name);
    }
    std::string operator()(const AnnotationDescriptorField& f) const {
      return fmt::format("{} @{} · {}", f.descriptorKind, f.descriptorOffset, f.fieldName);
    }
    std::string operator()(const FreeNote&) const { return "Note"; }
  };
  return std::visit(Labeller{}, value);
}

// MARK: - Digest test

bool Annotation::matchesBytes(std::string_view sha256) const {
  if (const auto* range = std::get_if<AnnotationTarget::ByteRange>(&target.value)) {
    return range->source.sha256 == annotation_text::lowercased(sha256);
  }
  if (const auto* field = std::get_if<AnnotationDescriptorField>(&target.value)) {
    return field->bufferSHA256 == annotation_text::lowercased(sha256);
  }
  return true;
}

// MARK: - Hashing

namespace {

void addUUID(Hasher& h, const UUID& id) { h.add(std::hash<UUID>{}(id)); }

template <class T, class AddValue>
void addOptional(Hasher& h, const std::optional<T>& o, AddValue addValue) {
  h.add(o ? 1 : 0);
  if (o) addValue(*o);
}

void addTexts(Hasher& h, const std::vector<std::string>& texts) {
  h.add(texts.size());
  for (const auto& text : texts) h.addText(text);
}

void addOptionalText(Hasher& h, const std::optional<std::string>& text) {
  addOptional(h, text, [&](const std::string& t) { h.addText(t); });
}

void addSummary(Hasher& h, const DrawingSummary& s) {
  h.addSigned(s.strokeCount);
  h.addSigned(s.pointCount);
  addOptional(h, s.bounds, [&](const DrawingSummary::Rect& r) {
    h.addDouble(r.x);
    h.addDouble(r.y);
    h.addDouble(r.width);
    h.addDouble(r.height);
  });
  addTexts(h, s.inks);
  addTexts(h, s.colors);
  addOptional(h, s.canvasWidth, [&](double v) { h.addDouble(v); });
  addOptional(h, s.canvasHeight, [&](double v) { h.addDouble(v); });
}

void addDrawing(Hasher& h, const AnnotationDrawing& d) {
  h.addText(d.dataFormat);
  h.add(d.data.size());
  h.addText(std::string_view(reinterpret_cast<const char*>(d.data.data()), d.data.size()));
  addSummary(h, d.summary);
}

void addContent(Hasher& h, const AnnotationContent& c) {
  h.addText(c.text);
  addOptional(h, c.drawing, [&](const AnnotationDrawing& d) { addDrawing(h, d); });
}

void addSource(Hasher& h, const AnnotationByteSource& s) {
  h.addText(AnnotationByteSource::text(s.kind));
  h.addText(s.sha256);
  addOptionalText(h, s.fileName);
  addOptional(h, s.projectItemID, [&](const UUID& id) { addUUID(h, id); });
  addOptional(h, s.captureID, [&](const UUID& id) { addUUID(h, id); });
  addOptional(h, s.transferID, [&](std::uint64_t id) { h.add(id); });
  addOptional(h, s.byteCount, [&](std::int64_t n) { h.addSigned(n); });
}

void addField(Hasher& h, const AnnotationDescriptorField& f) {
  h.addText(f.bufferSHA256);
  addOptionalText(h, f.device);
  h.addText(f.descriptorKind);
  h.addSigned(f.descriptorOffset);
  h.addText(f.fieldName);
  h.addSigned(f.fieldOffset);
  h.addSigned(f.fieldSize);
}

void addTarget(Hasher& h, const AnnotationTarget& target) {
  h.add(target.value.index());
  struct Adder {
    Hasher& h;
    void operator()(const AnnotationTarget::Transfer& t) const {
      addUUID(h, t.captureID);
      h.add(t.transferID);
    }
    void operator()(const AnnotationTarget::TimeRange& r) const {
      addUUID(h, r.captureID);
      h.addDouble(r.start);
      h.addDouble(r.end);
    }
    void operator()(const AnnotationTarget::ByteRange& r) const {
      addSource(h, r.source);
      h.addSigned(r.offset);
      h.addSigned(r.length);
    }
    void operator()(const AnnotationDescriptorField& f) const { addField(h, f); }
    void operator()(const AnnotationTarget::FreeNote&) const {}
  };
  std::visit(Adder{h}, target.value);
}

void addAnnotation(Hasher& h, const Annotation& a) {
  addUUID(h, a.id);
  h.addDouble(a.createdAt.sinceReferenceDate);
  h.addDouble(a.modifiedAt.sinceReferenceDate);
  addOptionalText(h, a.author);
  addTarget(h, a.target);
  addContent(h, a.content);
  addTexts(h, a.tags);
}

// The hash of one record fed by `add`.
template <class T>
std::size_t hashOf(const T& record, void (*add)(Hasher&, const T&)) {
  Hasher h;
  add(h, record);
  return h.value();
}

}  // namespace

std::size_t hashValue(const DrawingSummary& summary) { return hashOf(summary, addSummary); }
std::size_t hashValue(const AnnotationDrawing& drawing) { return hashOf(drawing, addDrawing); }
std::size_t hashValue(const AnnotationContent& content) { return hashOf(content, addContent); }
std::size_t hashValue(const AnnotationByteSource& source) { return hashOf(source, addSource); }
std::size_t hashValue(const AnnotationDescriptorField& field) { return hashOf(field, addField); }
std::size_t hashValue(const AnnotationTarget& target) { return hashOf(target, addTarget); }

std::size_t hashValue(const Annotation& annotation) { return hashOf(annotation, addAnnotation); }

}  // namespace pollwick
