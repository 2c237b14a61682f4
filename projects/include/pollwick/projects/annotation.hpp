#pragma once

// Annotations: a researcher's notes on one thing a research project holds (a
// transfer of a saved capture, a stretch of its time, a run of bytes, a
// decoded descriptor field, or the project as a whole), with text, an
// optional pen drawing, tags, an author and two dates.
//
// A target names what it points at only by stable identifiers (capture and
// project item UUIDs, transfer ids) and by the SHA-256 digest of the bytes it
// was made on, so an annotation keeps its meaning once written, exchanged and
// read back, and a changed source shows as a changed digest.
//
// The records accept any values; `Annotation::validate` says what is wrong
// with them. Pen drawings are kept as opaque bytes and described by the
// summary that came with them: nothing here decodes or draws them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {

// Facts about a drawing that arrive with it from the tablet edition.
struct DrawingSummary {
  struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
  };

  std::int64_t strokeCount = 0;
  std::int64_t pointCount = 0;
  std::optional<Rect> bounds;  // as it came; never read here
  std::vector<std::string> inks;
  std::vector<std::string> colors;
  std::optional<double> canvasWidth;
  std::optional<double> canvasHeight;

  // "3 strokes, 120 points, A/B": the stroke count with "stroke" or
  // "strokes", the point count with "points" (for every count), then the inks
  // joined with "/" when there are any. Colours, bounds and canvas size take
  // no part.
  std::string summaryText() const;

  // Doubles compare as numbers: 0.0 equals -0.0, NaN equals nothing.
  friend bool operator==(const DrawingSummary&, const DrawingSummary&) = default;
};

struct AnnotationDrawing {
  // The format the tablet edition writes; only drawings in it can be drawn.
  static constexpr std::string_view pencilKitFormat = "com.apple.pencilkit.drawing";
  // The largest `data` a valid drawing holds: 8 MiB.
  static constexpr std::size_t maxDataBytes = 8388608;

  std::string dataFormat;
  Bytes data;  // opaque
  DrawingSummary summary;

  friend bool operator==(const AnnotationDrawing&, const AnnotationDrawing&) = default;
};

struct AnnotationContent {
  std::string text;  // kept as given, never trimmed
  std::optional<AnnotationDrawing> drawing;

  friend bool operator==(const AnnotationContent&, const AnnotationContent&) = default;
};

// The bytes a byte range lies in.
struct AnnotationByteSource {
  enum class Kind { file, transferPayload, descriptorBytes };

  // "file", "transferPayload", "descriptorBytes".
  static std::string_view text(Kind kind);
  // The kind whose text is exactly `text` (case-sensitive); nothing otherwise.
  static std::optional<Kind> kindFromText(std::string_view text);
  // The three kinds in the order above.
  static std::vector<Kind> allKinds();

  Kind kind = Kind::file;
  std::string sha256;  // digest of all the source's bytes when annotated
  std::optional<std::string> fileName;
  std::optional<UUID> projectItemID;
  std::optional<UUID> captureID;
  std::optional<std::uint64_t> transferID;
  std::optional<std::int64_t> byteCount;

  AnnotationByteSource() = default;
  // Stores `sha256` in lower case. Records read from a file keep their case.
  AnnotationByteSource(Kind kind, std::string_view sha256, std::optional<std::string> fileName,
                       std::optional<UUID> projectItemID, std::optional<UUID> captureID,
                       std::optional<std::uint64_t> transferID, std::optional<std::int64_t> byteCount);

  friend bool operator==(const AnnotationByteSource&, const AnnotationByteSource&) = default;
};

// One decoded field of a descriptor buffer.
struct AnnotationDescriptorField {
  std::string bufferSHA256;  // digest of the whole buffer
  std::optional<std::string> device;
  std::string descriptorKind;
  std::int64_t descriptorOffset = 0;
  std::string fieldName;
  std::int64_t fieldOffset = 0;  // stored and shown as it arrives
  std::int64_t fieldSize = 0;

  AnnotationDescriptorField() = default;
  // Stores `bufferSHA256` in lower case. Records read from a file keep their case.
  AnnotationDescriptorField(std::string_view bufferSHA256, std::optional<std::string> device,
                            std::string descriptorKind, std::int64_t descriptorOffset, std::string fieldName,
                            std::int64_t fieldOffset, std::int64_t fieldSize);

  friend bool operator==(const AnnotationDescriptorField&, const AnnotationDescriptorField&) = default;
};

// What an annotation refers to. The alternatives' order is fixed: it is the
// index hashing uses.
struct AnnotationTarget {
  // One transfer of a saved capture.
  struct Transfer {
    UUID captureID;
    std::uint64_t transferID = 0;
    friend bool operator==(const Transfer&, const Transfer&) = default;
  };
  // A stretch of a saved capture's clock, in seconds.
  struct TimeRange {
    UUID captureID;
    double start = 0;
    double end = 0;
    friend bool operator==(const TimeRange&, const TimeRange&) = default;
  };
  // `length` bytes from byte `offset` of the source.
  struct ByteRange {
    AnnotationByteSource source;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
  };
  // A note on the project as a whole.
  struct FreeNote {
    friend bool operator==(const FreeNote&, const FreeNote&) = default;
  };

  std::variant<Transfer, TimeRange, ByteRange, AnnotationDescriptorField, FreeNote> value{FreeNote{}};

  static AnnotationTarget transfer(UUID captureID, std::uint64_t transferID) { return {Transfer{captureID, transferID}}; }
  static AnnotationTarget timeRange(UUID captureID, double start, double end) {
    return {TimeRange{captureID, start, end}};
  }
  static AnnotationTarget byteRange(AnnotationByteSource source, std::int64_t offset, std::int64_t length) {
    return {ByteRange{std::move(source), offset, length}};
  }
  static AnnotationTarget descriptorField(AnnotationDescriptorField field) { return {std::move(field)}; }
  static AnnotationTarget freeNote() { return {FreeNote{}}; }

  // A short text naming the target, defined for every value:
  // "Transfer #7", "1.500000–2.250000 s", "Bytes 16–19 of notes.md" (the
  // first 12 characters of the digest when the source has no file name),
  // "Configuration @9 · bmAttributes", "Note".
  std::string label() const;

  friend bool operator==(const AnnotationTarget&, const AnnotationTarget&) = default;
};

struct Annotation {
  UUID id;
  Date createdAt;
  Date modifiedAt;
  std::optional<std::string> author;
  AnnotationTarget target;
  AnnotationContent content;
  std::vector<std::string> tags;

  Annotation() = default;
  // Sets both `createdAt` and `modifiedAt` to `date`.
  Annotation(UUID id, Date date, std::optional<std::string> author, AnnotationTarget target,
             AnnotationContent content, std::vector<std::string> tags);

  // The problems that make this annotation unacceptable, each a sentence for
  // the user, in a fixed order; empty when it is valid. Never fails.
  std::vector<std::string> validate() const;

  // Whether the bytes the target was made on have the digest `sha256`
  // (compared in lower case against the stored text as written): a byte
  // range's source digest, a descriptor field's buffer digest. True for
  // targets that name no bytes.
  bool matchesBytes(std::string_view sha256) const;

  friend bool operator==(const Annotation&, const Annotation&) = default;
};

// Whether `text` is exactly 64 user-perceived characters, each a single
// hexadecimal digit code point in either case, the full-width forms included.
bool isSHA256Hex(std::string_view text);

// Hashes consistent with equality (0.0 and -0.0 alike); in-memory use only.
std::size_t hashValue(const DrawingSummary& summary);
std::size_t hashValue(const AnnotationDrawing& drawing);
std::size_t hashValue(const AnnotationContent& content);
std::size_t hashValue(const AnnotationByteSource& source);
std::size_t hashValue(const AnnotationDescriptorField& field);
std::size_t hashValue(const AnnotationTarget& target);
std::size_t hashValue(const Annotation& annotation);

}  // namespace pollwick

template <>
struct std::hash<pollwick::AnnotationTarget> {
  std::size_t operator()(const pollwick::AnnotationTarget& t) const noexcept { return pollwick::hashValue(t); }
};
template <>
struct std::hash<pollwick::Annotation> {
  std::size_t operator()(const pollwick::Annotation& a) const noexcept { return pollwick::hashValue(a); }
};
