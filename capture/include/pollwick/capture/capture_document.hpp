#pragma once

// The saved form of one capture: its transfers and markers with a few facts
// that identify it, as one compact JSON document ("pollwick.capture", version
// 1) in files with the extension "pollwickcapture".
//
// Documents are large (an import may hold two million transfers), so they are
// written token by token (json::Writer) and read by a streaming parser that
// never builds the whole JSON tree. Transfers are shared with the store they
// came from or go to, never copied.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/capture/capture_file_error.hpp"
#include "pollwick/capture/drain_result.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {

class CaptureStore;

struct CaptureDocument {
  // What a capture is for.
  enum class Role { live, baseline, action, imported };

  static constexpr std::string_view formatTag = "pollwick.capture";
  static constexpr std::int64_t currentFormatVersion = 1;
  static constexpr std::string_view fileExtension = "pollwickcapture";
  // The most transfers a document read back may hold (the import limit):
  // reading refuses a longer `events` list as damaged as soon as it passes
  // the limit.
  static constexpr std::int64_t maxTransfers = 2'000'000;
  // Transfer timestamps read back lie within ±maxTimestamp seconds, so every
  // one has a time bucket in a store.
  static constexpr double maxTimestamp = 1e12;

  std::string format = std::string(formatTag);
  std::int64_t formatVersion = currentFormatVersion;
  UUID id;
  std::string name;
  Role role = Role::live;
  Date createdAt;
  // The program and version that wrote the document ("Pollwick 1.2").
  std::string generator;
  // The kinds of source that contributed transfers.
  std::vector<CaptureSourceKind> sources;
  // Device key → device label, one entry per device seen.
  std::map<std::string, std::string> devices;
  // The transfers, oldest first; never null.
  std::vector<TransferPointer> events;
  std::vector<CaptureMarker> markers;
  // Transfers lost before they reached the store.
  std::int64_t droppedCount = 0;
  std::vector<std::string> notes;

  // A document of the given fields, taken as they are (imports, a direct
  // probe's transfers); `format` and `formatVersion` are this format's.
  static CaptureDocument make(UUID id, std::string name, Role role, Date createdAt, std::string generator,
                              std::vector<CaptureSourceKind> sources, std::map<std::string, std::string> devices,
                              std::vector<TransferPointer> events, std::vector<CaptureMarker> markers,
                              std::int64_t droppedCount, std::vector<std::string> notes);

  // A snapshot of a store, on the thread that owns it: its retained
  // transfers (shared), markers, devices, the kinds of source seen (sorted by
  // raw value) and dropped count; the caller's notes, followed by a note
  // when the ring evicted transfers. A new random id and the current date
  // unless given.
  static CaptureDocument snapshot(const CaptureStore& store, std::string name, Role role, std::string generator,
                                  std::vector<std::string> notes, std::optional<UUID> id = std::nullopt,
                                  std::optional<Date> createdAt = std::nullopt);

  // The document as compact JSON (keys sorted at every level, dates as
  // ISO-8601 in whole seconds, no blanks or line breaks). Fails with
  // JSONFailure (invalidValue, naming the key path) when a value has no JSON
  // form: a number that is not finite, a null transfer.
  std::string encoded() const;
  // The same, to any writer (a TextWriter with a sink writes a large document
  // straight to a file).
  void write(json::Writer& writer) const;

  // Writes the document to a file atomically (core's writeFileAtomically),
  // streaming its text: the whole text is never held in memory. Fails as
  // `encoded` does, or with FileSystemFailure; the file is then untouched.
  void save(const std::filesystem::path& path) const;
  // Reads a document file whatever its size (what `save` wrote reads back),
  // parsing it as it is read through one reused 1 MiB buffer: the text is
  // never whole in memory, and `transferLimit` bounds what the document
  // holds. Only a regular file is read. Fails with FileSystemFailure, then as
  // `decode` (a NUL byte as soon as the piece holding it is read).
  static CaptureDocument load(const std::filesystem::path& path, std::int64_t transferLimit = maxTransfers);

  // Reads a document. Fails with JSONFailure when the text is not JSON or not
  // of this shape (a missing key, a wrong type, a date in another form, a key
  // given twice, a NUL byte), and then, in this order, with
  // CaptureFileFailure: notACapture for another format tag, newerFormat for a
  // version above 1, malformed for a timestamp beyond ±maxTimestamp seconds
  // (or for more than `transferLimit` transfers, found while reading, before
  // memory grows further). Lengths out of range are repaired, never reported.
  // No size limit: whatever `encoded` wrote reads back.
  static CaptureDocument decode(std::string_view text, std::int64_t transferLimit = maxTransfers);
  static CaptureDocument decode(ByteSpan bytes, std::int64_t transferLimit = maxTransfers);

  // A new store holding the transfers (sorted by timestamp, stable; each
  // keeps its id), the markers and, as one drop record at the time of the
  // document's last transfer, the dropped count. Its capacity retains every
  // transfer, with a floor of 1000. On the thread that will own the store.
  CaptureStore makeStore() const;

  // Transfers compare by value.
  friend bool operator==(const CaptureDocument& a, const CaptureDocument& b);
};

// "live", "baseline", "action", "imported".
std::string_view rawValue(CaptureDocument::Role role);
// "Live", "Baseline", "Action", "Imported".
std::string_view title(CaptureDocument::Role role);
std::optional<CaptureDocument::Role> captureRoleFromRaw(std::string_view raw);
// Every role, in order.
std::vector<CaptureDocument::Role> allCaptureRoles();

}  // namespace pollwick
