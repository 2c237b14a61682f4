#pragma once

// An annotation set: one annotation file ("pollwick.annotations", version 1)
// with its title, identity and ordered annotations; its edits and queries.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/projects/annotation.hpp"

namespace pollwick {

struct TransferEvent;

// The error of reading an annotation file and of editing a set.
struct AnnotationFileError {
  enum class Kind { newerFormat, invalid, notAnnotations };

  Kind kind = Kind::notAnnotations;
  std::int64_t version = 0;           // newerFormat: the version found
  std::vector<std::string> problems;  // invalid: the problems, in order
  std::string reason;                 // notAnnotations: what the reader found (a sentence), or empty

  static AnnotationFileError newerFormat(std::int64_t version) { return {Kind::newerFormat, version, {}, {}}; }
  static AnnotationFileError invalid(std::vector<std::string> problems) {
    return {Kind::invalid, 0, std::move(problems), {}};
  }
  static AnnotationFileError notAnnotations(std::string reason = {}) {
    return {Kind::notAnnotations, 0, {}, std::move(reason)};
  }

  // "The annotations use format version 2, which is newer than this version
  // of Pollwick." / "The annotations are invalid: " and the problems joined
  // with spaces / "The file isn't a Pollwick annotation file." and the
  // reason, when there is one.
  std::string message() const;
  bool operator==(const AnnotationFileError&) const = default;
};

using AnnotationFileFailure = Failure<AnnotationFileError>;

struct AnnotationSet {
  static constexpr std::string_view formatTag = "pollwick.annotations";
  static constexpr std::int64_t currentFormatVersion = 1;
  // The largest annotation file `readFile` reads: 64 MiB, room for several
  // drawings of the largest size with their Base64 overhead.
  static constexpr std::uint64_t maxFileBytes = std::uint64_t{64} << 20;

  // The part of the document read first.
  struct Header {
    std::string format;
    std::int64_t formatVersion = 0;
    friend bool operator==(const Header&, const Header&) = default;
  };

  // A window of a capture's clock, both ends included.
  struct TimeWindow {
    double start = 0;
    double end = 0;
  };

  std::string format{formatTag};
  std::int64_t formatVersion = currentFormatVersion;
  UUID id;
  std::string title;
  std::vector<Annotation> annotations;  // in the order they were added

  AnnotationSet() = default;
  // A set of the current format and version.
  AnnotationSet(UUID id, std::string title, std::vector<Annotation> annotations);

  // MARK: File

  // The set's JSON document: pretty-printed, keys sorted by byte order,
  // dates as ISO-8601 text in whole seconds, UUIDs in upper case, drawing data
  // as Base64. Writes the set whatever it holds (no checks). Throws
  // json::JSONFailure (invalidValue) when a number is not finite; nothing is
  // produced then.
  Bytes encoded() const;

  // Reads a set, in this order: the header (anything unreadable there, or a
  // format other than "pollwick.annotations", throws AnnotationFileFailure
  // notAnnotations), the version (above 1: newerFormat), the structure (throws
  // json::JSONFailure, naming the key path), then the checks (problems: throws
  // AnnotationFileFailure invalid). The set comes back exactly as written:
  // format and version as found, texts in their case, dates as read.
  static AnnotationSet decode(ByteSpan bytes);
  static AnnotationSet decode(std::string_view text);

  // Reads and decodes the annotation file at `path`. A file larger than
  // `maxFileBytes` is refused before reading. Throws FileSystemFailure for
  // the file, and what `decode` throws.
  static AnnotationSet readFile(const std::filesystem::path& path);

  // MARK: Checks

  // The problems of a list of annotations, each a sentence for the user:
  // "Two annotations share an ID." once when any id repeats, then each
  // annotation's problems as "Annotation <n>: <problem>" (n counting from 1).
  static std::vector<std::string> problems(std::span<const Annotation> annotations);
  std::vector<std::string> problems() const { return problems(annotations); }

  // MARK: Edits (a failed edit leaves the set unchanged)

  // Appends `annotation` unchanged. Throws AnnotationFileFailure invalid with
  // its problems, or with "An annotation with this ID exists.".
  void add(const Annotation& annotation);
  // Replaces the first annotation with the same id, keeping its position and
  // `createdAt`; `modifiedAt` becomes the later of the stored one and `now`
  // (the caller's reading of the calendar clock), so it never moves back.
  // Throws AnnotationFileFailure invalid with its problems, or with "No
  // annotation with this ID.".
  void replace(const Annotation& annotation, Date now);
  // Drops every annotation with `id`; nothing happens when there is none.
  void remove(const UUID& id);

  // MARK: Queries (copies, in the set's order)

  // Transfer annotations on that transfer, and byte ranges whose source names
  // that capture and transfer.
  std::vector<Annotation> annotationsOnTransfer(const UUID& captureID, std::uint64_t transferID) const;
  // Annotations of one capture. Without a window: its transfer, time-range
  // and byte-range annotations. With one: transfer annotations whose transfer
  // (found among `transfers`, the first of a repeated id counting) lies in the
  // window, and time ranges that touch it.
  std::vector<Annotation> annotationsInCapture(const UUID& captureID, std::optional<TimeWindow> window,
                                               std::span<const TransferEvent> transfers) const;
  std::vector<Annotation> annotationsInCapture(const UUID& captureID, std::optional<TimeWindow> window,
                                               std::span<const std::shared_ptr<const TransferEvent>> transfers) const;
  // Byte-range annotations on the project item `itemID` whose stored digest
  // is not exactly `sha256` in lower case: the file changed since.
  std::vector<Annotation> staleAnnotationsOfFile(std::string_view sha256, const UUID& itemID) const;

  friend bool operator==(const AnnotationSet&, const AnnotationSet&) = default;
};

std::size_t hashValue(const AnnotationSet& set);

}  // namespace pollwick

template <>
struct std::hash<pollwick::AnnotationSet> {
  std::size_t operator()(const pollwick::AnnotationSet& s) const noexcept { return pollwick::hashValue(s); }
};
